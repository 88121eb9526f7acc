// The https server's certificate and key: reading, checking, handing to handshakes, reloading.
#include "TlsCredentials.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gnutls/x509.h>

namespace {

// Reads the whole file as raw bytes. `what` ("certificate" or "key") only words the error, so the
// message tells which of the two files failed. An empty file passes here and is turned down by the
// PEM import.
std::string ReadFile(const std::filesystem::path& path, const std::string& what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw TTlsFileError("cannot read the TLS " + what + " " + path.string() + ": " +
                        std::strerror(errno));
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    throw TTlsFileError("cannot read the TLS " + what + " " + path.string());
  }
  return text;
}

// Points into `text` without copying it, so the string must outlive the datum and keep its buffer
// unchanged while gnutls reads from it.
gnutls_datum_t Datum(std::string& text) {
  return {reinterpret_cast<unsigned char*>(text.data()), static_cast<unsigned>(text.size())};
}

// A public key in its DER form, to compare the key's with the certificate's.
std::string PublicKeyBytes(gnutls_pubkey_t key) {
  gnutls_datum_t exported{};
  // A key that cannot be exported gives an empty string; the pair's constructor has to tell that
  // apart from a match.
  if (gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &exported) < 0) {
    return {};
  }
  std::string bytes(reinterpret_cast<const char*>(exported.data), exported.size);
  // gnutls allocated the exported bytes, so they go back through its own free once copied.
  gnutls_free(exported.data);
  return bytes;
}

// Two digits per byte, the high half first: the byte 0x0A becomes "0A". Unsigned bytes keep both
// indexes within 0 to 15.
std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 0xf];
  }
  return text;
}

// The certificate's subject, serial number and end of validity, for the log.
std::string Describe(const gnutls_datum_t& der) {
  gnutls_x509_crt_t certificate = nullptr;
  if (gnutls_x509_crt_init(&certificate) < 0) {
    return "a certificate";
  }
  // What is returned when the certificate cannot be parsed. Each gnutls failure in here only
  // shortens the text, so a gap in the log line never turns down a pair.
  std::string text = "a certificate";
  if (gnutls_x509_crt_import(certificate, &der, GNUTLS_X509_FMT_DER) >= 0) {
    gnutls_datum_t subject{};
    text = "subject ";
    if (gnutls_x509_crt_get_dn3(certificate, &subject, 0) >= 0) {
      text.append(reinterpret_cast<const char*>(subject.data), subject.size);
      gnutls_free(subject.data);
    }
    unsigned char serial[64];
    // In: the room in the buffer. Out: the bytes the serial number really takes, which is what Hex
    // must be given.
    std::size_t serialSize = sizeof serial;
    if (gnutls_x509_crt_get_serial(certificate, serial, &serialSize) >= 0) {
      text += ", serial " + Hex(serial, serialSize);
    }
    const std::time_t end = gnutls_x509_crt_get_expiration_time(certificate);
    std::tm moment{};
    char until[32];
    // The time -1 is gnutls's error value. Each step guards the next, and if one fails the
    // validity is left out. The text takes 23 characters and its NUL, so it fits the 32 bytes.
    if (end != static_cast<std::time_t>(-1) && gmtime_r(&end, &moment) != nullptr &&
        std::strftime(until, sizeof until, "%Y-%m-%d %H:%M:%S UTC", &moment) > 0) {
      text += std::string(", valid until ") + until;
      // Expiry is only told in the log: the constructor does not look at it, so an expired pair
      // still loads.
      if (end < std::time(nullptr)) {
        text += " (expired)";
      }
    }
  }
  gnutls_x509_crt_deinit(certificate);
  return text;
}

// Which holder each TLS session of the process belongs to: gnutls's certificate callback carries
// no pointer of ours, so it finds its holder by the session.
std::mutex RegistryGuard;
// Holds plain pointers, so a holder removes its entries before it goes. No method holds this map's
// lock and a holder's Guard at once, so the two need no locking order; keep it that way.
std::unordered_map<gnutls_session_t, TCertificateHolder*> Registry;  // guarded

}  // namespace

