// The Windows program: creates the main window, runs its message loop, and ends the process at
// once when the window is closed, without waiting for a worker that may still be sending.

#include <windows.h>

#include <commctrl.h>

#include "Unit1.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  static TForm1 Form1;
  Form1.Show(showCommand);
  const int status = TForm1::RunMessageLoop(Form1.Handle());
  // At once, also with a worker mid-request or its prompt open: no thread is waited for, and no
  // library's exit code runs against a worker that may hold a lock.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
