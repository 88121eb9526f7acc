// Tests of the https server in-process: reading and checking certificate pairs, and handshakes
// on many threads while the pair is reloaded, each getting a whole pair that its connection keeps.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include "RawClient.h"
#include "ServerLog.h"
#include "TempFolder.h"
#include "TlsCredentials.h"
#include "UploadServer.h"

namespace {

namespace fs = std::filesystem;

// A CA made for this run with the openssl command, and the pairs it issues for 127.0.0.1.
class TTestAuthority {
 public:
  TTestAuthority() {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.pem -days 2 -subj /CN=Test-CA");
    Write("leaf.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    Write("middle.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n");
  }

  // NAME.pem and NAME.key, issued by `issuer` (a CA's name: "ca" or one made by Intermediate).
  TTlsFiles Issue(const std::string& name, const std::string& serial, bool rsa = false,
                  const std::string& issuer = "ca") {
    const std::string key =
        rsa ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
    Run("openssl req " + key + " -nodes -keyout " + name + ".key -out " + name +
        ".csr -subj /CN=127.0.0.1");
    Run("openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
        ".key -set_serial 0x" + serial + " -days 2 -extfile leaf.ext -out " + name + ".pem");
    return {Folder.Path / (name + ".pem"), Folder.Path / (name + ".key")};
  }

  // An intermediate CA under the root: NAME.pem and NAME.key.
  void Intermediate(const std::string& name) {
    Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
        ".key -out " + name + ".csr -subj /CN=" + name);
    Run("openssl x509 -req -in " + name +
        ".csr -CA ca.pem -CAkey ca.key -set_serial 0x77 -days 2 "
        "-extfile middle.ext -out " +
        name + ".pem");
  }

  fs::path Path(const std::string& name) const { return Folder.Path / name; }
  void Write(const std::string& name, const std::string& text) { WriteWholeFile(Path(name), text); }
  std::string Read(const std::string& name) const { return ReadWholeFile(Path(name)).value(); }

