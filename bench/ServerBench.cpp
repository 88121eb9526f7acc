// The reference upload server under the real engine's block requests, side by side with a bare
// libmicrohttpd sink that runs the same daemon with the same thread count, so that what the
// machine cannot give is not counted against the server, and with the same sink storing each
// body (appended to a file of its thread), so that what storing a block costs at the least is
// seen apart from the server's own work:
//  1. one block: the median request time against a drain sink, the two libmicrohttpd sinks and
//     the server, in alternating turns; the server's own handling is its median beyond the sink's;
//  2. many clients uploading different files at once, each pausing 10 ms after every accepted
//     block as the worker does: each client's rate as a share of the protocol's ceiling (one block
//     of 102400 bytes per 10 ms pause), median and slowest, for growing numbers of clients, the
//     sinks and the server in turns; the knee is the first count whose median falls below 90 %.
// Each run (part 1 whole; in part 2 one peer at one client count) runs in a child process with a
// bound, 10 minutes for part 1 and 2 for a run of part 2: one that has not ended by then is
// killed and its row says so.
// Prints rows of the benchmark's Markdown table (scripts/bench.sh).
// Usage: ServerBench [blocks-for-part-1] [blocks-per-client] [server-threads] [client-counts]
//                    [kept]
// (0 blocks for part 1 leaves it out; client-counts, such as 200 or 150,200, runs only those, for
// a profile of one load; "kept": the clients keep their connections where the peer allows it, as
// the worker does, each count runs in three rounds and is held to 0.95 x the storing sink)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "AddressedPost.h"
#include "BlockRequest.h"
#include "BoundedRun.h"
#include "ContentType.h"
#include "DrainServer.h"
#include "MicrohttpdSink.h"
#include "MimeContentTypes.h"
#include "NextBlockConnection.h"
#include "PreciseSleep.h"
#include "ScriptedPrompt.h"
#include "TableRow.h"
#include "TempFolder.h"
#include "Unit2.h"
#include "UploadServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds PerBlockBound{600};
constexpr std::chrono::seconds ClientsBound{120};

