// Tests of the upload worker: lines, button states, pauses, retries, Pause and Cancel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ExclusiveFile.h"
#include "FormServer.h"
#include "HeldReply.h"
#include "JoinedLink.h"
#include "LogLines.h"
#include "PatternFile.h"
#include "ScriptedPrompt.h"
#include "TempFolder.h"
#include "Unit2.h"

namespace {

namespace fs = std::filesystem;

// The longest a test waits for a run to end; a worker that hangs then fails an assertion instead
// of blocking the whole program.
constexpr auto Bound = std::chrono::seconds(30);

// Must match what SetButtonState records for the idle state. It stands above the case tables
// because they copy it while they are initialised, in the order of definition.
const std::string Idle = "<Idle>";

// Records the worker's lines and button states as one sequence, in the order they were made;
// states appear as "<Idle>" and the like.
class TRecordingReport : public TUploadReport {
 public:
  void AppendLog(const std::string& line) override { Record(line); }

  // The angle brackets keep a state apart from a log line in the same list, so one comparison
  // checks lines and states together with their order.
  void SetButtonState(TButtonState state) override {
    switch (state) {
      case TButtonState::Idle:
        Record("<Idle>");
        break;
      case TButtonState::FileChosen:
        Record("<FileChosen>");
        break;
      case TButtonState::Running:
        Record("<Running>");
        break;
      case TButtonState::Paused:
        Record("<Paused>");
        break;
    }
  }

  // Hands out a copy made under the lock, since a worker's thread may still be appending; a
  // reference would be read after the lock is gone.
  std::vector<std::string> Events() const {
    std::lock_guard lock(Guard);
    return Recorded;
  }

 private:
  // Lines and states both pass through this one lock, which is what makes their order in the list
  // meaningful across threads.
  void Record(std::string event) {
    std::lock_guard lock(Guard);
    Recorded.push_back(std::move(event));
  }

  // Mutable so that the const Events can lock it too.
  mutable std::mutex Guard;
  std::vector<std::string> Recorded;
};

// One expected request: the byte offset in the file and the number of bytes sent from there.
struct TBlock {
  std::int64_t Position;
  std::int64_t Length;
};

class UploadWorkerTest : public testing::Test {
 protected:
  // ResumeOffset outlives a test, so a leftover value would make the next test's worker start in
  // the middle of its file.
  void SetUp() override { ResumeOffset = 0; }

  void TearDown() override {
    // The worker is let go while the server, report and prompt it was given still exist.
    ActiveUpload.reset();
    ResumeOffset = 0;
  }

  // Answers request i with replies[i], "0" beyond them; Held may keep one of them waiting.
  void StartServer(std::vector<std::string> replies = {}) {
    Server = std::make_unique<TFormServer>(HeldThenReplies(*Held, std::move(replies)));
  }

  // Needs StartServer first, as the address comes from Server. The previous worker, if given, is
  // the one the new worker has to wait for before it takes the file and reads its starting
  // position.
  std::shared_ptr<TUploadFile> StartWorker(const fs::path& path,
                                           std::shared_ptr<TUploadFile> previous = {}) {
    auto worker = std::make_shared<TUploadFile>(Server->Url(), path, JoinedLink(Report, *Prompt),
                                                std::move(previous));
    worker->Start();
    return worker;
  }

  // Each request carried the block's numbers and exactly the file's bytes at its position.
  void ExpectBlocks(const std::vector<TBlock>& blocks, std::int64_t fileSize) {
    const std::vector<TReceivedRequest> requests = Server->Requests();
    // Stops this helper before requests[i] could run past the end. An ASSERT here returns from the
    // helper only; the calling test goes on with its own checks.
    ASSERT_EQ(requests.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const TReceivedRequest& request = requests[i];
      EXPECT_EQ(request.Field("Size"), std::to_string(fileSize));
      EXPECT_EQ(request.Field("Position"), std::to_string(blocks[i].Position));
      EXPECT_EQ(request.Field("Block"), std::to_string(blocks[i].Length));
      const TReceivedPart* part = request.FilePart();
      ASSERT_NE(part, nullptr);
      // Only a lower bound: bytes of the part beyond the block's length are not looked at.
      ASSERT_GE(part->Content.size(), static_cast<std::size_t>(blocks[i].Length));
      // Compared down to a bool, so a mismatch prints the short message and not two blocks of 100
      // KB.
      EXPECT_TRUE(part->Content.compare(0, blocks[i].Length,
                                        OffsetPattern(blocks[i].Position, blocks[i].Length)) == 0)
          << "the file part does not hold the file's bytes at " << blocks[i].Position;
    }
  }

