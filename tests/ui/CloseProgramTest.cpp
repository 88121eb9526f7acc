// Tests of closing the program while its worker is busy.
#include <QProcess>
#include <QTest>

#include "LoopbackListener.h"
#include "UiFixture.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The program as built, driven through its window (see DrivenProgram.cpp), under the offscreen
// platform: closing the window ends the process while the worker is still busy.
class CloseProgramTest : public FormFixture {
 protected:
  // The file spans three blocks, so an upload still has work left after its first one. The driver
  // takes the file and the address as its two arguments; the offscreen platform lets it show its
  // window without a display.
  void StartProgram(const QString& address) {
    const QString path = WritePatternFile(Folder, 3 * BlockSize);
    Program.setProgram(QStringLiteral(DRIVEN_PROGRAM));
    Program.setArguments({path, address});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    Program.setProcessEnvironment(environment);
    Program.start();
    ASSERT_TRUE(Program.waitForStarted(WaitBound));
  }

  // Reads the program's output until a line `line`; true when it came.
  bool WaitForLine(const QByteArray& line) {
    // The wait also stops when the process ends, so an early exit fails at once instead of using
    // up WaitBound. The second check then tells a line that came from an exit without it.
    // Splitting compares whole lines, so text inside a longer line does not match.
    return QTest::qWaitFor(
               [&] {
                 Output += Program.readAllStandardOutput();
                 return Output.split('\n').contains(line) ||
                        Program.state() == QProcess::NotRunning;
               },
               WaitBound) &&
           Output.split('\n').contains(line);
  }

  void CloseAndExpectAnEndAtOnce(const std::function<bool()>& workerStillBusy) {
    Program.write("close\n");
    ASSERT_TRUE(Program.waitForFinished(WaitBound));
    // Asked only after the process has ended: if the worker's work is still held up now, the exit
    // cannot have waited for it.
    EXPECT_TRUE(workerStillBusy()) << "the process waited for the worker";
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Program.exitCode(), 0);
    // The driver prints "closing" just before it closes the window, so any line logged later would
    // stand behind it.
    Output += Program.readAllStandardOutput();
    EXPECT_TRUE(Output.endsWith("closing\n")) << "output after the close:\n"
                                              << Output.toStdString();
    // Qt warns on standard error when a QThread object is destroyed while its thread still runs.
    const QByteArray errors = Program.readAllStandardError();
    EXPECT_FALSE(errors.contains("QThread")) << errors.toStdString();
  }

  void TearDown() override {
    if (Program.state() != QProcess::NotRunning) {
      Program.kill();
      Program.waitForFinished(WaitBound);
    }
    FormFixture::TearDown();
  }

  QProcess Program;
  // Gathers everything read so far, so a line split over two reads is still found.
  QByteArray Output;
};

TEST_F(CloseProgramTest, ClosingDuringARequestEndsTheProgramAtOnce) {
  Gate = std::make_unique<THeldReply>(1);
  StartServer();
  StartProgram(QString::fromStdString(Server->Url()));
  ASSERT_TRUE(WaitUntilHeld());
  ASSERT_TRUE(WaitForLine(QByteArray::fromStdString(ProgressLine("100.00KB"))));

  CloseAndExpectAnEndAtOnce([&] { return Gate->Holding(); });
}

TEST_F(CloseProgramTest, ClosingWithTheQuestionOpenEndsTheProgramAtOnce) {
  StartProgram(u"http://127.0.0.1:%1/upload"_s.arg(RefusingLoopbackPort()));
  ASSERT_TRUE(WaitForLine("prompt")) << Output.toStdString();

  // No reply is held here, so the busy check is a constant and only the exit and the output count.
  CloseAndExpectAnEndAtOnce([] { return true; });
}

}  // namespace
