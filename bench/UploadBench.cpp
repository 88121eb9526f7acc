// Speed and memory of the upload path: building and reading a block's form, one block request
// against a local peer, and a whole worker run, whose peak memory must not grow with the file.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "BlockRequest.h"
#include "ConnectionSource.h"
#include "ContentType.h"
#include "DrainServer.h"
#include "JoinedLink.h"
#include "MimeContentTypes.h"
#include "MultipartForm.h"
#include "NextBlockConnection.h"
#include "ScriptedPrompt.h"
#include "TempFolder.h"
#include "Unit2.h"

namespace {

const std::vector<char> FullBlock(BlockSize, 'x');

// The lines and buttons of a run are not looked at.
class TSilentReport final : public TUploadReport {
 public:
  void AppendLog(const std::string&) override {}
  void SetButtonState(TButtonState) override {}
};

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void ReadBlockForm(benchmark::State& state) {
  std::vector<char> piece(32768);
  const auto moment = std::chrono::system_clock::now();
  for (auto _ : state) {
    TMultipartForm form =
        MakeBlockForm({"/data/report.pdf", FullBlock, 1 << 30, 0}, "application/pdf", moment);
    std::int64_t total = 0;
    while (const std::size_t count = form.Read(piece.data(), piece.size())) {
      total += static_cast<std::int64_t>(count);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * BlockSize);
}
BENCHMARK(ReadBlockForm);

// Settles one full block per iteration at `target` with `connections`, kept for all the requests
// as a worker keeps them for a whole run; the address is read once, as a worker reads it.
void SettleBlocks(benchmark::State& state, const std::string& target,
                  TConnectionSource& connections) {
  const TAddressReading address(target);
  TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
  const TMimeDatabaseContentTypes contentTypes;
  for (auto _ : state) {
    const std::string code = SettleBlock(address, {"/data/report.pdf", FullBlock, 1 << 30, 0},
                                         prompt, contentTypes, {}, connections);
    if (code != "0") {
      state.SkipWithError("the block was not accepted");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * BlockSize);
}

void SettleOneBlock(benchmark::State& state) {
  TDrainServer server;
  TFreshConnections connections;
  SettleBlocks(state, server.Address(), connections);
}
BENCHMARK(SettleOneBlock)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same on the connection each reply keeps, as a worker's blocks go to a server that keeps
// connections.
void SettleOneBlockOnAKeptConnection(benchmark::State& state) {
  TDrainServer server;
  TNextBlockConnection connections;
  SettleBlocks(state, server.KeepingAddress(), connections);
}
BENCHMARK(SettleOneBlockOnAKeptConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A whole run over a file of state.range(0) MiB; the counter shows how much the peak resident
// size grew during it.
void UploadWholeFile(benchmark::State& state) {
  TTempFolder folder;
  const std::filesystem::path path = folder.Path / "payload.bin";
  {
    std::ofstream file(path, std::ios::binary);
    const std::vector<char> mebibyte(1 << 20, 'y');
    for (int index = 0; index < state.range(0); ++index) {
      file.write(mebibyte.data(), static_cast<std::streamsize>(mebibyte.size()));
    }
  }
  TDrainServer server;
  const long before = PeakResidentKiB();
  for (auto _ : state) {
    ResumeOffset = 0;
    TSilentReport report;
    TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
    const TMimeDatabaseContentTypes contentTypes;
    auto worker = std::make_shared<TUploadFile>(server.Address(), path,
                                                JoinedLink(report, prompt, contentTypes), nullptr);
    worker->Start();
    worker->WaitForEnd();
  }
  state.counters["peak_growth_KiB"] = static_cast<double>(PeakResidentKiB() - before);
  state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
BENCHMARK(UploadWholeFile)
    ->Arg(8)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
