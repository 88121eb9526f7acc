#include "FormLink.h"

TFormLink::TFormLink(TUploadReport& window, QWidget* parent) : Window(&window), Prompt(parent) {}

void TFormLink::AppendLog(const QString& line) {
  // The window's own call only posts to the UI thread; holding the lock meanwhile keeps the
  // window from going away half-way.
  std::lock_guard lock(Guard);
  if (Window) {
    Window->AppendLog(line);
  }
}

void TFormLink::SetButtonState(TButtonState state) {
  std::lock_guard lock(Guard);
  if (Window) {
    Window->SetButtonState(state);
  }
}

bool TFormLink::AskToSendAgain() {
  return Prompt.AskToSendAgain();
}

void TFormLink::Detach() {
  std::lock_guard lock(Guard);
  Window = nullptr;
}
