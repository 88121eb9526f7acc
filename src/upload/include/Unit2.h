// The upload worker, the engine's entry for a window: the block size, the pause, the resume offset
// and the worker that sends a file block by block on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "BlockProtocol.h"
#include "ExchangeTimeouts.h"
#include "WorkerLink.h"

class TAddressReading;
class TConnectionSource;
class TExclusiveFile;
class TSystemContentTypes;
struct TFileBlock;

// The largest number of file bytes that one request carries.
using BlockProtocol::BlockSize;

// The pause after each block, which gives the server a breath between requests.
inline constexpr std::chrono::milliseconds PauseAfterBlock{10};

// How many bytes of the chosen file the server has accepted: where the next worker begins.
// Workers add each accepted block and clear it on a cancel; Select file clears it.
extern std::atomic<std::int64_t> ResumeOffset;

// One upload of one file, block by block from ResumeOffset, on a thread of its own.
//
// Constructed, it does nothing; Start() lets it run, once. Before touching ResumeOffset or the
// file, the run waits until the previous worker's run has ended, so that two workers never count
// blocks at the same time and a continued upload can open the file the previous one just closed.
// The thread that calls Start() never waits.
//
// RequestPause and RequestCancel may be called at any time from any one thread; the run looks at
// them only before each block. Progress and outcome go to the link's report as lines and, when
// the run ends by itself, the Idle state. Destroying a worker waits until its run has ended.
class TUploadFile {
 public:
  // `address` is the upload address in the system's 8-bit encoding (UTF-8 on Linux, the ANSI code
  // page on Windows), its backslashes already turned into "/".
  TUploadFile(std::string address, std::filesystem::path path, std::shared_ptr<TWorkerLink> link,
              std::shared_ptr<TUploadFile> previous, const TExchangeTimeouts& timeouts = {});
  ~TUploadFile();
  TUploadFile(const TUploadFile&) = delete;
  TUploadFile& operator=(const TUploadFile&) = delete;

  // Lets the run begin on a new thread; throws std::system_error when no thread can be made.
  // Called once.
  void Start();
  // True once Start() has made the thread.
  bool Started() const { return HasStarted.load(std::memory_order_acquire); }

  void RequestPause();
  void RequestCancel();

  // True once the run has ended, on whatever way out; waits at most `bound` for it.
  bool WaitForRunEnd(std::chrono::milliseconds bound);
  // Waits until the run has ended; returns at once for a worker that was never started.
  void WaitForEnd();

  const std::string Url;
  const std::filesystem::path FilePath;

 private:
  void Run();
  void AwaitPrevious();
  void UploadBlocks();
  // Reads the block into the first `length` bytes of `buffer` and sends it.
  std::string ReadAndSendBlock(const TExclusiveFile& file, std::int64_t fileSize,
                               std::int64_t position, std::int64_t length, std::span<char> buffer,
                               const TAddressReading& address, TConnectionSource& connections,
                               const TSystemContentTypes& contentTypes);
  // `address` is Url read once for the run. `connections` and `contentTypes` serve each attempt:
  // the first may find its connection and its registered type made ready during the pause.
  std::string SendBlock(const TFileBlock& block, const TAddressReading& address,
                        TConnectionSource& connections, const TSystemContentTypes& contentTypes);
  void MarkRunEnded() noexcept;
  // The latest stop request is a cancel.
  bool CancelRequested() const;

  // Written KeepOffset first, StopRequested second; read in the opposite order.
  std::atomic<bool> StopRequested{false};
  std::atomic<bool> KeepOffset{false};

  const std::shared_ptr<TWorkerLink> Link;
  const TExchangeTimeouts Timeouts;
  // Held only until this run has seen the previous one end.
  std::shared_ptr<TUploadFile> Previous;

  // The end of Run(), told with a latch, so that any number of threads may wait for it while only
  // the destructor joins the thread.
  std::mutex EndGuard;
  std::condition_variable EndSignal;
  bool RunEnded = false;

  std::atomic<bool> HasStarted{false};
  std::thread Thread;
};
