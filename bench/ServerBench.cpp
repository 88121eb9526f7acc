// The reference upload server under the real engine's block requests:
//  1. its own handling of one block, beyond a bare sink: the median request time against
//     blockupload-server's request handling minus the median against a sink that only drains;
//  2. many clients uploading different files at once, each pausing 10 ms after every accepted
//     block as the worker does: each client's rate as a share of the protocol's ceiling (one block
//     of 102400 bytes per 10 ms pause), median and slowest, for growing numbers of clients.
// Usage: ServerBench [blocks-for-part-1] [blocks-per-client]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include "BlockRequest.h"
#include "ContentType.h"
#include "DrainServer.h"
#include "ScriptedPrompt.h"
#include "Unit2.h"
#include "UploadServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Pause = std::chrono::milliseconds(10);

std::string Bytes(std::int64_t length, unsigned seed) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Posts `blocks` consecutive blocks of one file of that many blocks; returns each request's time
// in milliseconds, or an empty list when a block was not accepted.
std::vector<double> TimeBlocks(const std::string& address, const std::string& path,
                               const std::string& file, bool pause) {
  TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
  const TPlatformContentTypes contentTypes;
  const QString url = QString::fromStdString(address);
  const QString name = QString::fromStdString(path);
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
      std::this_thread::sleep_for(Pause);
    }
  }
  return times;
}

std::filesystem::path MakeRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "server-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

TServerOptions BenchOptions(const std::filesystem::path& root) {
  TServerOptions options;
  options.Root = root;
  options.LogLine = [](const std::string&) {};  // a log on a terminal would measure the terminal
  if (const char* threads = std::getenv("SERVER_THREADS")) {
    options.Threads = static_cast<unsigned>(std::atoi(threads));
  }
  return options;
}

void MeasurePerBlock(int blocks) {
  const std::string file = Bytes(blocks * BlockSize, 1);
  TDrainServer sink;
  TimeBlocks(sink.Address(), "/warm/up.bin", file.substr(0, 10 * BlockSize), false);
  const double sinkMedian = Median(TimeBlocks(sink.Address(), "/bench/sink.bin", file, false));

  const std::filesystem::path root = MakeRoot();
  TUploadServer server(BenchOptions(root));
  TimeBlocks(server.Address(), "/warm/up.bin", file.substr(0, 10 * BlockSize), false);
  const std::vector<double> times = TimeBlocks(server.Address(), "/bench/server.bin", file, false);
  std::filesystem::remove_all(root);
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
double MeasureClients(int clients, int blocks) {
  const std::filesystem::path root = MakeRoot();
  TUploadServer server(BenchOptions(root));
  std::vector<std::string> files;
  for (int i = 0; i < clients; ++i) {
    files.push_back(Bytes(blocks * BlockSize, static_cast<unsigned>(i + 2)));
  }
  std::vector<double> shares(static_cast<std::size_t>(clients), 0.0);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      const auto index = static_cast<std::size_t>(i);
      const auto start = Clock::now();
      if (TimeBlocks(server.Address(), "/c/client" + std::to_string(i) + ".bin", files[index], true)
              .empty()) {
        return;
      }
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      shares[index] = std::chrono::duration<double>(Pause).count() * blocks / elapsed;
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  int identical = 0;
  for (int i = 0; i < clients; ++i) {
    std::ifstream stored(root / ("client" + std::to_string(i) + ".bin"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stored)), {});
    identical += bytes == files[static_cast<std::size_t>(i)] ? 1 : 0;
  }
  std::filesystem::remove_all(root);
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
  MeasurePerBlock(perBlock);
  std::printf("clients at once, %d blocks each, 10 ms pause after each accepted block:\n", blocks);
  for (const int clients : {100, 200, 300, 400, 600, 800}) {
    if (MeasureClients(clients, blocks) < 0.9) {
      std::printf("  the median falls below 90 %% at %d clients\n", clients);
      break;
    }
  }
  return 0;
}
