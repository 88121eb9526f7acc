// Measures the Win32 log list under wine or Windows: the process's memory at a million
// progress lines, and the cost of one appended line with its message-loop pass at a thousand
// and at a million lines. Prints one figure per line.

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"

namespace {

using TClock = std::chrono::steady_clock;

// The process's private memory. Wine's counters do not change with it, so the program also says
// when to look, and holds still a moment: scripts/bench-windows.sh then reads the resident size
// of the Linux process that runs it.
std::size_t PrivateBytes(const char* moment) {
  std::printf("memory: %s\n", moment);
  std::fflush(stdout);
  Sleep(1500);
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

void Fill(TForm1& form, std::size_t lines) {
  const auto start = TClock::now();
  while (form.Log().Count() < lines) {
    form.AppendLog(ProgressLine(form.Log().Count()));
    // A pass every line would only make the fill slower; the cost is measured apart.
    if (form.Log().Count() % 64 == 0) {
      PassMessageLoop(form.Control(TControlId::ListBox1));
    }
  }
  PassMessageLoop(form.Control(TControlId::ListBox1));
  const std::chrono::duration<double> spent = TClock::now() - start;
  std::printf("log list, filling to %zu lines: %.1f s\n", lines, spent.count());
}

}  // namespace

int main() {
  constexpr std::size_t Thousand = 1000;
  constexpr std::size_t Million = 1000000;
  constexpr std::size_t Batch = 500;
  constexpr int Rounds = 11;

  // The memory of a million lines, in a window of their own.
  auto large = std::make_unique<TForm1>();
  large->Show(SW_SHOWNORMAL);
  PassMessageLoop(large->Handle());
  const std::size_t before = PrivateBytes("before");
  Fill(*large, Million);
  const std::size_t atMillionBytes = PrivateBytes("at a million lines") - before;

  // The cost of an append at a thousand and at a million lines, measured in alternating batches so
  // that the machine's load falls on both alike; the median batch of each counts.
  TForm1 small;
  small.Show(SW_SHOWNORMAL);
  Fill(small, Thousand);
  std::vector<double> atThousand;
  std::vector<double> atMillion;
  for (int round = 0; round < Rounds; ++round) {
    atThousand.push_back(AppendCost(small, Batch));
    atMillion.push_back(AppendCost(*large, Batch));
  }
  std::sort(atThousand.begin(), atThousand.end());
  std::sort(atMillion.begin(), atMillion.end());
  const double thousand = atThousand[Rounds / 2];
  const double million = atMillion[Rounds / 2];

  std::printf(
      "log list, private memory added by %zu lines (as Windows counts it): %.1f MiB (line store "
      "%.1f MiB)\n",
      large->Log().Count(), static_cast<double>(atMillionBytes) / (1024.0 * 1024.0),
      static_cast<double>(large->Log().BytesHeld()) / (1024.0 * 1024.0));
  std::printf(
      "log list, one append with its message-loop pass at 1 k lines: %.2f us (median of %d x "
      "%zu)\n",
      thousand, Rounds, Batch);
  std::printf("log list, one append with its message-loop pass at 1 M lines: %.2f us (%.2f x)\n",
              million, million / thousand);
  return 0;
}
