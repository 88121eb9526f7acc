// Measures the Win32 log list under wine or Windows: the process's private memory at a million
// progress lines, and the cost of one appended line with its message-loop pass at a thousand
// and at a million lines. Prints one figure per line.

#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Unit1.h"

namespace {

using TClock = std::chrono::steady_clock;

std::size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return counters.PrivateUsage;
}

// A progress line as the worker writes it, for the `index`-th block.
std::string ProgressLine(std::size_t index) {
  char size[32];
  std::snprintf(size, sizeof size, "%.2f MB",
                static_cast<double>(index) * 102400.0 / (1024.0 * 1024.0));
  return std::string("上传文件中...已上传[") + size + "]";
}

void PassMessageLoop(HWND list) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  UpdateWindow(list);
}

// Appends `count` lines, each followed by a message-loop pass; the mean cost of one in µs.
double AppendCost(TForm1& form, std::size_t count) {
  HWND list = form.Control(TControlId::ListBox1);
  const auto start = TClock::now();
  for (std::size_t line = 0; line < count; ++line) {
    form.AppendLog(ProgressLine(form.Log().Count()));
    PassMessageLoop(list);
  }
  const std::chrono::duration<double, std::micro> spent = TClock::now() - start;
  return spent.count() / static_cast<double>(count);
}

}  // namespace

int main() {
  constexpr std::size_t Measured = 2000;
  constexpr std::size_t Million = 1000000;

  TForm1 form;
  form.Show(SW_SHOWNORMAL);
  PassMessageLoop(form.Handle());
  const std::size_t before = PrivateBytes();

  AppendCost(form, 1000);
  const double atThousand = AppendCost(form, Measured);

  const auto fillStart = TClock::now();
  while (form.Log().Count() < Million) {
    form.AppendLog(ProgressLine(form.Log().Count()));
    // A pass every line would only make the fill slower; the cost is measured below.
    if (form.Log().Count() % 64 == 0) {
      PassMessageLoop(form.Control(TControlId::ListBox1));
    }
    if (form.Log().Count() % 50000 == 0) {
      const std::chrono::duration<double> sofar = TClock::now() - fillStart;
      std::fprintf(stderr, "  %zu lines after %.1f s\n", form.Log().Count(), sofar.count());
    }
  }
  const std::chrono::duration<double> fill = TClock::now() - fillStart;
  const std::size_t atMillionBytes = PrivateBytes() - before;
  const double atMillion = AppendCost(form, Measured);

  std::printf("log list, private memory for %zu lines: %.1f MiB (line store %.1f MiB)\n",
              form.Log().Count(), static_cast<double>(atMillionBytes) / (1024.0 * 1024.0),
              static_cast<double>(form.Log().BytesHeld()) / (1024.0 * 1024.0));
  std::printf("log list, one append with its message-loop pass at 1 k lines: %.2f us\n",
              atThousand);
  std::printf("log list, one append with its message-loop pass at 1 M lines: %.2f us (%.2f x)\n",
              atMillion, atMillion / atThousand);
  std::printf("log list, filling to 1 M lines: %.1f s\n", fill.count());
  return 0;
}
