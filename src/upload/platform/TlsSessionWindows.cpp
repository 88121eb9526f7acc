// TLS client sessions on Schannel through SSPI: the handshake, the records and close_notify, with
// the peer's chain and name checked here after the handshake (CryptoAPI's SSL policy).
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// SCH_CREDENTIALS and TLS_PARAMETERS, whose UNICODE_STRING comes from subauth.h.
#define SCHANNEL_USE_BLACKLISTS
#include <windows.h>

#include <subauth.h>

#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "TlsSession.h"
#include "WideText.h"

namespace {

// TLS record content types: change_cipher_spec, alert, handshake, application_data.
constexpr unsigned char FirstRecordType = 20;
constexpr unsigned char LastRecordType = 23;
constexpr unsigned char AlertRecordType = 21;
// A server that keeps asking for a client certificate we do not have must not loop for ever.
constexpr int MostCredentialRetries = 4;

std::string StatusText(SECURITY_STATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

// Why the chain policy refused the peer's certificate, in words, with the code.
std::string CertificateRefusal(DWORD error) {
  const char* reason = "refused";
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      reason = "not issued by a trusted root";
      break;
    case static_cast<DWORD>(CERT_E_CHAINING):
      reason = "no chain to a trusted root";
      break;
    case static_cast<DWORD>(CERT_E_EXPIRED):
      reason = "expired or not yet valid";
      break;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      reason = "issued for another host";
      break;
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      reason = "not for server authentication";
      break;
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      reason = "badly signed";
      break;
    case static_cast<DWORD>(CERT_E_REVOKED):
      reason = "revoked";
      break;
    default:
      break;
  }
  return std::string("the server's certificate is ") + reason + " (" +
         StatusText(static_cast<SECURITY_STATUS>(error)) + ")";
}

// The policy's error code for the chain's first error bit that the SSL policy checks.
DWORD ChainErrorCode(DWORD errors) {
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
    return static_cast<DWORD>(CERT_E_EXPIRED);
  }
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) {
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  }
  if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) {
    return static_cast<DWORD>(CERT_E_CHAINING);
  }
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
    return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  }
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
    return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
  }
  if (errors & CERT_TRUST_IS_REVOKED) {
    return static_cast<DWORD>(CERT_E_REVOKED);
  }
  return static_cast<DWORD>(TRUST_E_FAIL);
}

// The four bytes of a dotted IPv4 address (exactly four decimal parts of 0..255), or false.
bool ReadDottedIPv4(const std::string& host, std::array<unsigned char, 4>& address) {
  std::size_t position = 0;
  for (std::size_t part = 0; part < address.size(); ++part) {
    if (part > 0) {
      if (position >= host.size() || host[position] != '.') {
        return false;
      }
      ++position;
    }
    int value = 0;
    std::size_t digits = 0;
    while (position < host.size() && host[position] >= '0' && host[position] <= '9') {
      value = value * 10 + (host[position] - '0');
      ++position;
      if (++digits > 3 || value > 255) {
        return false;
      }
    }
    if (digits == 0) {
      return false;
    }
    address[part] = static_cast<unsigned char>(value);
  }
  return position == host.size();
}

// True when the certificate's subject alternative names hold the IPv4 address `address`.
bool NamesIPAddress(PCCERT_CONTEXT certificate, const std::array<unsigned char, 4>& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) {
    return false;
  }
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size)) {
    return false;
  }
  bool found = false;
  for (DWORD index = 0; index < names->cAltEntry && !found; ++index) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[index];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  LocalFree(names);
  return found;
}

// Owns a certificate context and a chain context from CryptoAPI.
struct TCertificateHolder {
  PCCERT_CONTEXT Certificate = nullptr;
  PCCERT_CHAIN_CONTEXT Chain = nullptr;
  ~TCertificateHolder() {
    if (Chain != nullptr) {
      CertFreeCertificateChain(Chain);
    }
    if (Certificate != nullptr) {
      CertFreeCertificateContext(Certificate);
    }
  }
};

