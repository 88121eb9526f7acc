// The worker's link to its window: the button states, the report of its lines and states, and
// the retry prompt.
#pragma once

#include <string>

class TSystemContentTypes;

// The four named states of the window's command buttons.
enum class TButtonState { Idle, FileChosen, Running, Paused };

// Where the upload engine reports to: the window's log list and buttons. Both calls may come from
// a worker thread; an implementation carries them out on the UI thread in the order they were
// made. Lines are UTF-8.
class TUploadReport {
 public:
  virtual ~TUploadReport() = default;
  virtual void AppendLog(const std::string& line) = 0;
  virtual void SetButtonState(TButtonState state) = 0;
};

// The Yes/No question after a failed attempt. Called on the worker's thread, it blocks that thread
// until the user answers, and leaves the window usable meanwhile.
class TRetryPrompt {
 public:
  virtual ~TRetryPrompt() = default;
  // True when the user answered Yes to `question` (UTF-8): send the block again.
  virtual bool AskToSendAgain(const std::string& question) = 0;
};

// What the program gives each worker it starts: where it reports, whom it asks, and which content
// types the system registers. The worker shares its ownership until the worker is destroyed, so
// the program may go away first; its implementation then drops reports and answers No.
class TWorkerLink : public TUploadReport, public TRetryPrompt {
 public:
  // Asked on the worker's thread, for every block's file part.
  virtual const TSystemContentTypes& ContentTypes() const = 0;
};
