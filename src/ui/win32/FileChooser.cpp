// The Win32 file chooser: the system's open dialog for a full wide path.
#include "FileChooser.h"

#include <commdlg.h>

#include <algorithm>
#include <vector>

namespace {

// The longest path the wide file API takes, with its terminating zero.
constexpr std::size_t LongestPath = 32768;

}  // namespace

std::optional<std::wstring> TOpenDialog::Choose(HWND owner) {
  std::vector<wchar_t> name(LongestPath, L'\0');
  std::copy_n(LastPath.begin(), std::min(LastPath.size(), LongestPath - 1), name.begin());

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  // No OFN_FILEMUSTEXIST or OFN_PATHMUSTEXIST: a typed name comes back as typed. The process's
  // current folder is left alone.
  dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) {
    return std::nullopt;
  }
  LastPath.assign(name.data());
  return LastPath;
}
