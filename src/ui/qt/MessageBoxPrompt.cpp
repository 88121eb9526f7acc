// The Qt retry prompt: the message box shown on the UI thread, its answer handed to the worker.
#include "MessageBoxPrompt.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QMetaObject>

#include "ProgramTexts.h"
#include "TextEdge.h"

const QString TMessageBoxPrompt::Caption = TextFromUtf8(ProgramTexts::Caption);

namespace {

// The answer a worker waits for, given once.
class TAnswer {
 public:
  void Give(bool sendAgain) {
    {
      std::lock_guard lock(Guard);
      if (Given) {
        return;
      }
      Given = sendAgain;
    }
    Changed.notify_all();
  }

  bool Wait() {
    std::unique_lock lock(Guard);
    Changed.wait(lock, [this] { return Given.has_value(); });
    return *Given;
  }

 private:
  std::mutex Guard;
  std::condition_variable Changed;
  std::optional<bool> Given;
};

// Held by whatever on the UI thread can still answer; when the last holder lets go without an
// answer, the answer is No.
class TAnswerSlot {
 public:
  explicit TAnswerSlot(std::shared_ptr<TAnswer> answer) : Answer(std::move(answer)) {}
  ~TAnswerSlot() { Answer->Give(false); }
  TAnswerSlot(const TAnswerSlot&) = delete;
  TAnswerSlot& operator=(const TAnswerSlot&) = delete;

  void Give(bool sendAgain) { Answer->Give(sendAgain); }

 private:
  std::shared_ptr<TAnswer> Answer;
};

// A Yes/No box that closes only with an answer: Qt would take Escape and a close of the window
// for No, which the question does not offer.
class TAnswerOnlyBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    // A button's answer closes the box too; only that close goes through.
    if (clickedButton() == nullptr) {
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }
};

// The text tells the user to click "是" or "否", so the buttons say so whatever the locale
// (Qt's would follow its translation), with the keys Y and N.
void LabelButton(QAbstractButton* button, const QString& text, Qt::Key key) {
  button->setText(text);
  button->setShortcut(QKeySequence(key));
}

void ShowBox(QWidget* parent, const QString& question, const std::shared_ptr<TAnswerSlot>& slot) {
  auto* box = new TAnswerOnlyBox(QMessageBox::Question, TMessageBoxPrompt::Caption, question,
                                 QMessageBox::Yes | QMessageBox::No, parent);
  LabelButton(box->button(QMessageBox::Yes), TextFromUtf8(ProgramTexts::YesButton), Qt::Key_Y);
  LabelButton(box->button(QMessageBox::No), TextFromUtf8(ProgramTexts::NoButton), Qt::Key_N);
  box->setDefaultButton(QMessageBox::No);
  box->setWindowModality(Qt::NonModal);
  // No close button: the window manager offers only the two answers. Set after the modality,
  // which sets the box's window flags afresh.
  box->setWindowFlags((box->windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Closing the main window ends the program also while the question is open.
  box->setAttribute(Qt::WA_QuitOnClose, false);
  QObject::connect(box, &QMessageBox::finished, box,
                   [slot](int result) { slot->Give(result == QMessageBox::Yes); });
  box->show();
}

}  // namespace

TMessageBoxPrompt::TMessageBoxPrompt(QWidget* parent) : Parent(parent) {}

bool TMessageBoxPrompt::AskToSendAgain(const std::string& question) {
  const QString text = TextFromUtf8(question);
  auto answer = std::make_shared<TAnswer>();
  {
    auto slot = std::make_shared<TAnswerSlot>(answer);
    // The application object lives on the UI thread for the whole run; should the call never be
    // delivered, dropping it drops the slot, which answers No.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, text, slot] {
          if (Parent) {
            ShowBox(Parent.data(), text, slot);
          }
        },
        Qt::QueuedConnection);
  }
  return answer->Wait();
}
