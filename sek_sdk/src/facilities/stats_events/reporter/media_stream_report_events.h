#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_MEDIA_STREAM_REPORT_EVENTS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_MEDIA_STREAM_REPORT_EVENTS_H_

// Report events of a call's media streams: video stream switching and
// selection, the first decoded and drawn video frame (with the remote uid
// in `peer`), the first data-stream packets, peers' default stream type,
// the remote fallback and the largest video payload.
//
//   FirstVideoFrameDecodedReportEvent decoded;
//   decoded.id = FirstVideoFrameDecodedReportEvent::kEventId;
//   decoded.peer = remote_uid;
//   decoded.width = 640;

#include <cstdint>
#include <string>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {

struct SwitchVideoStreamReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 132;
  std::string convert() const override;
  int32_t eventType = 0;
  int32_t expectedStream = 0;
  int32_t requestId = 0;
  int64_t beginTs = 0;
  int64_t endTs = 0;
};

struct MaxVideoPayloadSetReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 135;
  std::string convert() const override;
  int32_t maxPayload = 0;
};

struct FirstVideoFrameDecodedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 136;
  std::string convert() const override;
  int32_t width = 0;
  int32_t height = 0;
};

struct FirstVideoFrameDrawedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 137;
  std::string convert() const override;
  int32_t width = 0;
  int32_t height = 0;
};

struct VideoStreamSelectedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 138;
  std::string convert() const override;
  int32_t streamType = 0;
};

struct VideoStreamChangeRequestReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 139;
  std::string convert() const override;
  int32_t streamType = 0;
};

struct FirstDataPacketSentReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 140;
  std::string convert() const override;
  int32_t transportType = 0;
};

struct FirstDataPacketReceivedReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 141;
  std::string convert() const override;
  int32_t transportType = 0;
};

struct DefaultPeerStatusReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 143;
  std::string convert() const override;
  int32_t streamType = 0;
};

struct RemoteFallbackStatusReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 153;
  std::string convert() const override;
  int32_t src = 0;
  int32_t dst = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_MEDIA_STREAM_REPORT_EVENTS_H_
