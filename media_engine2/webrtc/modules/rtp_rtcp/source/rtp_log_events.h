#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_LOG_EVENTS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_LOG_EVENTS_H_

// RTP packets as event-log records. Each event holds its own copy of the
// packet (header fields, extension entries and bytes), so the producer may
// reuse or free its packet at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/logging/rtc_event_log/log_event.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"

namespace webrtc {

// An RTP packet the transport has sent (kind 15); the RTP sender logs one per
// non-empty packet.
class LogEventRtpOut final : public LogEvent {
 public:
  LogEventRtpOut(const RtpPacket& packet, int32_t probe_cluster_id);
  LogEventKind Kind() const override { return LogEventKind::kRtpOut; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override;

  const RtpPacket& packet() const { return packet_; }
  // Header, payload and padding bytes.
  uint32_t length() const { return length_; }
  int32_t probe_cluster_id() const { return probe_cluster_id_; }

 private:
  LogEventRtpOut(const LogEventRtpOut& other);

  RtpPacket packet_;
  const uint32_t length_;
  const int32_t probe_cluster_id_;
};

// An RTCP buffer the transport accepted (kind 13); the RTCP sender logs one
// per buffer, with its own copy of the bytes.
class LogEventRtcpOut final : public LogEvent {
 public:
  LogEventRtcpOut(const uint8_t* data, size_t length) : bytes_(data, data + length) {}
  LogEventKind Kind() const override { return LogEventKind::kRtcpOut; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override {
    return std::unique_ptr<LogEvent>(new LogEventRtcpOut(*this));
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  LogEventRtcpOut(const LogEventRtcpOut& other) = default;

  const std::vector<uint8_t> bytes_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_LOG_EVENTS_H_
