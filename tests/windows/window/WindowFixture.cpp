// The Win32 window suites' fixture, with Windows 7's ways when asked.
#include "WindowFixture.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DpiFunctions.h"

namespace {

// With UPLOAD_TEST_AS_WINDOWS7=1 (a run of scripts/test-windows.sh) the window finds none of the
// dpi calls that Windows 7 lacks and takes Windows 7's ways throughout the suite.
const bool AsWindows7 = [] {
  // This runs while the program's globals are initialised, before any test makes a form. An unset
  // variable gives null, so the pointer is checked before a string is built from it, and only the
  // exact value 1 hides the calls.
  const wchar_t* value = _wgetenv(L"UPLOAD_TEST_AS_WINDOWS7");
  const bool hide = value && std::wstring(value) == L"1";
  HideNewerDpiFunctions(hide);
  if (hide) {
    std::printf("The dpi calls that Windows 7 lacks are hidden from the window.\n");
  }
  return hide;
}();

struct TSearch {
  const wchar_t* ClassName;
  HWND Found;
};

// Returning FALSE ends the enumeration at the first visible match. Without a match Found keeps the
// null it started with.
BOOL CALLBACK NoteWindowOfClass(HWND window, LPARAM searchAddress) {
  auto& search = *reinterpret_cast<TSearch*>(searchAddress);
  if (ClassOf(window) == search.ClassName && IsWindowVisible(window)) {
    search.Found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void PumpMessages() {
  MSG message;
  // The null window takes messages for every window of this thread, and the loop ends once the
  // queue is empty.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // A destroyed main window posts the end of the loop; the tests run their own.
    if (message.message == WM_QUIT) {
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the deadline, so one that already holds succeeds without
  // pumping anything.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    PumpMessages();
    // Sleeps until input arrives, but 10 ms at most, because a condition changed by another thread
    // may post no message to wake this one.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

bool PumpDialogKeysUntil(HWND window, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message != WM_QUIT) {
        TForm1::RunLoopMessage(window, message);
      }
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void PressKey(WORD key, bool shift) {
  std::vector<INPUT> inputs;
  const auto add = [&](WORD virtualKey, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = flags;
    inputs.push_back(input);
  };
  if (shift) {
    add(VK_SHIFT, 0);
  }
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  if (shift) {
    add(VK_SHIFT, KEYEVENTF_KEYUP);
  }
  // One call sends the whole sequence, so other input can't come between its events. With Shift it
  // is four: Shift down, key down, key up, Shift up.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::wstring WindowText(HWND window) {
  // The reported length leaves out the terminating null, hence one more; an empty title still gets
  // a buffer of one.
  std::vector<wchar_t> text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1);
  const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  return {text.data(), static_cast<std::size_t>(length > 0 ? length : 0)};
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

HWND AwaitThreadWindow(DWORD thread, const wchar_t* className) {
  TSearch search{className, nullptr};
  PumpUntil([&] {
    // The enumeration finishes before the call returns, so the callback can safely write to the
    // local search through its address.
    EnumThreadWindows(thread, NoteWindowOfClass, reinterpret_cast<LPARAM>(&search));
    return search.Found != nullptr;
  });
  return search.Found;
}

std::unique_ptr<TForm1> WindowTest::MakeForm() {
  return std::make_unique<TForm1>();
}

void WindowTest::SetUp() {
  Form = MakeForm();
  ASSERT_NE(Form->Handle(), nullptr);
  Form->Show(SW_SHOWNORMAL);
  PumpMessages();
}

void WindowTest::TearDown() {
  Form.reset();
  // Handles what destroying the form left in the queue, a quit message included, so that the next
  // test on this thread starts without it.
  PumpMessages();
}

RECT WindowTest::ControlRect(TControlId id) const {
  RECT rect;
  GetWindowRect(Form->Control(id), &rect);
  // The rectangle is mapped as two points, its top left and bottom right corners, from screen to
  // client coordinates.
  MapWindowPoints(nullptr, Form->Handle(), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

LONG WindowTest::Scaled(LONG designPixels) const {
  // MulDiv rounds to the nearest pixel: at 144 dpi, 413 gives 619.5 and so 620.
  return MulDiv(designPixels, static_cast<int>(Form->Dpi()), 96);
}

SIZE WindowTest::ClientSize() const {
  RECT client;
  GetClientRect(Form->Handle(), &client);
  return {client.right, client.bottom};
}
