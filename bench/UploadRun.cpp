// One measured upload: the engine's whole upload through TUploadFile and a paused client's, with
// the thread's CPU time and the process's peak memory.
#include "UploadRun.h"

#include <time.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "JoinedLink.h"
#include "MimeContentTypes.h"
#include "PreciseSleep.h"
#include "ScriptedPrompt.h"
#include "TableRow.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Notes, on the worker's own thread, when each progress line came and how much CPU time the
// thread had used by the end line. Read once the worker's thread has ended.
class TRunWatch final : public TUploadReport {
 public:
  void AppendLog(const std::string& line) override {
    const auto now = TClock::now();
    const double cpu = ThreadCpuSeconds();
    if (line.starts_with("上传文件中")) {
      if (LastProgress) {
        Cycles.Add(now - *LastProgress);
      }
      LastProgress = now;
    } else {
      EndLine = line;
      CpuSeconds = cpu;
    }
  }
  void SetButtonState(TButtonState) override {}
  std::optional<TClock::time_point> LastProgress;
  TSamples Cycles;  // from one progress line to the next: one block and its pause
  std::string EndLine;
  double CpuSeconds = 0;
};

}  // namespace

long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void TRunResult::Add(const TRunResult& other) {
  Seconds += other.Seconds;
  Bytes += other.Bytes;
  Cycles.Add(other.Cycles);
  CpuSeconds += other.CpuSeconds;
  PeakAboveIdleKiB = std::max(PeakAboveIdleKiB, other.PeakAboveIdleKiB);
}

std::string Share(const TRunResult& run) {
  return Fixed(run.Throughput() / 1e6, 3) + " (" +
         Fixed(100 * run.Throughput() / CeilingBytesPerSecond, 2) + " %)";
}

TRunResult UploadFile(const std::string& address, const std::filesystem::path& path,
                      std::int64_t start) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  ResumeOffset = start;
  TRunWatch watch;
  TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
  // The content types the Linux program hands its workers.
  const TMimeDatabaseContentTypes contentTypes;
  auto worker = std::make_shared<TUploadFile>(address, path,
                                              JoinedLink(watch, prompt, contentTypes), nullptr);
  ResetPeakResident();
  const long idle = StatusKiB("VmRSS");
  const auto began = TClock::now();
  worker->Start();
  if (!worker->WaitForRunEnd(30min)) {
    throw std::runtime_error("the upload did not end within 30 minutes");
  }
  const auto ended = TClock::now();
  worker->WaitForEnd();
  if (watch.EndLine != "文件上传已成功") {
    throw std::runtime_error("the engine's upload to " + address + " failed: " + watch.EndLine);
  }
  TRunResult result;
  result.Seconds = std::chrono::duration<double>(ended - began).count();
  result.Bytes = size - start;
  result.Cycles = watch.Cycles;
  result.CpuSeconds = watch.CpuSeconds;
  result.PeakAboveIdleKiB = StatusKiB("VmHWM") - idle;
  return result;
}

TRunResult PausedUpload(const std::function<void(int block)>& post, int blocks) {
  TRunResult result;
  TightenTimerSlack();
  const double cpu = ThreadCpuSeconds();
  const auto began = TClock::now();
  std::optional<TClock::time_point> last;
  for (int block = 0; block < blocks; ++block) {
    post(block);
    const auto done = TClock::now();
    if (last) {
      result.Cycles.Add(done - *last);
    }
    last = done;
    SleepUntil(done + PauseAfterBlock);
  }
  result.Seconds = std::chrono::duration<double>(TClock::now() - began).count();
  result.Bytes = blocks * BlockSize;
  result.CpuSeconds = ThreadCpuSeconds() - cpu;
  return result;
}
