// The engine side by side with its peers, each figure measured in the same run: one block request
// against the bare-socket floor and libcurl, whole uploads against the block protocol's ceiling,
// and peak memory. Prints rows of one Markdown table; scripts/bench.sh adds the head and runs the
// emulated WAN links.
//
//   UploadComparison local [--server PATH] [--sizes MIB,...] [--rounds N]
//   UploadComparison wan --address URL --label TEXT [--rounds N] [--blocks N] [--faster PERCENT]
//                        [--kept-most MS] [--kept-faster TIMES] [--kept-only yes]
//   UploadComparison sink [--listen ADDR]      (a drain server until standard input closes)
//   UploadComparison upload --address URL --client engine|curl|bare [--blocks N]
//                                               (one client's paused upload alone, for strace -c
//                                               or perf record of its process; to a sink's
//                                               ".../keep" on kept connections)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BareSocketPeer.h"
#include "BenchModes.h"
#include "BlockRequest.h"
#include "ByteText.h"
#include "ContentType.h"
#include "CurlPeer.h"
#include "DrainServer.h"
#include "MimeContentTypes.h"
#include "MultipartForm.h"
#include "NextBlockConnection.h"
#include "NextBlockContentTypes.h"
#include "PostForm.h"
#include "Samples.h"
#include "ScriptedPrompt.h"
#include "ServerProcess.h"
#include "TableRow.h"
#include "TempFolder.h"
#include "Unit2.h"
#include "UploadRun.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr std::int64_t MiB = 1 << 20;
const std::string FormPath = "/data/payload.bin";

// --- The files to upload ----------------------------------------------------------------------

// A file of `size` bytes: written out, or sparse (holes read as zeros and take no disk).
std::filesystem::path MakeFile(const TTempFolder& folder, const std::string& name,
                               std::int64_t size, bool sparse) {
  const std::filesystem::path path = folder.Path / name;
  std::ofstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot write " + path.string());
  }
  if (sparse) {
    file.close();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    return path;
  }
  std::vector<char> piece(MiB);
  for (std::size_t i = 0; i < piece.size(); ++i) {
    piece[i] = static_cast<char>(i * 131 + 7);
  }
  for (std::int64_t written = 0; written < size; written += MiB) {
    file.write(piece.data(), std::min<std::int64_t>(MiB, size - written));
  }
  return path;
}

// --- One block request, three ways --------------------------------------------------------------

const std::vector<char>& BlockBytes() {
  static const std::vector<char> bytes(BlockSize, 'b');
  return bytes;
}

TFileBlock OneBlock() {
  return {FormPath, BlockBytes(), 512 * MiB, 0};
}

// The request exactly as the engine sends it, for the bare socket to write.
std::string EngineRequest(const std::string& address, std::size_t& headerLength) {
  TMultipartForm form =
      MakeBlockForm(OneBlock(), "application/octet-stream", std::chrono::system_clock::now());
  const std::string header = HeaderBlock(ReadUploadAddress(address), form);
  headerLength = header.size();
  return header + ReadAll(form, BodyPieceSize);
}

// The bare socket writing that request to `address`.
TBareSocketPeer BarePeer(const std::string& address) {
  std::size_t headerLength = 0;
  std::string request = EngineRequest(address, headerLength);
  return TBareSocketPeer(address, std::move(request), headerLength);
}

void Expect(const std::string& reply, const char* who) {
  if (reply != "0") {
    throw std::runtime_error(std::string(who) + " was not answered \"0\"");
  }
}

struct TRequestTimes {
  TSamples Engine, Curl, Bare;
  // On a connection opened beforehand, as the worker's first attempt after a pause finds it.
  TSamples EngineOpened, BareOpened;
};

void Timed(const std::function<void()>& request, TSamples& into) {
  const auto began = TClock::now();
  request();
  into.Add(TClock::now() - began);
}

// The three clients of one block request to one address, each holding what a worker holds for a
// whole run: the engine its address read once, its prompt and its content types, libcurl its
// handle, the bare socket the request made beforehand. The engine's content type is asked
// beforehand, as the worker asks it during the pause; libcurl is handed the type outright.
struct TRequestPeers {
  // `reuse`: libcurl's handle keeps its connection where the server allows it.
  TRequestPeers(const std::string& address, bool reuse)
      : Address(address),
        Curl(reuse),
        Bare(BarePeer(address)),
        Reading(address),
        ContentTypes(PlatformTypes),
        CurlContentType(ContentTypeFor(FormPath, PlatformTypes)) {}

