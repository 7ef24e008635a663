#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_H_

// The process's report service as its users hold it: it wraps report
// payloads (packed report envelopes or counter lists) in report packets and
// delivers them to the operator's report servers, resending what is not
// acknowledged. The base context owns the one instance
// (BaseContext::getReportService); connections reach it through their
// connection context.
//
//   uint32_t words[2] = {route_high, route_low};
//   service->SendReport(envelope.data(), envelope.size(), 10, 2, 2, words);
//
// Thread: the major worker.

#include <cstdint>

namespace qovix {
namespace rtc {

struct ReportEventInfo;

class IReportService {
 public:
  virtual ~IReportService() = default;

  // Sends one report packet of `kind` with `priority`, retried up to
  // `retries` times; `words`, when given, are the packet's two routing
  // header words. 0 when the link manager took it, -2 for a null payload or
  // zero length, -1 without a network monitor, -4 when nothing was sent.
  // The report service's own name.
  // NOLINTNEXTLINE(readability-identifier-naming)
  virtual int32_t SendReport(const uint8_t* payload, uint32_t length, int32_t priority,
                             int32_t kind, int32_t retries, const uint32_t* words) = 0;
  // Sends one report event the event rules admitted: the service looks its
  // id up among the supported events, converts it and sends the envelope.
  // The event lives only for the call. 0 when sent; a service that does
  // not send events answers -1.
  // NOLINTNEXTLINE(readability-identifier-naming)
  virtual int32_t ReportEvent(const ReportEventInfo* /*event*/) { return -1; }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_H_
