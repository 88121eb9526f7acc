// Times one whole upload by the engine, as the program makes it: a worker sends the file block by
// block to the upload address and the time of each accepted block is taken from its progress line.
// Built for Linux and for Windows from this one file, so scripts/bench-windows.sh can run both
// against the same sink and compare. Prints the whole time and the mean, median and slowest block.
// Usage: WholeUploadTiming ADDRESS FILE

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ProgramTexts.h"
#include "SystemContentTypes.h"
#include "Unit2.h"

namespace {

using TClock = std::chrono::steady_clock;

// Notes when each line comes and whether the run has ended; answers No to any retry question.
class TTimingLink final : public TWorkerLink {
 public:
  void AppendLog(const std::string& line) override {
    std::lock_guard lock(Guard);
    Times.push_back(TClock::now());
    Lines.push_back(line);
    if (line.rfind(ProgramTexts::ProgressBefore, 0) != 0) {
      Ended = true;
      Signal.notify_all();
    }
  }
  void SetButtonState(TButtonState) override {}
  bool AskToSendAgain(const std::string&) override { return false; }
  const TSystemContentTypes& ContentTypes() const override { return Types; }

  void AwaitEnd() {
    std::unique_lock lock(Guard);
    Signal.wait(lock, [&] { return Ended; });
  }

  std::mutex Guard;
  std::condition_variable Signal;
  std::vector<TClock::time_point> Times;
  std::vector<std::string> Lines;
  bool Ended = false;
  TNoSystemContentTypes Types;
};

double Milliseconds(TClock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

}  // namespace

int main(int argumentCount, char** arguments) {
  if (argumentCount != 3) {
    std::fprintf(stderr, "usage: WholeUploadTiming ADDRESS FILE\n");
    return 2;
  }
  auto link = std::make_shared<TTimingLink>();
  auto upload = std::make_shared<TUploadFile>(arguments[1], std::filesystem::path(arguments[2]),
                                              link, nullptr);
  const TClock::time_point start = TClock::now();
  upload->Start();
  link->AwaitEnd();
  upload->WaitForEnd();

  std::lock_guard lock(link->Guard);
  if (link->Lines.empty() || link->Lines.back() != ProgramTexts::UploadSucceeded) {
    std::fprintf(stderr, "the upload did not succeed: %s\n",
                 link->Lines.empty() ? "" : link->Lines.back().c_str());
    return 1;
  }
  std::vector<double> blocks;
  TClock::time_point previous = start;
  for (std::size_t line = 0; line + 1 < link->Times.size(); ++line) {
    blocks.push_back(Milliseconds(link->Times[line] - previous));
    previous = link->Times[line];
  }
  const double whole = Milliseconds(link->Times.back() - start);
  std::vector<double> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "blocks %zu whole_ms %.1f mean_block_ms %.3f median_block_ms %.3f slowest_block_ms %.3f\n",
      blocks.size(), whole, whole / static_cast<double>(blocks.size()), sorted[sorted.size() / 2],
      sorted.back());
  return 0;
}