  // One block request of the engine on the connections of `connections`, whose next one (kept,
  // opened ahead or fresh) is ready.
  void Engine(TConnectionSource& connections) {
    Expect(SettleBlock(Reading, OneBlock(), Prompt, ContentTypes, {}, connections), "the engine");
  }
  void CurlPost() {
    TMultipartForm form =
        MakeBlockForm(OneBlock(), CurlContentType, std::chrono::system_clock::now());
    Expect(Curl.Post(Address, form), "libcurl");
  }

  const std::string Address;
  TScriptedPrompt Prompt{{}, TScriptedPrompt::TBeyondScript::AnswerNo};
  TCurlPeer Curl;
  const TBareSocketPeer Bare;
  // Read once, as a worker reads its address for its whole run.
  const TAddressReading Reading;
  const TMimeDatabaseContentTypes PlatformTypes;
  TNextBlockContentTypes ContentTypes;
  const std::string CurlContentType;
};

// `rounds` requests each, interleaved in a rotating order, so that the load of a shared machine
// falls on all of them alike. Every request has a connection of its own.
TRequestTimes TimeRequests(const std::string& address, int rounds) {
  TRequestTimes times;
  TRequestPeers peers(address, false);
  TFreshConnections fresh;
  TNextBlockConnection next;

  const std::function<void()> clients[] = {
      [&] {
        peers.ContentTypes.Prepare(FormPath);
        Timed([&] { peers.Engine(fresh); }, times.Engine);
      },
      [&] {
        peers.ContentTypes.Prepare(FormPath);
        next.Open(peers.Reading);
        next.Advance(TClock::now() + 10s);
        Timed([&] { peers.Engine(next); }, times.EngineOpened);
      },
      [&] { Timed([&] { peers.CurlPost(); }, times.Curl); },
      [&] { Timed([&] { Expect(peers.Bare.Post(), "the bare socket"); }, times.Bare); },
      [&] {
        const int socket = peers.Bare.Connect();
        Timed([&] { Expect(peers.Bare.Exchange(socket), "the bare socket"); }, times.BareOpened);
      },
  };
  const int count = static_cast<int>(std::size(clients));
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < count; ++i) {
      clients[(round + i) % count]();
    }
  }
  return times;
}

struct TKeptRequestTimes {
  TSamples Engine, Curl, Bare;
};

// One block request on a connection kept from the previous one, `rounds` each, interleaved as
// above against a peer that keeps connections: the engine on the connection its reply kept,
// libcurl reusing its handle's connection, the bare socket writing on one socket throughout. Each
// has made one request before, so every timed one finds a warm connection.
TKeptRequestTimes TimeKeptRequests(const std::string& keepingAddress, int rounds) {
  TKeptRequestTimes times;
  TRequestPeers peers(keepingAddress, true);
  TNextBlockConnection kept;
  const int socket = peers.Bare.Connect();

  const std::function<void(TSamples*)> clients[] = {
      [&](TSamples* into) {
        peers.ContentTypes.Prepare(FormPath);
        const auto request = [&] { peers.Engine(kept); };
        into ? Timed(request, *into) : request();
      },
      [&](TSamples* into) {
        const auto request = [&] { peers.CurlPost(); };
        into ? Timed(request, *into) : request();
      },
      [&](TSamples* into) {
        const auto request = [&] { Expect(peers.Bare.ExchangeKept(socket), "the bare socket"); };
        into ? Timed(request, *into) : request();
      },
  };
  TSamples* const samples[] = {&times.Engine, &times.Curl, &times.Bare};
  const int count = static_cast<int>(std::size(clients));
  for (int i = 0; i < count; ++i) {
    clients[i](nullptr);
  }
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < count; ++i) {
      const int client = (round + i) % count;
      clients[client](samples[client]);
    }
  }
  ::close(socket);
  return times;
}

