// Engine clients for the cluster test (tests/cluster/ClusterTest.sh): uploads through the real
// block exchange (SettleBlock, with its retry prompt answered Yes), then checks what the store
// holds through a folder that sees the server's root.
//
//   ClusterClients load ADDRESS ROOT CLIENTS BLOCKS PREFIX
//       CLIENTS clients at once, each a file of BLOCKS blocks (the last one short) named
//       PREFIX-N.bin, with the worker's pause after every accepted block. Prints each client's
//       share of the ceiling (median, slowest), the median block request, the prompts answered
//       (in all and the most by one client).
//   ClusterClients blocks ADDRESS ROOT BLOCKS NAME
//       one client, BLOCKS blocks back to back: the median block request.
//   ClusterClients same-name ADDRESS_A ADDRESS_B ROOT NAME
//       two clients upload different files of one size under one name, A through ADDRESS_A and
//       B through ADDRESS_B, in lockstep: A's first two blocks, B's first, then A's and B's next
//       blocks in turn until each has finished or been refused. Prints "winner A|B|none" and each
//       refusal's reason.
//   ClusterClients same-name-race ADDRESS_A ADDRESS_B ROOT NAME ROUNDS
//       the same, both starting at once with the pause, ROUNDS times: one finishes each round.
//   ClusterClients whole-part ADDRESS_1 ADDRESS_2 ADDRESS_3 ROOT NAME
//       a part file left whole is completed exactly once when three servers see it at once.
//   ClusterClients second-name ADDRESS_A ADDRESS_B ROOT NAME
//       a completed file given NAME.part back as a second name (as a heal does) loses it at the
//       next request of the name, through another server.
//
// After every run: a client whose last block was answered "0" finds its file complete and
// byte for byte its own; a client that did not finish finds no complete file of its name (unless
// the other client of same-name finished it); nothing but the expected names lies in ROOT.
// Exits 0 when all of that holds (and, for load and blocks, every client finished).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AddressedPost.h"
#include "SystemContentTypes.h"
#include "TempFolder.h"
#include "Unit2.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A completion runs on the server's completion thread after the last block's reply.
constexpr auto CompletionBound = std::chrono::seconds(60);
// The retry prompt answered Yes after a moment, as a user would, at most this many times per
// client, then No: a fault costs some re-sends (a store out of reach answers at once, so a peer
// lost for 15 s costs about 75 questions), a store that never recovers fails the run in about a
// minute instead of hanging it.
constexpr int YesAnswers = 300;
constexpr auto AnswerDelay = std::chrono::milliseconds(200);

class TBoundedYesPrompt final : public TRetryPrompt {
 public:
  bool AskToSendAgain(const std::string&) override {
    std::this_thread::sleep_for(AnswerDelay);
    return ++Asked <= YesAnswers;
  }
  std::atomic<int> Asked{0};
};

double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct TUpload {
  std::string Name;
  std::string Bytes;
  std::vector<double> RequestTimes;  // milliseconds, one per block
  std::string LastReply;             // the reply code of the last request sent
  std::int64_t NextPosition = 0;
  bool Finished = false;  // every block answered "0"
  double Seconds = 0;
  int SecondNames = 0;  // NAME.part found as a second name of the complete NAME
  TBoundedYesPrompt Prompt;

  bool Ended() const { return Finished || (!LastReply.empty() && LastReply != "0"); }

  // Sends the next block through `address`; pauses as the worker does when `pause`.
  void SendNext(const std::string& address, const TSystemContentTypes& contentTypes, bool pause) {
    const auto size = static_cast<std::int64_t>(Bytes.size());
    const std::int64_t length = std::min<std::int64_t>(BlockSize, size - NextPosition);
    const auto start = Clock::now();
    LastReply = SettleBlock(address,
                            {std::filesystem::path("C:\\cluster\\" + Name),
                             {Bytes.data() + NextPosition, static_cast<std::size_t>(length)},
                             size,
                             NextPosition},
                            Prompt, contentTypes);
    RequestTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (LastReply != "0") {
      return;
    }
    NextPosition += length;
    Finished = NextPosition == size;
    if (pause && !Finished) {
      std::this_thread::sleep_for(PauseAfterBlock);
    }
  }
};