// The chain of `certificate` to a root of the system's store, for server authentication, and the
// SSL policy on it: trust, validity, usage and, where `serverName` is given, the DNS name. No
// revocation check: it would fetch lists from the network, which an offline upload lacks.
void CheckChain(PCCERT_CONTEXT certificate, const wchar_t* serverName, TCertificateHolder& holder) {
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // The certificate's own store holds the intermediates the server sent with it.
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara,
                               0, nullptr, &holder.Chain)) {
    throw TTlsFailure("cannot build the server certificate's chain (" +
                      StatusText(static_cast<SECURITY_STATUS>(GetLastError())) + ")");
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara{};
  sslPara.cbSize = sizeof sslPara;
  sslPara.dwAuthType = AUTHTYPE_SERVER;
  sslPara.fdwChecks = 0;
  sslPara.pwszServerName = const_cast<wchar_t*>(serverName);
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof policyPara;
  policyPara.pvExtraPolicyPara = &sslPara;
  CERT_CHAIN_POLICY_STATUS policyStatus{};
  policyStatus.cbSize = sizeof policyStatus;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, holder.Chain, &policyPara,
                                        &policyStatus)) {
    throw TTlsFailure("cannot check the server certificate's chain (" +
                      StatusText(static_cast<SECURITY_STATUS>(GetLastError())) + ")");
  }
  if (policyStatus.dwError != 0) {
    throw TTlsFailure(CertificateRefusal(policyStatus.dwError));
  }
  // The chain's own errors too: not every system's SSL policy refuses a chain that ends short of
  // a root (wine's passes it).
  const DWORD chainErrors =
      holder.Chain->TrustStatus.dwErrorStatus &
      ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (chainErrors != CERT_TRUST_NO_ERROR) {
    throw TTlsFailure(CertificateRefusal(ChainErrorCode(chainErrors)));
  }
}

// One SSPI credentials handle: Schannel's client side, TLS 1.2 and, where the system has it, 1.3,
// with no client certificate and the server's certificate left to the session's own check.
class TCredentials {
 public:
  TCredentials() {
    // Windows 10 1809 and later offer TLS 1.3 only through SCH_CREDENTIALS; older systems refuse
    // that structure and take SCHANNEL_CRED, where Windows 7, which lacks TLS 1.3, may refuse
    // the whole set of versions: TLS 1.2 alone then.
    SECURITY_STATUS status = AcquireModern();
    if (status == SEC_E_OK && !OnlyModernVersions()) {
      // Taken but not understood (wine's takes the structure and ignores its parameters).
      FreeCredentialsHandle(&Handle);
      status = SEC_E_UNSUPPORTED_FUNCTION;
    }
    for (DWORD protocols : {SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT, SP_PROT_TLS1_2_CLIENT}) {
      if (status == SEC_E_OK) {
        return;
      }
      status = AcquireClassic(protocols);
    }
    if (status != SEC_E_OK) {
      throw TTlsFailure("Schannel gives no TLS credentials (" + StatusText(status) + ")");
    }
  }
  ~TCredentials() { FreeCredentialsHandle(&Handle); }
  TCredentials(const TCredentials&) = delete;
  TCredentials& operator=(const TCredentials&) = delete;

  CredHandle* Get() { return &Handle; }

 private:
  static constexpr DWORD OlderVersions = SP_PROT_PCT1_CLIENT | SP_PROT_SSL2_CLIENT |
                                         SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                         SP_PROT_TLS1_1_CLIENT;
  static constexpr DWORD Flags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;

  SECURITY_STATUS Acquire(void* credentials) {
    return AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                     SECPKG_CRED_OUTBOUND, nullptr, credentials, nullptr, nullptr,
                                     &Handle, nullptr);
  }

  // TLS 1.2 and 1.3: every other version is disabled.
  SECURITY_STATUS AcquireModern() {
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS credentials{};
    credentials.dwVersion = SCH_CREDENTIALS_VERSION;
    credentials.dwFlags = Flags;
    credentials.cTlsParameters = 1;
    credentials.pTlsParameters = &parameters;
    return Acquire(&credentials);
  }

  // True when the handle enables no version before TLS 1.2.
  bool OnlyModernVersions() {
    SecPkgCred_SupportedProtocols protocols{};
    return QueryCredentialsAttributesW(&Handle, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &protocols) ==
               SEC_E_OK &&
           (protocols.grbitProtocol & OlderVersions) == 0;
  }

  SECURITY_STATUS AcquireClassic(DWORD protocols) {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = protocols;
    credentials.dwFlags = Flags;
    return Acquire(&credentials);
  }

  CredHandle Handle{};
};

