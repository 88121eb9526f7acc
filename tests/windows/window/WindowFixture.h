// The Win32 window suites' fixture and message pump.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "Unit1.h"

// Runs the window's messages on the test's thread until `done` holds, or a bound of ten seconds
// passes so that a broken window fails the test instead of hanging the run. True when `done` held.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::seconds bound = std::chrono::seconds(10));
// Runs the messages waiting now.
void PumpMessages();
// As PumpUntil, but each message runs as the program's loop runs it, so that dialog keys reach
// the dialog manager of `window`.
bool PumpDialogKeysUntil(HWND window, const std::function<bool()>& done);
// Presses `key` on the keyboard, Shift held when `shift`: the key goes where the focus is.
void PressKey(WORD key, bool shift = false);

// The text and class of a window.
std::wstring WindowText(HWND window);
std::wstring ClassOf(HWND window);

// The top-level window of `thread` whose class is `className`, waiting (pumping the test's own
// messages) until it appears; null when none appeared within the bound.
HWND AwaitThreadWindow(DWORD thread, const wchar_t* className);

// A shown main window, made afresh for each test.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override;
  // The window the test drives; the plain one has the system's open dialog.
  virtual std::unique_ptr<TForm1> MakeForm();
  void TearDown() override;

  // A control's rectangle in its parent's client coordinates.
  RECT ControlRect(TControlId id) const;
  SIZE ClientSize() const;
  // Pixels at 96 dpi scaled to the window's dpi, as the layout and the font are.
  LONG Scaled(LONG designPixels) const;

  std::unique_ptr<TForm1> Form;
};

inline bool operator==(const TEnabledButtons& left, const TEnabledButtons& right) {
  return left.Start == right.Start && left.Pause == right.Pause &&
         left.SelectFile == right.SelectFile && left.Cancel == right.Cancel;
}