TCertificatePair::TCertificatePair(const TTlsFiles& files) {
  std::string chainText = ReadFile(files.Certificate, "certificate");
  std::string keyText = ReadFile(files.Key, "key");
  const std::string certificateName = "the TLS certificate " + files.Certificate.string();
  const std::string keyName = "the TLS key " + files.Key.string();

  gnutls_datum_t chainData = Datum(chainText);
  // In: the room in Certificates; out: the number read. With the flag below, a file of 17
  // certificates is an error instead of a chain cut at 16.
  Length = LongestChain;
  const int imported =
      gnutls_pcert_list_import_x509_raw(Certificates, &Length, &chainData, GNUTLS_X509_FMT_PEM,
                                        GNUTLS_X509_CRT_LIST_IMPORT_FAIL_IF_EXCEED);
  if (imported < 0 || Length == 0) {
    Length = 0;
    throw TTlsFileError(certificateName + " holds no PEM certificate chain gnutls can read: " +
                        gnutls_strerror(imported));
  }
  // From here on the destructor does not run: each failure frees what was made.
  const auto Fail = [this](const std::string& text) {
    // Returns the error for the caller to throw, so everything is freed first. PrivateKey may
    // still be null here, when its init was what failed.
    for (unsigned i = 0; i < Length; ++i) {
      gnutls_pcert_deinit(&Certificates[i]);
    }
    if (PrivateKey != nullptr) {
      gnutls_privkey_deinit(PrivateKey);
    }
    return TTlsFileError(text);
  };
  gnutls_datum_t keyData = Datum(keyText);
  int result = gnutls_privkey_init(&PrivateKey);
  if (result >= 0) {
    result = gnutls_privkey_import_x509_raw(PrivateKey, &keyData, GNUTLS_X509_FMT_PEM, nullptr, 0);
  }
  // The key's text is a secret: the copy read is wiped before it goes.
  std::fill(keyText.begin(), keyText.end(), '\0');
  // Tested only after the wipe, so the key's text is cleared on the failing path too. `result`
  // holds the first failure of init and import.
  if (result < 0) {
    throw Fail(keyName +
               " holds no unencrypted PEM private key gnutls can read: " + gnutls_strerror(result));
  }
  gnutls_pubkey_t keysPublic = nullptr;
  // Stays empty if any step of deriving the public key fails, and the pair is then refused as not
  // matching.
  std::string fromKey;
  if (gnutls_pubkey_init(&keysPublic) >= 0) {
    if (gnutls_pubkey_import_privkey(keysPublic, PrivateKey, 0, 0) >= 0) {
      fromKey = PublicKeyBytes(keysPublic);
    }
    gnutls_pubkey_deinit(keysPublic);
  }
  // The empty test comes first because two failed exports would compare equal and let an unchecked
  // pair through.
  if (fromKey.empty() || fromKey != PublicKeyBytes(Certificates[0].pubkey)) {
    // The chain goes out in the file's order, the server's certificate first: one later in the
    // file that matches means the file is in the wrong order.
    for (unsigned i = 1; i < Length && !fromKey.empty(); ++i) {
      // With the intermediate first and the server's certificate second, the match is found at i =
      // 1, and the error names the order as the fault, not the key.
      if (fromKey == PublicKeyBytes(Certificates[i].pubkey)) {
        throw Fail(certificateName + " must start with the certificate of the key " +
                   files.Key.string() + ", the intermediates after it");
      }
    }
    throw Fail(keyName + " does not match " + certificateName +
               " (the key is not the one the certificate was issued for)");
  }
  Described = Describe(Certificates[0].cert);
}

// Runs only for a pair whose constructor finished, so the key is set. That is when the last owner
// lets go: the holder, or the last session that was handed this pair.
TCertificatePair::~TCertificatePair() {
  for (unsigned i = 0; i < Length; ++i) {
    gnutls_pcert_deinit(&Certificates[i]);
  }
  gnutls_privkey_deinit(PrivateKey);
}

// Files is declared before Current and so is ready when the pair is read from it; the parameter
// has been moved from by then.
TCertificateHolder::TCertificateHolder(TTlsFiles files)
    : Files(std::move(files)), Current(std::make_shared<TCertificatePair>(Files)) {
  if (gnutls_session_ticket_key_generate(&TicketKey) != GNUTLS_E_SUCCESS) {
    throw std::runtime_error("cannot make a key for TLS session tickets");
  }
}

