// The upload worker: the file sent block by block, its pauses, progress lines, retries, Pause
// and Cancel.
#include "Unit2.h"

#include <memory>
#include <span>

#include "BlockRequest.h"
#include "ContentType.h"
#include "ExclusiveFile.h"
#include "FormatFileSize.h"
#include "MultipartForm.h"
#include "NextBlockConnection.h"
#include "NextBlockContentTypes.h"
#include "PreciseSleep.h"
#include "ProgramTexts.h"

std::atomic<std::int64_t> ResumeOffset{0};

namespace {

// Sleeps until `end`, letting the next block's connection, if one is being opened, go on
// meanwhile. Asio waits in whole milliseconds rounded up, so the connection has the pause but its
// last millisecond; a precise sleep takes the rest.
void Pause(TNextBlockConnection& next, std::chrono::steady_clock::time_point end) {
  next.Advance(end - std::chrono::milliseconds(1));
  SleepUntil(end);
}

// The worker's lines, as the report takes them.
void Log(TUploadReport& report, std::string_view line) {
  report.AppendLog(std::string(line));
}

}  // namespace

TUploadFile::TUploadFile(std::string address, std::filesystem::path path,
                         std::shared_ptr<TWorkerLink> link, std::shared_ptr<TUploadFile> previous,
                         const TExchangeTimeouts& timeouts)
    : Url(std::move(address)),
      FilePath(std::move(path)),
      Link(std::move(link)),
      Timeouts(timeouts),
      Previous(std::move(previous)) {}

TUploadFile::~TUploadFile() {
  WaitForEnd();
  if (Thread.joinable()) {
    // The last owner may let go on this worker's own thread, which cannot join itself; its run
    // is over by now, whatever is left of the thread only returns.
    if (Thread.get_id() == std::this_thread::get_id()) {
      Thread.detach();
    } else {
      Thread.join();
    }
  }
}

void TUploadFile::Start() {
  Thread = std::thread([this] { Run(); });
  HasStarted.store(true, std::memory_order_release);
}

void TUploadFile::RequestPause() {
  // Relaxed is enough for KeepOffset: the release below publishes it with StopRequested.
  KeepOffset.store(true, std::memory_order_relaxed);
  StopRequested.store(true, std::memory_order_release);
}

void TUploadFile::RequestCancel() {
  KeepOffset.store(false, std::memory_order_relaxed);
  StopRequested.store(true, std::memory_order_release);
}

bool TUploadFile::CancelRequested() const {
  return StopRequested.load(std::memory_order_acquire) &&
         !KeepOffset.load(std::memory_order_relaxed);
}

bool TUploadFile::WaitForRunEnd(std::chrono::milliseconds bound) {
  std::unique_lock lock(EndGuard);
  return EndSignal.wait_for(lock, bound, [this] { return RunEnded; });
}

void TUploadFile::WaitForEnd() {
  // Started once means the latch will be set; a worker never started has nothing to wait for.
  if (Started()) {
    std::unique_lock lock(EndGuard);
    EndSignal.wait(lock, [this] { return RunEnded; });
  }
}

void TUploadFile::Run() {
  TightenTimerSlack();
  try {
    AwaitPrevious();
    UploadBlocks();
  } catch (...) {
    // An unexpected failure (a read error, no memory for a block) ends the run as a refused
    // block does, so the user is not left watching an upload that has stopped. The file is
    // closed by now; ResumeOffset holds the blocks accepted before.
    try {
      Log(*Link, ProgramTexts::UploadFailed);
      Link->SetButtonState(TButtonState::Idle);
    } catch (...) {
    }
  }
  MarkRunEnded();
}

void TUploadFile::MarkRunEnded() noexcept {
  // Notified under the lock: a waiter may destroy this worker as soon as it sees RunEnded, so
  // nothing of it may be touched once the lock is let go.
  std::lock_guard lock(EndGuard);
  RunEnded = true;
  EndSignal.notify_all();
}

void TUploadFile::AwaitPrevious() {
  if (Previous) {
    Previous->WaitForEnd();
    Previous.reset();
  }
}

