// Tests of whole uploads through the Qt window, the retry prompt included.
#include <chrono>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "CompletedFile.h"
#include "LogModel.h"
#include "LoopbackListener.h"
#include "MessageBoxPrompt.h"
#include "TlsServer.h"
#include "UiFixture.h"
#include "UploadServer.h"

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::int64_t Block = BlockSize;

using WholeUploadTest = FormFixture;

class SecureUploadTest : public FormFixture {
 protected:
  // Before any thread: the private CA becomes the process's trust store.
  static void SetUpTestSuite() { TTestCertificates::Get(); }
};

// An https address typed into the window reaches the reference server over TLS, and the file
// arrives byte for byte.
TEST_F(SecureUploadTest, UploadsAFileThroughTheWindowToTheServerOverHttps) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  TTempFolder root;
  TServerOptions options;
  options.Root = root.Path;
  options.Threads = 2;
  options.LogLine = [](const std::string&) {};
  options.Tls = TTlsFiles{certificates.Certificate("good"), certificates.Key("good")};
  TUploadServer server(std::move(options));
  ShowForm();
  const std::int64_t size = 3 * Block + 5;
  const QString path = WritePatternFile(Folder, size, u"安全.bin"_s);
  Chooser->Answers.push_back(QDir::toNativeSeparators(path));
  Click(Form->Button3);
  const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";
  QTest::keyClicks(Form->Edit2, QString::fromStdString(address));

  Click(Form->Button1);
  ASSERT_TRUE(WaitUntil([&] { return Logged(Succeeded) && Buttons() == IdleButtons; }));
  EXPECT_EQ(ReadCompletedFile(root.Path, "安全.bin"), OffsetPattern(0, size));
  EXPECT_EQ(ResumeOffset.load(), size);
}

TEST_F(WholeUploadTest, UploadsAFileThroughTheWindowByteForByte) {
  StartServer();
  ShowForm();
  const std::int64_t size = 3 * Block + 5;
  const QString path = WritePatternFile(Folder, size, u"上传 文件.bin"_s);
  Chooser->Answers.push_back(QDir::toNativeSeparators(path));
  Click(Form->Button3);
  QTest::keyClicks(Form->Edit2, QString::fromStdString(Server->Url()));

  Click(Form->Button1);
  ASSERT_TRUE(WaitUntil([&] { return Logged(Succeeded) && Buttons() == IdleButtons; }));

  EXPECT_EQ(Reassembled(), OffsetPattern(0, size));
  EXPECT_EQ(Positions(), (std::vector<std::int64_t>{0, Block, 2 * Block, 3 * Block}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{ProgressLine("100.00KB"), ProgressLine("200.00KB"),
                                               ProgressLine("300.00KB"), ProgressLine("300.00KB"),
                                               Succeeded}));
  EXPECT_EQ(ResumeOffset.load(), size);
}

void ExpectThePrompt(QMessageBox* box) {
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), u"上传文件出错，点击“是”重新上传，点击“否”跳转至下一个。"_s);
  EXPECT_EQ(box->windowTitle(), u"断点续传[上传]"_s);
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  // The text names the buttons, so they read the same whatever the locale.
  EXPECT_EQ(box->button(QMessageBox::Yes)->text().toStdString(), "是");
  EXPECT_EQ(box->button(QMessageBox::No)->text().toStdString(), "否");
  EXPECT_EQ(box->button(QMessageBox::Yes)->shortcut().toString().toStdString(), "Y");
  EXPECT_EQ(box->button(QMessageBox::No)->shortcut().toString().toStdString(), "N");
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// Refused, asked, paused while the question is open, answered Yes once a server listens: the
// block goes again, the pause takes effect after it, and Start finishes the file.
TEST_F(WholeUploadTest, YesAfterARefusedConnectionSendsTheBlockAgain) {
  const int port = RefusingLoopbackPort();
  QMessageBox* box = StartRefusedUpload(2 * Block, port);
  ExpectThePrompt(box);
  ASSERT_NE(box, nullptr);
  Click(Form->Button2);
  EXPECT_EQ(Buttons(), PausedButtons) << "the window stays usable while the question is open";
  EXPECT_TRUE(Lines().empty());

  StartServer({}, port);
  Click(box->button(QMessageBox::Yes));
  ASSERT_TRUE(WaitUntil([&] { return Logged(Paused); }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{ProgressLine("100.00KB"), Paused}));

  Click(Form->Button1);
  ASSERT_TRUE(WaitUntil([&] { return Logged(Succeeded) && Buttons() == IdleButtons; }));
  EXPECT_EQ(Positions(), (std::vector<std::int64_t>{0, Block}));
}

