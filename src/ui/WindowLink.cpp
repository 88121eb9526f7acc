#include "WindowLink.h"

TWindowLink::TWindowLink(TUploadReport& window, std::unique_ptr<TRetryPrompt> prompt,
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

bool TWindowLink::AskToSendAgain(const std::string& question) {
  return Prompt->AskToSendAgain(question);
}

void TWindowLink::Detach() {
  std::lock_guard lock(Guard);
  Window = nullptr;
}
