// The engine over https side by side with itself over http and with libcurl over https, each
// figure measured in the same run against libmicrohttpd sinks (GnuTLS) and the reference server,
// with a CA and a server certificate made for the run. Prints rows of the benchmark's Markdown
// table; scripts/bench.sh adds the head and runs the emulated WAN links.
//
//   HttpsComparison local [--certs DIR] [--rounds N] [--batches N] [--size MIB] [--turns N]
//   HttpsComparison wan --address URL --certs DIR --label TEXT [--blocks N] [--turns N]
//   HttpsComparison sink --listen ADDR --certs DIR   (an https and an http drain sink until
//                                                     standard input closes; prints the https
//                                                     address, writes the http one to DIR)
//   HttpsComparison server --server PATH [--certs DIR] [--clients N] [--blocks N] [--turns N]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BareSocketPeer.h"
#include "BenchModes.h"
#include "BlockRequest.h"
#include "BoundedRun.h"
#include "ContentType.h"
#include "CurlPeer.h"
#include "JoinedLink.h"
#include "MicrohttpdSink.h"
#include "MimeContentTypes.h"
#include "MultipartForm.h"
#include "NextBlockConnection.h"
#include "NextBlockContentTypes.h"
#include "RunCertificates.h"
#include "Samples.h"
#include "ScriptedPrompt.h"
#include "ServerProcess.h"
#include "TableRow.h"
#include "TempFolder.h"
#include "Unit2.h"
#include "UploadRun.h"
#include "UploadServer.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr std::int64_t MiB = 1 << 20;
const std::string FormPath = "/data/payload.bin";

// --- Certificates, the table -----------------------------------------------------------------

// The run's certificates in `--certs` (made afresh), or in a temporary folder; the engine is told
// to trust that CA alone, as libcurl is.
struct TRunTrust {
  explicit TRunTrust(const TOptions& options, const std::vector<std::string>& addresses)
      : Folder(Option(options, "--certs", "").empty()
                   ? Temporary.Path
                   : std::filesystem::path(options.at("--certs"))),
        Certificates(Fresh(Folder), addresses) {
    Trust(Certificates.CaFile);
  }

  static const std::filesystem::path& Fresh(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    return folder;
  }
  // OpenSSL's default trust store, which the engine loads, then is this CA alone.
  static void Trust(const std::filesystem::path& caFile) {
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    setenv("SSL_CERT_DIR", caFile.parent_path().c_str(), 1);
  }
  TSinkTls SinkTls() const {
    return {ReadText(Certificates.KeyFile), ReadText(Certificates.CertificateFile)};
  }

  TTempFolder Temporary;
  std::filesystem::path Folder;
  TRunCertificates Certificates;
};

// "low-high" of `values`.
std::string Spread(std::vector<double> values, int decimals) {
  if (values.empty()) {
    return "-";
  }
  std::sort(values.begin(), values.end());
  return Fixed(values.front(), decimals) + "-" + Fixed(values.back(), decimals);
}

