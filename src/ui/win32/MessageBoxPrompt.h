// The Win32 retry prompt after a failed attempt.
#pragma once

#include <string>

#include <windows.h>

#include "WorkerLink.h"

// The retry question after a failed attempt: the system's message box, shown on the calling
// (worker's) thread with Yes and No, No the default, so Enter answers No. It has no owner, so the
// main window is not disabled while it is open: Pause and Cancel stay usable.
class TMessageBoxPrompt final : public TRetryPrompt {
 public:
  static constexpr UINT Flags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;

  bool AskToSendAgain(const std::string& question) override;
};
