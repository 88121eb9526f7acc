#pragma once

#include <string_view>

#include <windows.h>

#include "LogLineStore.h"

// The log list: an owner-data list box (LBS_NODATA) over the log's line store. The control
// holds only the number of lines; the window draws each visible line from the store, cut at
// the list's right edge. Appending keeps the view where the user left it.
class TLogList {
 public:
  void Attach(HWND listBox) { ListBox = listBox; }
  HWND Handle() const { return ListBox; }

  void Append(std::string_view utf8Line);
  const TLogLineStore& Lines() const { return Store; }

  // One line of the window's font: 12 pixels at 96 dpi.
  static int ItemHeight(UINT dpi);
  void SetItemHeight(UINT dpi);
  // WM_DRAWITEM for the list.
  void DrawItem(const DRAWITEMSTRUCT& item) const;

 private:
  HWND ListBox = nullptr;
  TLogLineStore Store;
};
