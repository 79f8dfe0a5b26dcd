// SPDX-License-Identifier: Apache-2.0
// The call sites of the library's developer traces, each with the class of
// fault it reports: what a host needs to tell an operator why a model does
// not connect, when it reads the traces (ZOCALORIX_DEBUG_FILE).
//
// Every trace line carries its site number after the tag
// ("[ZO_CALORIX](tid):0156 ..."). A site's number keeps its meaning once
// given, and no site is added without a class, so a host built against this
// header reads the traces of any later library correctly: a number it does
// not know reports no failure. docs/tools.md gives each site's message.
//
// Self-contained and header-only (C++11): constants and constexpr look-ups,
// nothing to link. Nothing here changes the binary interface. The reference
// host, zocalorix-host, classifies the traces of `check` and `run` with
// TraceSiteFault().
#ifndef ZOCALORIX_TRACE_SITES_H_
#define ZOCALORIX_TRACE_SITES_H_

// The classes of failure a connect can meet, in the order in which they hide
// one another: an unreachable server cannot refuse credentials, and so on.
// kNone: the site reports no failure of the connect (a camera list adopted,
// a reconnection begun, a refused host call).
enum class TraceFault { kNone, kUnreachable, kCredentials, kProtocol, kNoSuchCamera };

// "unreachable", "credentials refused", "protocol", "no such camera"; "ok"
// for kNone.
constexpr const char* TraceFaultName(TraceFault fault) {
  switch (fault) {
    case TraceFault::kUnreachable:
      return "unreachable";
    case TraceFault::kCredentials:
      return "credentials refused";
    case TraceFault::kProtocol:
      return "protocol";
    case TraceFault::kNoSuchCamera:
      return "no such camera";
    case TraceFault::kNone:
      break;
  }
  return "ok";
}

// name, number, class: what the site's trace says.
#define ZOCALORIX_TRACE_SITES(X)                                                        \
  /* the reply header (129) or body (136) ended by a close, a reset or an error */      \
  X(kHeaderReadSite, 129, kProtocol)                                                    \
  X(kBodyReadSite, 136, kProtocol)                                                      \
  /* the reply header (140) or body (141) stalled or passed the request bound */        \
  X(kHeaderStalledSite, 140, kProtocol)                                                 \
  X(kBodyStalledSite, 141, kProtocol)                                                   \
  /* the reply header (142) or body (143) has no blank line within the block bound */   \
  X(kHeaderTooLargeSite, 142, kProtocol)                                                \
  X(kBodyTooLargeSite, 143, kProtocol)                                                  \
  /* the server's name not resolved (or its resolution failed or timed out) */          \
  X(kResolveSite, 150, kUnreachable)                                                    \
  X(kRefusedSite, 151, kUnreachable)        /* connection refused */                    \
  X(kConnectTimeoutSite, 152, kUnreachable) /* connect not answered */                  \
  X(kConnectSite, 153, kUnreachable)        /* any other connect failure */             \
  X(kSendSite, 154, kUnreachable)           /* the request could not be sent */         \
  X(kStatusLineSite, 155, kProtocol)        /* a status line other than HTTP/1.0 200 */ \
  X(kUnauthorizedSite, 156, kCredentials)   /* 401 */                                   \
  X(kCameraListSite, 170, kNone)            /* the camera list read at a connect */     \
  X(kNoThermalCameraSite, 171, kNoSuchCamera)                                           \
  X(kCameraWithoutIpSite, 172, kNoSuchCamera)                                           \
  X(kCameraWithoutIdSite, 173, kNoSuchCamera)                                           \
  X(kLostSite, 180, kNone)        /* connection lost: no camera answered */             \
  X(kReconnectSite, 181, kNone)   /* a reconnection begins */                           \
  X(kListAdoptedSite, 182, kNone) /* a changed camera list adopted while polling */     \
  X(kLimitCommaSite, 190, kNone)  /* a channel's limit read with a decimal comma */     \
  X(kRefusalSite, 401, kNone)     /* a host call refused at the boundary */             \
  X(kExceptionSite, 402, kNone)   /* an exception stopped at the boundary */

namespace TraceSites {

#define ZOCALORIX_TRACE_SITE_CONSTANT(name, number, fault) constexpr int name = number;
ZOCALORIX_TRACE_SITES(ZOCALORIX_TRACE_SITE_CONSTANT)
#undef ZOCALORIX_TRACE_SITE_CONSTANT

}  // namespace TraceSites

// The class of the trace at `site`; kNone for a site that reports no
// failure and for a number that is no site.
constexpr TraceFault TraceSiteFault(int site) {
#define ZOCALORIX_TRACE_SITE_CASE(name, number, fault) \
  if (site == number) return TraceFault::fault;
  ZOCALORIX_TRACE_SITES(ZOCALORIX_TRACE_SITE_CASE)
#undef ZOCALORIX_TRACE_SITE_CASE
  return TraceFault::kNone;
}

#endif  // ZOCALORIX_TRACE_SITES_H_
