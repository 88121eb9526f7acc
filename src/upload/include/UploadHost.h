#pragma once

#include <QString>

// The four named states of the window's command buttons.
enum class TButtonState { Idle, FileChosen, Running, Paused };

// Where the upload engine reports to: the window's log list and buttons. Both calls may come from
// a worker thread; an implementation carries them out on the UI thread in the order they were made.
class TUploadReport {
 public:
  virtual ~TUploadReport() = default;
  virtual void AppendLog(const QString& line) = 0;
  virtual void SetButtonState(TButtonState state) = 0;
};

// The Yes/No question after a failed attempt. Called on the worker's thread, it blocks that thread
// until the user answers, and leaves the window usable meanwhile.
class TRetryPrompt {
 public:
  virtual ~TRetryPrompt() = default;
  // True when the user answered Yes: send the block again.
  virtual bool AskToSendAgain() = 0;
};