// The median; of an even count, the mean of the middle two.
double Middle(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// A row for a measurement that could not be made, with why.
void Failed(const std::string& link, const std::string& measure, const std::exception& error) {
  Row(link, measure + ": not measured (" + error.what() + ")", "-", "-", "-", "-", "-", "-");
}

// --- Whole uploads ------------------------------------------------------------------------------

std::filesystem::path MakeFile(const TTempFolder& folder, std::int64_t size) {
  const std::filesystem::path path = folder.Path / "payload.bin";
  WriteWholeFile(path, PatternBytes(size, 7));
  return path;
}

const std::vector<char>& BlockBytes() {
  static const std::vector<char> bytes(BlockSize, 'b');
  return bytes;
}

void Expect(const std::string& reply, const char* who) {
  if (reply != "0") {
    throw std::runtime_error(std::string(who) + " was answered \"" + reply + "\", not \"0\"");
  }
}

// libcurl doing what the worker does: one block of `name`, then the 10 ms pause to an absolute
// deadline, `blocks` times; `bytes`, when given, is the file (else a block of 'b's each time).
TRunResult CurlUpload(TCurlPeer& curl, const std::string& address, int blocks,
                      const std::string& name = FormPath, const std::string* bytes = nullptr) {
  const std::string contentType = ContentTypeFor(name, TMimeDatabaseContentTypes());
  const std::int64_t size = blocks * BlockSize;
  return PausedUpload(
      [&](int block) {
        const std::span<const char> content =
            bytes ? std::span<const char>(bytes->data() + block * BlockSize, BlockSize)
                  : std::span<const char>(BlockBytes());
        TMultipartForm form = MakeBlockForm({name, content, size, block * BlockSize}, contentType,
                                            std::chrono::system_clock::now());
        Expect(curl.Post(address, form), "libcurl");
      },
      blocks);
}

// --- Loopback: one block request on a new connection -------------------------------------------

void Timed(const std::function<void()>& request, TSamples& into) {
  const auto began = TClock::now();
  request();
  into.Add(TClock::now() - began);
}

struct TRequestTimes {
  TSamples EngineHttps, CurlHttps, EngineHttp, CurlHttp;
};

// `rounds` block requests of each client on a connection of its own, interleaved in a rotating
// order so that the machine's load falls on all alike: the engine and libcurl over https and over
// http (the engine over https only with `engineHttps`). Each keeps what it keeps for a whole
// upload (the engine its TLS client, libcurl its handle and its session cache).
TRequestTimes TimeRequests(const std::string& https, const std::string& http,
                           const std::string& caFile, int rounds, bool engineHttps) {
  TRequestTimes times;
  TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
  TCurlPeer curlHttps(false, caFile), curlHttp;
  const TAddressReading secure(https), plain(http);
  const TMimeDatabaseContentTypes platformTypes;
  TNextBlockContentTypes contentTypes(platformTypes);
  const std::string contentType = ContentTypeFor(FormPath, platformTypes);
  TFreshConnections secureConnections, plainConnections;
  const TFileBlock block{FormPath, BlockBytes(), 512 * MiB, 0};

  const auto engine = [&](const TAddressReading& reading, TFreshConnections& connections,
                          TSamples& into) {
    contentTypes.Prepare(FormPath);  // asked during the pause, as the worker does
    Timed(
        [&] {
          Expect(SettleBlock(reading, block, prompt, contentTypes, {}, connections), "the engine");
        },
        into);
  };
  const auto curl = [&](TCurlPeer& peer, const std::string& address, TSamples& into) {
    Timed(
        [&] {
          TMultipartForm form = MakeBlockForm(block, contentType, std::chrono::system_clock::now());
          Expect(peer.Post(address, form), "libcurl");
        },
        into);
  };
  std::vector<std::function<void()>> clients = {
      [&] { curl(curlHttps, https, times.CurlHttps); },
      [&] { engine(plain, plainConnections, times.EngineHttp); },
      [&] { curl(curlHttp, http, times.CurlHttp); },
  };
  if (engineHttps) {
    clients.push_back([&] { engine(secure, secureConnections, times.EngineHttps); });
  }
  const auto count = clients.size();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < count; ++i) {
      clients[(static_cast<std::size_t>(round) + i) % count]();
    }
  }
  return times;
}

// Whether the engine settles one block over https at `address`; when it does not, why, in
// `why`.
bool EngineSpeaksHttps(const std::string& address, std::string& why) {
  TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
  TFreshConnections connections;
  const std::string reply =
      SettleBlock(TAddressReading(address), {FormPath, BlockBytes(), 512 * MiB, 0}, prompt,
                  TJoinedLink::NoContentTypes, {}, connections);
  why = "the engine's block over https was answered \"" + reply + "\"";
  return reply == "0";
}