// `reuse`: one handle whose connection cache keeps the connection where the server allows it.
TRunResult CurlUpload(const std::string& address, int blocks, bool reuse = false) {
  TCurlPeer curl(reuse);
  const std::string contentType = ContentTypeFor(FormPath, TMimeDatabaseContentTypes());
  return PausedUpload(
      [&](int block) {
        TMultipartForm form =
            MakeBlockForm({FormPath, BlockBytes(), blocks * BlockSize, block * BlockSize},
                          contentType, std::chrono::system_clock::now());
        Expect(curl.Post(address, form), "libcurl");
      },
      blocks);
}

// `keep`: every request on one socket, for a server that keeps connections.
TRunResult BareUpload(const std::string& address, int blocks, bool keep = false) {
  const TBareSocketPeer bare = BarePeer(address);
  if (!keep) {
    return PausedUpload([&](int) { Expect(bare.Post(), "the bare socket"); }, blocks);
  }
  const int socket = bare.Connect();
  TRunResult run =
      PausedUpload([&](int) { Expect(bare.ExchangeKept(socket), "the bare socket"); }, blocks);
  ::close(socket);
  return run;
}

// --- The reference server ------------------------------------------------------------------------

// --- The modes --------------------------------------------------------------------------------

void RequestRows(const std::string& link, const TRequestTimes& times, bool withTargets) {
  const double engine = times.Engine.Median();
  const double curl = times.Curl.Median();
  const double bare = times.Bare.Median();
  const bool met = engine <= 1.3 * bare && engine < curl;
  Row(link, "one block request on a new connection, ms (median / p99)", MedianAndP99(times.Engine),
      MedianAndP99(times.Curl), MedianAndP99(times.Bare),
      Fixed(engine / bare, 2) + " x floor, " + Fixed(engine / curl, 2) + " x libcurl",
      withTargets ? "<= 1.3 x floor, < libcurl" : "-", withTargets ? Met(met) : "-");
  Row(link, "one block request on a connection opened beforehand, ms (median / p99)",
      MedianAndP99(times.EngineOpened), "-", MedianAndP99(times.BareOpened),
      Fixed(times.EngineOpened.Median() / times.BareOpened.Median(), 2) + " x floor", "-", "-");
}

void KeptRequestRow(const std::string& link, const TKeptRequestTimes& times) {
  const double engine = times.Engine.Median();
  const double bare = times.Bare.Median();
  Row(link, "one block request on a kept connection, ms (median / p99)", MedianAndP99(times.Engine),
      MedianAndP99(times.Curl) + " (reused)", MedianAndP99(times.Bare) + " (kept socket)",
      Fixed(engine / bare, 2) + " x floor, " + Fixed(engine / times.Curl.Median(), 2) +
          " x libcurl reused",
      "<= 1.2 x floor", Met(engine <= 1.2 * bare));
}

// `curl` and `bare`, when given, are the peers' runs with the same pause against the same peer.
// `kept`: on kept connections, which the rows after the first say.
void UploadRows(const std::string& link, const std::string& peer, const std::string& size,
                const TRunResult& run, const TDrainTally* tally, double target,
                const std::optional<TRunResult>& curl = std::nullopt,
                const std::optional<TRunResult>& bare = std::nullopt, bool kept = false) {
  const double ratio = run.Throughput() / CeilingBytesPerSecond;
  const std::string upload = size + " upload" + (kept ? " on kept connections" : "");
  Row(link,
      size + " upload to the " + peer + (kept ? " on kept connections" : "") +
          ", MB/s (share of the 10.24 MB/s ceiling)",
      Share(run), curl ? Share(*curl) : "-", bare ? Share(*bare) : "-",
      Fixed(100 * ratio, 2) + " % of the ceiling" +
          (bare ? ", " + Fixed(100 * run.Throughput() / bare->Throughput(), 2) + " % of the floor"
                : ""),
      ">= " + Fixed(100 * target, 0) + " % of the ceiling", Met(ratio >= target));
  if (tally) {
    TSamples beyond;
    for (const auto gap : tally->Gaps) {
      beyond.Add(gap - PauseAfterBlock);
    }
    Row(link, upload + ": server idle between requests beyond 10 ms, ms (median / p99)",
        MedianAndP99(beyond), "-", "-", "-", "-", "-");
  }
  Row(link, upload + ": block + pause, ms (median / p99)", MedianAndP99(run.Cycles),
      curl ? MedianAndP99(curl->Cycles) : "-", bare ? MedianAndP99(bare->Cycles) : "-", "-", "-",
      "-");
  // The engine's worker thread against libcurl's, each on the thread that runs its loop.
  Row(link, upload + ": client CPU s per GiB", Fixed(run.CpuPerGiB(), 3),
      curl ? Fixed(curl->CpuPerGiB(), 3) : "-", bare ? Fixed(bare->CpuPerGiB(), 3) : "-",
      curl ? Fixed(run.CpuPerGiB() / curl->CpuPerGiB(), 2) + " x libcurl" : "-",
      curl ? "<= libcurl" : "-", curl ? Met(run.CpuPerGiB() <= curl->CpuPerGiB()) : "-");
  Row(link, upload + ": peak resident memory above the idle engine, MiB",
      Fixed(static_cast<double>(run.PeakAboveIdleKiB) / 1024, 2), "-", "-", "-", "<= 16",
      Met(run.PeakAboveIdleKiB <= 16 * 1024));
}

