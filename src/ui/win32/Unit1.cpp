// The main window in Win32: its class, controls created from the shared design, messages,
// scrolling and the button handlers.
#include "Unit1.h"

#include <windowsx.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "DpiFunctions.h"
#include "ErrorReport.h"
#include "MessageBoxPrompt.h"
#include "ProgramTexts.h"
#include "RegistryContentTypes.h"
#include "TextEdge.h"
#include "WideText.h"
#include "WindowFont.h"

namespace {

constexpr wchar_t WindowClassName[] = L"TForm1";
// Posted when the UI queue has calls for the window.
constexpr UINT UiQueueMessage = WM_APP + 1;
// WS_CLIPCHILDREN keeps the window's background painting off the controls, which would otherwise
// flicker when it is erased.
constexpr DWORD WindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// A kind of control as Win32 makes it: its window class and styles.
struct TWin32Control {
  const wchar_t* ClassName;
  DWORD Style;  // besides WS_CHILD, WS_VISIBLE, and WS_TABSTOP for a control in the tab order
  DWORD ExtendedStyle;
};

TWin32Control Win32Control(TControlKind kind) {
  switch (kind) {
    case TControlKind::Label:
      return {L"STATIC", SS_LEFT | SS_NOPREFIX, 0};
    case TControlKind::PushButton:
      return {L"BUTTON", BS_PUSHBUTTON, 0};
    case TControlKind::EditBox:
      return {L"EDIT", ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case TControlKind::ListBox:
      break;
  }
  // Owner data: the list holds no text, only a count; each visible line is drawn from the log's
  // store. No selection, no horizontal scrolling, and exactly the height it is given.
  return {L"LISTBOX",
          WS_VSCROLL | LBS_NODATA | LBS_OWNERDRAWFIXED | LBS_NOSEL | LBS_NOINTEGRALHEIGHT,
          WS_EX_CLIENTEDGE};
}

// The class is registered once per process; a later window finds it already there and reuses it
// with the same procedure.
void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  if (GetClassInfoExW(instance, WindowClassName, &windowClass)) {
    return;
  }
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = WindowClassName;
  RegisterClassExW(&windowClass);
}

}  // namespace

TForm1::TForm1(std::unique_ptr<TFileChooser> chooser, std::unique_ptr<TUploadControl> control)
    : UiThread(GetCurrentThreadId()), Chooser(std::move(chooser)) {
  if (!Chooser) {
    Chooser = std::make_unique<TOpenDialog>();
  }
  Link = std::make_shared<TWindowLink>(*this, std::make_unique<TMessageBoxPrompt>(),
                                       std::make_unique<TRegistryContentTypes>());
  Commands = std::make_unique<TTransferCommands>(*this, Link, std::move(control));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterWindowClass(instance, WindowProcedure);
  // Created at the system's dpi; a window that lands on a monitor of another dpi is told so by
  // WM_DPICHANGED and scales again.
  const UINT dpi = SystemDpi();
  const std::wstring caption = WideFromUtf8(ProgramTexts::Caption);
  CreateWindowExW(0, WindowClassName, caption.c_str(), WindowStyle,
                  ScaleForDpi(DesignOuterRect.Left, dpi), ScaleForDpi(DesignOuterRect.Top, dpi),
                  ScaleForDpi(DesignOuterRect.Width, dpi), ScaleForDpi(DesignOuterRect.Height, dpi),
                  nullptr, nullptr, instance, this);
}

// The link is cut first, so that workers stop reaching a form that is being taken apart. If the
// user has already closed the window, Window is null and DestroyWindow is skipped; otherwise it
// runs OnDestroy from here. Closing the queue a second time changes nothing.
TForm1::~TForm1() {
  Link->Detach();
  if (Window) {
    DestroyWindow(Window);
  }
  if (Queue) {
    Queue->Close();
  }
}

void TForm1::Show(int showCommand) {
  ShowWindow(Window, showCommand);
  UpdateWindow(Window);
}

HWND TForm1::Control(TControlId id) const {
  return Controls[IndexOf(id)];
}

bool TForm1::OnUiThread() const {
  return GetCurrentThreadId() == UiThread;
}

void TForm1::RunOnUiThread(std::function<void()> call) {
  if (!OnUiThread()) {
    Queue->Post(std::move(call));
    return;
  }
  // What workers queued before this call comes first.
  Queue->Drain();
  if (Window) {
    call();
  }
}

void TForm1::AppendLog(const std::string& line) {
  // The line is captured by value, because a queued call can run after the caller's string is
  // gone.
  RunOnUiThread([this, line] { LogList.Append(line); });
}

