// Tests of the transfer commands through the Qt window.
#include <stdexcept>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "TextEdge.h"
#include "UiFixture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the window's four command buttons and compares the enabled flags, the log lines and
// ResumeOffset afterwards. Where a command has to land during a block, the server's reply is held
// at Gate, the button is clicked and the reply then released, so the worker meets the command only
// after that block. The worker's lines and button changes reach the window through the event loop,
// hence the waits. The failure tests put TFailingControl between the commands and the engine and
// make one step throw.
constexpr std::int64_t Block = BlockSize;

using TransferCommandsTest = FormFixture;

TEST_F(TransferCommandsTest, SelectFileCancelledChangesNothing) {
  ShowForm();
  Form->Edit1->setText(u"typed"_s);
  ResumeOffset = 12345;
  // An empty optional makes the chooser return false and leave its path argument alone, as a
  // cancelled dialog would.
  Chooser->Answers.push_back(std::nullopt);

  Click(Form->Button3);

  EXPECT_EQ(Chooser->Calls, 1);
  EXPECT_EQ(Form->Edit1->text(), u"typed"_s);
  EXPECT_EQ(ResumeOffset.load(), 12345);
  EXPECT_EQ(Buttons(), IdleButtons);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(TransferCommandsTest, SelectFileChosenClearsTheOffsetAndEnablesOnlyStart) {
  ShowForm();
  ResumeOffset = 12345;
  const QString path = Folder.filePath(u"目录/名字.bin"_s);
  Chooser->Answers.push_back(path);

  Click(Form->Button3);

  EXPECT_EQ(Form->Edit1->text(), path);
  EXPECT_EQ(ResumeOffset.load(), 0);
  EXPECT_EQ(Buttons(), FileChosenButtons);
  EXPECT_EQ(Form->ButtonState(), TButtonState::FileChosen);
  EXPECT_TRUE(Lines().empty());

  // Typing into the path box enables nothing, and a disabled Select file cannot be clicked.
  QTest::keyClicks(Form->Edit1, u"x"_s);
  Click(Form->Button3);
  EXPECT_EQ(Chooser->Calls, 1);
  EXPECT_EQ(Buttons(), FileChosenButtons);
}

TEST_F(TransferCommandsTest, StartRunsTheWorkerWhichEndsInIdle) {
  StartServer();
  ShowForm();
  // One byte over a block makes two requests. 102401 / 1024 still rounds to 100.00, which is why
  // the same progress line is expected twice below.
  const QString path = WritePatternFile(Folder, Block + 1);
  ChooseFile(path);

  Click(Form->Button1);
  EXPECT_EQ(Buttons(), RunningButtons);
  ASSERT_TRUE(ActiveUpload);
  EXPECT_EQ(ActiveUpload->FilePath, PathFromText(QDir::toNativeSeparators(path)));
  EXPECT_EQ(ActiveUpload->Url, Server->Url());

  ASSERT_TRUE(WaitUntil([&] { return Logged(Succeeded); }));
  ASSERT_TRUE(WaitUntil([&] { return Buttons() == IdleButtons; }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{ProgressLine("100.00KB"), ProgressLine("100.00KB"),
                                               Succeeded}));
}

TEST_F(TransferCommandsTest, StartWithEmptyBoxesStillRunsAWorkerThatReportsTheMissingFile) {
  ShowForm();
  // No file was chosen, so Start is enabled by setting the state directly and both boxes stay
  // empty.
  Form->SetButtonState(TButtonState::FileChosen);

  Click(Form->Button1);

  ASSERT_TRUE(WaitUntil([&] { return !Lines().empty() && Buttons() == IdleButtons; }));
  EXPECT_EQ(Lines(), std::vector<std::string>{Missing});
}

TEST_F(TransferCommandsTest, PauseThenStartContinuesAtTheKeptOffset) {
  // Holds the reply to the second request (index 1), so the pause comes while that block is in
  // flight.
  Gate = std::make_unique<THeldReply>(1);
  StartServer();
  ShowForm();
  const std::int64_t size = 3 * Block + 100;
  const QString path = WritePatternFile(Folder, size);
  ChooseFile(path);

  Click(Form->Button1);
  ASSERT_TRUE(WaitUntilHeld());
  Click(Form->Button2);
  EXPECT_EQ(Buttons(), PausedButtons);
  Gate->Release();
  ASSERT_TRUE(WaitUntil([&] { return Logged(Paused); }));
  // The held block is still finished before the pause takes effect, so two blocks count: 2 *
  // 102400 = 204800. The next Start must go on from there without sending a block twice.
  EXPECT_EQ(ResumeOffset.load(), 2 * Block);
  EXPECT_EQ(Buttons(), PausedButtons);

  Click(Form->Button1);
  EXPECT_EQ(Buttons(), RunningButtons);
  ASSERT_TRUE(WaitUntil([&] { return Logged(Succeeded) && Buttons() == IdleButtons; }));

  EXPECT_EQ(Positions(), (std::vector<std::int64_t>{0, Block, 2 * Block, 3 * Block}));
  EXPECT_EQ(Reassembled(), OffsetPattern(0, size));
  // The 100-byte tail makes 307300 bytes in all, and 307300 / 1024 rounds to 300.10.
  EXPECT_EQ(Lines(), (std::vector<std::string>{ProgressLine("100.00KB"), ProgressLine("200.00KB"),
                                               Paused, ProgressLine("300.00KB"),
                                               ProgressLine("300.10KB"), Succeeded}));
}

TEST_F(TransferCommandsTest, CancelDuringABlockIsIdleAtOnceAndStopsAfterThatBlock) {
  ASSERT_TRUE(StartHeldUpload(0, 2 * Block));
  Click(Form->Button4);
  EXPECT_EQ(Buttons(), IdleButtons);
  EXPECT_TRUE(Lines().empty()) << "Cancel itself writes no line";

  Gate->Release();
  ASSERT_TRUE(WaitUntil([&] { return Logged(Cancelled); }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{ProgressLine("100.00KB"), Cancelled}));
  // The first block was delivered and has its progress line, yet a cancel drops the offset to 0,
  // unlike a pause, which keeps it.
  EXPECT_EQ(ResumeOffset.load(), 0);
  EXPECT_EQ(Buttons(), IdleButtons);
  EXPECT_EQ(Server->RequestCount(), 1u);
}

TEST_F(TransferCommandsTest, PauseDuringTheLastBlockEndsInSuccess) {
  // The file is a single block, so nothing is left to send once the held reply comes; the worker
  // finishes instead of pausing, and the buttons go from paused to idle.
  ASSERT_TRUE(StartHeldUpload(0, Block));
  Click(Form->Button2);
  EXPECT_EQ(Buttons(), PausedButtons);
  Gate->Release();

  ASSERT_TRUE(WaitUntil([&] { return Logged(Succeeded) && Buttons() == IdleButtons; }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{ProgressLine("100.00KB"), Succeeded}));
}

TEST_F(TransferCommandsTest, PauseThenCancelBeforeTheWorkerLooksStopsAsACancel) {
  ASSERT_TRUE(StartHeldUpload(0, 2 * Block));
  Click(Form->Button2);
  // Both commands land while the same reply is held, so the worker finds both at its next look,
  // and the cancel has to win.
  Click(Form->Button4);
  EXPECT_EQ(Buttons(), IdleButtons);
  Gate->Release();

  ASSERT_TRUE(WaitUntil([&] { return Logged(Cancelled); }));
  EXPECT_FALSE(Logged(Paused));
  EXPECT_EQ(ResumeOffset.load(), 0);
}

TEST_F(TransferCommandsTest, CancelAfterThePausedWorkerStoppedOnlyChangesTheButtons) {
  ASSERT_TRUE(StartHeldUpload(0, 2 * Block));
  Click(Form->Button2);
  Gate->Release();
  ASSERT_TRUE(WaitUntil([&] { return Logged(Paused); }));
  // The Paused line alone does not prove that the run is over; this wait makes sure that Cancel
  // meets a worker that has already stopped.
  ASSERT_TRUE(ActiveUpload->WaitForRunEnd(std::chrono::milliseconds(WaitBound)));
  const std::vector<std::string> before = Lines();

  Click(Form->Button4);
  // Lets the event loop run once, so that a line queued by the click would be in the log before
  // the comparison.
  QTest::qWait(0);

  EXPECT_EQ(Buttons(), IdleButtons);
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(ResumeOffset.load(), Block) << "kept until the next Select file";
}

TEST_F(TransferCommandsTest, PauseOrCancelWithNoUploadStartedWriteTheirLines) {
  ShowForm();

  // With no worker there is no natural way into these states, so they are forced and the click
  // handlers called directly. Pause then reports an error and Cancel a success, and both end in
  // idle.
  Form->SetButtonState(TButtonState::Running);
  Form->Button2Click(Form->Button2);
  EXPECT_EQ(Buttons(), IdleButtons);
  Form->SetButtonState(TButtonState::Paused);
  Form->Button4Click(Form->Button4);
  EXPECT_EQ(Buttons(), IdleButtons);

  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"暂停文件上传错误，文件上传已终止", "取消文件上传成功"}));
  EXPECT_FALSE(ActiveUpload);
}

