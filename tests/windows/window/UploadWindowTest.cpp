// The Win32 window on the real engine against the reference upload server on 127.0.0.1 (started
// outside wine by scripts/test-windows.sh): whole uploads with every line, Pause then Start,
// Cancel, the retry prompt answered through its window, the missing-file and folder lines, the
// focus after each command with Tab and Shift+Tab pressed, and the window closed while a request
// is open. Clicks are button messages, as a user's are, keys come as keyboard input; the chooser
// is the one seam, returning the path a user would pick.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProgramTexts.h"
#include "Unit2.h"
#include "WideText.h"
#include "WindowFixture.h"

namespace {

constexpr auto UploadBound = std::chrono::seconds(120);

// Returns the path it is given, as a user would pick it in the dialog.
class TScriptedChooser final : public TFileChooser {
 public:
  std::optional<std::wstring> Choose(HWND) override { return Path; }
  std::wstring Path;
};

std::wstring Environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? value : L"";
}

// A folder of the test's own, its name in Chinese with a space.
std::wstring TestFolder() {
  wchar_t temporary[MAX_PATH];
  GetTempPathW(MAX_PATH, temporary);
  const std::wstring folder = std::wstring(temporary) + L"上传 测试";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::string PatternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

void WriteFile(const std::wstring& path, const std::string& bytes) {
  std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::wstring& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct TPromptSearch {
  DWORD UiThread;
  HWND Found;
};

BOOL CALLBACK NotePrompt(HWND window, LPARAM searchAddress) {
  auto& search = *reinterpret_cast<TPromptSearch*>(searchAddress);
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && thread != search.UiThread && IsWindowVisible(window) &&
      ClassOf(window) == L"#32770" && WindowText(window) == L"断点续传[上传]") {
    search.Found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

class UploadWindowTest : public WindowTest {
 protected:
  std::unique_ptr<TForm1> MakeForm() override {
    auto chooser = std::make_unique<TScriptedChooser>();
    Chooser = chooser.get();
    return std::make_unique<TForm1>(std::move(chooser));
  }

  void SetUp() override {
    Address = Environment(L"UPLOAD_TEST_SERVER_ADDRESS");
    ServerRoot = Environment(L"UPLOAD_TEST_SERVER_ROOT");
    if (Address.empty() || ServerRoot.empty()) {
      GTEST_SKIP() << "UPLOAD_TEST_SERVER_ADDRESS and UPLOAD_TEST_SERVER_ROOT name the reference "
                      "server (scripts/test-windows.sh starts it)";
    }
    WindowTest::SetUp();
  }

  void TearDown() override {
    // A worker still running would report to the next test's window through nothing, but it
    // would hold its file: let it end first.
    if (ActiveUpload) {
      ActiveUpload->RequestCancel();
      ActiveUpload->WaitForRunEnd(std::chrono::seconds(30));
    }
    WindowTest::TearDown();
  }

  void Click(TControlId button) {
    ASSERT_TRUE(IsWindowEnabled(Form->Control(button))) << "button " << static_cast<int>(button);
    SendMessageW(Form->Control(button), BM_CLICK, 0, 0);
  }

  // Select file with `path` picked, then the address typed, as a user does it.
  void ChooseAndAddress(const std::wstring& path, const std::wstring& address) {
    Chooser->Path = path;
    Click(TControlId::Button3);
    EXPECT_EQ(Form->Text(TControlId::Edit1), path);
    EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::FileChosen));
    Form->SetText(TControlId::Edit2, address);
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (std::size_t line = 0; line < Form->Log().Count(); ++line) {
      lines.emplace_back(Form->Log().Line(line));
    }
    return lines;
  }

  bool HasLine(std::string_view wanted) const {
    for (std::size_t line = 0; line < Form->Log().Count(); ++line) {
      if (Form->Log().Line(line) == wanted) {
        return true;
      }
    }
    return false;
  }

  bool AwaitLine(std::string_view wanted) {
    return PumpUntil([&] { return HasLine(wanted); }, UploadBound);
  }

  // The retry prompt a worker shows, found on the worker's thread's behalf.
  HWND AwaitPrompt() {
    TPromptSearch search{GetCurrentThreadId(), nullptr};
    PumpUntil([&] {
      EnumWindows(NotePrompt, reinterpret_cast<LPARAM>(&search));
      return search.Found != nullptr;
    });
    return search.Found;
  }

  // A file of `size` pattern bytes in the test folder; its copy at the server is removed.
  std::wstring MakeFile(const std::wstring& name, std::size_t size) {
    const std::wstring path = TestFolder() + L"\\" + name;
    WriteFile(path, PatternBytes(size));
    DeleteFileW((ServerRoot + L"\\" + name).c_str());
    return path;
  }

  std::string ServerCopy(const std::wstring& name) const {
    return ReadFile(ServerRoot + L"\\" + name);
  }

  std::wstring RefusingAddress() const {
    return L"http://127.0.0.1:" + Environment(L"UPLOAD_TEST_REFUSED_PORT") + L"/";
  }

  TScriptedChooser* Chooser = nullptr;
  std::wstring Address;
  std::wstring ServerRoot;
};

TEST_F(UploadWindowTest, AWholeUploadOfACjkPathWritesEveryLineAndArrivesWhole) {
  const std::wstring name = L"数据 文件.bin";
  const std::wstring path = MakeFile(name, 358523);
  // A Chinese path segment in the address goes out in the ANSI code page; the server takes any.
  ChooseAndAddress(path, Address + L"上传/");
  Click(TControlId::Button1);
  EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::Running));

  ASSERT_TRUE(AwaitLine(ProgramTexts::UploadSucceeded));
  PumpMessages();
  const std::vector<std::string> expected{
      "上传文件中...已上传[100.00KB]", "上传文件中...已上传[200.00KB]",
      "上传文件中...已上传[300.00KB]", "上传文件中...已上传[350.12KB]",
      std::string(ProgramTexts::UploadSucceeded)};
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::Idle));
  EXPECT_EQ(ServerCopy(name), ReadFile(path));
}

