// The window suites' fixture: the form, its file chooser and pattern files.
#include "UiFixture.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "LogModel.h"
#include "TempFolder.h"
#include "TextEdge.h"

using namespace Qt::Literals::StringLiterals;

// Builds the window, its chooser, the server and the pattern files for the window suites, and
// reads back what the window logged and the server received. Waits keep the event loop running, so
// reports queued for the window are carried out meanwhile. ShowForm has to come before a click or
// a look at the log, and StartServer before ChooseFile, which reads the server's address. TearDown
// opens the gate first, then drops the window, the worker and the server in that order.
QString WritePatternFile(const QTemporaryDir& folder, std::int64_t size, const QString& name) {
  const QString path = folder.filePath(name);
  WriteWholeFile(PathFromText(path), OffsetPattern(0, size));
  return path;
}

// Counts the call whatever the answer. An empty queue is taken as a cancelled chooser, and the
// path is written only when an answer holds one.
bool TAnsweringChooser::Execute(QString& path) {
  ++Calls;
  if (Answers.empty()) {
    return false;
  }
  const std::optional<QString> answer = Answers.front();
  Answers.pop_front();
  if (!answer) {
    return false;
  }
  path = *answer;
  return true;
}

void FormFixture::SetUp() {
  ASSERT_TRUE(Folder.isValid());
  // The offset and the active upload belong to the process, not the fixture, so values left by an
  // earlier test would otherwise carry over.
  ResumeOffset = 0;
  ActiveUpload.reset();
}

void FormFixture::TearDown() {
  Gate->Release();
  Form.reset();
  // Waits for the last worker, which the released gate and the gone window let end.
  ActiveUpload.reset();
  Server.reset();
  // Comes after the worker is gone, since a worker still running could change the offset again.
  ResumeOffset = 0;
}

void FormFixture::ShowForm(std::unique_ptr<TUploadControl> control) {
  auto chooser = std::make_unique<TAnsweringChooser>();
  // Taken before the move; the form owns the chooser from then on, so the pointer is good only
  // while the form lives.
  Chooser = chooser.get();
  Form = std::make_unique<TForm1>(std::move(chooser), std::move(control));
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
}

void FormFixture::StartServer(std::vector<std::string> replies, int port) {
  Server = std::make_unique<TFormServer>(HeldThenReplies(*Gate, std::move(replies)), port);
}

bool FormFixture::WaitUntilHeld() {
  // The window's queued calls must go on meanwhile, so wait in slices with the event loop.
  return WaitUntil([this] { return Gate->Arrived(); });
}

void FormFixture::ChooseFile(const QString& path) {
  Chooser->Answers.push_back(QDir::toNativeSeparators(path));
  Click(Form->Button3);
  Form->Edit2->setText(QString::fromStdString(Server->Url()));
}

bool FormFixture::StartHeldUpload(int heldRequest, std::int64_t size) {
  Gate = std::make_unique<THeldReply>(heldRequest);
  StartServer();
  ShowForm();
  ChooseFile(WritePatternFile(Folder, size));
  Click(Form->Button1);
  return WaitUntilHeld();
}

QMessageBox* FormFixture::StartRefusedUpload(std::int64_t size, int port) {
  ShowForm();
  // Does not go through ChooseFile, which needs a running server for the address; here nothing
  // listens on the port.
  Chooser->Answers.push_back(WritePatternFile(Folder, size));
  Click(Form->Button3);
  Form->Edit2->setText(u"http://127.0.0.1:%1/upload"_s.arg(port));
  Click(Form->Button1);
  return WaitForPrompt();
}

void FormFixture::Click(QWidget* button) {
  QTest::mouseClick(button, Qt::LeftButton);
}

bool FormFixture::WaitUntil(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, WaitBound);
}

std::vector<std::string> FormFixture::Lines() const {
  std::vector<std::string> lines;
  for (int row = 0; row < Form->Log().rowCount(); ++row) {
    lines.push_back(Form->Log().Line(row).toStdString());
  }
  return lines;
}

bool FormFixture::Logged(const std::string& line) const {
  const std::vector<std::string> lines = Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string FormFixture::Buttons() const {
  std::string flags;
  for (const QPushButton* button : {Form->Button1, Form->Button2, Form->Button3, Form->Button4}) {
    if (!flags.empty()) {
      flags += ' ';
    }
    flags += button->isEnabled() ? '1' : '0';
  }
  return flags;
}

std::string FormFixture::Reassembled() const {
  std::string file;
  for (const TReceivedRequest& request : Server->Requests()) {
    const std::size_t position = std::stoull(request.Field("Position"));
    const std::size_t length = std::stoull(request.Field("Block"));
    const TReceivedPart* part = request.FilePart();
    if (part == nullptr || part->Content.size() < length) {
      // Returned in place of the content, so the caller's comparison fails and shows the reason.
      return "a request without its block";
    }
    if (file.size() < position + length) {
      // Position 102400 with a block of 5 grows the file to 102405 bytes. A gap left by a missing
      // block stays filled with null bytes, and a block sent again overwrites the earlier one.
      file.resize(position + length);
    }
    file.replace(position, length, part->Content, 0, length);
  }
  return file;
}

std::vector<std::int64_t> FormFixture::Positions() const {
  std::vector<std::int64_t> positions;
  for (const TReceivedRequest& request : Server->Requests()) {
    positions.push_back(std::stoll(request.Field("Position")));
  }
  return positions;
}

QMessageBox* WaitForPrompt() {
  QMessageBox* found = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          auto* box = qobject_cast<QMessageBox*>(widget);
          if (box != nullptr && box->isVisible()) {
            found = box;
            return true;
          }
        }
        return false;
      },
      WaitBound);
  return found;
}

void AnswerNextModal(std::function<void(QWidget*)> answer) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  // Polls because exec() blocks its caller: the timer still fires in the dialog's own event loop.
  // With the timer as context object, the connection ends with it.
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
      // Stopped before the answer runs, so an event loop started in there cannot call it a second
      // time.
      poll->stop();
      poll->deleteLater();
      answer(modal);
    }
  });
  poll->start();
}
