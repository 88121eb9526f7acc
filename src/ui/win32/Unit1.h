#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <windows.h>

#include "ControlTable.h"
#include "FileChooser.h"
#include "LogList.h"

class TUiQueue;

// The enabled flags of the four command buttons, set together.
struct TEnabledButtons {
  bool Start;
  bool Pause;
  bool SelectFile;
  bool Cancel;
  bool operator==(const TEnabledButtons&) const = default;
};

// What the buttons run: the transfer commands. Called on the UI thread only.
class TWindowCommands {
 public:
  virtual ~TWindowCommands() = default;
  virtual void Button1Click() = 0;
  virtual void Button2Click() = 0;
  virtual void Button3Click() = 0;
  virtual void Button4Click() = 0;
};

// The main window in Win32: the controls of the control table in a window of class "TForm1",
// laid out by their anchors, scrolling when the client area is smaller than the fixed controls,
// scaled for the monitor's dpi. It draws controls and shows the chooser; the commands decide.
//
// AppendLog and SetEnabledButtons may be called from any thread: off the UI thread each call is
// queued to it, in the order made; on the UI thread the calls queued before it run first. Once
// the window is destroyed, queued and later calls are dropped.
class TForm1 {
 public:
  // Creates the window, hidden; `commands` may be set later and must outlive the window.
  explicit TForm1(TWindowCommands* commands = nullptr,
                  std::unique_ptr<TFileChooser> chooser = nullptr);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void SetCommands(TWindowCommands* commands) { Commands = commands; }
  void Show(int showCommand);

  HWND Handle() const { return Window; }
  HWND Control(TControlId id) const;
  UINT Dpi() const { return CurrentDpi; }

  void AppendLog(std::string_view utf8Line);
  void SetEnabledButtons(TEnabledButtons buttons);
  TEnabledButtons EnabledButtons() const;

  std::wstring Text(TControlId id) const;
  void SetText(TControlId id, const std::wstring& text);
  // Runs the file chooser over the window.
  std::optional<std::wstring> ChooseFile();

  const TLogLineStore& Log() const { return LogList.Lines(); }

  // The window's message loop until it is closed; dialog keys (Tab) move the focus.
  static int RunMessageLoop(HWND window);

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  bool OnCreate();
  void OnSize();
  void OnCommand(int id, int notification);
  void OnScroll(int bar, int request);
  void OnMeasureItem(MEASUREITEMSTRUCT& item);
  void OnDrawItem(const DRAWITEMSTRUCT& item);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void OnActivate(bool active);
  void OnTimer(UINT_PTR timer);
  void OnDestroy();

  void ApplyFont();
  void LayOut();
  bool OnUiThread() const;

  HWND Window = nullptr;
  HWND Controls[ControlTable.size()] = {};
  HFONT Font = nullptr;
  UINT CurrentDpi = DesignDpi;
  // The scroll position of the laid-out area, in pixels.
  int ScrollX = 0;
  int ScrollY = 0;
  bool LayingOut = false;
  // Where the focus was when the window was deactivated; the log list at first.
  HWND FocusOnActivate = nullptr;
  DWORD UiThread = 0;
  TWindowCommands* Commands;
  std::unique_ptr<TFileChooser> Chooser;
  TLogList LogList;
  // Shared with nobody yet; held by pointer so that its life can be extended to workers.
  std::shared_ptr<TUiQueue> Queue;
};