TCertificateHolder::~TCertificateHolder() {
  // gnutls_memset, since a compiler may drop a plain memset of memory that is freed next.
  gnutls_memset(TicketKey.data, 0, TicketKey.size);
  gnutls_free(TicketKey.data);
  std::lock_guard registry(RegistryGuard);
  // Without this, Select could follow a pointer to a holder that is gone.
  std::erase_if(Registry, [this](const auto& entry) { return entry.second == this; });
}

TReloadOutcome TCertificateHolder::Reload() {
  std::shared_ptr<TCertificatePair> loaded;
  try {
    // Loaded before Guard is taken, so handshakes go on with the old pair while the files are
    // read. A throw leaves Current untouched.
    loaded = std::make_shared<TCertificatePair>(Files);
  } catch (const TTlsFileError& error) {
    return {false,
            std::string("TLS certificate not reloaded, the one in use kept: ") + error.what()};
  }
  std::lock_guard lock(Guard);
  Current = loaded;
  return {true, "TLS certificate reloaded: " + loaded->Description()};
}

std::string TCertificateHolder::Description() const {
  // The text is copied under the lock, as a reload could otherwise free the pair while it is read.
  std::lock_guard lock(Guard);
  return Current->Description();
}

void TCertificateHolder::SessionOpened(gnutls_session_t session) {
  // Without a failure that matters: a session that takes no tickets makes a full handshake.
  gnutls_session_ticket_enable_server(session, &TicketKey);
  {
    std::lock_guard lock(Guard);
    // The empty slot is what Hand looks for. It is made before the registry entry, so a session
    // that Select can find already has its slot; SessionClosed undoes the two in reverse.
    Sessions[session] = nullptr;
  }
  std::lock_guard registry(RegistryGuard);
  Registry[session] = this;
}

void TCertificateHolder::SessionClosed(gnutls_session_t session) {
  {
    std::lock_guard registry(RegistryGuard);
    const auto found = Registry.find(session);
    // An entry that another holder has made under the same session handle is left alone.
    if (found != Registry.end() && found->second == this) {
      Registry.erase(found);
    }
  }
  std::lock_guard lock(Guard);
  // Drops the session's share of its pair, which frees a pair already replaced by a reload if this
  // was its last user.
  Sessions.erase(session);
}

void TCertificateHolder::ConnectionChanged(MHD_Connection* connection,
                                           MHD_ConnectionNotificationCode code) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  // A plain http connection has no TLS session, so there is nothing to track.
  if (info == nullptr || info->tls_session == nullptr) {
    return;
  }
  const auto session = static_cast<gnutls_session_t>(info->tls_session);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    SessionOpened(session);
  } else {
    SessionClosed(session);
  }
}

std::size_t TCertificateHolder::SessionsOpen() const {
  std::lock_guard lock(Guard);
  return Sessions.size();
}

int TCertificateHolder::Select(gnutls_session_t session, const gnutls_datum_t*, int,
                               const gnutls_pk_algorithm_t*, int, gnutls_pcert_st** chain,
                               unsigned* chainLength, gnutls_privkey_t* key) {
  TCertificateHolder* holder = nullptr;
  {
    std::lock_guard registry(RegistryGuard);
    const auto found = Registry.find(session);
    if (found != Registry.end()) {
      holder = found->second;
    }
  }
  // A session no holder opened gets no certificate, and its handshake fails.
  return holder != nullptr ? holder->Hand(session, chain, chainLength, key) : -1;
}

int TCertificateHolder::Hand(gnutls_session_t session, gnutls_pcert_st** chain,
                             unsigned* chainLength, gnutls_privkey_t* key) {
  // Held to the end, so chain, length and key all come from one pair even if a reload runs at the
  // same time.
  std::lock_guard lock(Guard);
  const auto found = Sessions.find(session);
  if (found == Sessions.end()) {
    return -1;
  }
  // Kept with the session: gnutls goes on using what it is handed here without a copy.
  found->second = Current;
  *chain = Current->Chain();
  *chainLength = Current->ChainLength();
  *key = Current->Key();
  return 0;
}