std::string NotEnded(std::chrono::seconds bound) {
  return "did not end within " + std::to_string(bound.count()) + " s; ended";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Posts `blocks` consecutive blocks of one file of that many blocks; returns each request's time
// in milliseconds, or an empty list when a block was not accepted. With `keep`, every block's
// connection comes from one source, as the worker's do: kept from the reply before where the peer
// keeps it; otherwise every request has a fresh connection.
std::vector<double> TimeBlocks(const std::string& address, const std::string& path,
                               const std::string& file, bool pause, bool keep = false) {
  TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
  const TMimeDatabaseContentTypes contentTypes;
  const std::string& url = address;
  const std::filesystem::path name = path;
  std::vector<double> times;
  if (pause) {
    TightenTimerSlack();
  }
  const auto size = static_cast<std::int64_t>(file.size());
  const TAddressReading reading(url);
  TNextBlockConnection next;
  TFreshConnections fresh;
  TConnectionSource& connections = keep ? static_cast<TConnectionSource&>(next) : fresh;
  for (std::int64_t position = 0; position < size; position += BlockSize) {
    const std::int64_t length = std::min<std::int64_t>(BlockSize, size - position);
    next.OpenAfterRequest(position + length < size);
    const auto start = Clock::now();
    const std::string code = SettleBlock(
        reading, {name, {file.data() + position, static_cast<std::size_t>(length)}, size, position},
        prompt, contentTypes, {}, connections);
    const auto end = Clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    if (code != "0") {
      return {};
    }
    if (pause) {
      SleepUntil(end + PauseAfterBlock);  // as the worker pauses
    }
  }
  return times;
}

// `serverThreads`: the server's thread count; 0 for its default.
TServerOptions BenchOptions(const std::filesystem::path& root, unsigned serverThreads) {
  TServerOptions options;
  options.Root = root;
  options.LogLine = [](const std::string&) {};  // a log on a terminal would measure the terminal
  options.ConnectionsPerAddress = 0;            // every client comes from 127.0.0.1
  if (serverThreads > 0) {
    options.Threads = serverThreads;
  }
  return options;
}

// A loopback row: the server in the engine's column, the sink in the floor's.
void Row(const std::string& measure, const std::string& server, const std::string& sink,
         const std::string& ratio, const std::string& target, const std::string& met) {
  ::Row("loopback", measure, server, "-", sink, ratio, target, met);
}

void MeasurePerBlock(int blocks, unsigned serverThreads) {
  const std::string file = PatternBytes(blocks * BlockSize, 1);
  const unsigned threads = serverThreads > 0 ? serverThreads : TServerOptions().Threads;
  TDrainServer drain;
  const TMicrohttpdSink sink(threads);
  const TMicrohttpdSink storingSink(threads, TSinkBody::Store);
  const TTempFolder root;
  TUploadServer server(BenchOptions(root.Path, serverThreads));
  const std::string warmUp = file.substr(0, 10 * BlockSize);
  for (const std::string& address :
       {drain.Address(), sink.Address(), storingSink.Address(), server.Address()}) {
    TimeBlocks(address, "/warm/up.bin", warmUp, false);
  }

  // In four turns each, so that a change of the machine's load falls on all alike. Each turn
  // uploads a file of its own to the server.
  constexpr int Turns = 4;
  const std::string part = file.substr(0, file.size() / Turns / BlockSize * BlockSize);
  std::vector<double> drainTimes, sinkTimes, storingTimes, serverTimes;
  for (int turn = 0; turn < Turns; ++turn) {
    const std::string name = "/bench/turn" + std::to_string(turn) + ".bin";
    const auto add = [](std::vector<double>& into, const std::vector<double>& times) {
      into.insert(into.end(), times.begin(), times.end());
      return !times.empty();
    };
    add(drainTimes, TimeBlocks(drain.Address(), name, part, false));
    add(sinkTimes, TimeBlocks(sink.Address(), name, part, false));
    add(storingTimes, TimeBlocks(storingSink.Address(), name, part, false));
    if (!add(serverTimes, TimeBlocks(server.Address(), name, part, false))) {
      Row("server: one block request, ms (median)", "a block was refused", "-", "-", "-", "-");
      return;
    }
  }
  const double beyond = Median(serverTimes) - Median(sinkTimes);
  Row("server: one block request, ms (median; " + std::to_string(blocks) +
          " blocks; the drain sink " + Fixed(Median(drainTimes), 3) + ")",
      Fixed(Median(serverTimes), 3),
      Fixed(Median(sinkTimes), 3) + " (libmicrohttpd sink), " + Fixed(Median(storingTimes), 3) +
          " (storing sink)",
      Fixed(beyond, 3) + " ms beyond the sink, " +
          Fixed(Median(serverTimes) - Median(storingTimes), 3) + " beyond the storing sink",
      "<= 0.1 ms beyond the sink", Met(beyond <= 0.1));
}

struct TClientsResult {
  double Median = 0;
  double Slowest = 0;
  int Identical = 0;
};

// Writes out what earlier runs left in the page cache, so that the flushing of one run's files
// (or of their removal) does not fall on the next run, whichever peer it measures.
void FlushEarlierRuns() {
  const int folder =
      open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder != -1) {
    syncfs(folder);
    close(folder);
  }
}

// One client per file at once against the peer at `address`, each uploading its own file.
TClientsResult RunClients(const std::string& address, const std::vector<std::string>& files,
                          int blocks, bool keep) {
  FlushEarlierRuns();
  const int clients = static_cast<int>(files.size());
  std::vector<double> shares(files.size(), 0.0);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      const auto index = static_cast<std::size_t>(i);
      const auto start = Clock::now();
      if (TimeBlocks(address, "/c/client" + std::to_string(i) + ".bin", files[index], true, keep)
              .empty()) {
        return;
      }
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      shares[index] = std::chrono::duration<double>(PauseAfterBlock).count() * blocks / elapsed;
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  TClientsResult result;
  result.Median = Median(shares);
  result.Slowest = *std::min_element(shares.begin(), shares.end());
  return result;
}