void TUploadFile::UploadBlocks() {
  std::string replyCode(BlockProtocol::AcceptedCode);
  std::int64_t position = ResumeOffset.load();

  if (!IsRegularFile(FilePath)) {
    Link->SetButtonState(TButtonState::Idle);
    Log(*Link, ProgramTexts::FileMissing);
    return;
  }

  std::unique_ptr<TExclusiveFile> file;
  try {
    file = std::make_unique<TExclusiveFile>(FilePath);
  } catch (...) {
    Link->SetButtonState(TButtonState::Idle);
    Log(*Link, ProgramTexts::FileInUse);
    return;
  }

  // What the next block's first attempt needs, made ready while its reply and the pause before it
  // are awaited.
  const TAddressReading address(Url);
  TNextBlockConnection next;
  TNextBlockContentTypes contentTypes(Link->ContentTypes());
  const std::string pathText = NativeUtf8(FilePath);
  // One buffer of one block for the whole upload, filled at each block's own position: the file
  // is never read ahead or held whole. Taken afresh for each block, its pages went back to the
  // system and were faulted in anew every time (madvise and its TLB shootdowns, perf record).
  // Left uninitialised, since each read fills what it uses or throws: clearing it was a share of
  // the worker's CPU spent on nothing (figures in docs/benchmarks.md).
  const auto buffer = std::make_unique_for_overwrite<char[]>(BlockSize);
  const std::span<char> blockBuffer(buffer.get(), BlockSize);
  for (;;) {
    // Read once per block, so that the loop test, the block's length and the size sent agree.
    const std::int64_t size = file->Size();
    if (replyCode != BlockProtocol::AcceptedCode || size <= position) {
      break;
    }
    if (StopRequested.load(std::memory_order_acquire)) {
      if (KeepOffset.load(std::memory_order_relaxed)) {
        Log(*Link, ProgramTexts::UploadPaused);
      } else {
        Log(*Link, ProgramTexts::UploadCancelled);
        ResumeOffset.store(0);
      }
      next.Close();
      return;  // the buttons stay as the request left them
    }

    // Only the last block of a file is shorter, never one with exactly BlockSize bytes left.
    const std::int64_t length = size - position > BlockSize ? BlockSize : size - position;
    // The file's last block opens nothing ahead.
    next.OpenAfterRequest(position + length < size);
    replyCode =
        ReadAndSendBlock(*file, size, position, length, blockBuffer, address, next, contentTypes);
    // The pause is counted from the block's end, whatever comes before the sleep.
    const auto pauseEnd = std::chrono::steady_clock::now() + PauseAfterBlock;
    if (replyCode == BlockProtocol::AcceptedCode) {
      // A worker told to cancel no longer counts: its offset is about to be forgotten, and
      // Select file may already have set ResumeOffset to 0 for the next upload, whose first
      // block must not be skipped.
      if (!CancelRequested()) {
        ResumeOffset.fetch_add(length);
      }
      position += length;
      std::string line(ProgramTexts::ProgressBefore);
      line += FormatFileSize(position);
      line += ProgramTexts::ProgressAfter;
      Link->AppendLog(line);
    }

    // The next block's connection, the one the reply kept or one opened while it was awaited,
    // is kept only when another block follows: a refusal or a stop already requested closes it,
    // and so does the stop check after the pause for a stop that comes during it.
    if (replyCode == BlockProtocol::AcceptedCode && position < size &&
        !StopRequested.load(std::memory_order_acquire)) {
      contentTypes.Prepare(pathText);
    } else {
      next.Close();
    }
    Pause(next, pauseEnd);
  }
  next.Close();

  Log(*Link, file->Size() > position ? ProgramTexts::UploadFailed : ProgramTexts::UploadSucceeded);
  Link->SetButtonState(TButtonState::Idle);
}

std::string TUploadFile::ReadAndSendBlock(const TExclusiveFile& file, std::int64_t fileSize,
                                          std::int64_t position, std::int64_t length,
                                          std::span<char> buffer, const TAddressReading& address,
                                          TConnectionSource& connections,
                                          const TSystemContentTypes& contentTypes) {
  const std::span<char> block = buffer.first(static_cast<std::size_t>(length));
  file.ReadAt(position, block);
  return SendBlock({FilePath, block, fileSize, position}, address, connections, contentTypes);
}

std::string TUploadFile::SendBlock(const TFileBlock& block, const TAddressReading& address,
                                   TConnectionSource& connections,
                                   const TSystemContentTypes& contentTypes) {
  return SettleBlock(address, block, *Link, contentTypes, Timeouts, connections);
}
