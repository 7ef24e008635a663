#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_LOG_EVENTS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_LOG_EVENTS_H_

// RTP packets as event-log records. Each event holds its own copy of the
// packet (header fields, extension entries and bytes), so the producer may
// reuse or free its packet at once. One is built per packet sent or received,
// so their storage is recycled (LogEventStorage). The RTCP events need no
// packet class and live with the log.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/logging/rtc_event_log/log_event_storage.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"

namespace webrtc {

// An RTP packet the call delivered to a receive stream (kind 14) or the
// transport sent (kind 15; the RTP sender logs one per non-empty packet).
template <LogEventKind kKind>
class LogEventRtp final : public LogEventRtpPacket {
 public:
  // `probe_cluster_id`: -1 when the packet was not a probe; incoming packets
  // have none.
  explicit LogEventRtp(const RtpPacket& packet, int32_t probe_cluster_id = -1)
      // The copy shares the packet's bytes until either side writes them (or
      // copies them when the packet only borrows them).
      : LogEventRtpPacket(static_cast<uint32_t>(packet.size()), probe_cluster_id),
        packet_(packet) {}
  LogEventKind Kind() const override { return kKind; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override {
    return std::unique_ptr<LogEvent>(new LogEventRtp(*this));
  }
  const uint8_t* packet_data() const override { return packet_.data(); }

  const RtpPacket& packet() const { return packet_; }

  static void* operator new(size_t size) { return LogEventStorage::Allocate(size); }
  static void operator delete(void* block, size_t size) { LogEventStorage::Free(block, size); }

 private:
  LogEventRtp(const LogEventRtp& other) : LogEventRtpPacket(other), packet_(other.packet_) {}

  RtpPacket packet_;
};

static_assert(sizeof(LogEventRtp<LogEventKind::kRtpOut>) <= LogEventStorage::kBlockSize,
              "RTP events fit the recycled blocks");

using LogEventRtpIn = LogEventRtp<LogEventKind::kRtpIn>;
using LogEventRtpOut = LogEventRtp<LogEventKind::kRtpOut>;

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_LOG_EVENTS_H_