void MeasureRequests(const std::string& link, const TMicrohttpdSink& https,
                     const TMicrohttpdSink& http, const std::string& caFile, int rounds,
                     int batches) {
  const std::string measure = "one block request on a new connection over https, ms (median / p99)";
  try {
    std::string why;
    const bool engineHttps = EngineSpeaksHttps(https.Address(), why);
    TRequestTimes all;
    std::vector<double> toCurl, toHttp;
    std::this_thread::sleep_for(200ms);  // lets the sink close the probe's connection
    const int before = https.FullHandshakes() + https.ResumedSessions();
    const int resumedBefore = https.ResumedSessions();
    for (int batch = 0; batch < batches; ++batch) {
      const TRequestTimes times =
          TimeRequests(https.Address(), http.Address(), caFile, rounds, engineHttps);
      if (engineHttps) {
        toCurl.push_back(times.EngineHttps.Median() / times.CurlHttps.Median());
        toHttp.push_back(times.EngineHttps.Median() / times.EngineHttp.Median());
      }
      all.EngineHttps.Add(times.EngineHttps);
      all.CurlHttps.Add(times.CurlHttps);
      all.EngineHttp.Add(times.EngineHttp);
      all.CurlHttp.Add(times.CurlHttp);
    }
    const double ratio = all.EngineHttps.Median() / all.CurlHttps.Median();
    Row(link, measure, engineHttps ? MedianAndP99(all.EngineHttps) : "- (" + why + ")",
        MedianAndP99(all.CurlHttps), MedianAndP99(all.EngineHttp) + " (engine, http)",
        engineHttps ? Fixed(ratio, 2) + " x libcurl (batches " + Spread(toCurl, 2) + "), " +
                          Fixed(all.EngineHttps.Median() / all.EngineHttp.Median(), 2) +
                          " x the engine over http (" + Spread(toHttp, 2) + ")"
                    : "-",
        "< libcurl", engineHttps ? Met(ratio < 1) : "**no**");
    // What the handshake adds, and how the sink saw the handshakes (both clients').
    std::this_thread::sleep_for(200ms);  // lets the sink close the last connections
    const int handshakes = https.FullHandshakes() + https.ResumedSessions() - before;
    Row(link, "one block request on a new connection: https beyond http, ms (median)",
        engineHttps ? Fixed(all.EngineHttps.Median() - all.EngineHttp.Median(), 3) : "-",
        Fixed(all.CurlHttps.Median() - all.CurlHttp.Median(), 3),
        std::to_string(handshakes) + " handshakes at the sink, " +
            std::to_string(https.ResumedSessions() - resumedBefore) + " resumed",
        "-", "-", "-");
  } catch (const std::exception& error) {
    Failed(link, measure, error);
  }
}

// --- Loopback: whole uploads -------------------------------------------------------------------

