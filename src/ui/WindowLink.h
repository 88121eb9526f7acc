// The links between a window and its workers.
#pragma once

// The links between a window and the workers it starts: one shared link that the window cuts as
// it goes, and one link of each worker's own on top of it.

#include <memory>
#include <mutex>

#include "CommandWindow.h"
#include "SystemContentTypes.h"
#include "WorkerLink.h"

class TUploadFile;

// What the workers reach of a window: its log and buttons, the retry question over it, and the
// content types the program hands them. The window and every worker it starts share it, so it
// outlives the window; once the window is gone (Detach), reports are dropped, and the prompt,
// which the link owns, answers No by itself.
class TWindowLink final : public TWorkerLink {
 public:
  // `window` takes the reports while attached.
  TWindowLink(TCommandWindow& window, std::unique_ptr<TRetryPrompt> prompt,
              std::unique_ptr<TSystemContentTypes> contentTypes);

  void AppendLog(const std::string& line) override;
  void SetButtonState(TButtonState state) override;
  bool AskToSendAgain(const std::string& question) override;
  const TSystemContentTypes& ContentTypes() const override { return *Types; }

  // Sets `state` on the UI thread if `upload` is then still ActiveUpload, else drops it.
  void SetButtonStateOf(std::weak_ptr<const TUploadFile> upload, TButtonState state);

  // Called by the window as it goes, on the UI thread.
  void Detach();

 private:
  std::mutex Guard;
  TCommandWindow* Window;  // guarded; null once detached
  const std::unique_ptr<TRetryPrompt> Prompt;
  const std::unique_ptr<TSystemContentTypes> Types;
};

// What one worker is given: the window's link, except that its button states count only while
// it is ActiveUpload. A worker that a newer Start has replaced (cancelled, then left waiting on
// its retry prompt, say) still writes its lines, but the Idle it sets as it ends would otherwise
// land on the newer upload's buttons and leave that one running with Pause and Cancel disabled.
class TUploadLink final : public TWorkerLink {
 public:
  explicit TUploadLink(std::shared_ptr<TWindowLink> window);

  // Names the worker this link serves; called once, on the UI thread, before the worker runs.
  void Serve(const std::shared_ptr<const TUploadFile>& upload);

  void AppendLog(const std::string& line) override;
  void SetButtonState(TButtonState state) override;
  bool AskToSendAgain(const std::string& question) override;
  const TSystemContentTypes& ContentTypes() const override;

 private:
  const std::shared_ptr<TWindowLink> Window;
  // Weak: the worker holds this link for as long as it lives.
  std::weak_ptr<const TUploadFile> Upload;
};