// The same server's https twin (its certificate from the run's CA in the prefix's root store,
// named by IP address): the blocks go through Schannel, a Pause and Start between them.
TEST_F(UploadWindowTest, AnUploadOverHttpsPausedAndContinuedArrivesWhole) {
  const std::wstring httpsAddress = Environment(L"UPLOAD_TEST_HTTPS_SERVER_ADDRESS");
  if (httpsAddress.rfind(L"https://", 0) != 0) {
    GTEST_SKIP() << "UPLOAD_TEST_HTTPS_SERVER_ADDRESS names the server's https twin "
                    "(scripts/test-windows.sh starts it)";
  }
  const std::wstring name = L"加密 上传.bin";
  constexpr std::int64_t Size = 40 * BlockSize + 4321;
  const std::wstring path = MakeFile(name, Size);
  ChooseAndAddress(path, httpsAddress);
  Click(TControlId::Button1);
  ASSERT_TRUE(PumpUntil([&] { return Form->Log().Count() > 0; }, UploadBound));
  Click(TControlId::Button2);
  ASSERT_TRUE(AwaitLine(ProgramTexts::UploadPaused));
  const std::int64_t kept = ResumeOffset.load();
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, Size);

  Click(TControlId::Button1);
  ASSERT_TRUE(AwaitLine(ProgramTexts::UploadSucceeded));
  PumpMessages();
  // 41 progress lines over both runs, the pause line, the end line; the last progress line is the
  // whole size.
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 43u);
  EXPECT_EQ(lines[42], std::string(ProgramTexts::UploadSucceeded));
  EXPECT_EQ(lines[41], "上传文件中...已上传[3.91MB]");
  EXPECT_EQ(ResumeOffset.load(), Size);
  EXPECT_EQ(ServerCopy(name), ReadFile(path));
}