// The engine's whole upload over https and over http, and libcurl's over https, in `turns` turns
// against sinks that keep connections (as the reference server does): throughput against http,
// CPU per GiB against libcurl's, handshakes per upload and peak memory. Without https in the
// engine, its http and libcurl's https figures alone.
void MeasureUploads(const std::string& link, const TSinkTls& tls, const std::string& caFile,
                    std::int64_t mebibytes, int turns) {
  const std::string size = std::to_string(mebibytes) + " MiB upload";
  try {
    const TTempFolder folder;
    const std::filesystem::path path = MakeFile(folder, mebibytes * MiB);
    const int blocks = static_cast<int>(mebibytes * MiB / BlockSize);
    const unsigned threads = TServerOptions().Threads;
    std::string why;
    const bool engineHttps = [&] {
      const TMicrohttpdSink sink(threads, TSinkBody::Drain, tls);
      return EngineSpeaksHttps(sink.Address(), why);
    }();
    TRunResult secure, plain, curl;
    std::vector<double> throughputs, cpus;
    int connections = 0;
    for (int turn = 0; turn < turns; ++turn) {
      TRunResult one, two, three;
      if (engineHttps) {
        const TMicrohttpdSink sink(threads, TSinkBody::Drain, tls);
        one = UploadFile(sink.Address(), path);
        connections += sink.Connections();
      }
      {
        const TMicrohttpdSink sink(threads);
        two = UploadFile(sink.Address(), path);
      }
      {
        const TMicrohttpdSink sink(threads, TSinkBody::Drain, tls);
        TCurlPeer peer(true, caFile);
        three = CurlUpload(peer, sink.Address(), blocks);
      }
      if (engineHttps) {
        throughputs.push_back(one.Throughput() / two.Throughput());
        cpus.push_back(one.CpuPerGiB() / three.CpuPerGiB());
        secure.Add(one);
      }
      plain.Add(two);
      curl.Add(three);
    }
    const std::string none = "- (" + why + ")";
    const double ratio = engineHttps ? secure.Throughput() / plain.Throughput() : 0;
    Row(link, size + " over https to the sink, MB/s (share of the 10.24 MB/s ceiling)",
        engineHttps ? Share(secure) : none, Share(curl) + " (reused)",
        Share(plain) + " (engine, http)",
        engineHttps
            ? Fixed(ratio, 3) + " x the engine over http (turns " + Spread(throughputs, 3) + ")"
            : "-",
        ">= 0.97 x http", engineHttps ? Met(ratio >= 0.97) : "**no**");
    Row(link, size + " over https: block + pause, ms (median / p99)",
        engineHttps ? MedianAndP99(secure.Cycles) : "-", MedianAndP99(curl.Cycles),
        MedianAndP99(plain.Cycles) + " (engine, http)", "-", "-", "-");
    const double cpu = engineHttps ? secure.CpuPerGiB() / curl.CpuPerGiB() : 0;
    Row(link, size + " over https: client CPU s per GiB",
        engineHttps ? Fixed(secure.CpuPerGiB(), 3) : "-", Fixed(curl.CpuPerGiB(), 3) + " (reused)",
        Fixed(plain.CpuPerGiB(), 3) + " (engine, http)",
        engineHttps ? Fixed(cpu, 2) + " x libcurl (turns " + Spread(cpus, 2) + ")" : "-",
        "<= libcurl", engineHttps ? Met(cpu <= 1) : "**no**");
    if (!engineHttps) {
      return;
    }
    Row(link, size + " over https: TLS handshakes per upload (connections the sink took)",
        Fixed(static_cast<double>(connections) / turns, 1), "-", "-", "-", "-", "-");
    Row(link, size + " over https: peak resident memory above the idle engine, MiB",
        Fixed(static_cast<double>(secure.PeakAboveIdleKiB) / 1024, 2), "-",
        Fixed(static_cast<double>(plain.PeakAboveIdleKiB) / 1024, 2) + " (engine, http)", "-",
        "<= 16", Met(secure.PeakAboveIdleKiB <= 16 * 1024));
  } catch (const std::exception& error) {
    Failed(link, size + " over https", error);
  }
}

int RunLocal(const TOptions& options) {
  const TRunTrust trust(options, {"127.0.0.1"});
  const TSinkTls tls = trust.SinkTls();
  const std::string caFile = trust.Certificates.CaFile.string();
  {
    const unsigned threads = TServerOptions().Threads;
    const TMicrohttpdSink https(threads, TSinkBody::Drain, tls);
    const TMicrohttpdSink http(threads);
    MeasureRequests("loopback", https, http, caFile, Number(options, "--rounds", 300),
                    Number(options, "--batches", 5));
  }
  MeasureUploads("loopback", tls, caFile, Number(options, "--size", 64),
                 Number(options, "--turns", 3));
  return 0;
}

// --- WAN ----------------------------------------------------------------------------------------

// Where the sink mode writes its other addresses, beside the certificates: the http sink that
// keeps connections, then the https and the http sink that close every connection.
std::filesystem::path AddressFile(const std::filesystem::path& certs) {
  return certs / "addresses";
}

int RunSink(const TOptions& options) {
  const std::string listen = Option(options, "--listen", "127.0.0.1");
  const TRunTrust trust(options, {listen});
  const unsigned threads = TServerOptions().Threads;
  const TSinkTls tls = trust.SinkTls();
  const TMicrohttpdSink https(threads, TSinkBody::Drain, tls, listen);
  const TMicrohttpdSink http(threads, TSinkBody::Drain, {}, listen);
  const TMicrohttpdSink httpsClosing(threads, TSinkBody::Drain, tls, listen,
                                     TSinkConnections::Close);
  const TMicrohttpdSink httpClosing(threads, TSinkBody::Drain, {}, listen, TSinkConnections::Close);
  std::ofstream(AddressFile(trust.Folder)) << http.Address() << "\n"
                                           << httpsClosing.Address() << "\n"
                                           << httpClosing.Address() << "\n";
  std::cout << https.Address() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  for (const auto* sink : {&https, &httpsClosing}) {
    std::cerr << sink->Address() << ": " << sink->Connections() << " connections, "
              << sink->FullHandshakes() << " full handshakes, " << sink->ResumedSessions()
              << " resumed\n";
  }
  return 0;
}