TEST_F(WholeUploadTest, NoAfterARefusedConnectionEndsTheUpload) {
  QMessageBox* box = StartRefusedUpload(2 * Block, RefusingLoopbackPort());
  ExpectThePrompt(box);
  ASSERT_NE(box, nullptr);
  // Enter answers No, the default.
  QTest::keyClick(box, Qt::Key_Return);

  ASSERT_TRUE(WaitUntil([&] { return Logged(Failed) && Buttons() == IdleButtons; }));
  EXPECT_EQ(Lines(), std::vector<std::string>{Failed});
  EXPECT_EQ(ResumeOffset.load(), 0);
}

// Cancelled with its question open and replaced by a newer Start, the old worker writes its end
// line when answered No, and leaves the running upload's Pause and Cancel enabled.
TEST_F(WholeUploadTest, AReplacedWorkerLeavesTheRunningUploadsButtonsAlone) {
  const int port = RefusingLoopbackPort();
  const QPointer<QMessageBox> first = StartRefusedUpload(Block, port);
  ASSERT_FALSE(first.isNull());
  Click(Form->Button4);
  Chooser->Answers.push_back(WritePatternFile(Folder, Block, u"second.bin"_s));
  Click(Form->Button3);
  Click(Form->Button1);
  ASSERT_EQ(Buttons(), RunningButtons);

  Click(first->button(QMessageBox::No));
  // The new worker asks only once the old one has ended and its reports have been carried out.
  QMessageBox* second = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    second = WaitForPrompt();
    return second != nullptr && second != first.data();
  }));
  EXPECT_EQ(Lines(), std::vector<std::string>{Failed});
  EXPECT_EQ(Buttons(), RunningButtons);

  Click(second->button(QMessageBox::No));
  ASSERT_TRUE(WaitUntil([&] { return Lines().size() == 2 && Buttons() == IdleButtons; }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{Failed, Failed}));
}

// Neither Escape nor a close of its window answers the question; the key N does.
TEST_F(WholeUploadTest, TheQuestionClosesOnlyWithAnAnswer) {
  const QPointer<QMessageBox> box = StartRefusedUpload(2 * Block, RefusingLoopbackPort());
  ASSERT_FALSE(box.isNull());
  // A box that closes is deleted: what is left must be the same box, still open.
  const auto expectOpen = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->clickedButton(), nullptr);
  };

  QTest::keyClick(box, Qt::Key_Escape);
  expectOpen();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(box->close());
  expectOpen();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Lines().empty());

  QTest::keyClick(box, Qt::Key_N);
  ASSERT_TRUE(WaitUntil([&] { return Logged(Failed) && Buttons() == IdleButtons; }));
  EXPECT_EQ(Lines(), std::vector<std::string>{Failed});
}

// The window goes while a worker still uses it: nothing of the worker reaches it afterwards (the
// sanitizer builds catch any use of the gone window), and the worker ends.
TEST_F(WholeUploadTest, AWindowGoneDuringARequestIsNotTouchedByTheWorker) {
  ASSERT_TRUE(StartHeldUpload(0, 2 * Block));

  Form.reset();
  Gate->Release();
  ASSERT_TRUE(ActiveUpload->WaitForRunEnd(std::chrono::milliseconds(WaitBound)));
  QApplication::processEvents();
  EXPECT_EQ(ResumeOffset.load(), 2 * Block);
}

TEST_F(WholeUploadTest, AWindowGoneWithTheQuestionOpenAnswersNo) {
  ASSERT_NE(StartRefusedUpload(Block, RefusingLoopbackPort()), nullptr);

  Form.reset();
  ASSERT_TRUE(ActiveUpload->WaitForRunEnd(std::chrono::milliseconds(WaitBound)));
  QApplication::processEvents();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<QMessageBox*>(widget) && widget->isVisible())
        << "a box outlived its window";
  }
}

}  // namespace