// Frees the buffers that SSPI allocated into a SecBuffer array.
struct TAllocatedBuffers {
  SecBuffer* Buffers;
  std::size_t Count;
  ~TAllocatedBuffers() {
    for (std::size_t index = 0; index < Count; ++index) {
      if (Buffers[index].pvBuffer != nullptr) {
        FreeContextBuffer(Buffers[index].pvBuffer);
      }
    }
  }
};

class TSchannelSession : public TTlsSession {
 public:
  TSchannelSession(std::shared_ptr<TCredentials> credentials, const std::string& host)
      : Credentials(std::move(credentials)),
        Host(WideFromUtf8(host)),
        IsIPLiteral(ReadDottedIPv4(host, IPAddress)) {
    Step();
  }

  ~TSchannelSession() override {
    if (HaveContext) {
      DeleteSecurityContext(&Context);
    }
  }

  void Receive(std::string_view records) override {
    Incoming.append(records);
    while (!Incoming.empty() && !PeerSentClose) {
      const bool progressed = Handshaking ? Step() : Decrypt();
      if (!progressed) {
        break;
      }
    }
  }

  bool Established() const override { return HandshakeDone; }

  void Send(std::span<const std::span<const char>> pieces) override {
    if (!HandshakeDone || Handshaking) {
      throw TTlsFailure("TLS data sent before the handshake has ended");
    }
    std::string plain;
    for (const std::span<const char>& piece : pieces) {
      std::size_t offset = 0;
      while (offset < piece.size()) {
        const std::size_t count =
            std::min<std::size_t>(piece.size() - offset, Sizes.cbMaximumMessage - plain.size());
        plain.append(piece.data() + offset, count);
        offset += count;
        if (plain.size() == Sizes.cbMaximumMessage) {
          EncryptRecord(plain);
          plain.clear();
        }
      }
    }
    if (!plain.empty()) {
      EncryptRecord(plain);
    }
  }

  void TakeRecords(std::string& records) override {
    records.append(Outgoing);
    Outgoing.clear();
  }

  void TakeReceived(std::string& bytes) override {
    bytes.append(Received);
    Received.clear();
  }

  bool PeerClosed() const override { return PeerSentClose; }

