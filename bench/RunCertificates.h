// A certificate authority and a server certificate made for one benchmark run with the openssl
// command.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// In `folder` (made if missing): ca.pem, a CA made for this run alone, and server.pem with
// server.key, a certificate it signed for the dotted IPv4 addresses `addresses` (subject
// alternative names), P-256 keys, valid for two days. Throws std::runtime_error when openssl
// fails.
struct TRunCertificates {
  TRunCertificates(const std::filesystem::path& folder, const std::vector<std::string>& addresses);

  std::filesystem::path CaFile;
  std::filesystem::path CertificateFile;
  std::filesystem::path KeyFile;
};

// A whole text file; throws std::runtime_error when it cannot be read.
std::string ReadText(const std::filesystem::path& path);