  // Members are destroyed in reverse order, so the worker and the server go before the held reply,
  // prompt, report and folder they work with. Keep that order when adding members.
  TTempFolder Folder;
  TRecordingReport Report;
  // With an empty script any question is answered No, so an unexpected prompt cannot make a worker
  // send the same block without end.
  std::unique_ptr<TScriptedPrompt> Prompt = std::make_unique<TScriptedPrompt>(
      std::vector<bool>{}, TScriptedPrompt::TBeyondScript::AnswerNo);
  // Replaced, if at all, before StartServer: the server holds on to the one it was started with.
  std::unique_ptr<THeldReply> Held = std::make_unique<THeldReply>();
  std::unique_ptr<TFormServer> Server;
  // The newest worker, kept the way the window's commands keep it.
  std::shared_ptr<TUploadFile> ActiveUpload;
};

// --- Runs that end by themselves -------------------------------------------------------------

struct TRunCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* Name;
  std::int64_t FileSize;
  // Put into ResumeOffset before the worker starts.
  std::int64_t StartOffset;
  std::vector<std::string> Replies;
  std::vector<TBlock> Blocks;
  std::vector<std::string> Events;
  std::int64_t EndOffset;
};

// Two full blocks and a tail of 100 bytes. The tail adds 100/1024, about 0.10 KB, so the last
// progress line reads 200.10KB.
constexpr std::int64_t ThreeBlocks = 2 * BlockSize + 100;

// Only the exact text "0" accepts a block: "00", "0" with a line end and empty text are refusals
// like "9". With nothing left to send, as for an empty file or an offset at or past the size, the
// run succeeds without a request. Progress shows the position in the file, not the bytes of this
// run: the run continued at 200 KB reports 200.10KB after sending 100 bytes. One byte past a full
// block still rounds to 100.00KB, hence the repeated line in OneByteMore.
const TRunCase RunCases[] = {
    {"EmptyFile", 0, 0, {}, {}, {Succeeded, Idle}, 0},
    {"OneFullBlock",
     BlockSize,
     0,
     {},
     {{0, BlockSize}},
     {ProgressLine("100.00KB"), Succeeded, Idle},
     BlockSize},
    {"OneByteMore",
     BlockSize + 1,
     0,
     {},
     {{0, BlockSize}, {BlockSize, 1}},
     {ProgressLine("100.00KB"), ProgressLine("100.00KB"), Succeeded, Idle},
     BlockSize + 1},
    {"ThreeBlocks",
     ThreeBlocks,
     0,
     {},
     {{0, BlockSize}, {BlockSize, BlockSize}, {2 * BlockSize, 100}},
     {ProgressLine("100.00KB"), ProgressLine("200.00KB"), ProgressLine("200.10KB"), Succeeded,
      Idle},
     ThreeBlocks},
    {"ContinuedAtTheLastBlock",
     ThreeBlocks,
     2 * BlockSize,
     {},
     {{2 * BlockSize, 100}},
     {ProgressLine("200.10KB"), Succeeded, Idle},
     ThreeBlocks},
    {"OffsetAtTheSize", ThreeBlocks, ThreeBlocks, {}, {}, {Succeeded, Idle}, ThreeBlocks},
    {"OffsetBeyondTheSize", ThreeBlocks, 5 * BlockSize, {}, {}, {Succeeded, Idle}, 5 * BlockSize},
    {"RefusedWithNine",
     ThreeBlocks,
     BlockSize,
     {"9"},
     {{BlockSize, BlockSize}},
     {Failed, Idle},
     BlockSize},
    {"RefusedWithTen",
     ThreeBlocks,
     BlockSize,
     {"10"},
     {{BlockSize, BlockSize}},
     {Failed, Idle},
     BlockSize},
    {"RefusedWithEmptyText",
     ThreeBlocks,
     BlockSize,
     {""},
     {{BlockSize, BlockSize}},
     {Failed, Idle},
     BlockSize},
    {"RefusedWithZeroAndLineEnd",
     ThreeBlocks,
     BlockSize,
     {"0\r\n"},
     {{BlockSize, BlockSize}},
     {Failed, Idle},
     BlockSize},
    {"RefusedAfterOneAccepted",
     ThreeBlocks,
     0,
     {"0", "00"},
     {{0, BlockSize}, {BlockSize, BlockSize}},
     {ProgressLine("100.00KB"), Failed, Idle},
     BlockSize},
};