TClientsResult MeasureServer(const std::vector<std::string>& files, int blocks,
                             unsigned serverThreads, bool keep) {
  const TTempFolder root;
  auto server = std::make_unique<TUploadServer>(BenchOptions(root.Path, serverThreads));
  TClientsResult result = RunClients(server->Address(), files, blocks, keep);
  server.reset();  // runs the completions still queued
  for (std::size_t i = 0; i < files.size(); ++i) {
    result.Identical +=
        ReadWholeFile(root.Path / ("client" + std::to_string(i) + ".bin")) == files[i] ? 1 : 0;
  }
  return result;
}

TClientsResult MeasureSink(const std::vector<std::string>& files, int blocks,
                           unsigned serverThreads, TSinkBody body, bool keep) {
  const TMicrohttpdSink sink(serverThreads > 0 ? serverThreads : TServerOptions().Threads, body);
  return RunClients(sink.Address(), files, blocks, keep);
}

// How many rounds each count runs on kept connections, each peer going first in one of them.
constexpr int KeptRounds = 3;

// The `run` rounds of one peer as one result: the median of their medians, the slowest of their
// slowest, and the fewest identical files of any round; nullopt when one of them did not end.
std::optional<TClientsResult> Combined(const std::vector<TClientsResult>& rounds, int run) {
  if (rounds.empty() || std::ssize(rounds) != run) {
    return std::nullopt;
  }
  TClientsResult combined;
  std::vector<double> medians;
  combined.Slowest = rounds.front().Slowest;
  combined.Identical = rounds.front().Identical;
  for (const TClientsResult& round : rounds) {
    medians.push_back(round.Median);
    combined.Slowest = std::min(combined.Slowest, round.Slowest);
    combined.Identical = std::min(combined.Identical, round.Identical);
  }
  combined.Median = Median(medians);
  return combined;
}

std::string Shares(const std::optional<TClientsResult>& result) {
  if (!result) {
    return NotEnded(ClientsBound);
  }
  return Fixed(100 * result->Median, 1) + " % / " + Fixed(100 * result->Slowest, 1) + " %";
}

// `part` / `whole` of two medians, or "-" when a run did not end.
std::string MedianRatio(const std::optional<TClientsResult>& part,
                        const std::optional<TClientsResult>& whole) {
  return part && whole ? Fixed(part->Median / whole->Median, 3) : "-";
}