// --- Failures of the commands' steps ---------------------------------------------------------

enum class TFailingStep { None, Create, Run, Pause, Cancel };

// The engine's calls, one of which fails.
class TFailingControl final : public TUploadControl {
 public:
  explicit TFailingControl(TFailingStep failing) : Failing(failing) {}

  // Can be changed after construction, so a test can let one upload succeed and then make a later
  // step fail in the same window.
  TFailingStep Failing;

  std::shared_ptr<TUploadFile> Create(std::string address, std::filesystem::path path,
                                      std::shared_ptr<TWorkerLink> link,
                                      std::shared_ptr<TUploadFile> previous) override {
    // The check comes before the base class call, here and in the other steps, so the engine never
    // hears of a command that fails.
    FailIf(TFailingStep::Create);
    return TUploadControl::Create(std::move(address), std::move(path), std::move(link),
                                  std::move(previous));
  }
  void Run(TUploadFile& upload) override {
    FailIf(TFailingStep::Run);
    TUploadControl::Run(upload);
  }
  void Pause(TUploadFile& upload) override {
    FailIf(TFailingStep::Pause);
    TUploadControl::Pause(upload);
  }
  void Cancel(TUploadFile& upload) override {
    FailIf(TFailingStep::Cancel);
    TUploadControl::Cancel(upload);
  }