TEST_F(UploadWindowTest, PauseKeepsThePositionAndStartContinuesFromIt) {
  const std::wstring name = L"暂停 继续.bin";
  constexpr std::int64_t Size = 200 * BlockSize + 777;
  const std::wstring path = MakeFile(name, Size);
  ChooseAndAddress(path, Address);
  Click(TControlId::Button1);
  ASSERT_TRUE(PumpUntil([&] { return Form->Log().Count() > 0; }, UploadBound));
  Click(TControlId::Button2);
  EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::Paused));
  ASSERT_TRUE(AwaitLine(ProgramTexts::UploadPaused));
  const std::int64_t kept = ResumeOffset.load();
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, Size);
  EXPECT_EQ(kept % BlockSize, 0);
  EXPECT_EQ(static_cast<std::int64_t>(Form->Log().Count()) - 1, kept / BlockSize)
      << "a line per accepted block";

  Click(TControlId::Button1);
  EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::Running));
  ASSERT_TRUE(AwaitLine(ProgramTexts::UploadSucceeded));
  PumpMessages();
  // Every block counted once over both runs: 201 progress lines, the pause line, the end line.
  EXPECT_EQ(Form->Log().Count(), 203u);
  EXPECT_EQ(ResumeOffset.load(), Size);
  EXPECT_EQ(ServerCopy(name), ReadFile(path));
}

TEST_F(UploadWindowTest, CancelSetsIdleAtOnceAndForgetsThePosition) {
  const std::wstring path = MakeFile(L"取消.bin", 200 * BlockSize);
  ChooseAndAddress(path, Address);
  Click(TControlId::Button1);
  ASSERT_TRUE(PumpUntil([&] { return Form->Log().Count() > 0; }, UploadBound));
  Click(TControlId::Button4);
  EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::Idle));
  ASSERT_TRUE(AwaitLine(ProgramTexts::UploadCancelled));
  EXPECT_EQ(ResumeOffset.load(), 0);
  EXPECT_FALSE(HasLine(ProgramTexts::UploadSucceeded));
}

TEST_F(UploadWindowTest, RetryPromptAnsweredYesSendsAgainAndNoEndsTheUpload) {
  const std::wstring path = MakeFile(L"重试.bin", 1000);
  ChooseAndAddress(path, RefusingAddress());
  Click(TControlId::Button1);

  HWND prompt = AwaitPrompt();
  ASSERT_NE(prompt, nullptr);
  // The window stays usable while the question is open.
  EXPECT_TRUE(IsWindowEnabled(Form->Handle()));
  Click(TControlId::Button2);
  EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::Paused));
  PostMessageW(GetDlgItem(prompt, IDYES), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(prompt); }));

  // Yes: the same block again, refused again, so the question comes back.
  HWND again = AwaitPrompt();
  ASSERT_NE(again, nullptr);
  PostMessageW(GetDlgItem(again, IDNO), BM_CLICK, 0, 0);
  ASSERT_TRUE(AwaitLine(ProgramTexts::UploadFailed));
  PumpMessages();
  EXPECT_EQ(Lines(), std::vector<std::string>{std::string(ProgramTexts::UploadFailed)});
  EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::Idle));
}

TEST_F(UploadWindowTest, EachCommandLeavesTheFocusWhereTabAndShiftTabMoveIt) {
  // Each click disables the button clicked; the focus goes on to the next control in tab order
  // that is enabled in the new state, and the keyboard moves it from there.
  struct TStep {
    const char* Name;
    TControlId Button;
    TControlId FocusAfter;
    TControlId AfterTab;  // Shift+Tab then comes back to FocusAfter
  };
  const TStep steps[] = {
      {.Name = "Select file",
       .Button = TControlId::Button3,
       .FocusAfter = TControlId::Button1,
       .AfterTab = TControlId::ListBox1},
      {.Name = "Start",
       .Button = TControlId::Button1,
       .FocusAfter = TControlId::ListBox1,
       .AfterTab = TControlId::Button2},
      {.Name = "Pause",
       .Button = TControlId::Button2,
       .FocusAfter = TControlId::Edit1,
       .AfterTab = TControlId::Edit2},
      {.Name = "Start after the pause",
       .Button = TControlId::Button1,
       .FocusAfter = TControlId::ListBox1,
       .AfterTab = TControlId::Button2},
      {.Name = "Cancel",
       .Button = TControlId::Button4,
       .FocusAfter = TControlId::ListBox1,
       .AfterTab = TControlId::Edit1},
  };
  // Long enough under wine that the upload runs through every step.
  Chooser->Path = MakeFile(L"焦点.bin", 200 * BlockSize);
  Form->SetText(TControlId::Edit2, Address);
  SetForegroundWindow(Form->Handle());
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == Form->Control(TControlId::ListBox1); }));

  const auto focusIs = [&](TControlId id) { return GetFocus() == Form->Control(id); };
  for (const TStep& step : steps) {
    // A click takes the focus to the button, as a mouse click does.
    Click(step.Button);
    EXPECT_TRUE(focusIs(step.FocusAfter)) << step.Name << ": focus on " << GetDlgCtrlID(GetFocus())
                                          << ", expected " << static_cast<int>(step.FocusAfter);
    PressKey(VK_TAB);
    EXPECT_TRUE(PumpDialogKeysUntil(Form->Handle(), [&] { return focusIs(step.AfterTab); }))
        << step.Name << ": Tab left the focus on " << GetDlgCtrlID(GetFocus());
    PressKey(VK_TAB, true);
    EXPECT_TRUE(PumpDialogKeysUntil(Form->Handle(), [&] { return focusIs(step.FocusAfter); }))
        << step.Name << ": Shift+Tab left the focus on " << GetDlgCtrlID(GetFocus());
  }
  EXPECT_EQ(Form->EnabledButtons(), EnabledButtons(TButtonState::Idle));
}

