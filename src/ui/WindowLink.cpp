// The window's links to its workers: log lines, button states and the retry prompt passed on
// until the window cuts them.
#include "WindowLink.h"

#include "TransferCommands.h"

TWindowLink::TWindowLink(TCommandWindow& window, std::unique_ptr<TRetryPrompt> prompt,
                         std::unique_ptr<TSystemContentTypes> contentTypes)
    : Window(&window), Prompt(std::move(prompt)), Types(std::move(contentTypes)) {}

void TWindowLink::AppendLog(const std::string& line) {
  // The window's own call only posts to the UI thread; holding the lock meanwhile keeps the
  // window from going away half-way.
  std::lock_guard lock(Guard);
  if (Window) {
    Window->AppendLog(line);
  }
}

void TWindowLink::SetButtonState(TButtonState state) {
  std::lock_guard lock(Guard);
  if (Window) {
    Window->SetButtonState(state);
  }
}

void TWindowLink::SetButtonStateOf(std::weak_ptr<const TUploadFile> upload, TButtonState state) {
  std::lock_guard lock(Guard);
  if (!Window) {
    return;
  }
  // ActiveUpload is the UI thread's, and a Start may come between this call and its turn there,
  // so the test waits for that turn. A worker that has gone cannot be ActiveUpload.
  Window->RunOnUiThread([window = Window, upload = std::move(upload), state] {
    const std::shared_ptr<const TUploadFile> current = upload.lock();
    if (current && current == ActiveUpload) {
      window->SetButtonState(state);
    }
  });
}

bool TWindowLink::AskToSendAgain(const std::string& question) {
  return Prompt->AskToSendAgain(question);
}

void TWindowLink::Detach() {
  std::lock_guard lock(Guard);
  Window = nullptr;
}

TUploadLink::TUploadLink(std::shared_ptr<TWindowLink> window) : Window(std::move(window)) {}

void TUploadLink::Serve(const std::shared_ptr<const TUploadFile>& upload) {
  Upload = upload;
}

void TUploadLink::AppendLog(const std::string& line) {
  Window->AppendLog(line);
}

void TUploadLink::SetButtonState(TButtonState state) {
  Window->SetButtonStateOf(Upload, state);
}

bool TUploadLink::AskToSendAgain(const std::string& question) {
  return Window->AskToSendAgain(question);
}

const TSystemContentTypes& TUploadLink::ContentTypes() const {
  return Window->ContentTypes();
}
