// The transfer commands without a toolkit: a window of the suite's own whose UI thread is the
// test's, and a retry prompt that holds each question until the test answers it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogLines.h"
#include "LoopbackListener.h"
#include "PatternFile.h"
#include "TempFolder.h"
#include "TransferCommands.h"

namespace {

using namespace std::chrono_literals;

constexpr auto WaitBound = 30s;

// Stands for a toolkit's window: what a worker reports is queued, and runs on the test's thread
// when the test pumps, in the order it was made; calls from the test's thread run at once.
class TQueueWindow final : public TCommandWindow {
 public:
  void AppendLog(const std::string& line) override {
    RunOnUiThread([this, line] { Lines.push_back(line); });
  }
  void SetButtonState(TButtonState state) override {
    RunOnUiThread([this, state] { State = state; });
  }
  std::optional<std::filesystem::path> ChooseFile() override {
    std::optional<std::filesystem::path> answer = Choices.front();
    Choices.pop_front();
    return answer;
  }
  std::filesystem::path PathBoxText() const override { return PathBox; }
  void SetPathBoxText(const std::filesystem::path& path) override { PathBox = path; }
  std::string AddressBoxBytes() const override { return AddressBox; }
  void RunOnUiThread(std::function<void()> call) override {
    if (std::this_thread::get_id() == UiThread) {
      call();
      return;
    }
    std::lock_guard lock(Guard);
    Queued.push_back(std::move(call));
    Arrived.notify_all();
  }

  // Runs what was queued, as the UI thread's event loop would, until `condition` holds; false
  // when it still does not after the suite's bound.
  bool PumpUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + WaitBound;
    while (!condition()) {
      std::unique_lock lock(Guard);
      // A condition may turn true on a worker's thread without anything queued: look again often.
      if (!Arrived.wait_for(lock, 5ms, [&] { return !Queued.empty(); })) {
        if (std::chrono::steady_clock::now() > deadline) {
          return false;
        }
        continue;
      }
      std::function<void()> call = std::move(Queued.front());
      Queued.pop_front();
      lock.unlock();
      call();
    }
    return true;
  }
  // Runs everything queued so far.
  void PumpQueued() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(Guard);
      calls.swap(Queued);
    }
    for (std::function<void()>& call : calls) {
      call();
    }
  }

  std::vector<std::string> Lines;
  TButtonState State = TButtonState::Idle;
  std::deque<std::optional<std::filesystem::path>> Choices;
  std::filesystem::path PathBox;
  std::string AddressBox;

 private:
  const std::thread::id UiThread = std::this_thread::get_id();
  std::mutex Guard;
  std::condition_variable Arrived;
  std::deque<std::function<void()>> Queued;  // guarded
};

// The retry question as a user who takes their time: each question waits until the test answers.
class THeldPrompt final : public TRetryPrompt {
 public:
  bool AskToSendAgain(const std::string&) override {
    std::unique_lock lock(Guard);
    ++Asked;
    Changed.notify_all();
    Changed.wait(lock, [&] { return !Answers.empty(); });
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void Answer(bool sendAgain) {
    std::lock_guard lock(Guard);
    Answers.push_back(sendAgain);
    Changed.notify_all();
  }
  int AskedCount() {
    std::lock_guard lock(Guard);
    return Asked;
  }

 private:
  std::mutex Guard;
  std::condition_variable Changed;
  int Asked = 0;             // guarded
  std::deque<bool> Answers;  // guarded
};

class CommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    ResumeOffset = 0;
    ActiveUpload.reset();
    auto prompt = std::make_unique<THeldPrompt>();
    Prompt = prompt.get();
    Link = std::make_shared<TWindowLink>(Window, std::move(prompt),
                                         std::make_unique<TNoSystemContentTypes>());
    Commands = std::make_unique<TTransferCommands>(Window, Link);
  }
  void TearDown() override {
    // No worker may be left asking: answer whatever is still open, then let every run end.
    for (int answer = 0; answer < 4; ++answer) {
      Prompt->Answer(false);
    }
    if (ActiveUpload) {
      ActiveUpload->WaitForEnd();
    }
    ActiveUpload.reset();
    Link->Detach();
  }

  void ChooseAndStart(const std::filesystem::path& path) {
    Window.Choices.push_back(path);
    Commands->SelectFile();
    Commands->Start();
  }
  bool PumpUntilAsked(int questions) {
    return Window.PumpUntil([&] { return Prompt->AskedCount() >= questions; });
  }

  TTempFolder Folder;
  TQueueWindow Window;
  THeldPrompt* Prompt = nullptr;
  std::shared_ptr<TWindowLink> Link;
  std::unique_ptr<TTransferCommands> Commands;
};

// Cancelled while its question is open, then replaced by a newer Start, the old worker still
// writes its end line when answered; but its Idle must not land on the upload now running, whose
// Pause and Cancel would be disabled while its blocks go on.
TEST_F(CommandsTest, AReplacedWorkerLeavesTheRunningUploadsButtonsAlone) {
  Window.AddressBox = "http://127.0.0.1:" + std::to_string(RefusingLoopbackPort()) + "/upload";
  ChooseAndStart(WritePatternFile(Folder, BlockSize, "first.bin"));
  ASSERT_TRUE(PumpUntilAsked(1));

  Commands->Cancel();
  ASSERT_EQ(Window.State, TButtonState::Idle);
  ChooseAndStart(WritePatternFile(Folder, BlockSize, "second.bin"));
  ASSERT_EQ(Window.State, TButtonState::Running);

  // The new worker runs once the old one has ended, so by its own question everything the old
  // one reported is queued.
  Prompt->Answer(false);
  ASSERT_TRUE(PumpUntilAsked(2));
  Window.PumpQueued();
  EXPECT_EQ(Window.Lines, std::vector<std::string>{Failed});
  EXPECT_EQ(Window.State, TButtonState::Running) << "the replaced worker set its Idle";

  // The running upload's own end still sets Idle.
  Prompt->Answer(false);
  ASSERT_TRUE(Window.PumpUntil([&] { return Window.Lines.size() == 2; }));
  ASSERT_TRUE(Window.PumpUntil([&] { return Window.State == TButtonState::Idle; }));
  EXPECT_EQ(Window.Lines, (std::vector<std::string>{Failed, Failed}));
}

}  // namespace
