// SPDX-License-Identifier: Apache-2.0
// The probe's exchange made with libcurl (Linux).
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "probe_transfer.h"

namespace zocalorix_host {
namespace {

// Makes the camera-list request with libcurl and turns the outcome into a ProbeTransfer.
// FetchCameraList sets up one easy handle, and while it runs OnHeader and OnBody append what
// arrives to the same ProbeTransfer through a shared Received. Afterwards ErrorOf maps libcurl's
// code to an error class, helped by the system's errno and the flag OnBody left behind. The handle
// is asked for its timings before it is cleaned up, since they tell a slow name lookup from a slow
// server.
void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
  ProbeTransfer* transfer;
  // Tells the one CURLE_WRITE_ERROR that OnBody causes on purpose from other write errors; ErrorOf
  // reads it.
  bool bodyTooLarge = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  static_cast<Received*>(context)->transfer->header.append(data, size * count);
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* received = static_cast<Received*>(context);
  // Checked before appending, so the stored body stays within the bound: with 1048000 bytes held,
  // a block of 1000 is refused whole, because 1049000 is more than 1048576.
  if (received->transfer->body.size() + size * count > kMaxProbeBodyBytes) {
    received->bodyTooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  received->transfer->body.append(data, size * count);
  return size * count;
}

ProbeTransfer::Error ErrorOf(CURLcode code, long osError, bool bodyTooLarge) {
  using Error = ProbeTransfer::Error;
  switch (code) {
    case CURLE_OK:
      return Error::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error::kResolve;
    case CURLE_COULDNT_CONNECT:
      // libcurl has one code for every failed connect, so only the errno value can single out a
      // refusal.
      return osError == ECONNREFUSED ? Error::kRefused : Error::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::kTimeout;
    case CURLE_WRITE_ERROR:
      return bodyTooLarge ? Error::kBodyTooLarge : Error::kOther;
    case CURLE_GOT_NOTHING:
      return Error::kGotNothing;
    case CURLE_RECV_ERROR:
      return Error::kRecv;
    case CURLE_PARTIAL_FILE:
      return Error::kPartial;
    case CURLE_WEIRD_SERVER_REPLY:
    // libcurl also gives this code when a reply has no HTTP status line and would have to be taken
    // as HTTP/0.9.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error::kNotHttp;
    default:
      return Error::kOther;
  }
}

// Whether the transfer got past name resolution: a dotted IPv4 address
// needs none; for a name, libcurl times the lookup only once it has ended.
bool NameResolved(CURL* curl, const std::string& host) {
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) return true;
  curl_off_t lookupUs = 0;
  curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &lookupUs);
  return lookupUs > 0;
}

}  // namespace

ProbeTransfer FetchCameraList(const ProbeTarget& target) {
  InitialiseCurlOnce();
  ProbeTransfer transfer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    transfer.error = ProbeTransfer::Error::kOther;
    transfer.detail = "libcurl could not start a request";
    return transfer;
  }
  Received received{&transfer};
  // Zero-filled because libcurl may fail without writing a text; an empty buffer selects
  // curl_easy_strerror further down.
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = "http://" + target.host + ":" + std::to_string(target.port) +
                          "/core.cgi?command=get_camera_list";
  curl_slist* headers = nullptr;
  // As the library does: with an empty user the credential is empty.
  if (target.user.empty()) headers = curl_slist_append(headers, "Authorization: Basic ");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
  // with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the library never goes through a proxy
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  // The connect time-out bounds the name lookup too; a lookup still running
  // then is left to its thread rather than waited for by the clean-up.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(target.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(target.totalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  if (headers != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, target.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, target.password.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_off_t connectUs = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectUs);
  // libcurl leaves the connect time at zero until a connection stands, so a positive value means
  // the server was reached even if the exchange failed later.
  transfer.reached = connectUs > 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);
  long osError = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
  transfer.error = ErrorOf(code, osError, received.bodyTooLarge);
  // libcurl reports one time-out code for lookup, connect and reply alike; the lookup time
  // separates the first from the others.
  if (transfer.error == ProbeTransfer::Error::kTimeout && !NameResolved(curl, target.host)) {
    transfer.error = ProbeTransfer::Error::kResolveTimeout;
  }
  if (code != CURLE_OK) {
    const char* detail = error[0] != '\0' ? error : curl_easy_strerror(code);
    // For these two codes the system's own text is preferred, for instance "Connection refused",
    // as it names the cause more closely than libcurl's sentence.
    const bool osDetail =
        osError != 0 && (code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR);
    transfer.detail = osDetail ? std::strerror(static_cast<int>(osError)) : detail;
  }
  // libcurl keeps only a pointer to this list, so it may be freed only after the transfer has
  // ended. A null list, as with a named user, is accepted.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return transfer;
}

}  // namespace zocalorix_host
