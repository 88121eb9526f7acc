// The reference upload server under the real engine's block requests:
//  1. its own handling of one block, beyond a bare sink: the median request time against
//     blockupload-server's request handling minus the median against a sink that only drains;
//  2. many clients uploading different files at once, each pausing 10 ms after every accepted
//     block as the worker does: each client's rate as a share of the protocol's ceiling (one block
//     of 102400 bytes per 10 ms pause), median and slowest, for growing numbers of clients.
// Usage: ServerBench [blocks-for-part-1] [blocks-per-client] [server-threads]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AddressedPost.h"
#include "BlockRequest.h"
#include "ContentType.h"
#include "DrainServer.h"
#include "MimeContentTypes.h"
#include "ScriptedPrompt.h"
#include "TempFolder.h"
#include "Unit2.h"
#include "UploadServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Posts `blocks` consecutive blocks of one file of that many blocks; returns each request's time
// in milliseconds, or an empty list when a block was not accepted.
std::vector<double> TimeBlocks(const std::string& address, const std::string& path,
                               const std::string& file, bool pause) {
  TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
  const TMimeDatabaseContentTypes contentTypes;
  const std::string& url = address;
  const std::filesystem::path name = path;
  std::vector<double> times;
  const auto size = static_cast<std::int64_t>(file.size());
  for (std::int64_t position = 0; position < size; position += BlockSize) {
    const std::int64_t length = std::min<std::int64_t>(BlockSize, size - position);
    const auto start = Clock::now();
    const std::string code = SettleBlock(
        url, {name, {file.data() + position, static_cast<std::size_t>(length)}, size, position},
        prompt, contentTypes);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (code != "0") {
      return {};
    }
    if (pause) {
      std::this_thread::sleep_for(PauseAfterBlock);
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

void MeasurePerBlock(int blocks, unsigned serverThreads) {
  const std::string file = PatternBytes(blocks * BlockSize, 1);
  TDrainServer sink;
  TimeBlocks(sink.Address(), "/warm/up.bin", file.substr(0, 10 * BlockSize), false);
  const double sinkMedian = Median(TimeBlocks(sink.Address(), "/bench/sink.bin", file, false));

  const TTempFolder root;
  TUploadServer server(BenchOptions(root.Path, serverThreads));
  TimeBlocks(server.Address(), "/warm/up.bin", file.substr(0, 10 * BlockSize), false);
  const std::vector<double> times = TimeBlocks(server.Address(), "/bench/server.bin", file, false);
  if (times.empty()) {
    std::printf("per block: a block was refused\n");
    return;
  }
  const double serverMedian = Median(times);
  std::printf("per block (%d blocks of 102400 bytes, engine as client):\n", blocks);
  std::printf("  bare sink median %.3f ms, server median %.3f ms, server's own handling %.3f ms\n",
              sinkMedian, serverMedian, serverMedian - sinkMedian);
}

// Returns the median share of the ceiling.
double MeasureClients(int clients, int blocks, unsigned serverThreads) {
  const TTempFolder root;
  auto server = std::make_unique<TUploadServer>(BenchOptions(root.Path, serverThreads));
  std::vector<std::string> files;
  for (int i = 0; i < clients; ++i) {
    files.push_back(PatternBytes(blocks * BlockSize, static_cast<std::uint64_t>(i + 2)));
  }
  std::vector<double> shares(static_cast<std::size_t>(clients), 0.0);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      const auto index = static_cast<std::size_t>(i);
      const auto start = Clock::now();
      if (TimeBlocks(server->Address(), "/c/client" + std::to_string(i) + ".bin", files[index],
                     true)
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
  server.reset();  // runs the completions still queued
  int identical = 0;
  for (int i = 0; i < clients; ++i) {
    identical += ReadWholeFile(root.Path / ("client" + std::to_string(i) + ".bin")) ==
                         files[static_cast<std::size_t>(i)]
                     ? 1
                     : 0;
  }
  const double median = Median(shares);
  std::printf(
      "  %4d clients: median %.1f %%, slowest %.1f %% of the ceiling; %d of %d files identical\n",
      clients, 100 * median, 100 * *std::min_element(shares.begin(), shares.end()), identical,
      clients);
  return median;
}

}  // namespace

int main(int argc, char** argv) {
  const int perBlock = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 30;
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::max(0, std::atoi(argv[3]))) : 0;
  MeasurePerBlock(perBlock, threads);
  std::printf("clients at once, %d blocks each, 10 ms pause after each accepted block:\n", blocks);
  for (const int clients : {100, 125, 150, 200, 300, 400, 600, 800}) {
    if (MeasureClients(clients, blocks, threads) < 0.9) {
      std::printf("  the median falls below 90 %% at %d clients\n", clients);
      break;
    }
  }
  return 0;
}