 private:
  void FailIf(TFailingStep step) const {
    if (step == Failing) {
      // The text matters only for Create, whose failure is shown in a message box; the other steps
      // are expected to write fixed lines of their own.
      throw std::runtime_error("no thread today");
    }
  }
};

struct TFailureCase {
  // Becomes the end of the test's name, so GoogleTest needs it unique and free of spaces and
  // punctuation.
  const char* Name;
  TFailingStep Failing;
  std::string Line;
  std::string ButtonsAfter;
};

// FormFixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CommandFailureTest : public FormFixture, public testing::WithParamInterface<TFailureCase> {};

// Start, then Pause, then Cancel, on a file whose first block is held in flight; the failing
// step writes its line and sets Idle, and the commands after it are given as the buttons allow.
TEST_P(CommandFailureTest, AFailingStepWritesItsLineAndSetsIdle) {
  const TFailureCase& c = GetParam();
  Gate = std::make_unique<THeldReply>(0);
  StartServer();
  ShowForm(std::make_unique<TFailingControl>(c.Failing));
  ChooseFile(WritePatternFile(Folder, 2 * Block));

  Click(Form->Button1);
  // Run fails within the click itself, so the results can be checked without a wait. No request
  // will come either, and waiting for the gate below would only time out.
  if (c.Failing == TFailingStep::Run) {
    EXPECT_EQ(Lines(), std::vector<std::string>{c.Line});
    EXPECT_EQ(Buttons(), c.ButtonsAfter);
    ASSERT_TRUE(ActiveUpload) << "the worker that never ran is kept";
    EXPECT_FALSE(ActiveUpload->Started());
    return;
  }
  ASSERT_TRUE(WaitUntilHeld());
  Click(Form->Button2);
  if (c.Failing == TFailingStep::Pause) {
    EXPECT_EQ(Lines(), std::vector<std::string>{c.Line});
    EXPECT_EQ(Buttons(), c.ButtonsAfter);
    // Not told to stop: the worker runs on to its end.
    Gate->Release();
    ASSERT_TRUE(WaitUntil([&] { return Logged(Succeeded); }));
    return;
  }
  // Only the Cancel case gets this far. Its pause went through, and the paused state leaves the
  // Cancel button enabled for this click.
  Click(Form->Button4);
  EXPECT_EQ(Lines(), std::vector<std::string>{c.Line});
  EXPECT_EQ(Buttons(), c.ButtonsAfter);
  Gate->Release();
  ASSERT_TRUE(WaitUntil([&] { return Logged(Paused); }))
      << "the pause stands; the failed cancel did not reach the worker";
}

// Create is not among the steps because its failure writes no line and leaves Start enabled; it
// has its own test below.
INSTANTIATE_TEST_SUITE_P(
    Steps, CommandFailureTest,
    testing::Values(
        TFailureCase{"Run", TFailingStep::Run, "启动文件上传错误，无法启动线程", IdleButtons},
        TFailureCase{"Pause", TFailingStep::Pause, "暂停文件上传错误，无法暂停线程", IdleButtons},
        TFailureCase{"Cancel", TFailingStep::Cancel, "取消文件上传错误，无法取消线程",
                     IdleButtons}),
    [](const testing::TestParamInfo<TFailureCase>& info) { return std::string(info.param.Name); });

TEST_F(TransferCommandsTest, AWorkerThatCannotBeCreatedGoesToTheStandardErrorReport) {
  StartServer();
  auto control = std::make_unique<TFailingControl>(TFailingStep::None);
  // The form takes over the control, so this reference is how the test switches the failure on
  // later; it is good only while the form lives.
  TFailingControl& failing = *control;
  ShowForm(std::move(control));
  const QString path = WritePatternFile(Folder, Block);
  ChooseFile(path);
  Click(Form->Button1);
  ASSERT_TRUE(WaitUntil([&] { return Logged(Succeeded) && Buttons() == IdleButtons; }));
  // The finished first upload gives ActiveUpload a value, so the test can tell that a failed
  // Create leaves the earlier worker in place.
  const std::shared_ptr<TUploadFile> previous = ActiveUpload;
  ChooseFile(path);
  const std::vector<std::string> before = Lines();
  failing.Failing = TFailingStep::Create;

  QString caption;
  QString text;
  // Must be set up before the click: the dialog runs its own event loop inside it, and the click
  // returns only once the box has been answered.
  AnswerNextModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    box->accept();
  });
  Click(Form->Button1);

  EXPECT_EQ(caption, QGuiApplication::applicationDisplayName());
  EXPECT_EQ(text, u"no thread today"_s);
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(Buttons(), FileChosenButtons);
  EXPECT_EQ(ActiveUpload, previous);
  EXPECT_TRUE(Form->isVisible());
}

}  // namespace