 private:
  void Run(const std::string& command) {
    const std::string line = "cd '" + Folder.Path.string() + "' && " + command + " 2>/dev/null";
    if (std::system(line.c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }

  TTempFolder Folder;
};

// One https request by a gnutls client that trusts the test CA alone: the serial number of the
// certificate the handshake got (upper-case hex) and the reply's first line; empty serial when
// the handshake or the check failed.
struct THttpsFetch {
  std::string Serial;
  std::string StatusLine;
};

THttpsFetch FetchOverTls(std::uint16_t port, const fs::path& authority, const std::string& target) {
  THttpsFetch fetched;
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_certificate_allocate_credentials(&credentials);
  gnutls_certificate_set_x509_trust_file(credentials, authority.c_str(), GNUTLS_X509_FMT_PEM);
  gnutls_session_t session = nullptr;
  gnutls_init(&session, GNUTLS_CLIENT);
  gnutls_set_default_priority(session);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
  // The server is known by its address: the chain is checked against the CA, no host name.
  gnutls_session_set_verify_cert(session, nullptr, 0);
  const int socket = ConnectToLoopback(port);
  gnutls_transport_set_int(session, socket);
  gnutls_handshake_set_timeout(session, 30000);
  int result = socket == -1 ? -1 : GNUTLS_E_AGAIN;
  while (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED) {
    result = gnutls_handshake(session);
  }
  if (result >= 0) {
    unsigned count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    gnutls_x509_crt_t certificate = nullptr;
    gnutls_x509_crt_init(&certificate);
    unsigned char serial[64];
    std::size_t size = sizeof serial;
    if (count > 0 && gnutls_x509_crt_import(certificate, &peers[0], GNUTLS_X509_FMT_DER) >= 0 &&
        gnutls_x509_crt_get_serial(certificate, serial, &size) >= 0) {
      static constexpr char Digits[] = "0123456789ABCDEF";
      for (std::size_t i = 0; i < size; ++i) {
        fetched.Serial += Digits[serial[i] >> 4];
        fetched.Serial += Digits[serial[i] & 0xf];
      }
    }
    gnutls_x509_crt_deinit(certificate);
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    gnutls_record_send(session, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    ssize_t got = 0;
    // A session ticket the server sends after the handshake ends a read with GNUTLS_E_AGAIN,
    // also on a blocking socket: read on.
    while ((got = gnutls_record_recv(session, buffer, sizeof buffer)) > 0 ||
           got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) {
      if (got > 0) {
        reply.append(buffer, static_cast<std::size_t>(got));
      }
    }
    fetched.StatusLine = reply.substr(0, reply.find("\r\n"));
    gnutls_bye(session, GNUTLS_SHUT_WR);
  }
  if (socket != -1) {
    close(socket);
  }
  gnutls_deinit(session);
  gnutls_certificate_free_credentials(credentials);
  return fetched;
}

class TlsServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Authority = std::make_unique<TTestAuthority>();
    First = Authority->Issue("first", "1A");
    Second = Authority->Issue("second", "2B", true);
  }
  static void TearDownTestSuite() { Authority.reset(); }

  // Copies `pair` over the files a server reads its pair from, `served`.
  static void Place(const TTlsFiles& pair, const TTlsFiles& served) {
    fs::copy_file(pair.Certificate, served.Certificate, fs::copy_options::overwrite_existing);
    fs::copy_file(pair.Key, served.Key, fs::copy_options::overwrite_existing);
  }

  std::unique_ptr<TUploadServer> StartServer(const TTlsFiles& files) {
    TServerOptions options;
    options.Root = Root.Path;
    options.Threads = 3;
    options.LogLine = Log.Sink();
    options.Tls = files;
    return std::make_unique<TUploadServer>(options);
  }

  static std::unique_ptr<TTestAuthority> Authority;
  static TTlsFiles First;
  static TTlsFiles Second;
  TTempFolder Root;
  TServerLog Log;
};

std::unique_ptr<TTestAuthority> TlsServerTest::Authority;
TTlsFiles TlsServerTest::First;
TTlsFiles TlsServerTest::Second;

TEST_F(TlsServerTest, PairsAreReadOrRefusedWithTheirFault) {
  Authority->Intermediate("middle");
  const TTlsFiles leaf = Authority->Issue("leaf", "5E", false, "middle");
  Authority->Write("chain.pem", Authority->Read("leaf.pem") + Authority->Read("middle.pem"));
  Authority->Write("reversed.pem", Authority->Read("middle.pem") + Authority->Read("leaf.pem"));
  Authority->Write("garbage.pem", "not a certificate\n");
  Authority->Write("truncated.pem", Authority->Read("first.pem").substr(0, 300));
  Authority->Write("empty.key", "");
  Authority->Write("certificate-as.key", Authority->Read("first.pem"));
  struct TCase {
    fs::path Certificate;
    fs::path Key;
    std::string Fault;  // empty: the pair is taken
    unsigned Chain = 1;
    std::string Serial = {};
  } cases[] = {
      {First.Certificate, First.Key, "", 1, "serial 1A"},
      {Second.Certificate, Second.Key, "", 1, "serial 2B"},
      // The intermediate after the leaf is sent with it; before it, the order is refused.
      {Authority->Path("chain.pem"), leaf.Key, "", 2, "serial 5E"},
      {Authority->Path("reversed.pem"), leaf.Key, "must start with the certificate of the key"},
      {First.Certificate, Second.Key, "does not match"},
      {Authority->Path("middle.pem"), leaf.Key, "does not match"},
      {Authority->Path("garbage.pem"), First.Key, "holds no PEM certificate chain"},
      {Authority->Path("truncated.pem"), First.Key, "holds no PEM certificate chain"},
      {First.Certificate, Authority->Path("empty.key"), "holds no unencrypted PEM private key"},
      {First.Certificate, Authority->Path("certificate-as.key"),
       "holds no unencrypted PEM private key"},
      {Authority->Path("missing.pem"), First.Key, "cannot read the TLS certificate"},
      {First.Certificate, Authority->Path("missing.key"), "cannot read the TLS key"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Certificate.filename().string() + " with " + c.Key.filename().string());
    try {
      TCertificatePair pair({c.Certificate, c.Key});
      EXPECT_EQ(c.Fault, "");
      EXPECT_EQ(pair.ChainLength(), c.Chain);
      EXPECT_NE(pair.Description().find("subject CN=127.0.0.1, " + c.Serial), std::string::npos)
          << pair.Description();
    } catch (const TTlsFileError& error) {
      EXPECT_NE(c.Fault, "") << error.what();
      EXPECT_NE(std::string(error.what()).find(c.Fault), std::string::npos) << error.what();
    }
  }
}

// Handshakes on several threads while the test thread swaps the pair back and forth: one that
// starts after a reload gets the new pair, one under way across a reload one of the two, each
// whole (checked against the CA); and every connection's hold on its pair ends with it.
TEST_F(TlsServerTest, HandshakesDuringReloadsGetTheNewPairWhole) {
  TTempFolder files;
  const TTlsFiles served = {files.Path / "served.pem", files.Path / "served.key"};
  Place(First, served);
  std::unique_ptr<TUploadServer> server = StartServer(served);
  EXPECT_EQ(server->Address(), "https://127.0.0.1:" + std::to_string(server->Port()) + "/");
  const fs::path authority = Authority->Path("ca.pem");
  // The reloads begun and those ended so far; after an even count the first pair serves.
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  std::atomic<bool> reloading{true};
  std::atomic<int> failures{0};
  // The fetches that started after the latest reload and have ended.
  std::atomic<int> fetchedSince{0};
  const auto SerialAfter = [](int count) { return count % 2 == 0 ? "1A" : "2B"; };
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      while (reloading) {
        const int before = ended.load();
        const THttpsFetch fetched = FetchOverTls(server->Port(), authority, "/health");
        const int after = begun.load();
        const bool fits = fetched.Serial == SerialAfter(before) ||
                          (after > before && fetched.Serial == SerialAfter(before + 1));
        if (!fits || fetched.StatusLine != "HTTP/1.1 200 OK") {
          failures.fetch_add(1);
        }
        if (before == after) {
          fetchedSince.fetch_add(1);
        }
      }
    });
  }
  for (int round = 1; round <= 20; ++round) {
    Place(round % 2 == 1 ? Second : First, served);
    begun = round;
    EXPECT_TRUE(server->ReloadCertificate()) << Log.Text();
    fetchedSince = 0;
    ended = round;
    EXPECT_TRUE(HoldsSoon([&] { return fetchedSince.load() >= 4; }));
  }
  reloading = false;
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(FetchOverTls(server->Port(), authority, "/health").Serial, "1A");
  EXPECT_TRUE(HoldsSoon([&] { return server->TlsSessionsOpen() == 0; }))
      << server->TlsSessionsOpen() << " sessions still held";
  EXPECT_TRUE(Log.Holds("TLS certificate reloaded: subject CN=127.0.0.1, serial 2B"));
}