int RunLocal(const TOptions& options) {
  const std::string link = "loopback";
  const int rounds = std::stoi(Option(options, "--rounds", "3000"));
  std::vector<std::int64_t> sizes;
  std::stringstream sizeList(Option(options, "--sizes", "64,512"));
  for (std::string size; std::getline(sizeList, size, ',');) {
    sizes.push_back(std::stoll(size));
  }
  TTempFolder folder;

  {
    TDrainServer sink;
    RequestRows(link, TimeRequests(sink.Address(), rounds), true);
    KeptRequestRow(link, TimeKeptRequests(sink.KeepingAddress(), rounds));
  }

  long smallPeak = -1;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    const std::int64_t mebibytes = sizes[index];
    // The peers run with the same pause on the first size only: they need no file.
    const bool withPeers = index == 0;
    const int blocks = static_cast<int>(mebibytes * MiB / BlockSize);
    const std::filesystem::path path = MakeFile(folder, "payload.bin", mebibytes * MiB, false);
    const std::string size = std::to_string(mebibytes) + " MiB";
    {
      TDrainServer sink;
      const TRunResult run = UploadFile(sink.Address(), path);
      const TDrainTally tally = sink.Tally();
      std::optional<TRunResult> curl, bare;
      if (withPeers) {
        TDrainServer peerSink;
        curl = CurlUpload(peerSink.Address(), blocks);
        bare = BareUpload(peerSink.Address(), blocks);
        smallPeak = run.PeakAboveIdleKiB;
      }
      UploadRows(link, "sink", size, run, &tally, 0.99, curl, bare);
    }
    if (withPeers) {
      // The same against a sink that keeps connections: libcurl reusing its connection, the bare
      // socket writing every request on one socket.
      TDrainServer sink;
      const TRunResult run = UploadFile(sink.KeepingAddress(), path);
      const TDrainTally tally = sink.Tally();
      TDrainServer peerSink;
      const TRunResult curl = CurlUpload(peerSink.KeepingAddress(), blocks, true);
      const TRunResult bare = BareUpload(peerSink.KeepingAddress(), blocks, true);
      UploadRows(link, "sink", size, run, &tally, 0.99, curl, bare, true);
    }
    const std::string server = Option(options, "--server", "");
    if (!server.empty()) {
      // A server of its own for each client, so no upload meets another's file.
      const auto runAgainstServer = [&](const std::function<TRunResult(const std::string&)>& run) {
        TTempFolder root;
        const TServerProcess reference(server, root.Path.string());
        return run(reference.Address() + "upload");
      };
      const TRunResult run =
          runAgainstServer([&](const std::string& url) { return UploadFile(url, path); });
      std::optional<TRunResult> curl, bare;
      if (withPeers) {
        curl = runAgainstServer([&](const std::string& url) { return CurlUpload(url, blocks); });
        bare = runAgainstServer([&](const std::string& url) { return BareUpload(url, blocks); });
      }
      UploadRows(link, "reference server", size, run, nullptr, 0.97, curl, bare);
    }
    std::filesystem::remove(path);
  }

  // A sparse file beyond 4 GiB, resumed 50 blocks and a bit before its end.
  const std::int64_t sparseSize = 5 * 1024 * MiB + 12345;
  const std::int64_t resumeAt = sparseSize - 50 * BlockSize - 12345;
  const std::filesystem::path sparse = MakeFile(folder, "sparse.bin", sparseSize, true);
  TDrainServer sink;
  const TRunResult run = UploadFile(sink.Address(), sparse, resumeAt);
  Row(link, "5 GiB sparse file resumed near its end: peak memory above idle, MiB",
      Fixed(static_cast<double>(run.PeakAboveIdleKiB) / 1024, 2), "-",
      Fixed(static_cast<double>(smallPeak) / 1024, 2) + " (" + std::to_string(sizes.front()) +
          " MiB file)",
      "-", "flat, <= 16",
      Met(run.PeakAboveIdleKiB <= 16 * 1024 && run.PeakAboveIdleKiB <= smallPeak + 1024));
  return 0;
}

