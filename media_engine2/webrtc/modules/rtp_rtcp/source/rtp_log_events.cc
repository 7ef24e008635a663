#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"

namespace webrtc {

LogEventRtpOut::LogEventRtpOut(const RtpPacket& packet, int32_t probe_cluster_id)
    // The copy shares the packet's bytes until either side writes them.
    : packet_(packet),
      length_(static_cast<uint32_t>(packet.size())),
      probe_cluster_id_(probe_cluster_id) {}

LogEventRtpOut::LogEventRtpOut(const LogEventRtpOut& other)
    : LogEvent(other),
      packet_(other.packet_),
      length_(other.length_),
      probe_cluster_id_(other.probe_cluster_id_) {}

std::unique_ptr<LogEvent> LogEventRtpOut::Clone() const {
  return std::unique_ptr<LogEvent>(new LogEventRtpOut(*this));
}

}  // namespace webrtc
