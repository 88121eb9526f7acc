// The file chooser: the system's open dialog, driven from a second thread as a user would fill it
// in, while the window's thread waits in the dialog.

#include <thread>

#include "WindowFixture.h"

// The open dialog's control numbers; needs <windows.h> before it.
#include <dlgs.h>

namespace {

struct TDialogSeen {
  bool Found = false;
  bool Resizable = false;
  bool ReadOnlyBoxShown = true;
  LRESULT FileTypes = -1;
  std::wstring NameAtOpening;
  std::wstring FolderAtOpening;
};

// Waits for the open dialog of `thread`, notes what it shows, then types `name` and presses Open,
// or presses Cancel when `name` is empty.
TDialogSeen AnswerDialog(DWORD thread, const std::wstring& name) {
  TDialogSeen seen;
  HWND dialog = AwaitThreadWindow(thread, L"#32770");
  if (!dialog) {
    return seen;
  }
  seen.Found = true;
  seen.Resizable = (GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME) != 0;
  HWND readOnly = GetDlgItem(dialog, chx1);
  seen.ReadOnlyBoxShown = readOnly && IsWindowVisible(readOnly);
  seen.FileTypes = SendMessageW(GetDlgItem(dialog, cmb1), CB_GETCOUNT, 0, 0);
  HWND nameBox = GetDlgItem(dialog, cmb13);
  if (!nameBox) {
    nameBox = GetDlgItem(dialog, edt1);
  }
  seen.NameAtOpening = WindowText(nameBox);
  wchar_t folder[MAX_PATH] = {};
  SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
  seen.FolderAtOpening = folder;
  if (name.empty()) {
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  } else {
    SendMessageW(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  }
  return seen;
}

}  // namespace

class FileChooserTest : public WindowTest {};

TEST_F(FileChooserTest, ATypedMissingNameIsReturnedAndTheNextOpeningStartsOnIt) {
  wchar_t temporary[MAX_PATH];
  GetTempPathW(MAX_PATH, temporary);
  const std::wstring folder = std::wstring(temporary) + L"选择 文件";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring missing = folder + L"\\没有 这个文件.bin";
  DeleteFileW(missing.c_str());

  const DWORD ui = GetCurrentThreadId();
  TDialogSeen first;
  std::thread user([&] { first = AnswerDialog(ui, missing); });
  const std::optional<std::wstring> chosen = Form->ChooseFile();
  user.join();
  ASSERT_TRUE(first.Found);
  EXPECT_TRUE(first.Resizable);
  EXPECT_FALSE(first.ReadOnlyBoxShown);
  EXPECT_LE(first.FileTypes, 0) << "no list of file types";
  EXPECT_EQ(first.NameAtOpening, L"");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, missing);

  // It opens in the folder of the path chosen last, with that file's name in its name box;
  // cancelled, it returns nothing.
  TDialogSeen second;
  std::thread cancelling([&] { second = AnswerDialog(ui, L""); });
  EXPECT_FALSE(Form->ChooseFile().has_value());
  cancelling.join();
  ASSERT_TRUE(second.Found);
  EXPECT_EQ(second.FolderAtOpening, folder);
  EXPECT_EQ(second.NameAtOpening, L"没有 这个文件.bin");
  RemoveDirectoryW(folder.c_str());
}
