// SPDX-License-Identifier: Apache-2.0
// CurlClient: the peer on the request path, libcurl's easy interface, made to
// work as the library does: one new connection per request (reuse
// forbidden), HTTP Basic credentials, the reply read until the server
// closes.
//
// Ownership: the object owns one easy handle and its header list; the
// process-wide curl_global_init is taken by the first object and never
// given back. One thread at a time.
#ifndef ZOCALORIX_BENCH_CURL_CLIENT_H_
#define ZOCALORIX_BENCH_CURL_CLIENT_H_

#include <cstdint>
#include <string>

typedef void CURL;
struct curl_slist;

namespace bench {

class CurlClient {
 public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // GET http://127.0.0.1:`port`/core.cgi?command=`command`, the body into
  // `body` (replaced). True for a complete reply with status 200.
  bool Get(uint16_t port, const std::string& command, std::string& body);

 private:
  static size_t Append(char* data, size_t size, size_t count, void* context);

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
};

}  // namespace bench

#endif  // ZOCALORIX_BENCH_CURL_CLIENT_H_
