// The Win32 log list over the shared line store.
#pragma once

#include <string_view>

#include <windows.h>

#include "LogLineStore.h"

// The log list: an owner-data list box (LBS_NODATA) over the log's line store. The control
// holds only the number of lines; the window draws each visible line from the store, cut at
// the list's right edge. Appending keeps the view where the user left it.
//
// A line is in the store at once; the control learns the new count at most once per
// CountInterval, the rest on a timer of the window's. Telling the count redraws the list's scroll
// bar, which costs milliseconds under wine, so a line per call would make a fast upload's
// progress lines cost more than the upload. A person sees no difference at that rate.
class TLogList {
 public:
  static constexpr UINT_PTR CountTimer = 1;
  static constexpr ULONGLONG CountInterval = 30;  // milliseconds

  // `timerWindow` receives WM_TIMER with CountTimer, and then calls ShowCount.
  void Attach(HWND listBox, HWND timerWindow) {
    ListBox = listBox;
    TimerWindow = timerWindow;
  }
  HWND Handle() const { return ListBox; }

  void Append(std::string_view utf8Line);
  // Tells the control the store's line count, keeping the view where it is.
  void ShowCount();
  const TLogLineStore& Lines() const { return Store; }

  // One line of the window's font: 12 pixels at 96 dpi.
  static int ItemHeight(UINT dpi);
  void SetItemHeight(UINT dpi);
  // WM_DRAWITEM for the list.
  void DrawItem(const DRAWITEMSTRUCT& item) const;

 private:
  HWND ListBox = nullptr;
  HWND TimerWindow = nullptr;
  TLogLineStore Store;
  ULONGLONG LastCountShown = 0;
  bool TimerPending = false;
};
