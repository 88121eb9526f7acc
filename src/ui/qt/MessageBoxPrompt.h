// The Qt retry prompt after a failed attempt.
#pragma once

#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "WorkerLink.h"

// The question after a failed attempt, as a non-modal message box over the window with the
// buttons 是 (Yes) and 否 (No), No the default. The box closes only with an answer: it has no
// close button and Escape does not answer it. The worker that asks waits for the answer; the
// window stays usable meanwhile. A box that goes away without an answer (its window destroyed,
// the application ending), or a question asked once the window is gone, counts as No, so a
// waiting worker is never left hanging.
class TMessageBoxPrompt final : public TRetryPrompt {
 public:
  // `parent` is only ever used on the UI thread.
  explicit TMessageBoxPrompt(QWidget* parent);

  // Called on a worker's thread, never on the UI thread (that would wait for itself).
  bool AskToSendAgain(const std::string& question) override;

  // The box's caption: the program's.
  static const QString Caption;

 private:
  QPointer<QWidget> Parent;
};