void TForm1::SetButtonState(TButtonState state) {
  // The state is turned into flags on the calling thread; only the flags travel to the UI thread.
  // The :: picks the free function over the member of the same name.
  RunOnUiThread([this, buttons = ::EnabledButtons(state)] { ApplyButtons(buttons); });
}

void TForm1::ApplyButtons(TEnabledButtons buttons) {
  const std::pair<TControlId, bool> flags[] = {{TControlId::Button1, buttons.Start},
                                               {TControlId::Button2, buttons.Pause},
                                               {TControlId::Button3, buttons.SelectFile},
                                               {TControlId::Button4, buttons.Cancel}};
  // Those enabled first, so that the focus can move onto one of them before the others go off.
  for (auto [id, enabled] : flags) {
    if (enabled) {
      EnableWindow(Control(id), TRUE);
    }
  }
  KeepFocusOnEnabledControl(buttons);
  for (auto [id, enabled] : flags) {
    if (!enabled) {
      EnableWindow(Control(id), FALSE);
    }
  }
}

void TForm1::KeepFocusOnEnabledControl(TEnabledButtons buttons) {
  // Disabling the focused control leaves the focus nowhere: Tab, Shift+Tab and Space would do
  // nothing until the user clicks a control. So the focus moves first, as the dialog manager
  // moves it, to the next control in tab order that stays enabled, the log list if none does.
  const auto enabledAfter = [&](TControlId id) {
    switch (id) {
      case TControlId::Button1:
        return buttons.Start;
      case TControlId::Button2:
        return buttons.Pause;
      case TControlId::Button3:
        return buttons.SelectFile;
      case TControlId::Button4:
        return buttons.Cancel;
      default:
        return IsWindowEnabled(Control(id)) != FALSE;
    }
  };
  const auto nextFor = [&](HWND control) -> HWND {
    const auto id = static_cast<TControlId>(GetDlgCtrlID(control));
    if (enabledAfter(id)) {
      return control;
    }
    return Control(NextTabStop(id, enabledAfter, TControlId::ListBox1));
  };
  HWND focus = GetFocus();
  if (focus && GetParent(focus) == Window) {
    if (HWND next = nextFor(focus); next != focus) {
      SetFocus(next);
    }
    return;
  }
  // Inactive: the control that gets the focus back on activation must be able to take it.
  if (FocusOnActivate) {
    FocusOnActivate = nextFor(FocusOnActivate);
  }
}

TEnabledButtons TForm1::EnabledButtons() const {
  return {IsWindowEnabled(Control(TControlId::Button1)) != FALSE,
          IsWindowEnabled(Control(TControlId::Button2)) != FALSE,
          IsWindowEnabled(Control(TControlId::Button3)) != FALSE,
          IsWindowEnabled(Control(TControlId::Button4)) != FALSE};
}

std::wstring TForm1::Text(TControlId id) const {
  HWND control = Control(id);
  // One more than the length, for the terminating zero that GetWindowTextW writes. The reported
  // length may exceed the real one, so the text is cut to the count actually copied; an empty box
  // or a failure gives an empty string.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  const int length = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  return text;
}

void TForm1::SetText(TControlId id, const std::wstring& text) {
  SetWindowTextW(Control(id), text.c_str());
}

std::optional<std::filesystem::path> TForm1::ChooseFile() {
  std::optional<std::wstring> chosen = Chooser->Choose(Window);
  if (!chosen) {
    return std::nullopt;
  }
  return std::filesystem::path(*chosen);
}

std::filesystem::path TForm1::PathBoxText() const {
  // Wide: a path in any script opens, not only those of the ANSI code page.
  return std::filesystem::path(Text(TControlId::Edit1));
}

void TForm1::SetPathBoxText(const std::filesystem::path& path) {
  SetText(TControlId::Edit1, path.wstring());
}

std::string TForm1::AddressBoxBytes() const {
  return UploadAddressBytes(Text(TControlId::Edit2));
}

void TForm1::RunCommand(void (TForm1::*handler)(HWND), HWND sender) {
  try {
    (this->*handler)(sender);
  } catch (const std::exception& failure) {
    ShowErrorReport(Window, failure.what());
  } catch (...) {
    ShowErrorReport(Window, "Unknown error");
  }
}

int TForm1::RunMessageLoop(HWND window) {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    RunLoopMessage(window, message);
  }
  return static_cast<int>(message.wParam);
}