// GoogleTest finds this by argument type and prints the name where it would otherwise dump the
// struct's bytes.
void PrintTo(const TRunCase& c, std::ostream* out) {
  *out << c.Name;
}

class UploadRunTest : public UploadWorkerTest, public testing::WithParamInterface<TRunCase> {};

TEST_P(UploadRunTest, SendsTheBlocksAndReportsInOrder) {
  const TRunCase& c = GetParam();
  StartServer(c.Replies);
  const fs::path path = WritePatternFile(Folder, c.FileSize);
  // Has to be set before the worker starts, which takes its first position from it.
  ResumeOffset = c.StartOffset;

  auto worker = StartWorker(path);
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));

  ExpectBlocks(c.Blocks, c.FileSize);
  EXPECT_EQ(Report.Events(), c.Events);
  EXPECT_EQ(ResumeOffset.load(), c.EndOffset);
  // A refusal by reply text ends the run without asking; the retry question belongs to requests
  // that fail, as with the 404 further down.
  EXPECT_EQ(Prompt->Asked.load(), 0u);
  // The exclusive open throws while another holder has the file, so success shows that the run has
  // released it.
  EXPECT_NO_THROW(TExclusiveFile reopened(path)) << "the run left the file open";
}

INSTANTIATE_TEST_SUITE_P(Table, UploadRunTest, testing::ValuesIn(RunCases),
                         [](const testing::TestParamInfo<TRunCase>& info) {
                           return std::string(info.param.Name);
                         });

// --- Pause and cancel while a block is in flight ----------------------------------------------

enum class TStop { Pause, Cancel, PauseThenCancel, CancelThenPause };

struct TStopCase {
  const char* Name;
  TStop Stop;
  int HeldIndex;          // the request in flight when the stop is requested
  std::string HeldReply;  // its reply
  // One more than HeldIndex in each row: the block in flight is finished, and no further one goes
  // out.
  std::size_t Requests;
  std::vector<std::string> Events;
  std::int64_t EndOffset;
};

// A stop counts only if another block would follow. During the last block the run still succeeds,
// and during a refused block it still fails, with the offset kept even on Cancel. Of two requests
// the later one wins: Pause then Cancel ends cancelled with offset 0, while Cancel then Pause ends
// paused with the first block counted. A paused or cancelled run records its line without an Idle
// after it.
const TStopCase StopCases[] = {
    {"PauseWithMoreToCome", TStop::Pause, 0, "0", 1, {ProgressLine("100.00KB"), Paused}, BlockSize},
    {"CancelWithMoreToCome", TStop::Cancel, 0, "0", 1, {ProgressLine("100.00KB"), Cancelled}, 0},
    {"PauseDuringTheLastBlock",
     TStop::Pause,
     2,
     "0",
     3,
     {ProgressLine("100.00KB"), ProgressLine("200.00KB"), ProgressLine("200.10KB"), Succeeded,
      Idle},
     ThreeBlocks},
    // The block is shown, but a cancelled worker counts it no more.
    {"CancelDuringTheLastBlock",
     TStop::Cancel,
     2,
     "0",
     3,
     {ProgressLine("100.00KB"), ProgressLine("200.00KB"), ProgressLine("200.10KB"), Succeeded,
      Idle},
     2 * BlockSize},
    {"PauseDuringARefusedBlock",
     TStop::Pause,
     1,
     "9",
     2,
     {ProgressLine("100.00KB"), Failed, Idle},
     BlockSize},
    {"CancelDuringARefusedBlock",
     TStop::Cancel,
     1,
     "9",
     2,
     {ProgressLine("100.00KB"), Failed, Idle},
     BlockSize},
    {"PauseThenCancel",
     TStop::PauseThenCancel,
     0,
     "0",
     1,
     {ProgressLine("100.00KB"), Cancelled},
     0},
    {"CancelThenPause",
     TStop::CancelThenPause,
     0,
     "0",
     1,
     {ProgressLine("100.00KB"), Paused},
     BlockSize},
};

void PrintTo(const TStopCase& c, std::ostream* out) {
  *out << c.Name;
}

