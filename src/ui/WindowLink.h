#pragma once

#include <memory>
#include <mutex>

#include "SystemContentTypes.h"
#include "WorkerLink.h"

// What the workers reach of a window: its log and buttons, the retry question over it, and the
// content types the program hands them. The window and every worker it starts share it, so it
// outlives the window; once the window is gone (Detach), reports are dropped, and the prompt,
// which the link owns, answers No by itself.
class TWindowLink final : public TWorkerLink {
 public:
  // `window` takes the reports while attached.
  TWindowLink(TUploadReport& window, std::unique_ptr<TRetryPrompt> prompt,
              std::unique_ptr<TSystemContentTypes> contentTypes);

  void AppendLog(const std::string& line) override;
  void SetButtonState(TButtonState state) override;
  bool AskToSendAgain(const std::string& question) override;
  const TSystemContentTypes& ContentTypes() const override { return *Types; }

  // Called by the window as it goes, on the UI thread.
  void Detach();

 private:
  std::mutex Guard;
  TUploadReport* Window;  // guarded; null once detached
  const std::unique_ptr<TRetryPrompt> Prompt;
  const std::unique_ptr<TSystemContentTypes> Types;
};
