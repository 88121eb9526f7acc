#pragma once

#include <mutex>

#include "RetryPrompt.h"
#include "UploadHost.h"

// What the workers reach of the window: its log and buttons, and the retry question over it.
// The window and every worker it starts share it, so it outlives the window; once the window is
// gone (Detach), reports are dropped and the question is answered No.
class TFormLink final : public TUploadReport, public TRetryPrompt {
 public:
  // `window` takes the reports while attached; `parent` carries the question.
  TFormLink(TUploadReport& window, QWidget* parent);

  void AppendLog(const QString& line) override;
  void SetButtonState(TButtonState state) override;
  bool AskToSendAgain() override;

  // Called by the window as it goes, on the UI thread.
  void Detach();

 private:
  std::mutex Guard;
  TUploadReport* Window;  // guarded; null once detached
  TMessageBoxPrompt Prompt;
};