// Waits until `name` is complete in `root`, its part file gone; its bytes, or nullopt. NAME.part
// found as a second name of the complete file (a rename whose old name a heal of the volume
// brought back) is left to the server, which removes it at the name's next request: `resend`
// is called whenever it is found.
std::optional<std::string> WaitForComplete(const fs::path& root, const std::string& name,
                                           const std::function<void()>& resend) {
  const auto deadline = Clock::now() + CompletionBound;
  while (Clock::now() < deadline) {
    std::error_code error;
    const bool complete = fs::exists(root / name, error);
    const bool part = fs::exists(root / (name + ".part"), error);
    if (complete && !part) {
      return ReadWholeFile(root / name);
    }
    if (complete && part && fs::equivalent(root / name, root / (name + ".part"), error)) {
      resend();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The folder under the root where the servers probe the store (ProbeFolder in BlockStore.h).
constexpr std::string_view ProbeFolder = ".store-probe.part.part";

// True when every entry of `root` is one of `names` or its part file, or the servers' store
// probe folder.
bool OnlyExpectedEntries(const fs::path& root, const std::set<std::string>& names) {
  bool clean = true;
  for (const auto& entry : fs::directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    if (name == ProbeFolder) {
      continue;
    }
    if (name.ends_with(".part")) {
      name.resize(name.size() - 5);
    }
    if (!names.contains(name)) {
      std::printf("stray entry in the root: %s\n", entry.path().filename().c_str());
      clean = false;
    }
  }
  return clean;
}

bool CheckStoredOrThrow(const fs::path& root, const std::vector<TUpload*>& uploads,
                        const std::string& address);

// The checks after every run; true when they hold. A root that cannot be read fails them.
// `address` takes the re-sends that remove second names.
bool CheckStored(const fs::path& root, const std::vector<TUpload*>& uploads,
                 const std::string& address) {
  try {
    return CheckStoredOrThrow(root, uploads, address);
  } catch (const fs::filesystem_error& failure) {
    std::printf("the root cannot be read: %s\n", failure.what());
    return false;
  }
}

bool CheckStoredOrThrow(const fs::path& root, const std::vector<TUpload*>& uploads,
                        const std::string& address) {
  const TNoSystemContentTypes contentTypes;
  bool good = true;
  std::set<std::string> names;
  for (const TUpload* upload : uploads) {
    names.insert(upload->Name);
  }
  for (TUpload* upload : uploads) {
    if (!upload->Finished) {
      continue;
    }
    const auto resend = [&] {
      ++upload->SecondNames;
      TUpload again;
      again.Name = upload->Name;
      again.Bytes = upload->Bytes;
      again.NextPosition = (std::ssize(again.Bytes) - 1) / BlockSize * BlockSize;
      again.SendNext(address, contentTypes, false);
      if (again.LastReply != "0") {
        std::printf("%s: its last block sent again: \"%s\"\n", upload->Name.c_str(),
                    again.LastReply.c_str());
      }
    };
    const std::optional<std::string> stored = WaitForComplete(root, upload->Name, resend);
    if (!stored) {
      std::printf("%s: finished, but not complete in the root\n", upload->Name.c_str());
      good = false;
    } else if (*stored != upload->Bytes) {
      std::printf("%s: the complete file has other bytes than the upload's\n",
                  upload->Name.c_str());
      good = false;
    }
  }
  for (const TUpload* upload : uploads) {
    const bool finishedByAnother = std::any_of(uploads.begin(), uploads.end(), [&](auto* other) {
      return other->Finished && other->Name == upload->Name;
    });
    if (!upload->Finished && !finishedByAnother && fs::exists(root / upload->Name)) {
      std::printf("%s: complete, but its last block was never answered \"0\"\n",
                  upload->Name.c_str());
      good = false;
    }
  }
  return OnlyExpectedEntries(root, names) && good;
}

std::uint64_t Seed(const std::string& text) {
  return std::hash<std::string>{}(text) | 1;
}

int Load(const std::string& address, const fs::path& root, int clients, int blocks,
         const std::string& prefix) {
  const TNoSystemContentTypes contentTypes;
  std::vector<TUpload> uploads(static_cast<std::size_t>(clients));
  for (int index = 0; index < clients; ++index) {
    TUpload& upload = uploads[static_cast<std::size_t>(index)];
    upload.Name = prefix + "-" + std::to_string(index) + ".bin";
    upload.Bytes = PatternBytes(blocks * BlockSize - 1000, Seed(upload.Name));
  }
  const auto runStart = Clock::now();
  std::vector<std::thread> threads;
  for (TUpload& upload : uploads) {
    threads.emplace_back([&] {
      const auto start = Clock::now();
      while (!upload.Ended()) {
        upload.SendNext(address, contentTypes, true);
      }
      upload.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const double runSeconds = std::chrono::duration<double>(Clock::now() - runStart).count();
  std::vector<double> shares;
  std::vector<double> times;
  int finished = 0;
  int asked = 0;
  int mostAsked = 0;
  std::vector<TUpload*> checked;
  for (TUpload& upload : uploads) {
    checked.push_back(&upload);
    asked += upload.Prompt.Asked;
    mostAsked = std::max(mostAsked, upload.Prompt.Asked.load());
    times.insert(times.end(), upload.RequestTimes.begin(), upload.RequestTimes.end());
    if (upload.Finished) {
      ++finished;
      shares.push_back(std::chrono::duration<double>(PauseAfterBlock).count() * blocks /
                       upload.Seconds);
    } else {
      std::printf("%s: not finished, last reply \"%s\"\n", upload.Name.c_str(),
                  upload.LastReply.c_str());
    }
  }
  const bool stored = CheckStored(root, checked, address);
  int secondNames = 0;
  for (const TUpload& upload : uploads) {
    secondNames += upload.SecondNames;
  }
  std::printf(
      "%d clients, %d blocks each: %d finished; share of the ceiling median %.1f %%, slowest "
      "%.1f %%; block request median %.2f ms; all together %.1f MB/s; retry prompts answered "
      "%d, most by one client %d; part names brought back by the volume, removed by a re-send "
      "%d\n",
      clients, blocks, finished, 100 * Median(shares),
      shares.empty() ? 0.0 : 100 * *std::min_element(shares.begin(), shares.end()), Median(times),
      static_cast<double>(clients) * static_cast<double>(uploads.front().Bytes.size()) /
          runSeconds / 1e6,
      asked, mostAsked, secondNames);
  return stored && finished == clients ? 0 : 1;
}

int Blocks(const std::string& address, const fs::path& root, int blocks, const std::string& name) {
  const TNoSystemContentTypes contentTypes;
  TUpload upload;
  upload.Name = name;
  upload.Bytes = PatternBytes(blocks * BlockSize, Seed(name));
  while (!upload.Ended()) {
    upload.SendNext(address, contentTypes, false);
  }
  const bool stored = CheckStored(root, {&upload}, address);
  std::printf("%d blocks back to back: block request median %.3f ms\n", blocks,
              Median(upload.RequestTimes));
  return stored && upload.Finished ? 0 : 1;
}

int SameName(const std::string& addressA, const std::string& addressB, const fs::path& root,
             const std::string& name) {
  const TNoSystemContentTypes contentTypes;
  constexpr int Blocks = 6;
  TUpload a;
  TUpload b;
  a.Name = b.Name = name;
  a.Bytes = PatternBytes(Blocks * BlockSize, Seed(name + "A"));
  b.Bytes = PatternBytes(Blocks * BlockSize, Seed(name + "B"));
  a.SendNext(addressA, contentTypes, false);
  a.SendNext(addressA, contentTypes, false);
  while (!a.Ended() || !b.Ended()) {
    if (!b.Ended()) {
      b.SendNext(addressB, contentTypes, false);
    }
    if (!a.Ended()) {
      a.SendNext(addressA, contentTypes, false);
    }
  }
  const bool stored = CheckStored(root, {&a, &b}, addressA);
  const char* winner = a.Finished && b.Finished ? "both"
                       : a.Finished             ? "A"
                       : b.Finished             ? "B"
                                                : "none";
  std::printf("winner %s\n", winner);
  for (const TUpload* upload : {&a, &b}) {
    if (!upload->Finished) {
      std::printf("%s refused at position %lld: %s\n", upload == &a ? "A" : "B",
                  static_cast<long long>(upload->NextPosition), upload->LastReply.c_str());
    }
  }
  // Only one of them can be the file stored: the other must have been told so.
  return stored && a.Finished != b.Finished ? 0 : 1;
}

// Two clients upload different files of one size under one name at the same moment, A through
// ADDRESS_A and B through ADDRESS_B, with the worker's pause, `rounds` times under fresh names.
// Every round exactly one finishes and the stored file is its own, never a mix.
int SameNameRace(const std::string& addressA, const std::string& addressB, const fs::path& root,
                 const std::string& name, int rounds) {
  const TNoSystemContentTypes contentTypes;
  constexpr int Blocks = 8;
  bool good = true;
  std::vector<std::unique_ptr<TUpload>> uploads;
  for (int round = 0; round < rounds; ++round) {
    TUpload& a = *uploads.emplace_back(std::make_unique<TUpload>());
    TUpload& b = *uploads.emplace_back(std::make_unique<TUpload>());
    a.Name = b.Name = std::to_string(round) + "-" + name;
    a.Bytes = PatternBytes(Blocks * BlockSize, Seed(a.Name + "A"));
    b.Bytes = PatternBytes(Blocks * BlockSize, Seed(a.Name + "B"));
    std::atomic<int> ready{0};
    const auto Run = [&](TUpload& upload, const std::string& address) {
      ++ready;
      while (ready < 2) {
        std::this_thread::yield();
      }
      while (!upload.Ended()) {
        upload.SendNext(address, contentTypes, true);
      }
    };
    std::thread first([&] { Run(a, addressA); });
    std::thread second([&] { Run(b, addressB); });
    first.join();
    second.join();
    if (a.Finished == b.Finished) {
      std::printf("round %d: A %s, B %s\n", round, a.Finished ? "finished" : a.LastReply.c_str(),
                  b.Finished ? "finished" : b.LastReply.c_str());
      good = false;
    }
  }
  std::vector<TUpload*> checked;
  for (const auto& upload : uploads) {
    checked.push_back(upload.get());
  }
  good = CheckStored(root, checked, addressA) && good;
  std::printf("%d rounds of one name at once: %s\n", rounds,
              good ? "one upload finished each round, its file stored whole" : "FAILED");
  return good ? 0 : 1;
}

// A part file left whole, as by a server killed between its last block's reply and the rename:
// all but the last block through the first server, the last block's bytes put into the part file
// through the root, then its re-send through every server at once. Each answers "0" and the file
// is complete once, with its bytes.
int WholePart(const std::vector<std::string>& addresses, const fs::path& root,
              const std::string& name) {
  const TNoSystemContentTypes contentTypes;
  constexpr int Blocks = 5;
  TUpload upload;
  upload.Name = name;
  upload.Bytes = PatternBytes(Blocks * BlockSize, Seed(name));
  while (upload.NextPosition < (Blocks - 1) * BlockSize && !upload.Ended()) {
    upload.SendNext(addresses.front(), contentTypes, false);
  }
  {
    std::ofstream part(root / (name + ".part"), std::ios::binary | std::ios::app);
    part.write(upload.Bytes.data() + upload.NextPosition, BlockSize);
    if (!part.flush()) {
      std::printf("cannot append to %s.part\n", name.c_str());
      return 1;
    }
  }
  std::vector<std::string> replies(addresses.size());
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < addresses.size(); ++index) {
    threads.emplace_back([&, index] {
      TUpload resend;
      resend.Name = name;
      resend.Bytes = upload.Bytes;
      resend.NextPosition = upload.NextPosition;
      resend.SendNext(addresses[index], contentTypes, false);
      replies[index] = resend.LastReply;
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  bool accepted = true;
  for (std::size_t index = 0; index < addresses.size(); ++index) {
    std::printf("re-send of the last block through %s: \"%s\"\n", addresses[index].c_str(),
                replies[index].c_str());
    accepted = accepted && replies[index] == "0";
  }
  upload.Finished = accepted;
  return CheckStored(root, {&upload}, addresses.front()) && accepted ? 0 : 1;
}

// A completed file given its old name NAME.part back as a second name, as a heal of the volume
// does after a host was cut off: uploaded through ADDRESS_A, the link made through the root, then
// the check, which finds the second name and sends the last block again through ADDRESS_B. The
// server there removes the second name, and the file is complete with its bytes.
int SecondName(const std::string& addressA, const std::string& addressB, const fs::path& root,
               const std::string& name) {
  const TNoSystemContentTypes contentTypes;
  TUpload upload;
  upload.Name = name;
  upload.Bytes = PatternBytes(3 * BlockSize - 1000, Seed(name));
  while (!upload.Ended()) {
    upload.SendNext(addressA, contentTypes, false);
  }
  if (!upload.Finished || !WaitForComplete(root, name, [] {})) {
    std::printf("%s: not completed: \"%s\"\n", name.c_str(), upload.LastReply.c_str());
    return 1;
  }
  std::error_code error;
  fs::create_hard_link(root / name, root / (name + ".part"), error);
  if (error) {
    std::printf("cannot link %s.part: %s\n", name.c_str(), error.message().c_str());
    return 1;
  }
  const bool stored = CheckStored(root, {&upload}, addressB);
  std::printf("second names found and removed by a re-send: %d\n", upload.SecondNames);
  return stored && upload.SecondNames > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string mode = arguments.empty() ? "" : arguments[0];
  if (mode == "load" && arguments.size() == 6) {
    return Load(arguments[1], arguments[2], std::atoi(arguments[3].c_str()),
                std::atoi(arguments[4].c_str()), arguments[5]);
  }
  if (mode == "blocks" && arguments.size() == 5) {
    return Blocks(arguments[1], arguments[2], std::atoi(arguments[3].c_str()), arguments[4]);
  }
  if (mode == "same-name" && arguments.size() == 5) {
    return SameName(arguments[1], arguments[2], arguments[3], arguments[4]);
  }
  if (mode == "same-name-race" && arguments.size() == 6) {
    return SameNameRace(arguments[1], arguments[2], arguments[3], arguments[4],
                        std::atoi(arguments[5].c_str()));
  }
  if (mode == "whole-part" && arguments.size() == 6) {
    return WholePart({arguments[1], arguments[2], arguments[3]}, arguments[4], arguments[5]);
  }
  if (mode == "second-name" && arguments.size() == 5) {
    return SecondName(arguments[1], arguments[2], arguments[3], arguments[4]);
  }
  std::fprintf(stderr,
               "usage: ClusterClients load ADDRESS ROOT CLIENTS BLOCKS PREFIX\n"
               "       ClusterClients blocks ADDRESS ROOT BLOCKS NAME\n"
               "       ClusterClients same-name ADDRESS_A ADDRESS_B ROOT NAME\n"
               "       ClusterClients same-name-race ADDRESS_A ADDRESS_B ROOT NAME ROUNDS\n"
               "       ClusterClients whole-part ADDRESS_1 ADDRESS_2 ADDRESS_3 ROOT NAME\n"
               "       ClusterClients second-name ADDRESS_A ADDRESS_B ROOT NAME\n");
  return 2;
}