void TForm1::RunLoopMessage(HWND window, MSG& message) {
  if (IsDialogMessageW(window, &message)) {
    return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// Finds the form belonging to a window. WM_NCCREATE stores the pointer in the window's user data;
// messages that arrive before it, such as WM_GETMINMAXINFO, find none and get the default
// handling.
LRESULT CALLBACK TForm1::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    form->Window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return form->HandleMessage(message, wParam, lParam);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate() ? 0 : -1;
    case WM_SIZE:
      OnSize();
      return 0;
    case WM_COMMAND:
      OnCommand(GET_WM_COMMAND_ID(wParam, lParam), GET_WM_COMMAND_CMD(wParam, lParam),
                GET_WM_COMMAND_HWND(wParam, lParam));
      return 0;
    case WM_HSCROLL:
      OnScroll(SB_HORZ, LOWORD(wParam));
      return 0;
    case WM_VSCROLL:
      OnScroll(SB_VERT, LOWORD(wParam));
      return 0;
    case WM_MEASUREITEM:
      OnMeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_DRAWITEM:
      OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_ACTIVATE:
      OnActivate(LOWORD(wParam) != WA_INACTIVE);
      return 0;
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    case UiQueueMessage:
      Queue->Drain();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
      Window = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(Window, message, wParam, lParam);
}

bool TForm1::OnCreate() {
  Queue = std::make_unique<TUiQueue>(Window, UiQueueMessage);
  CurrentDpi = WindowDpi(Window);
  Font = CreateWindowFont(CurrentDpi);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // In table order, which is also the tab order: the dialog manager tabs in creation order.
  for (const TControlDesign& design : WindowControls) {
    const TWin32Control kind = Win32Control(design.Kind);
    const DWORD style = WS_CHILD | WS_VISIBLE | kind.Style | (design.TabOrder ? WS_TABSTOP : 0);
    const std::wstring caption = WideFromUtf8(design.Caption);
    HWND control = CreateWindowExW(
        kind.ExtendedStyle, kind.ClassName, caption.c_str(), style, 0, 0, 0, 0, Window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(design.Id)), instance, nullptr);
    if (!control) {
      return false;
    }
    EnableWindow(control, design.Enabled);
    if (design.Kind == TControlKind::EditBox) {
      // No length limit beyond what an edit box can hold.
      SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
    }
    Controls[IndexOf(design.Id)] = control;
  }
  LogList.Attach(Control(TControlId::ListBox1), Window);
  ApplyFont();
  FocusOnActivate = Control(TControlId::ListBox1);
  LayOut();
  return true;
}

void TForm1::ApplyFont() {
  for (HWND control : Controls) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  }
  // An owner-drawn list doesn't take its line height from the font, so it is set separately.
  LogList.SetItemHeight(CurrentDpi);
}

void TForm1::OnSize() {
  LayOut();
}

