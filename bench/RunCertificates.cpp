// The run's CA and server certificate, made by the openssl command.
#include "RunCertificates.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Runs openssl with `arguments`, its output and its notes to /dev/null.
void Openssl(std::vector<std::string> arguments) {
  // After this insert, arguments[0] is the program name and arguments[1] the subcommand, which the
  // failure message below quotes.
  arguments.insert(arguments.begin(), "openssl");
  std::vector<char*> words;
  for (std::string& argument : arguments) {
    // These pointers lead into the strings of arguments, so that vector must stay unchanged until
    // execvp has read them.
    words.push_back(argument.data());
  }
  words.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execvp("openssl", words.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 makes the parent throw.
    _exit(127);
  }
  int status = 0;
  // An exit status exists only after a normal exit, so WIFEXITED is tested first; a child killed
  // by a signal counts as failed too.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("openssl " + arguments[1] + " failed");
  }
}

}  // namespace

TRunCertificates::TRunCertificates(const std::filesystem::path& folder,
                                   const std::vector<std::string>& addresses)
    : CaFile(folder / "ca.pem"),
      CertificateFile(folder / "server.pem"),
      KeyFile(folder / "server.key") {
  std::filesystem::create_directories(folder);
  const std::string caKey = (folder / "ca.key").string();
  const std::string request = (folder / "server.csr").string();
  const std::string extensions = (folder / "server.ext").string();
  std::string names;
  for (const std::string& address : addresses) {
    names += (names.empty() ? "IP:" : ",IP:") + address;
  }
  // The temporary stream closes at the end of this statement, so the text is on file before
  // openssl reads it for the signing.
  std::ofstream(extensions) << "basicConstraints=critical,CA:FALSE\n"
                            << "keyUsage=critical,digitalSignature\n"
                            << "extendedKeyUsage=serverAuth\n"
                            << "subjectAltName=" << names << "\n";
  // With -nodes the keys are written unencrypted, so openssl asks for no passphrase.
  const std::vector<std::string> p256 = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), p256.begin(), p256.end());
  ca.insert(ca.end(), {"-keyout", caKey, "-out", CaFile.string(), "-days", "2", "-subj",
                       "/CN=blockupload bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  Openssl(ca);
  std::vector<std::string> server = {"req"};
  server.insert(server.end(), p256.begin(), p256.end());
  // The first address becomes the common name, so the list must not be empty.
  server.insert(server.end(), {"-keyout", KeyFile.string(), "-out", request, "-subj",
                               "/CN=" + addresses.front()});
  Openssl(server);
  // The extensions are given here, at signing, because the request carries none of them.
  Openssl({"x509", "-req", "-in", request, "-CA", CaFile.string(), "-CAkey", caKey,
           "-CAcreateserial", "-out", CertificateFile.string(), "-days", "2", "-extfile",
           extensions});
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream text;
  // An empty file sets only the failbit of text, and the result is an empty string.
  text << file.rdbuf();
  return text.str();
}
