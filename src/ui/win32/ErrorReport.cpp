// The Win32 error report: a message box captioned with the executable's name.
#include "ErrorReport.h"

#include <string>
#include <vector>

#include "WideText.h"

namespace {

std::wstring ExecutableName() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  const std::wstring_view whole(path.data(), length);
  // Without a separator, npos + 1 wraps to 0 and the whole path is taken as the file name.
  const std::wstring_view file = whole.substr(whole.find_last_of(L"\\/") + 1);
  const std::size_t dot = file.find_last_of(L'.');
  return std::wstring(dot != std::wstring_view::npos && dot > 0 ? file.substr(0, dot) : file);
}

}  // namespace

void ShowErrorReport(HWND owner, std::string_view utf8Text) {
  const std::wstring text = WideFromUtf8(utf8Text);
  MessageBoxW(owner, text.c_str(), ExecutableName().c_str(), MB_OK | MB_ICONERROR);
}