void TForm1::LayOut() {
  // Showing or hiding a scroll bar changes the client area and sends WM_SIZE again; the outer
  // call finishes the work with the final client area.
  if (LayingOut || IsIconic(Window)) {
    return;
  }
  LayingOut = true;
  const TLayoutSize need = PlaceControls({0, 0}, CurrentDpi).Least;
  RECT client;
  // Three rounds: a bar that appears for one direction can make the other one needed, and that
  // one the first again.
  for (int round = 0; round < 3; ++round) {
    GetClientRect(Window, &client);
    for (auto [bar, page, range] : {std::tuple{SB_HORZ, client.right, need.Width},
                                    std::tuple{SB_VERT, client.bottom, need.Height}}) {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_PAGE | SIF_RANGE;
      info.nMin = 0;
      info.nMax = range - 1;
      info.nPage = static_cast<UINT>(std::max<LONG>(page, 0));
      SetScrollInfo(Window, bar, &info, TRUE);
    }
  }
  GetClientRect(Window, &client);
  const int maxX = std::max(0, need.Width - static_cast<int>(client.right));
  const int maxY = std::max(0, need.Height - static_cast<int>(client.bottom));
  ScrollX = std::clamp(ScrollX, 0, maxX);
  ScrollY = std::clamp(ScrollY, 0, maxY);
  SetScrollPos(Window, SB_HORZ, ScrollX, TRUE);
  SetScrollPos(Window, SB_VERT, ScrollY, TRUE);

  const TWindowPlacement placement =
      PlaceControls({static_cast<int>(client.right), static_cast<int>(client.bottom)}, CurrentDpi);
  HDWP positions = BeginDeferWindowPos(static_cast<int>(ControlCount));
  for (std::size_t i = 0; i < ControlCount; ++i) {
    const TLayoutRect& rect = placement.Rects[i];
    positions =
        DeferWindowPos(positions, Controls[i], nullptr, rect.Left - ScrollX, rect.Top - ScrollY,
                       rect.Width, rect.Height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  EndDeferWindowPos(positions);
  LayingOut = false;
}

void TForm1::OnScroll(int bar, int request) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  // SIF_ALL includes nTrackPos, the full 32-bit thumb position; the one in the message itself has
  // only 16 bits.
  info.fMask = SIF_ALL;
  GetScrollInfo(Window, bar, &info);
  int position = info.nPos;
  const int line = ScaleForDpi(8, CurrentDpi);
  switch (request) {
    case SB_LINEUP:
      position -= line;
      break;
    case SB_LINEDOWN:
      position += line;
      break;
    case SB_PAGEUP:
      position -= static_cast<int>(info.nPage);
      break;
    case SB_PAGEDOWN:
      position += static_cast<int>(info.nPage);
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      position = info.nTrackPos;
      break;
    case SB_TOP:
      position = info.nMin;
      break;
    case SB_BOTTOM:
      position = info.nMax;
      break;
    default:
      return;
  }
  // The highest position that still fills a page: with nMax 376 and a page of 300 it is 77.
  // SB_BOTTOM asks for 376 and is brought down to that here.
  const int last = std::max(0, info.nMax - static_cast<int>(info.nPage) + 1);
  position = std::clamp(position, 0, last);
  (bar == SB_HORZ ? ScrollX : ScrollY) = position;
  // Moves the controls to the new offset and also writes the position back to the bar.
  LayOut();
  InvalidateRect(Window, nullptr, TRUE);
}

void TForm1::OnCommand(int id, int notification, HWND sender) {
  if (notification != BN_CLICKED) {
    return;
  }
  switch (static_cast<TControlId>(id)) {
    case TControlId::Button1:
      RunCommand(&TForm1::Button1Click, sender);
      break;
    case TControlId::Button2:
      RunCommand(&TForm1::Button2Click, sender);
      break;
    case TControlId::Button3:
      RunCommand(&TForm1::Button3Click, sender);
      break;
    case TControlId::Button4:
      RunCommand(&TForm1::Button4Click, sender);
      break;
    default:
      break;  // IDOK and IDCANCEL from Enter and Escape trigger nothing
  }
}

// Start.
void TForm1::Button1Click(HWND) {
  Commands->Start();
}

// Pause.
void TForm1::Button2Click(HWND) {
  Commands->Pause();
}

// Select file.
void TForm1::Button3Click(HWND) {
  Commands->SelectFile();
}

// Cancel.
void TForm1::Button4Click(HWND) {
  Commands->Cancel();
}

void TForm1::OnMeasureItem(MEASUREITEMSTRUCT& item) {
  // Sent while the list box is created, before OnCreate knows the dpi.
  item.itemHeight = static_cast<UINT>(TLogList::ItemHeight(WindowDpi(Window)));
}

void TForm1::OnDrawItem(const DRAWITEMSTRUCT& item) {
  if (item.hwndItem == LogList.Handle()) {
    LogList.DrawItem(item);
  }
}

void TForm1::OnDpiChanged(UINT dpi, const RECT& suggested) {
  // Set first, because ApplyFont and LayOut both read it. The old font is deleted only after the
  // controls have been given the new one, since they use the handle they were sent without owning
  // it.
  CurrentDpi = dpi;
  HFONT old = Font;
  Font = CreateWindowFont(dpi);
  ApplyFont();
  DeleteObject(old);
  SetWindowPos(Window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // Resizing lays out through WM_SIZE, but a suggested rectangle of unchanged size sends none, and
  // the new dpi still has to be applied.
  LayOut();
}

// Stands in for the default handling, which would put the focus on the window itself. A remembered
// control that has been disabled meanwhile, such as a button after its click, isn't given the
// focus. On deactivation only a focus inside this window is remembered.
void TForm1::OnActivate(bool active) {
  if (active) {
    if (FocusOnActivate && IsWindowEnabled(FocusOnActivate)) {
      SetFocus(FocusOnActivate);
    }
    return;
  }
  HWND focus = GetFocus();
  if (focus && IsChild(Window, focus)) {
    FocusOnActivate = focus;
  }
}

void TForm1::OnTimer(UINT_PTR timer) {
  if (timer == TLogList::CountTimer) {
    LogList.ShowCount();
  }
}

void TForm1::OnDestroy() {
  // From here on, workers' calls end at the link or the queue.
  Link->Detach();
  Queue->Close();
  if (Font) {
    DeleteObject(Font);
    Font = nullptr;
  }
  // Ends RunMessageLoop, which returns this 0 as its status.
  PostQuitMessage(0);
}
