// The libcurl peer: the same block form posted through a libcurl handle.
#include "CurlPeer.h"

#include <curl/curl.h>

#include <stdexcept>
#include <utility>

namespace {

// The count returned tells libcurl how many bytes of the body are in the buffer; 0 ends the body.
std::size_t ReadForm(char* buffer, std::size_t size, std::size_t count, void* form) {
  return static_cast<TBodySource*>(form)->Read(buffer, size * count);
}

// May be called several times for one reply, hence the append. Returning any other count would
// make libcurl abort the transfer.
std::size_t KeepReply(char* data, std::size_t size, std::size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(data, size * count);
  return size * count;
}

// curl_global_init is not thread-safe; one call before any handle is made.
const bool CurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

}  // namespace

TCurlPeer::TCurlPeer(bool reuseConnection, std::string caFile)
    : Handle(CurlReady ? curl_easy_init() : nullptr),
      Reuse(reuseConnection),
      CaFile(std::move(caFile)) {
  // A failed global set-up also leaves the handle null, so both failures end here.
  if (!Handle) {
    throw std::runtime_error("libcurl cannot be set up");
  }
}

TCurlPeer::~TCurlPeer() {
  curl_easy_cleanup(static_cast<CURL*>(Handle));
}

// Every option is set anew on each call, because the form, the reply and the header list live only
// as long as the call; connections and TLS sessions stay with the handle.
std::string TCurlPeer::Post(const std::string& address, TBodySource& form) {
  CURL* curl = static_cast<CURL*>(Handle);
  std::string reply;
  const std::string contentType = "Content-Type: " + form.ContentType();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Connection: keep-alive");
  headers = curl_slist_append(headers, contentType.c_str());
  headers = curl_slist_append(headers, "Accept: text/html, */*");
  // A name with nothing after the colon removes that header, so libcurl does not wait for a 100
  // Continue before the body.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.Length()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadForm);
  curl_easy_setopt(curl, CURLOPT_READDATA, &form);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
  // Both options are needed for a connection per request: the first ignores a cached connection,
  // the second closes this one afterwards.
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, Reuse ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, Reuse ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  // Keeps libcurl from using signals, which matters when several threads each run a peer.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!CaFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, CaFile.c_str());
    // Clears the default CA directory, which could otherwise be searched beside CaFile.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  }
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives the list, so it must let go of it before the list is freed. Both happen
  // before the throw below, so a failed transfer leaks nothing.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (result != CURLE_OK || status != 200) {
    throw std::runtime_error(std::string("libcurl: ") + curl_easy_strerror(result));
  }
  return reply;
}
