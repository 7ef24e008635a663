#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_STREAM_CONFIG_LOG_EVENTS_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_STREAM_CONFIG_LOG_EVENTS_H_

// The configurations of the streams the call creates, as event-log records.
// The log keeps them apart from ordinary events and writes every retained one
// again to each new output, so a reader always learns the streams' SSRCs:
//
//   auto config = std::make_unique<EventLogStreamConfig>();
//   config->local_ssrc = ssrc;
//   event_log->Log(std::make_unique<LogEventAudioSendConfig>(std::move(config)));

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/logging/rtc_event_log/log_event.h"

namespace webrtc {

struct RtpExtensionEntry {
  std::string uri;
  int32_t id = 0;
  bool encrypt = false;
};

// One stream's RTP settings as the log records them.
struct EventLogStreamConfig {
  // Values of `rtcp_mode`.
  static constexpr int32_t kRtcpCompound = 1;
  static constexpr int32_t kRtcpReducedSize = 2;

  struct Codec {
    std::string payload_name;
    int32_t payload_type = 0;
    // 0 when the codec has no RTX payload type.
    int32_t rtx_payload_type = 0;
  };

  uint32_t local_ssrc = 0;
  uint32_t remote_ssrc = 0;
  // 0 when the stream has no RTX stream.
  uint32_t rtx_ssrc = 0;
  bool remb = false;
  std::vector<RtpExtensionEntry> extensions;
  int32_t rtcp_mode = kRtcpReducedSize;
  std::vector<Codec> codecs;
};

// The four configuration kinds share their shape: one owned record.
template <LogEventKind kKind>
class LogEventStreamConfig final : public LogEvent {
 public:
  explicit LogEventStreamConfig(std::unique_ptr<EventLogStreamConfig> config)
      : config_(config != nullptr ? std::move(config) : std::make_unique<EventLogStreamConfig>()) {}
  LogEventKind Kind() const override { return kKind; }
  bool IsConfiguration() const override { return true; }
  std::unique_ptr<LogEvent> Clone() const override {
    return std::unique_ptr<LogEvent>(new LogEventStreamConfig(*this));
  }

  const EventLogStreamConfig& config() const { return *config_; }

 private:
  LogEventStreamConfig(const LogEventStreamConfig& other)
      : LogEvent(other), config_(std::make_unique<EventLogStreamConfig>(*other.config_)) {}

  std::unique_ptr<EventLogStreamConfig> config_;
};

// An audio receive stream the call created (kind 3).
using LogEventAudioRecvConfig = LogEventStreamConfig<LogEventKind::kAudioRecvConfig>;
// An audio send stream (kind 4).
using LogEventAudioSendConfig = LogEventStreamConfig<LogEventKind::kAudioSendConfig>;
// A video receive stream (kind 16).
using LogEventVideoRecvConfig = LogEventStreamConfig<LogEventKind::kVideoRecvConfig>;
// One SSRC of a video send stream (kind 17).
using LogEventVideoSendConfig = LogEventStreamConfig<LogEventKind::kVideoSendConfig>;

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_STREAM_CONFIG_LOG_EVENTS_H_
