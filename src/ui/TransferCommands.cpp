// The transfer commands: Select file, Start, Pause and Cancel as they act on the window and the
// workers.
#include "TransferCommands.h"

#include "ProgramTexts.h"

std::shared_ptr<TUploadFile> ActiveUpload;

TTransferCommands::TTransferCommands(TCommandWindow& window, std::shared_ptr<TWindowLink> link,
                                     std::unique_ptr<TUploadControl> control)
    : Window(window),
      Link(std::move(link)),
      Control(control ? std::move(control) : std::make_unique<TUploadControl>()) {}

void TTransferCommands::Log(std::string_view line) {
  Window.AppendLog(std::string(line));
}

template <typename TStep>
void TTransferCommands::Protect(TStep step, std::string_view failureLine) {
  try {
    step();
  } catch (...) {
    // The failure counts as handled: one line and Idle are its whole report.
    Log(failureLine);
    Window.SetButtonState(TButtonState::Idle);
  }
}

void TTransferCommands::SelectFile() {
  const std::optional<std::filesystem::path> path = Window.ChooseFile();
  if (!path) {
    return;
  }
  ResumeOffset.store(0);
  Window.SetPathBoxText(*path);
  Window.SetButtonState(TButtonState::FileChosen);
}

void TTransferCommands::Start() {
  std::filesystem::path path = Window.PathBoxText();
  std::string address = Window.AddressBoxBytes();
  auto uploadLink = std::make_shared<TUploadLink>(Link);
  // Not protected: a worker that cannot be made goes to the standard error report.
  std::shared_ptr<TUploadFile> upload =
      Control->Create(std::move(address), std::move(path), uploadLink, ActiveUpload);
  uploadLink->Serve(upload);
  // The previous worker is neither stopped nor waited for here; the new one waits on its own
  // thread until the previous run has ended.
  ActiveUpload = upload;
  Protect(
      [&] {
        Control->Run(*upload);
        Window.SetButtonState(TButtonState::Running);
      },
      ProgramTexts::StartFailed);
}

void TTransferCommands::Pause() {
  if (!ActiveUpload) {
    Log(ProgramTexts::PauseWithoutUpload);
    Window.SetButtonState(TButtonState::Idle);
    return;
  }
  Protect(
      [&] {
        Control->Pause(*ActiveUpload);
        Window.SetButtonState(TButtonState::Paused);
      },
      ProgramTexts::PauseFailed);
}

void TTransferCommands::Cancel() {
  if (!ActiveUpload) {
    Log(ProgramTexts::CancelWithoutUpload);
    Window.SetButtonState(TButtonState::Idle);
    return;
  }
  Protect(
      [&] {
        Control->Cancel(*ActiveUpload);
        Window.SetButtonState(TButtonState::Idle);
      },
      ProgramTexts::CancelFailed);
}
