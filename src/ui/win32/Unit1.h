// The main window in Win32, TForm1.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <windows.h>

#include "ButtonStates.h"
#include "FileChooser.h"
#include "LogList.h"
#include "TransferCommands.h"
#include "UiQueue.h"
#include "UploadControl.h"
#include "WindowLayout.h"
#include "WindowLink.h"

// The main window in Win32: the controls of the shared design (WindowLayout.h) in a window of
// class "TForm1", placed by it, scrolling when the client area is smaller than the fixed
// controls, scaled for the monitor's dpi. Its buttons run the shared transfer commands; the
// window only draws, shows the chooser, and carries lines and states to its UI thread. Texts are
// UTF-16 in the controls and cross at TextEdge.h: lines from UTF-8, the path as a wide path, the
// address to the system's ANSI code page.
//
// AppendLog and SetButtonState may be called from any thread: off the UI thread each call is
// queued to it, in the order made; on the UI thread the calls queued before it run first.
// Workers reach the window only through a link that the window cuts as it goes, so nothing of a
// worker touches it afterwards.
class TForm1 final : public TCommandWindow {
 public:
  // Creates the window, hidden. Without a chooser the system's open dialog is used; without a
  // control, the engine.
  explicit TForm1(std::unique_ptr<TFileChooser> chooser = nullptr,
                  std::unique_ptr<TUploadControl> control = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void Show(int showCommand);

  HWND Handle() const { return Window; }
  HWND Control(TControlId id) const;
  UINT Dpi() const { return CurrentDpi; }

  void AppendLog(const std::string& line) override;
  void SetButtonState(TButtonState state) override;
  std::optional<std::filesystem::path> ChooseFile() override;
  std::filesystem::path PathBoxText() const override;
  void SetPathBoxText(const std::filesystem::path& path) override;
  std::string AddressBoxBytes() const override;
  // On the UI thread, runs the calls workers queued before it first.
  void RunOnUiThread(std::function<void()> call) override;

  // The buttons' enabled flags as they stand.
  TEnabledButtons EnabledButtons() const;
  std::wstring Text(TControlId id) const;
  void SetText(TControlId id, const std::wstring& text);

  const TLogLineStore& Log() const { return LogList.Lines(); }

  // The command handlers, run by the buttons' clicks.
  void Button1Click(HWND Sender);
  void Button2Click(HWND Sender);
  void Button3Click(HWND Sender);
  void Button4Click(HWND Sender);

  // The window's message loop until it is closed; dialog keys (Tab) move the focus.
  static int RunMessageLoop(HWND window);
  // One message as that loop runs it: dialog keys (Tab, Shift+Tab, Space on a button) go to the
  // dialog manager, everything else to its window.
  static void RunLoopMessage(HWND window, MSG& message);

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  bool OnCreate();
  void OnSize();
  void OnCommand(int id, int notification, HWND sender);
  void OnScroll(int bar, int request);
  void OnMeasureItem(MEASUREITEMSTRUCT& item);
  void OnDrawItem(const DRAWITEMSTRUCT& item);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void OnActivate(bool active);
  void OnTimer(UINT_PTR timer);
  void OnDestroy();

  // Runs a command handler; a failure that escapes it goes to the standard error report.
  void RunCommand(void (TForm1::*handler)(HWND), HWND sender);
  void ApplyButtons(TEnabledButtons buttons);
  // Moves the focus off a button that `buttons` disable, before they do.
  void KeepFocusOnEnabledControl(TEnabledButtons buttons);
  void ApplyFont();
  void LayOut();
  bool OnUiThread() const;

  HWND Window = nullptr;
  HWND Controls[ControlCount] = {};
  HFONT Font = nullptr;
  UINT CurrentDpi = DesignDpi;
  // The scroll position of the laid-out area, in pixels.
  int ScrollX = 0;
  int ScrollY = 0;
  bool LayingOut = false;
  // Where the focus was when the window was deactivated; the log list at first.
  HWND FocusOnActivate = nullptr;
  DWORD UiThread = 0;
  std::unique_ptr<TFileChooser> Chooser;
  TLogList LogList;
  std::unique_ptr<TUiQueue> Queue;
  std::shared_ptr<TWindowLink> Link;
  std::unique_ptr<TTransferCommands> Commands;
};