  // Schannel makes close_notify as a handshake token once the context is told to shut down.
  void Close() override {
    if (!HandshakeDone || Handshaking || !HaveContext || Closed) {
      return;
    }
    Closed = true;
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&Context, &controlDesc) != SEC_E_OK) {
      return;
    }
    SecBuffer output[1]{};
    output[0].BufferType = SECBUFFER_TOKEN;
    SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, output};
    TAllocatedBuffers outputOwner{output, 1};
    unsigned long granted = 0;
    const SECURITY_STATUS status =
        InitializeSecurityContextW(Credentials->Get(), &Context, Target(), RequestFlags, 0, 0,
                                   nullptr, 0, &Context, &outputDesc, &granted, nullptr);
    if (!FAILED(status) && output[0].pvBuffer != nullptr && output[0].cbBuffer > 0) {
      Outgoing.append(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer);
    }
  }

 private:
  // Throws when the bytes at the start of Incoming cannot open a TLS record, as a peer that answers
  // in plain HTTP sends: Schannel would otherwise wait for a record length read from its text.
  void CheckRecordStart() const {
    const auto type = static_cast<unsigned char>(Incoming[0]);
    if (type < FirstRecordType || type > LastRecordType ||
        (Incoming.size() > 1 && Incoming[1] != 3)) {
      throw TTlsFailure("the server does not speak TLS");
    }
  }

  // One call of the handshake on what Incoming holds (no input for the first); its records go to
  // Outgoing. Returns false when it needs more of the peer's bytes.
  bool Step() {
    if (!Incoming.empty()) {
      CheckRecordStart();
    }
    SecBuffer input[2]{};
    input[0].BufferType = SECBUFFER_TOKEN;
    input[0].pvBuffer = Incoming.data();
    input[0].cbBuffer = static_cast<unsigned long>(Incoming.size());
    input[1].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
    SecBuffer output[2]{};
    output[0].BufferType = SECBUFFER_TOKEN;
    output[1].BufferType = SECBUFFER_ALERT;
    SecBufferDesc outputDesc{SECBUFFER_VERSION, 2, output};
    TAllocatedBuffers outputOwner{output, 2};

    unsigned long granted = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        Credentials->Get(), HaveContext ? &Context : nullptr, Target(), RequestFlags, 0, 0,
        HaveContext ? &inputDesc : nullptr, 0, &Context, &outputDesc, &granted, nullptr);
    HaveContext = HaveContext || !FAILED(status);
    // The token holds the handshake's next records, or on a failure the alert for the peer.
    if (output[0].pvBuffer != nullptr && output[0].cbBuffer > 0) {
      Outgoing.append(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer);
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      // input[1] may say how much is missing (SECBUFFER_MISSING); it comes with the next read.
      return false;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asks for a client certificate; go on without one, on the same records.
      if (++CredentialRetries > MostCredentialRetries) {
        throw TTlsFailure("the server insists on a client certificate");
      }
      return true;
    }
    if (FAILED(status)) {
      throw TTlsFailure("the TLS handshake failed (" + StatusText(status) + ")");
    }
    KeepExtra(input[1]);
    if (status == SEC_E_OK) {
      Handshaking = false;
      CheckPeer();
      if (!HandshakeDone) {
        QueryStreamSizes();
        HandshakeDone = true;
      }
      return true;
    }
    // SEC_I_CONTINUE_NEEDED: more records to come, or more to work on in Incoming already.
    return !Incoming.empty();
  }

  // Keeps in Incoming only the bytes that the call left over (SECBUFFER_EXTRA), at its end.
  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 &&
        extra.cbBuffer <= Incoming.size()) {
      Incoming.erase(0, Incoming.size() - extra.cbBuffer);
    } else {
      Incoming.clear();
    }
  }

  // Decrypts the first record of Incoming. Returns false when it is not whole yet.
  bool Decrypt() {
    CheckRecordStart();
    SecBuffer buffers[4]{};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].pvBuffer = Incoming.data();
    buffers[0].cbBuffer = static_cast<unsigned long>(Incoming.size());
    for (int index = 1; index < 4; ++index) {
      buffers[index].BufferType = SECBUFFER_EMPTY;
    }
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    // The record's type, read before it is decrypted in place.
    const bool alert = static_cast<unsigned char>(Incoming[0]) == AlertRecordType;
    const SECURITY_STATUS status = DecryptMessage(&Context, &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      return false;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
      // close_notify: nothing after it counts.
      PeerSentClose = true;
      Incoming.clear();
      return false;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      throw TTlsFailure("a TLS record from the server does not decrypt (" + StatusText(status) +
                        ")");
    }
    // The plain text lies inside Incoming, decrypted in place; the bytes after the record too.
    std::string extra;
    std::size_t plainSize = 0;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.pvBuffer != nullptr) {
        Received.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        plainSize += buffer.cbBuffer;
      } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.pvBuffer != nullptr) {
        extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      }
    }
    Incoming = std::move(extra);
    if (status == SEC_E_OK && alert && plainSize == 0) {
      // A TLS 1.2 alert that is not fatal, with nothing to read: close_notify from a Schannel that
      // does not say SEC_I_CONTEXT_EXPIRED (wine's). The server sends no other warning alert
      // unasked, and user_canceled comes before a close_notify anyway.
      PeerSentClose = true;
      Incoming.clear();
      return false;
    }
    if (status == SEC_I_RENEGOTIATE) {
      // A message after the handshake (a TLS 1.3 ticket or key update, or a TLS 1.2
      // renegotiation): the handshake call takes it, from what the record left over.
      Handshaking = true;
      CredentialRetries = 0;
      Step();
    }
    return true;
  }

  // The stream's header, trailer and largest record, for Send().
  void QueryStreamSizes() {
    const SECURITY_STATUS status =
        QueryContextAttributesW(&Context, SECPKG_ATTR_STREAM_SIZES, &Sizes);
    if (status != SEC_E_OK || Sizes.cbMaximumMessage == 0) {
      throw TTlsFailure("Schannel gives no record sizes (" + StatusText(status) + ")");
    }
  }

  // One record of `plain` (at most cbMaximumMessage bytes) to Outgoing.
  void EncryptRecord(const std::string& plain) {
    std::string record(Sizes.cbHeader + plain.size() + Sizes.cbTrailer, '\0');
    std::memcpy(record.data() + Sizes.cbHeader, plain.data(), plain.size());
    SecBuffer buffers[4]{};
    buffers[0] = {Sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {static_cast<unsigned long>(plain.size()), SECBUFFER_DATA,
                  record.data() + Sizes.cbHeader};
    buffers[2] = {Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                  record.data() + Sizes.cbHeader + plain.size()};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&Context, 0, &description, 0);
    if (status != SEC_E_OK) {
      throw TTlsFailure("Schannel cannot encrypt a record (" + StatusText(status) + ")");
    }
    Outgoing.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
  }

  // The protocol version, the chain and the name of the handshake just ended.
  void CheckPeer() {
    SecPkgContext_ConnectionInfo connection{};
    if (QueryContextAttributesW(&Context, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK &&
        (connection.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0) {
      throw TTlsFailure("the server speaks a TLS version older than 1.2");
    }
    TCertificateHolder holder;
    const SECURITY_STATUS status =
        QueryContextAttributesW(&Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &holder.Certificate);
    if (status != SEC_E_OK || holder.Certificate == nullptr) {
      throw TTlsFailure("the server sent no certificate (" + StatusText(status) + ")");
    }
    // An IP literal is matched against the certificate's IP addresses here: not every system's
    // SSL policy does it.
    CheckChain(holder.Certificate, IsIPLiteral ? nullptr : Host.c_str(), holder);
    if (IsIPLiteral && !NamesIPAddress(holder.Certificate, IPAddress)) {
      throw TTlsFailure(CertificateRefusal(static_cast<DWORD>(CERT_E_CN_NO_MATCH)));
    }
  }

  static constexpr unsigned long RequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                                ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                                ISC_REQ_MANUAL_CRED_VALIDATION;

  // The name the server's certificate is checked against. None for an IP literal: Schannel would
  // send it as SNI (the session checks the IP entries itself).
  wchar_t* Target() { return IsIPLiteral ? nullptr : Host.data(); }

  std::shared_ptr<TCredentials> Credentials;
  std::wstring Host;
  std::array<unsigned char, 4> IPAddress{};
  bool IsIPLiteral;
  CtxtHandle Context{};
  bool HaveContext = false;
  bool Handshaking = true;
  bool HandshakeDone = false;
  bool PeerSentClose = false;
  bool Closed = false;  // close_notify made
  int CredentialRetries = 0;
  SecPkgContext_StreamSizes Sizes{};
  std::string Incoming;
  std::string Outgoing;
  std::string Received;
};

// The sessions of one client share its credentials handle: Schannel keeps the sessions to resume
// per handle and target name.
class TSchannelClient : public TTlsClient {
 public:
  std::unique_ptr<TTlsSession> NewSession(const std::string& host, std::uint16_t) override {
    return std::make_unique<TSchannelSession>(Credentials, host);
  }

 private:
  std::shared_ptr<TCredentials> Credentials = std::make_shared<TCredentials>();
};

}  // namespace

std::unique_ptr<TTlsClient> NewTlsClient() {
  return std::make_unique<TSchannelClient>();
}