// `keep`: the clients keep their connections where the peer allows it, as the worker does; then
// every count runs in KeptRounds rounds, is held to 0.95 x the storing sink's median of medians,
// and no knee is sought.
void MeasureClients(int blocks, unsigned serverThreads, const std::vector<int>& counts, bool keep) {
  constexpr double Knee = 0.9;
  constexpr int Held = 200;
  constexpr double KeptShare = 0.95;
  std::optional<int> serverKnee, sinkKnee;
  int largest = 0;
  int turn = 0;
  for (const int clients : counts) {
    std::vector<std::string> files;
    for (int i = 0; i < clients; ++i) {
      files.push_back(PatternBytes(blocks * BlockSize, static_cast<std::uint64_t>(i + 2)));
    }
    // The three take turns at going first. A run that stores meets what the run before it left
    // to the file system (its files' removal, their writeback) and fares worse than one after
    // the draining sink, so on kept connections each count runs three rounds, each peer first in
    // one of them, and each peer's rounds are combined.
    std::vector<TClientsResult> serverRounds, sinkRounds, storingRounds;
    const auto measure = [&](std::vector<TClientsResult>& rounds, const auto& run) {
      if (const auto result = RunBounded<TClientsResult>(ClientsBound, run)) {
        rounds.push_back(*result);
      }
    };
    const std::function<void()> order[] = {
        [&] {
          measure(serverRounds, [&] { return MeasureServer(files, blocks, serverThreads, keep); });
        },
        [&] {
          measure(sinkRounds, [&] {
            return MeasureSink(files, blocks, serverThreads, TSinkBody::Drain, keep);
          });
        },
        [&] {
          measure(storingRounds, [&] {
            return MeasureSink(files, blocks, serverThreads, TSinkBody::Store, keep);
          });
        },
    };
    const int rounds = keep ? KeptRounds : 1;
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < 3; ++i) {
        order[(turn + i) % 3]();
      }
      ++turn;
    }
    const std::optional<TClientsResult> server = Combined(serverRounds, rounds);
    const std::optional<TClientsResult> sink = Combined(sinkRounds, rounds);
    const std::optional<TClientsResult> storingSink = Combined(storingRounds, rounds);
    const bool identical = server && server->Identical == clients;
    const bool held = server && server->Median >= Knee && identical;
    const std::string target = keep ? ">= 0.95 x the storing sink's, every file identical"
                               : clients == Held ? ">= 90 % median, every file identical"
                                                 : "-";
    const bool met = keep ? server && storingSink &&
                                server->Median >= KeptShare * storingSink->Median && identical
                          : held;
    Row(std::string(keep ? "server, connections kept: " : "server: ") + std::to_string(clients) +
            " clients at once, " + std::to_string(blocks) +
            " blocks each: share of the ceiling, median / slowest",
        Shares(server) + (server ? ", " + std::to_string(server->Identical) + " of " +
                                       std::to_string(clients) + " files identical"
                                 : ""),
        Shares(sink) + " (libmicrohttpd sink), " + Shares(storingSink) + " (storing sink)",
        MedianRatio(server, sink) + " x the sink's median, " + MedianRatio(server, storingSink) +
            " x the storing sink's",
        target, target == "-" ? "-" : Met(met));
    if (keep) {
      continue;
    }
    largest = clients;
    if (!serverKnee && !held) {
      serverKnee = clients;
    }
    if (!sinkKnee && (!sink || sink->Median < Knee)) {
      sinkKnee = clients;
    }
    if (serverKnee && sinkKnee && clients >= Held) {
      break;
    }
  }
  if (keep) {
    return;
  }
  const auto knee = [&](const std::optional<int>& found) {
    return found ? std::to_string(*found) : "beyond " + std::to_string(largest);
  };
  // Unreached within the ladder counts as the next step past its top.
  const double serverAt = serverKnee ? *serverKnee : largest + 1;
  const double sinkAt = sinkKnee ? *sinkKnee : largest + 1;
  Row("server: the knee, clients at once where the median falls below 90 %", knee(serverKnee),
      knee(sinkKnee) + " (libmicrohttpd sink)", Fixed(serverAt / sinkAt, 2) + " x the sink's",
      ">= 0.9 x the sink's", Met(serverAt >= 0.9 * sinkAt));
}

}  // namespace

int main(int argc, char** argv) {
  const int perBlock = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 30;
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::max(0, std::atoi(argv[3]))) : 0;
  // From below the knee of a loaded machine to well beyond that of an idle one.
  std::vector<int> counts = {10, 25, 50, 75, 100, 150, 200, 250, 300, 400, 500, 600, 800};
  if (argc > 4) {
    counts.clear();
    for (const char* at = argv[4]; *at != '\0';) {
      char* end = nullptr;
      const long count = std::strtol(at, &end, 10);
      if (end == at || count < 1 || (*end != ',' && *end != '\0')) {
        std::fprintf(stderr, "ServerBench: client-counts is a list such as 150,200\n");
        return 2;
      }
      counts.push_back(static_cast<int>(count));
      at = *end == ',' ? end + 1 : end;
    }
  }
  const bool keep = argc > 5 && std::string(argv[5]) == "kept";
  if (perBlock > 0 && !RunBounded<bool>(PerBlockBound, [&] {
        MeasurePerBlock(perBlock, threads);
        return true;
      })) {
    Row("server: one block request, ms (median)", NotEnded(PerBlockBound), "-", "-", "-", "-");
  }
  MeasureClients(blocks, threads, counts, keep);
  return 0;
}
