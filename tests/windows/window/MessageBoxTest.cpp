// The retry prompt and the error report: system message boxes, found on the showing thread's
// behalf and answered with a button message, as a user would click them.

#include <future>
#include <thread>

#include "ErrorReport.h"
#include "MessageBoxPrompt.h"
#include "ProgramTexts.h"
#include "WindowFixture.h"

namespace {

// The static text of a message box.
std::wstring BoxText(HWND box) {
  return WindowText(GetDlgItem(box, 0xFFFF));
}

}  // namespace

class MessageBoxTest : public WindowTest {};

TEST_F(MessageBoxTest, RetryPromptOnTheWorkersThreadAnswersYesNoAndEnter) {
  enum class TAnswer { Yes, No, Enter };
  struct TCase {
    const char* Name;
    TAnswer Answer;
    bool SendAgain;
  };
  for (const TCase& row : {TCase{.Name = "Yes", .Answer = TAnswer::Yes, .SendAgain = true},
                           TCase{.Name = "No", .Answer = TAnswer::No, .SendAgain = false},
                           TCase{.Name = "Enter", .Answer = TAnswer::Enter, .SendAgain = false}}) {
    std::promise<DWORD> workerThread;
    std::future<bool> answer = std::async(std::launch::async, [&] {
      workerThread.set_value(GetCurrentThreadId());
      return TMessageBoxPrompt().AskToSendAgain(std::string(ProgramTexts::RetryQuestion));
    });
    HWND box = AwaitThreadWindow(workerThread.get_future().get(), L"#32770");
    ASSERT_NE(box, nullptr) << row.Name;
    EXPECT_EQ(WindowText(box), L"断点续传[上传]");
    EXPECT_EQ(BoxText(box), L"上传文件出错，点击“是”重新上传，点击“否”跳转至下一个。");
    ASSERT_NE(GetDlgItem(box, IDYES), nullptr);
    ASSERT_NE(GetDlgItem(box, IDNO), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr) << "Yes and No only";
    // No is the default button: Enter answers No.
    EXPECT_EQ(GetWindowLongW(GetDlgItem(box, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // The main window stays usable while the question is open.
    EXPECT_TRUE(IsWindowEnabled(Form->Handle()));

    switch (row.Answer) {
      case TAnswer::Yes:
        PostMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
        break;
      case TAnswer::No:
        PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
        break;
      case TAnswer::Enter:
        PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
        break;
    }
    ASSERT_TRUE(PumpUntil([&] {
      return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << row.Name;
    EXPECT_EQ(answer.get(), row.SendAgain) << row.Name;
  }
}

TEST_F(MessageBoxTest, ErrorReportShowsTheFailureCaptionedWithTheExecutablesName) {
  std::promise<DWORD> reportThread;
  std::thread reporter([&] {
    reportThread.set_value(GetCurrentThreadId());
    ShowErrorReport(nullptr, "无法创建线程: out of memory");
  });
  HWND box = AwaitThreadWindow(reportThread.get_future().get(), L"#32770");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(WindowText(box), L"Win32WindowTest");
  EXPECT_EQ(BoxText(box), L"无法创建线程: out of memory");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  reporter.join();
}