struct TWanRuns {
  TRunResult Secure, Plain, CurlFresh, CurlReused;
  std::vector<double> ToHttp, ToCurl;  // per turn: https / http cycle; % faster than libcurl
};

// `turns` turns of the engine's whole upload over https and over http, and libcurl's over https
// on fresh connections and on one its handle keeps.
TWanRuns RunWanTurns(const std::string& https, const std::string& http, const std::string& caFile,
                     const std::filesystem::path& path, int blocks, int turns) {
  TWanRuns runs;
  for (int turn = 0; turn < turns; ++turn) {
    const TRunResult secure = UploadFile(https, path);
    const TRunResult plain = UploadFile(http, path);
    TCurlPeer fresh(false, caFile), reused(true, caFile);
    const TRunResult curlFresh = CurlUpload(fresh, https, blocks);
    const TRunResult curlReused = CurlUpload(reused, https, blocks);
    runs.ToHttp.push_back(secure.Cycle() / plain.Cycle());
    runs.ToCurl.push_back(100 * (1 - secure.Cycle() / curlFresh.Cycle()));
    runs.Secure.Add(secure);
    runs.Plain.Add(plain);
    runs.CurlFresh.Add(curlFresh);
    runs.CurlReused.Add(curlReused);
  }
  return runs;
}

std::string MeanCycle(const TRunResult& run) {
  return Fixed(run.Cycle(), 2) + "; " + MedianAndP99(run.Cycles);
}

// The rows of one pair of sinks: against http within 5 %, against libcurl fresh 20 % faster.
void WanRows(const std::string& link, const std::string& peer, const TWanRuns& runs) {
  const double toPlain = runs.Secure.Cycle() / runs.Plain.Cycle();
  Row(link, "whole upload over https" + peer + ": block + pause, ms (mean; median / p99)",
      MeanCycle(runs.Secure), MeanCycle(runs.CurlFresh) + " (fresh)",
      MeanCycle(runs.Plain) + " (engine, http)",
      Fixed(toPlain, 3) + " x the engine over http (turns " + Spread(runs.ToHttp, 3) +
          "); median " + Fixed(runs.Secure.Cycles.Median() / runs.Plain.Cycles.Median(), 3) + " x",
      "<= 1.05 x http", Met(toPlain <= 1.05));
  const double faster = 1 - runs.Secure.Cycle() / runs.CurlFresh.Cycle();
  Row(link, "whole upload over https" + peer + " against libcurl's, block + pause (mean), ms",
      Fixed(runs.Secure.Cycle(), 2),
      Fixed(runs.CurlFresh.Cycle(), 2) + " (fresh), " + Fixed(runs.CurlReused.Cycle(), 2) +
          " (reused)",
      "-",
      Fixed(100 * faster, 1) + " % faster than libcurl fresh (turns " + Spread(runs.ToCurl, 1) +
          "), " + Fixed(100 * (1 - runs.Secure.Cycle() / runs.CurlReused.Cycle()), 1) +
          " % than libcurl reused",
      ">= 20 % faster", Met(faster >= 0.2));
}

int RunWan(const TOptions& options) {
  const std::string https = Option(options, "--address", "");
  const std::string certs = Option(options, "--certs", "");
  const std::string link = Option(options, "--label", "WAN");
  const int blocks = Number(options, "--blocks", 40);
  const int turns = Number(options, "--turns", 2);
  if (https.empty() || certs.empty()) {
    throw std::invalid_argument("wan needs --address and --certs");
  }
  std::ifstream addresses(AddressFile(certs));
  std::string http, httpsClosing, httpClosing;
  std::getline(addresses, http);
  std::getline(addresses, httpsClosing);
  std::getline(addresses, httpClosing);
  const std::string caFile = (std::filesystem::path(certs) / "ca.pem").string();
  TRunTrust::Trust(caFile);

  const TSamples connects = TimedConnects(http, 10);
  Row(link, "round trip: TCP connect, ms (median / p99)", "-", "-", MedianAndP99(connects), "-",
      "-", "-");
  const std::string measure = "whole upload over https";
  try {
    const TTempFolder folder;
    const std::filesystem::path path = MakeFile(folder, blocks * BlockSize);
    std::string why;
    if (!EngineSpeaksHttps(https, why)) {
      throw std::runtime_error(why);
    }
    WanRows(link, " (connection kept)", RunWanTurns(https, http, caFile, path, blocks, turns));
    WanRows(link, " to a sink that closes every connection",
            RunWanTurns(httpsClosing, httpClosing, caFile, path, blocks, turns));
  } catch (const std::exception& error) {
    Failed(link, measure, error);
  }
  return 0;
}

