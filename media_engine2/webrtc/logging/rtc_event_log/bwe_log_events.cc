#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"

namespace webrtc {

LogEventAlrState::LogEventAlrState(bool in_alr) : in_alr(in_alr) {}

std::unique_ptr<LogEvent> LogEventAlrState::Clone() const {
  return std::unique_ptr<LogEvent>(new LogEventAlrState(*this));
}

LogEventDelayBwe::LogEventDelayBwe(int32_t bitrate_bps, int32_t detector_state)
    : bitrate_bps(bitrate_bps), detector_state(detector_state) {}

std::unique_ptr<LogEvent> LogEventDelayBwe::Clone() const {
  return std::unique_ptr<LogEvent>(new LogEventDelayBwe(*this));
}

LogEventLossBwe::LogEventLossBwe(int32_t bitrate_bps, uint8_t fraction_loss, int32_t total_packets)
    : bitrate_bps(bitrate_bps), fraction_loss(fraction_loss), total_packets(total_packets) {}

std::unique_ptr<LogEvent> LogEventLossBwe::Clone() const {
  return std::unique_ptr<LogEvent>(new LogEventLossBwe(*this));
}

LogEventProbeCluster::LogEventProbeCluster(int32_t id, int32_t bitrate_bps, int32_t min_probes,
                                           int32_t min_bytes)
    : id(id), bitrate_bps(bitrate_bps), min_probes(min_probes), min_bytes(min_bytes) {}

std::unique_ptr<LogEvent> LogEventProbeCluster::Clone() const {
  return std::unique_ptr<LogEvent>(new LogEventProbeCluster(*this));
}

LogEventProbeFailure::LogEventProbeFailure(int32_t id, int32_t reason) : id(id), reason(reason) {}

std::unique_ptr<LogEvent> LogEventProbeFailure::Clone() const {
  return std::unique_ptr<LogEvent>(new LogEventProbeFailure(*this));
}

LogEventProbeSuccess::LogEventProbeSuccess(int32_t id, int32_t bitrate_bps)
    : id(id), bitrate_bps(bitrate_bps) {}

std::unique_ptr<LogEvent> LogEventProbeSuccess::Clone() const {
  return std::unique_ptr<LogEvent>(new LogEventProbeSuccess(*this));
}

}  // namespace webrtc
