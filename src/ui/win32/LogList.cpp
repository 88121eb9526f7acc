// The Win32 log list: lines appended to the store, the control's count kept in step.
#include "LogList.h"

#include "WideText.h"
#include "WindowLayout.h"

void TLogList::Append(std::string_view utf8Line) {
  Store.Append(utf8Line);
  if (GetTickCount64() - LastCountShown >= CountInterval) {
    ShowCount();
  } else if (!TimerPending) {
    TimerPending =
        SetTimer(TimerWindow, CountTimer, static_cast<UINT>(CountInterval), nullptr) != 0;
  }
}

void TLogList::ShowCount() {
  if (TimerPending) {
    KillTimer(TimerWindow, CountTimer);
    TimerPending = false;
  }
  LastCountShown = GetTickCount64();
  if (static_cast<std::size_t>(SendMessageW(ListBox, LB_GETCOUNT, 0, 0)) == Store.Count()) {
    return;
  }
  // A new count can scroll a list box whose last line was in view; the view stays put.
  const LRESULT top = SendMessageW(ListBox, LB_GETTOPINDEX, 0, 0);
  SendMessageW(ListBox, LB_SETCOUNT, Store.Count(), 0);
  if (SendMessageW(ListBox, LB_GETTOPINDEX, 0, 0) != top) {
    SendMessageW(ListBox, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  }
}

int TLogList::ItemHeight(UINT dpi) {
  return ScaleForDpi(12, dpi);
}

void TLogList::SetItemHeight(UINT dpi) {
  SendMessageW(ListBox, LB_SETITEMHEIGHT, 0, ItemHeight(dpi));
}

void TLogList::DrawItem(const DRAWITEMSTRUCT& item) const {
  RECT area = item.rcItem;
  FillRect(item.hDC, &area, GetSysColorBrush(COLOR_WINDOW));
  if (item.itemID == static_cast<UINT>(-1) || item.itemID >= Store.Count()) {
    return;
  }
  const std::wstring text = WideFromUtf8(Store.Line(item.itemID));
  HGDIOBJ oldFont =
      SelectObject(item.hDC, reinterpret_cast<HFONT>(SendMessageW(ListBox, WM_GETFONT, 0, 0)));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(COLOR_WINDOWTEXT));
  // The text starts two pixels in, as a list box's own items do; what passes the right edge is
  // clipped away.
  ExtTextOutW(item.hDC, area.left + 2, area.top, ETO_CLIPPED, &area, text.data(),
              static_cast<UINT>(text.size()), nullptr);
  SelectObject(item.hDC, oldFont);
}
