#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_JOIN_REPORT_EVENTS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_JOIN_REPORT_EVENTS_H_

// Report events about joining and the servers a call talks to: the join
// that timed out, a remote user's first decoded frame (or the time-out
// waiting for it; `peer` holds the remote uid and goes out as `peeruid`),
// access-point and access-point worker answers, live-stream worker
// requests and the first successful media-relay join.
//
//   WorkerEventReportEvent worker;
//   worker.url = request_url;   // reported without query and user info
//   worker.payload = body;      // reported as its length only

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {

struct JoinChannelTimeoutReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 406;
  std::string convert() const override;
  int32_t timeout = 0;
};

struct PeerFirstVideoFrameDecodedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 383;
  std::string convert() const override;
  int64_t peerPublishDuration = 0;
  int64_t joinChannelSuccessElapse = 0;
  int64_t firstDrawnElapse = 0;
  bool availablePublish = false;
};

struct PeerFirstAudioFrameDecodedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 382;
  std::string convert() const override;
  int64_t peerPublishDuration = 0;
  int64_t joinChannelSuccessElapse = 0;
  int64_t firstDrawnElapse = 0;
  bool availablePublish = false;
};

// The message's timeout is 32 bits: the low half of `timeout` goes out.
struct PeerFirstVideoFrameDecodedTimeoutReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 405;
  std::string convert() const override;
  int64_t timeout = 0;
  int64_t peerPublishDuration = 0;
  int64_t joinChannelSuccessElapse = 0;
  bool availablePublish = false;
};

struct PeerFirstAudioFrameDecodedTimeoutReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 404;
  std::string convert() const override;
  int64_t timeout = 0;
  int64_t peerPublishDuration = 0;
  int64_t joinChannelSuccessElapse = 0;
  bool availablePublish = false;
};

struct APEventReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 144;
  std::string convert() const override;
  int32_t ec = 0;
  int32_t sc = 0;
  std::string serverIp;
  bool success = false;
  bool firstSuccess = false;
  std::vector<std::string> serverIpList;
  int32_t flag = 0;
  int32_t connectType = 0;
};

// Always reports firstSuccess true.
struct APWorkerEventReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 160;
  std::string convert() const override;
  int32_t ec = 0;
  int32_t sc = 0;
  std::string serverIp;
  bool success = false;
  int32_t responseTime = 0;
  std::string serviceName;
  std::string response_detail;  // NOLINT(readability-identifier-naming): the message's name
};

struct WorkerEventReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 156;
  std::string convert() const override;
  std::string command;
  std::string actionType;
  std::string url;
  std::string payload;
  int32_t server_code = 0;  // NOLINT(readability-identifier-naming): the message's name
  int32_t code = 0;
  int32_t workerType = 0;
};

struct FirstJoinKemSuccessReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 194;
  std::string convert() const override;
  int32_t responseTime = 0;
  std::string ackedLoginServerIp;
  std::string wanIp;
  std::string configServiceVersion;
  int32_t configElapsed = 0;
  bool isABTestSuccess = false;
  std::string serverIp;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_JOIN_REPORT_EVENTS_H_