// A reload that fails keeps the pair in use, and says why; plain http has nothing to reload.
TEST_F(TlsServerTest, AFailedReloadKeepsThePairInUse) {
  TTempFolder files;
  const TTlsFiles served = {files.Path / "served.pem", files.Path / "served.key"};
  Place(First, served);
  std::unique_ptr<TUploadServer> server = StartServer(served);
  fs::copy_file(Second.Key, served.Key, fs::copy_options::overwrite_existing);
  EXPECT_FALSE(server->ReloadCertificate());
  EXPECT_TRUE(Log.Holds("TLS certificate not reloaded, the one in use kept: the TLS key " +
                        served.Key.string() + " does not match"))
      << Log.Text();
  const THttpsFetch fetched = FetchOverTls(server->Port(), Authority->Path("ca.pem"), "/health");
  EXPECT_EQ(fetched.Serial, "1A");
  EXPECT_EQ(fetched.StatusLine, "HTTP/1.1 200 OK");
  server.reset();

  TServerOptions plain;
  plain.Root = Root.Path;
  plain.LogLine = Log.Sink();
  TUploadServer http(plain);
  EXPECT_FALSE(http.ReloadCertificate());
  EXPECT_TRUE(Log.Holds("nothing to reload: the server serves plain http"));
  EXPECT_EQ(http.Address(), "http://127.0.0.1:" + std::to_string(http.Port()) + "/");
  EXPECT_EQ(SendRaw(http.Port(), "GET /health HTTP/1.0\r\n\r\n").Body, "ok\n");
}

}  // namespace
