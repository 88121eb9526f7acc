// The engine calls of the transfer commands: a worker created and run.
#include "UploadControl.h"

std::shared_ptr<TUploadFile> TUploadControl::Create(std::string address, std::filesystem::path path,
                                                    std::shared_ptr<TWorkerLink> link,
                                                    std::shared_ptr<TUploadFile> previous) {
  return std::make_shared<TUploadFile>(std::move(address), std::move(path), std::move(link),
                                       std::move(previous));
}

void TUploadControl::Run(TUploadFile& upload) {
  // An exception passes through to the caller, whose Protect logs it and sets Idle.
  upload.Start();
}

void TUploadControl::Pause(TUploadFile& upload) {
  upload.RequestPause();
}

void TUploadControl::Cancel(TUploadFile& upload) {
  upload.RequestCancel();
}
