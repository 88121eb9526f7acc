// What one measured upload records: its time, bytes, block-and-pause cycles, the client thread's
// CPU time and peak resident memory above idle; the engine's whole upload and a paused client's.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "Samples.h"
#include "Unit2.h"

// The protocol's ceiling: one block per 10 ms pause, however fast the link.
constexpr double CeilingBytesPerSecond =
    BlockSize / std::chrono::duration<double>(PauseAfterBlock).count();

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it is not there.
long StatusKiB(const std::string& field);

// Lets the peak resident size start again from the current one, so each run has its own peak.
void ResetPeakResident();

// CPU time the calling thread has used.
double ThreadCpuSeconds();

struct TRunResult {
  double Seconds = 0;
  std::int64_t Bytes = 0;
  TSamples Cycles;  // from one block to the next: one block and its pause
  double CpuSeconds = 0;
  long PeakAboveIdleKiB = 0;

  double Throughput() const { return static_cast<double>(Bytes) / Seconds; }
  double CpuPerGiB() const { return CpuSeconds / (static_cast<double>(Bytes) / (1 << 30)); }
  // Block and pause, mean, ms.
  double Cycle() const { return Seconds / static_cast<double>(Bytes) * BlockSize * 1000; }
  // Sums two runs; the peak is the higher of the two.
  void Add(const TRunResult& other);
};

// "MB/s (share of the ceiling %)" of `run`.
std::string Share(const TRunResult& run);

// The file at `path` from `start` to its end through TUploadFile, as the Linux program uploads
// it; throws when the upload does not succeed.
TRunResult UploadFile(const std::string& address, const std::filesystem::path& path,
                      std::int64_t start = 0);

// A client doing what the worker does: `post` of one block, then the 10 ms pause to an absolute
// deadline, `blocks` times. Cycles are block plus pause, as the worker's are.
TRunResult PausedUpload(const std::function<void(int block)>& post, int blocks);