// Whole uploads, engine and libcurl in turns, each half of the blocks at a time.
void FreshUploadRows(const std::string& link, const std::string& address,
                     const std::filesystem::path& path, int blocks, double target) {
  TRunResult engine, curl;
  for (int turn = 0; turn < 2; ++turn) {
    engine.Add(UploadFile(address, path));
    curl.Add(CurlUpload(address, blocks / 2));
  }
  const double engineCycle = engine.Seconds / engine.Bytes * BlockSize * 1000;
  const double curlCycle = curl.Seconds / curl.Bytes * BlockSize * 1000;
  const double faster = 1 - engineCycle / curlCycle;
  const double pauseMs = std::chrono::duration<double, std::milli>(PauseAfterBlock).count();
  Row(link, "whole upload: block + pause, ms (mean; median / p99)",
      Fixed(engineCycle, 2) + "; " + MedianAndP99(engine.Cycles),
      Fixed(curlCycle, 2) + "; " + MedianAndP99(curl.Cycles), "-",
      Fixed(100 * faster, 1) + " % faster than libcurl (" +
          Fixed(100 * (1 - (engineCycle - pauseMs) / (curlCycle - pauseMs)), 1) +
          " % without the pause)",
      ">= " + Fixed(100 * target, 0) + " % faster", Met(faster >= target));
  Row(link, "whole upload, MB/s (share of the ceiling)",
      Fixed(engine.Throughput() / 1e6, 3) + " (" +
          Fixed(100 * engine.Throughput() / CeilingBytesPerSecond, 1) + " %)",
      Fixed(curl.Throughput() / 1e6, 3) + " (" +
          Fixed(100 * curl.Throughput() / CeilingBytesPerSecond, 1) + " %)",
      Fixed(CeilingBytesPerSecond / 1e6, 3) + " ceiling", "-", "-", "-");
}