class UploadStopTest : public UploadWorkerTest, public testing::WithParamInterface<TStopCase> {};

TEST_P(UploadStopTest, TakesEffectOnlyBeforeTheNextBlock) {
  const TStopCase& c = GetParam();
  // Fills the places before the held request with acceptances, so the held reply lands at its
  // index: HeldIndex 2 with "9" would give "0", "0", "9".
  std::vector<std::string> replies(static_cast<std::size_t>(c.HeldIndex), "0");
  replies.push_back(c.HeldReply);
  Held = std::make_unique<THeldReply>(c.HeldIndex);
  StartServer(replies);
  const fs::path path = WritePatternFile(Folder, ThreeBlocks);

  auto worker = StartWorker(path);
  // Without this wait the stop could arrive before the first block was sent, and the request
  // counts would vary from run to run.
  ASSERT_TRUE(Held->WaitUntilArrived());
  EXPECT_THROW(TExclusiveFile second(path), std::system_error) << "the file is shared while held";
  switch (c.Stop) {
    case TStop::Pause:
      worker->RequestPause();
      break;
    case TStop::Cancel:
      worker->RequestCancel();
      break;
    case TStop::PauseThenCancel:
      worker->RequestPause();
      worker->RequestCancel();
      break;
    case TStop::CancelThenPause:
      worker->RequestCancel();
      worker->RequestPause();
      break;
  }
  // Released only after the stop is requested; otherwise the worker could already have passed on
  // to the next block.
  Held->Release();
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));

  EXPECT_EQ(Server->RequestCount(), c.Requests);
  EXPECT_EQ(Report.Events(), c.Events);
  EXPECT_EQ(ResumeOffset.load(), c.EndOffset);
  EXPECT_NO_THROW(TExclusiveFile reopened(path)) << "the run left the file open";
}

INSTANTIATE_TEST_SUITE_P(Table, UploadStopTest, testing::ValuesIn(StopCases),
                         [](const testing::TestParamInfo<TStopCase>& info) {
                           return std::string(info.param.Name);
                         });

// Pause, then Start at once on the same file while the paused block is still in flight: the new
// worker takes over exactly where the old one stopped, and does not find the file in use.
TEST_F(UploadWorkerTest, ANewWorkerContinuesWherePauseLeftOff) {
  Held = std::make_unique<THeldReply>(0);
  StartServer();
  const fs::path path = WritePatternFile(Folder, ThreeBlocks);

  ActiveUpload = StartWorker(path);
  ASSERT_TRUE(Held->WaitUntilArrived());
  ActiveUpload->RequestPause();
  // The old worker is passed as the predecessor before the assignment replaces it. The new one
  // starts while the first reply is still held, so it must wait: reading ResumeOffset now would
  // give 0 and send the first block twice.
  ActiveUpload = StartWorker(path, ActiveUpload);
  Held->Release();
  ASSERT_TRUE(ActiveUpload->WaitForRunEnd(Bound));

  ExpectBlocks({{0, BlockSize}, {BlockSize, BlockSize}, {2 * BlockSize, 100}}, ThreeBlocks);
  EXPECT_EQ(Report.Events(),
            (std::vector<std::string>{ProgressLine("100.00KB"), Paused, ProgressLine("200.00KB"),
                                      ProgressLine("200.10KB"), Succeeded, Idle}));
  EXPECT_EQ(ResumeOffset.load(), ThreeBlocks);
}

// The position is the run's own; ResumeOffset takes each accepted block on top of whatever it
// holds at that moment (here as if Select file had set it while the block was in flight).
TEST_F(UploadWorkerTest, CountsIntoResumeOffsetAsItStandsAfterEachBlock) {
  Held = std::make_unique<THeldReply>(0);
  StartServer();
  const fs::path path = WritePatternFile(Folder, BlockSize + 1);

  auto worker = StartWorker(path);
  ASSERT_TRUE(Held->WaitUntilArrived());
  // The second block must still go out at BlockSize, while the total becomes 1000 plus both
  // blocks.
  ResumeOffset = 1000;
  Held->Release();
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));

  ExpectBlocks({{0, BlockSize}, {BlockSize, 1}}, BlockSize + 1);
  EXPECT_EQ(Report.Events(), (std::vector<std::string>{ProgressLine("100.00KB"),
                                                       ProgressLine("100.00KB"), Succeeded, Idle}));
  EXPECT_EQ(ResumeOffset.load(), 1000 + BlockSize + 1);
}

