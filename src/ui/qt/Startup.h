// The Qt program's start, apart from its entry.
#pragma once

#include <functional>

class TForm1;

// The program: the application with Qt's translations for the system locale, the main window
// Form1 and the message loop. When the window closes the process ends at once, without waiting
// for a worker that is still sending. `beforeLoop`, when given, gets the shown window first.
[[noreturn]] void RunApplication(int& argc, char** argv,
                                 const std::function<void(TForm1&)>& beforeLoop = {});
