// SPDX-License-Identifier: Apache-2.0
#include "bench/curl_client.h"

#include <curl/curl.h>

#include <mutex>

namespace bench {

// Performs blocking HTTP GETs on the loopback address through one reused libcurl easy handle. The
// constructor sets the options that are the same for each request. Get then sets the URL and the
// target string and runs the transfer, during which Append collects the body.
CurlClient::CurlClient() {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handle_ = curl_easy_init();
  // The same header fields as the library's request; curl adds its Host.
  headers_ = curl_slist_append(headers_, "Connection: keep-alive");
  headers_ = curl_slist_append(headers_, "Authorization: Basic YWRtaW46");
  // A name with nothing after the colon makes libcurl leave out the Accept field it would
  // otherwise send.
  headers_ = curl_slist_append(headers_, "Accept:");
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlClient::Append);
}

CurlClient::~CurlClient() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
  // libcurl keeps only a pointer to the list, so it is freed after the handle that uses it.
  curl_slist_free_all(headers_);
}

size_t CurlClient::Append(char* data, size_t size, size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

bool CurlClient::Get(uint16_t port, const std::string& command, std::string& body) {
  if (handle_ == nullptr) return false;
  body.clear();
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/core.cgi?command=" + command;
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(handle_) != CURLE_OK) return false;
  long code = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  return code == 200;
}

}  // namespace bench