// Cancel while the only block of a file is in flight, then Select file (ResumeOffset 0) and Start
// on another file: the old block, accepted after all, must not move the new upload's start.
TEST_F(UploadWorkerTest, ACancelledWorkerDoesNotCountIntoTheNextUpload) {
  Held = std::make_unique<THeldReply>(0);
  StartServer();
  const fs::path first = WritePatternFile(Folder, 100, "first.bin");
  const fs::path second = WritePatternFile(Folder, 300, "second.bin");

  ActiveUpload = StartWorker(first);
  ASSERT_TRUE(Held->WaitUntilArrived());
  ActiveUpload->RequestCancel();
  ResumeOffset = 0;
  ActiveUpload = StartWorker(second, ActiveUpload);
  Held->Release();
  ASSERT_TRUE(ActiveUpload->WaitForRunEnd(Bound));

  // The two uploads have different file sizes, so ExpectBlocks, which takes one size, does not
  // fit; the second request is checked by hand.
  const std::vector<TReceivedRequest> requests = Server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Field("Size"), "300");
  EXPECT_EQ(requests[1].Field("Position"), "0");
  EXPECT_EQ(requests[1].Field("Block"), "300");
  // The first worker still reports success, because its only block was accepted and nothing was
  // left to cancel.
  EXPECT_EQ(Report.Events(), (std::vector<std::string>{ProgressLine("100.00B"), Succeeded, Idle,
                                                       ProgressLine("300.00B"), Succeeded, Idle}));
  // Would be 400 if the cancelled worker's 100 bytes had been counted.
  EXPECT_EQ(ResumeOffset.load(), 300);
}

// --- Ends before the first block --------------------------------------------------------------

TEST_F(UploadWorkerTest, AMissingFileEndsWithoutARequest) {
  StartServer();
  ASSERT_TRUE(fs::create_directory(Folder.Path / "folder"));
  const fs::path paths[] = {fs::path(), Folder.Path / "missing.bin", Folder.Path / "folder"};
  for (const fs::path& path : paths) {
    SCOPED_TRACE("path: " + path.string());
    // A fresh report for each path, so that each comparison starts from an empty list.
    TRecordingReport report;
    ResumeOffset = 7;
    TUploadFile worker(Server->Url(), path, JoinedLink(report, *Prompt), {});
    worker.Start();
    ASSERT_TRUE(worker.WaitForRunEnd(Bound));
    // Here Idle comes before the line; a run that gets as far as its blocks reports its end line
    // first and Idle after it.
    EXPECT_EQ(report.Events(), (std::vector<std::string>{Idle, Missing}));
    // A starting value other than 0 shows that the offset is neither reset nor moved when the file
    // cannot be opened.
    EXPECT_EQ(ResumeOffset.load(), 7);
  }
  EXPECT_EQ(Server->RequestCount(), 0u);
}

TEST_F(UploadWorkerTest, AFileHeldElsewhereIsInUse) {
  StartServer();
  const fs::path path = WritePatternFile(Folder, ThreeBlocks);
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A flock lock belongs to the open file description, so this second descriptor conflicts with
  // the worker's open even within one process. LOCK_NB makes a failure show at once instead of
  // waiting.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ResumeOffset = 7;

  auto worker = StartWorker(path);
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));
  ::close(other);

  EXPECT_EQ(Report.Events(), (std::vector<std::string>{Idle, InUse}));
  EXPECT_EQ(ResumeOffset.load(), 7);
  EXPECT_EQ(Server->RequestCount(), 0u);
}

TEST_F(UploadWorkerTest, AStopRequestedBeforeStartEndsBeforeTheFirstBlock) {
  StartServer();
  const fs::path path = WritePatternFile(Folder, ThreeBlocks);
  ResumeOffset = BlockSize;

  // Built by hand because StartWorker would start it at once, leaving no moment to request the
  // pause beforehand.
  auto worker =
      std::make_shared<TUploadFile>(Server->Url(), path, JoinedLink(Report, *Prompt), nullptr);
  worker->RequestPause();
  worker->Start();
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));

  EXPECT_EQ(Report.Events(), std::vector<std::string>{Paused});
  EXPECT_EQ(ResumeOffset.load(), BlockSize);
  EXPECT_EQ(Server->RequestCount(), 0u);
}