TEST_F(UploadWindowTest, AMissingFileAFolderAndAnEmptyPathEachGiveTheMissingFileLine) {
  struct TCase {
    const char* Name;
    std::wstring Path;
  };
  const TCase cases[] = {
      {.Name = "missing file", .Path = TestFolder() + L"\\没有这个文件.bin"},
      {.Name = "folder", .Path = TestFolder()},
  };
  for (const TCase& row : cases) {
    const std::size_t before = Form->Log().Count();
    ChooseAndAddress(row.Path, Address);
    Click(TControlId::Button1);
    ASSERT_TRUE(PumpUntil([&] { return Form->Log().Count() == before + 1; })) << row.Name;
    EXPECT_EQ(Form->Log().Line(before), ProgramTexts::FileMissing) << row.Name;
    ASSERT_TRUE(PumpUntil([&] {
      return Form->EnabledButtons() == EnabledButtons(TButtonState::Idle);
    })) << row.Name;
  }
  // The path box edited to nothing after choosing: Start reads it as it stands.
  const std::size_t before = Form->Log().Count();
  ChooseAndAddress(MakeFile(L"empty.bin", 10), Address);
  Form->SetText(TControlId::Edit1, L"");
  Click(TControlId::Button1);
  ASSERT_TRUE(PumpUntil([&] { return Form->Log().Count() == before + 1; }));
  EXPECT_EQ(Form->Log().Line(before), ProgramTexts::FileMissing);
}

TEST_F(UploadWindowTest, ClosedMidRequestTheWorkerReachesNothingOfTheWindow) {
  const std::wstring path = MakeFile(L"关闭.bin", 1000);
  ChooseAndAddress(path, RefusingAddress());
  Click(TControlId::Button1);
  HWND prompt = AwaitPrompt();
  ASSERT_NE(prompt, nullptr);

  DestroyWindow(Form->Handle());
  EXPECT_EQ(Form->Handle(), nullptr);
  // The worker goes on with its question; its end line and Idle find no window.
  PostMessageW(GetDlgItem(prompt, IDNO), BM_CLICK, 0, 0);
  ASSERT_TRUE(ActiveUpload->WaitForRunEnd(std::chrono::seconds(30)));
  PumpMessages();
  EXPECT_EQ(Form->Log().Count(), 0u);
}

TEST(AddressBoxTest, TheAddressGoesOutInTheAnsiCodePage) {
  TForm1 form;
  form.SetText(TControlId::Edit2, L"http://127.0.0.1:1/上传\\块");
  // Backslashes become slashes; Chinese characters are code page 936's bytes, or "?" where the
  // system's code page has none for them.
  const std::string expected = GetACP() == 936 ? "http://127.0.0.1:1/\xC9\xCF\xB4\xAB/\xBF\xE9"
                                               : "http://127.0.0.1:1/?"
                                                 "?/?";
  EXPECT_EQ(form.AddressBoxBytes(), expected) << "code page " << GetACP();
  form.SetText(TControlId::Edit1, L"C:\\上传 测试\\數據.bin");
  EXPECT_EQ(form.PathBoxText().wstring(), L"C:\\上传 测试\\數據.bin") << "a path in any script";
}