// The same against the sink's keeping address: the engine on kept connections, libcurl reusing
// its handle's connection, in turns with libcurl on fresh connections to the same address.
// `roundTrip`: the link's, in ms.
void KeptUploadRow(const std::string& link, const std::string& address,
                   const std::filesystem::path& path, int blocks, double roundTrip,
                   const TOptions& options) {
  const double pauseMs = std::chrono::duration<double, std::milli>(PauseAfterBlock).count();
  const std::string keeping = address.substr(0, address.rfind('/')) + "/keep";
  TRunResult engineKept, curlReused, curlFresh;
  for (int turn = 0; turn < 2; ++turn) {
    engineKept.Add(UploadFile(keeping, path));
    curlReused.Add(CurlUpload(keeping, blocks / 2, true));
    curlFresh.Add(CurlUpload(keeping, blocks / 2));
  }
  const auto cycle = [](const TRunResult& run) {
    return run.Seconds / static_cast<double>(run.Bytes) * BlockSize * 1000;
  };
  const double keptCycle = cycle(engineKept);
  const double reusedCycle = cycle(curlReused);
  const double freshCycle = cycle(curlFresh);
  // One round trip and the pause: the whole block goes in one flight on a warm connection.
  const double bound = roundTrip + pauseMs;
  const std::string most = Option(options, "--kept-most", "");
  const double allowed = most.empty() ? 1.3 * bound : std::stod(most);
  const double fasterThanFresh = std::stod(Option(options, "--kept-faster", "0"));
  const bool keptMet =
      keptCycle <= allowed && keptCycle <= reusedCycle && freshCycle >= fasterThanFresh * keptCycle;
  Row(link, "whole upload, connection kept: block + pause, ms (mean; median / p99)",
      Fixed(keptCycle, 2) + "; " + MedianAndP99(engineKept.Cycles),
      Fixed(reusedCycle, 2) + "; " + MedianAndP99(curlReused.Cycles) + " (reused)",
      Fixed(freshCycle, 2) + "; " + MedianAndP99(curlFresh.Cycles) + " (libcurl fresh)",
      Fixed(keptCycle / bound, 2) + " x (round trip + pause) = " + Fixed(bound, 1) + " ms, " +
          Fixed(keptCycle / reusedCycle, 2) + " x libcurl reused, " +
          Fixed(freshCycle / keptCycle, 2) + " x faster than libcurl fresh",
      "<= " + Fixed(allowed, 1) + " ms, <= libcurl reused" +
          (fasterThanFresh > 0 ? ", >= " + Fixed(fasterThanFresh, 1) + " x faster than fresh" : ""),
      Met(keptMet));
}

int RunWan(const TOptions& options) {
  const std::string address = Option(options, "--address", "");
  const std::string link = Option(options, "--label", "WAN");
  const int rounds = std::stoi(Option(options, "--rounds", "20"));
  const int blocks = std::stoi(Option(options, "--blocks", "40"));
  // How much faster than libcurl a block with its pause should be, in per cent.
  const double target = std::stod(Option(options, "--faster", "10")) / 100;
  if (address.empty()) {
    throw std::invalid_argument("wan needs --address");
  }
  const TSamples connects = TimedConnects(address, 10);
  Row(link, "round trip: TCP connect, ms (median / p99)", "-", "-", MedianAndP99(connects), "-",
      "-", "-");
  TTempFolder folder;
  const std::filesystem::path path = MakeFile(folder, "payload.bin", blocks / 2 * BlockSize, false);
  if (Option(options, "--kept-only", "no") != "yes") {
    RequestRows(link, TimeRequests(address, rounds), false);
    FreshUploadRows(link, address, path, blocks, target);
  }
  KeptUploadRow(link, address, path, blocks, connects.Median(), options);
  return 0;
}

int RunSink(const TOptions& options) {
  TDrainServer sink(Option(options, "--listen", "127.0.0.1"));
  std::cout << sink.Address() << std::endl;
  // Ends when whoever started it closes our standard input.
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

// One client's whole upload of `blocks` blocks with the pause, and nothing else in the process
// but waiting for it, so that a profile or a count of system calls is the client's own.
int RunUpload(const TOptions& options) {
  const std::string address = Option(options, "--address", "");
  const std::string client = Option(options, "--client", "engine");
  const int blocks = std::stoi(Option(options, "--blocks", "1000"));
  if (address.empty()) {
    throw std::invalid_argument("upload needs --address");
  }
  // At a sink's keeping address libcurl reuses its connection and the bare socket keeps its own,
  // as the engine keeps the connections its replies keep.
  const bool keep = address.ends_with("/keep");
  TRunResult run;
  if (client == "engine") {
    const TTempFolder folder;
    const std::filesystem::path path = MakeFile(folder, "payload.bin", blocks * BlockSize, false);
    run = UploadFile(address, path);
  } else if (client == "curl") {
    run = CurlUpload(address, blocks, keep);
  } else if (client == "bare") {
    run = BareUpload(address, blocks, keep);
  } else {
    throw std::invalid_argument("upload: --client engine, curl or bare");
  }
  std::cout << client << ": " << blocks << " blocks, CPU " << Fixed(run.CpuPerGiB(), 3)
            << " s per GiB, block + pause " << MedianAndP99(run.Cycles) << " ms" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunMode("UploadComparison",
                 {{"local", RunLocal}, {"wan", RunWan}, {"sink", RunSink}, {"upload", RunUpload}},
                 argc, argv);
}
