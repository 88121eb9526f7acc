#pragma once

#include <windows.h>

// The retry question after a failed attempt: the system's message box, shown on the calling
// (worker's) thread with Yes and No, No the default, so Enter answers No. It has no owner, so the
// main window is not disabled while it is open: Pause and Cancel stay usable.
class TMessageBoxPrompt {
 public:
  static constexpr UINT Flags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  static constexpr wchar_t Text[] = L"上传文件出错，点击“是”重新上传，点击“否”跳转至下一个。";
  static constexpr wchar_t Caption[] = L"断点续传[上传]";

  // True when the user answered Yes.
  bool AskToSendAgain();
};
