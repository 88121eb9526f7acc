// The TLS checks' helper: adds a DER certificate to the machine's "ROOT" system store, so that the
// wine prefix it runs in trusts the run's own CA. Usage: TrustRootCertificate.exe FILE.der
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argumentCount, wchar_t** arguments) {
  if (argumentCount != 2) {
    std::fprintf(stderr, "usage: TrustRootCertificate.exe FILE.der\n");
    return 2;
  }
  std::ifstream file(arguments[1], std::ios::binary);
  const std::vector<unsigned char> certificate((std::istreambuf_iterator<char>(file)),
                                               std::istreambuf_iterator<char>());
  if (certificate.empty()) {
    std::fprintf(stderr, "TrustRootCertificate: cannot read %ls\n", arguments[1]);
    return 1;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "TrustRootCertificate: cannot open the ROOT store (%lu)\n",
                 GetLastError());
    return 1;
  }
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, certificate.data(),
                                                      static_cast<DWORD>(certificate.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "TrustRootCertificate: the ROOT store refused the certificate (%lu)\n",
                 error);
    return 1;
  }
  return 0;
}