// --- Requests outside the run, unexpected failures, large files ---------------------------------

TEST_F(UploadWorkerTest, StopRequestsOutsideTheRunAreHarmless) {
  StartServer();
  const fs::path path = WritePatternFile(Folder, BlockSize);

  // Constructed, a worker keeps its texts and does nothing, also when marked. A worker that never
  // ran (Start could not let it run) must not hold up the next one.
  auto unstarted =
      std::make_shared<TUploadFile>(Server->Url(), path, JoinedLink(Report, *Prompt), nullptr);
  EXPECT_EQ(unstarted->Url, Server->Url());
  EXPECT_EQ(unstarted->FilePath, path);
  unstarted->RequestPause();
  unstarted->RequestCancel();
  EXPECT_TRUE(Report.Events().empty());

  auto worker = StartWorker(path, unstarted);
  unstarted.reset();
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));
  // The run is over, so these must change nothing: a late Cancel that took effect would set
  // ResumeOffset back to 0.
  worker->RequestCancel();
  worker->RequestPause();
  worker->WaitForEnd();

  EXPECT_EQ(Report.Events(), (std::vector<std::string>{ProgressLine("100.00KB"), Succeeded, Idle}));
  EXPECT_EQ(ResumeOffset.load(), BlockSize);
  EXPECT_EQ(Server->RequestCount(), 1u);
}

TEST_F(UploadWorkerTest, AnUnexpectedFailureEndsTheRunAsARefusedBlock) {
  // Accepts the first block and answers later requests with 404, which leads the worker to its
  // retry question.
  Server = std::make_unique<TFormServer>([](const TReceivedRequest&, int index) {
    return index == 0 ? TScriptedReply{200, "0"} : TScriptedReply{404, "gone"};
  });
  // Replaced before the worker is made, since the link is built from the prompt as it is then. The
  // script is empty, so the first question throws inside the worker's run.
  Prompt =
      std::make_unique<TScriptedPrompt>(std::vector<bool>{}, TScriptedPrompt::TBeyondScript::Throw);
  const fs::path path = WritePatternFile(Folder, ThreeBlocks);

  auto worker = StartWorker(path);
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));

  EXPECT_EQ(Prompt->Asked.load(), 1u);
  EXPECT_EQ(Report.Events(), (std::vector<std::string>{ProgressLine("100.00KB"), Failed, Idle}));
  // The block accepted before the failure stays counted, so a later start would continue after it.
  EXPECT_EQ(ResumeOffset.load(), BlockSize);
  EXPECT_NO_THROW(TExclusiveFile reopened(path)) << "the failed run left the file open";
}

// Positions and sizes beyond 32 bits go out in full; the file is sparse, so only its tail is real.
TEST_F(UploadWorkerTest, UploadsTheTailOfAFileBeyondFourGibibytes) {
  StartServer();
  // The shift is done in 64 bits, as 5 << 30 does not fit a 32-bit int. With blocks of 102400
  // bytes, 81920 bytes are left over for the last block.
  const std::int64_t size = std::int64_t{5} << 30;  // not a multiple of BlockSize
  const std::int64_t lastBlock = size - size % BlockSize;
  // One full block before the last, partial one, so the run sends two requests, both at positions
  // above 4 GiB.
  const std::int64_t start = lastBlock - BlockSize;
  const fs::path path = Folder.Path / "large.bin";
  {
    std::ofstream file(path, std::ios::binary);
    ASSERT_TRUE(file);
    file.close();
    // Growing the empty file leaves a hole that reads as zeros, so the test need not write 5 GiB.
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
    // Opened for reading and writing, because opening for output alone would cut the file back to
    // nothing.
    std::fstream tailFile(path, std::ios::binary | std::ios::in | std::ios::out);
    tailFile.seekp(start);
    const std::string tail = OffsetPattern(start, size - start);
    tailFile.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(tailFile.good());
  }
  ResumeOffset = start;

  auto worker = StartWorker(path);
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));

  ExpectBlocks({{start, BlockSize}, {lastBlock, size % BlockSize}}, size);
  EXPECT_EQ(Report.Events(), (std::vector<std::string>{ProgressLine("5.00GB"),
                                                       ProgressLine("5.00GB"), Succeeded, Idle}));
  EXPECT_EQ(ResumeOffset.load(), size);
}

}  // namespace