// --- The reference server, many clients ---------------------------------------------------------

struct TClientsResult {
  double Median = 0;
  double Slowest = 0;
  int Identical = 0;
  int Failed = 0;
  double ServerCpuSeconds = 0;  // the server process's, user and system
};

// CPU time of the waited-for children of this process.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One libcurl client per file at once, each uploading its file with the pause on a connection its
// handle keeps, as the worker keeps it; each client's rate as a share of the ceiling.
TClientsResult RunClients(const std::string& address, const std::string& caFile,
                          const std::vector<std::string>& files, int blocks) {
  std::vector<double> shares(files.size(), 0.0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < files.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        TCurlPeer curl(true, caFile);
        const TRunResult run =
            CurlUpload(curl, address, blocks, "/c/client" + std::to_string(i) + ".bin", &files[i]);
        shares[i] = run.Throughput() / CeilingBytesPerSecond;
      } catch (const std::exception&) {
        shares[i] = 0;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  TClientsResult result;
  result.Median = Middle(shares);
  result.Slowest = *std::min_element(shares.begin(), shares.end());
  result.Failed = static_cast<int>(std::count(shares.begin(), shares.end(), 0.0));
  return result;
}

// One peer's figures over https and http, turn by turn.
struct TPeerTurns {
  std::vector<double> Secure, Plain, Ratios;  // medians in per cent; https / http
  double SecureCpu = 0, PlainCpu = 0;         // the server's CPU seconds, all turns
  int Identical = 0;                          // of the files uploaded over https
  int Expected = 0;
  int Failed = 0;   // clients whose upload failed over https
  std::string Why;  // why a turn did not count
};

// The reference server (`program`, started with the run's certificate) or, with an empty
// `program`, the storing libmicrohttpd sink beside it, `turns` times over https and over http in
// alternating order, each run in a child process of its own with a bound.
TPeerTurns MeasurePeer(const std::string& program, const TRunTrust& trust,
                       const std::vector<std::string>& files, int blocks, int turns) {
  const std::string caFile = trust.Certificates.CaFile.string();
  const TSinkTls tls = trust.SinkTls();
  const auto measure = [&](bool secure) {
    return RunBounded<TClientsResult>(std::chrono::seconds(180), [&] {
      const TTempFolder root;
      TClientsResult result;
      try {
        if (program.empty()) {
          const TMicrohttpdSink sink(TServerOptions().Threads, TSinkBody::Store,
                                     secure ? tls : TSinkTls{});
          return RunClients(sink.Address(), caFile, files, blocks);
        }
        TServerStart start;
        start.Descriptors = 4096;
        start.Options = {"--connections-per-address", "0"};
        if (secure) {
          start.Options.insert(start.Options.end(),
                               {"--tls-cert", trust.Certificates.CertificateFile.string(),
                                "--tls-key", trust.Certificates.KeyFile.string()});
        }
        const double before = ChildrenCpuSeconds();
        {
          const TServerProcess server(program, root.Path, start);
          const std::string address = std::string(secure ? "https" : "http") +
                                      "://127.0.0.1:" + std::to_string(server.Port()) + "/upload";
          result = RunClients(address, caFile, files, blocks);
        }
        result.ServerCpuSeconds = ChildrenCpuSeconds() - before;
      } catch (const std::exception& error) {
        std::cerr << "HttpsComparison server: " << error.what() << "\n";
        result.Failed = -1;  // the peer did not start
        return result;
      }
      for (std::size_t i = 0; i < files.size(); ++i) {
        result.Identical +=
            ReadWholeFile(root.Path / ("client" + std::to_string(i) + ".bin")) == files[i] ? 1 : 0;
      }
      return result;
    });
  };
  TPeerTurns peer;
  for (int turn = 0; turn < turns; ++turn) {
    std::optional<TClientsResult> secure, plain;
    if (turn % 2 == 0) {
      secure = measure(true);
      plain = measure(false);
    } else {
      plain = measure(false);
      secure = measure(true);
    }
    if (plain && plain->Failed >= 0) {
      peer.Plain.push_back(100 * plain->Median);
      peer.PlainCpu += plain->ServerCpuSeconds;
    }
    if (!secure || secure->Failed < 0) {
      peer.Why = secure ? "it did not start over https" : "a run did not end within 180 s";
      continue;
    }
    peer.Secure.push_back(100 * secure->Median);
    peer.SecureCpu += secure->ServerCpuSeconds;
    peer.Identical += secure->Identical;
    peer.Expected += static_cast<int>(files.size());
    peer.Failed += secure->Failed;
    if (plain && plain->Failed >= 0) {
      peer.Ratios.push_back(secure->Median / plain->Median);
    }
  }
  return peer;
}

int RunServer(const TOptions& options) {
  const std::string program = Option(options, "--server", "");
  const int clients = Number(options, "--clients", 200);
  const int blocks = Number(options, "--blocks", 30);
  const int turns = Number(options, "--turns", 2);
  if (program.empty()) {
    throw std::invalid_argument("server needs --server PATH");
  }
  const TRunTrust trust(options, {"127.0.0.1"});
  std::vector<std::string> files;
  for (int i = 0; i < clients; ++i) {
    files.push_back(PatternBytes(blocks * BlockSize, static_cast<std::uint64_t>(i + 2)));
  }
  const TPeerTurns server = MeasurePeer(program, trust, files, blocks, turns);
  const TPeerTurns sink = MeasurePeer("", trust, files, blocks, turns);
  const auto shares = [](const std::vector<double>& values) {
    return values.empty() ? std::string("-")
                          : Fixed(Middle(values), 1) + " % (turns " + Spread(values, 1) + ")";
  };
  const std::string measure = "server over https: " + std::to_string(clients) +
                              " libcurl clients at once on kept connections, " +
                              std::to_string(blocks) + " blocks each: share of the ceiling, median";
  const bool counted = !server.Ratios.empty();
  const double ratio = counted ? Middle(server.Ratios) : 0;
  Row("loopback", measure,
      counted ? shares(server.Secure) + ", " + std::to_string(server.Identical) + " of " +
                    std::to_string(server.Expected) + " files identical"
              : "- (" + server.Why + ")",
      "-",
      shares(server.Plain) + " over http; storing sink " + shares(sink.Secure) + " over https, " +
          shares(sink.Plain) + " over http",
      (counted ? Fixed(ratio, 3) + " x http (turns " + Spread(server.Ratios, 3) + ")" : "-") +
          "; storing sink " + (sink.Ratios.empty() ? "-" : Fixed(Middle(sink.Ratios), 3)) +
          " x http",
      ">= 0.9 x http, every file identical",
      Met(counted && ratio >= 0.9 && server.Identical == server.Expected && server.Failed == 0));
  if (counted) {
    // Each turn uploads every file once over each.
    const double gibibytes = static_cast<double>(server.Secure.size()) * clients * blocks *
                             static_cast<double>(BlockSize) / (1 << 30);
    const double plainGibibytes = static_cast<double>(server.Plain.size()) * clients * blocks *
                                  static_cast<double>(BlockSize) / (1 << 30);
    Row("loopback", "server over https, the same run: server CPU s per GiB (its process)",
        Fixed(server.SecureCpu / gibibytes, 3), "-",
        Fixed(server.PlainCpu / plainGibibytes, 3) + " over http",
        Fixed((server.SecureCpu / gibibytes) / (server.PlainCpu / plainGibibytes), 2) + " x http",
        "-", "-");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunMode("HttpsComparison",
                 {{"local", RunLocal}, {"wan", RunWan}, {"sink", RunSink}, {"server", RunServer}},
                 argc, argv);
}
