#include "UploadControl.h"

#include <stdexcept>

namespace {

// A worker together with what it reports to, so that the latter lives as long as the worker.
// The worker is destroyed first: its destructor waits for its run to end.
struct TOwnedUpload {
  TOwnedUpload(std::shared_ptr<void> owner, const QString& address, const QString& path,
               TUploadReport& report, TRetryPrompt& prompt, std::shared_ptr<TUploadFile> previous)
      : Owner(std::move(owner)), Upload(address, path, report, prompt, std::move(previous)) {}

  std::shared_ptr<void> Owner;
  TUploadFile Upload;
};

}  // namespace

std::shared_ptr<TUploadFile> TUploadControl::Create(const QString& address, const QString& path,
                                                    const std::shared_ptr<void>& owner,
                                                    TUploadReport& report, TRetryPrompt& prompt,
                                                    std::shared_ptr<TUploadFile> previous) {
  auto owned =
      std::make_shared<TOwnedUpload>(owner, address, path, report, prompt, std::move(previous));
  return std::shared_ptr<TUploadFile>(owned, &owned->Upload);
}

void TUploadControl::Run(TUploadFile& upload) {
  upload.start();
  // QThread::start reports a thread it could not create only as a warning.
  if (!upload.isRunning() && !upload.isFinished()) {
    throw std::runtime_error("the upload thread cannot be started");
  }
}

void TUploadControl::Pause(TUploadFile& upload) {
  upload.RequestPause();
}

void TUploadControl::Cancel(TUploadFile& upload) {
  upload.RequestCancel();
}
