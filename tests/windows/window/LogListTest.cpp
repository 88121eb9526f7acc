// The log list: lines from the UI thread and from workers in the order made, an owner-data list
// whose view stays put on append, long lines cut at the right edge, and nothing of a worker
// reaching the window once it is gone.

#include <string>
#include <thread>

#include "WindowFixture.h"

class LogListTest : public WindowTest {
 protected:
  HWND List() const { return Form->Control(TControlId::ListBox1); }
  LRESULT Count() const { return SendMessageW(List(), LB_GETCOUNT, 0, 0); }
  LRESULT TopIndex() const { return SendMessageW(List(), LB_GETTOPINDEX, 0, 0); }
};

TEST_F(LogListTest, LinesFromWorkersAndTheUiThreadKeepTheOrderTheyWereMadeIn) {
  Form->AppendLog("上传文件中...已上传[0.00 B]");
  std::thread worker([&] {
    for (int line = 0; line < 500; ++line) {
      Form->AppendLog("worker " + std::to_string(line));
    }
  });
  worker.join();
  // Made after the worker's lines, on the UI thread before it ran them: it still comes last.
  Form->AppendLog("文件上传已成功");
  PumpMessages();

  ASSERT_EQ(Form->Log().Count(), 502u);
  EXPECT_TRUE(PumpUntil([&] { return Count() == 502; })) << "the list shows every line";
  EXPECT_EQ(Form->Log().Line(0), "上传文件中...已上传[0.00 B]");
  for (std::size_t line = 0; line < 500; ++line) {
    ASSERT_EQ(Form->Log().Line(line + 1), "worker " + std::to_string(line));
  }
  EXPECT_EQ(Form->Log().Line(501), "文件上传已成功");
}

TEST_F(LogListTest, AppendingKeepsTheViewWhereTheUserLeftIt) {
  const LONG style = GetWindowLongW(List(), GWL_STYLE);
  EXPECT_TRUE(style & LBS_NODATA) << "the control keeps no copy of the lines";
  EXPECT_FALSE(style & WS_HSCROLL);
  EXPECT_EQ(SendMessageW(List(), LB_GETITEMHEIGHT, 0, 0), Scaled(12));

  for (int line = 0; line < 100; ++line) {
    Form->AppendLog("line " + std::to_string(line));
  }
  ASSERT_TRUE(PumpUntil([&] { return Count() == 100; }));
  EXPECT_EQ(TopIndex(), 0) << "new lines at the end stay out of sight";
  EXPECT_NE(GetWindowLongW(List(), GWL_STYLE) & WS_VSCROLL, 0);

  SendMessageW(List(), LB_SETTOPINDEX, 40, 0);
  SendMessageW(List(), WM_VSCROLL, SB_BOTTOM, 0);
  const LRESULT bottom = TopIndex();
  EXPECT_GT(bottom, 40);
  for (int line = 0; line < 50; ++line) {
    Form->AppendLog("more " + std::to_string(line));
  }
  ASSERT_TRUE(PumpUntil([&] { return Count() == 150; }));
  EXPECT_EQ(TopIndex(), bottom) << "scrolled to the end, the view still does not follow";
}

TEST_F(LogListTest, ALineWiderThanTheListIsCutAtItsRightEdge) {
  const std::string longLine(2000, 'W');
  Form->AppendLog(longLine);
  PumpMessages();
  EXPECT_EQ(Form->Log().Line(0), longLine) << "kept whole, only drawn cut";
  EXPECT_EQ(SendMessageW(List(), LB_GETHORIZONTALEXTENT, 0, 0), 0);
  EXPECT_FALSE(GetWindowLongW(List(), GWL_STYLE) & WS_HSCROLL);
  EXPECT_TRUE(GetWindowLongW(List(), GWL_STYLE) & LBS_NOSEL) << "lines cannot be selected";
}

TEST_F(LogListTest, NothingOfAWorkerReachesTheWindowOnceItIsGone) {
  HWND window = Form->Handle();
  std::thread before([&] { Form->AppendLog("queued before the close"); });
  before.join();
  DestroyWindow(window);
  std::thread after([&] {
    Form->AppendLog("after the close");
    Form->SetButtonState(TButtonState::Running);
  });
  after.join();
  PumpMessages();
  EXPECT_EQ(Form->Log().Count(), 0u);
  EXPECT_EQ(Form->Handle(), nullptr);
}
