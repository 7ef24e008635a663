#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_MEDIA_LOG_EVENTS_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_MEDIA_LOG_EVENTS_H_

// Event-log records of media and packets: audio playout, RTCP packets in
// both directions, the shape every RTP packet event shares, and the audio
// adaptation and candidate-pair records that the engine does not produce
// yet but the stream format carries. None is a configuration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/logging/rtc_event_log/log_event.h"

namespace webrtc {

// An audio frame the voice channel handed to playout (kind 2).
class LogEventAudioPlayout final : public LogEvent {
 public:
  explicit LogEventAudioPlayout(uint32_t ssrc) : ssrc(ssrc) {}
  LogEventKind Kind() const override { return LogEventKind::kAudioPlayout; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override {
    return std::unique_ptr<LogEvent>(new LogEventAudioPlayout(*this));
  }

  const uint32_t ssrc;

 private:
  LogEventAudioPlayout(const LogEventAudioPlayout&) = default;
};

// What the audio encoder's network adaptation chose; each value only when
// the adaptation set it.
struct AudioNetworkAdaptationSettings {
  absl::optional<int32_t> bitrate_bps;
  absl::optional<int32_t> frame_length_ms;
  absl::optional<float> uplink_packet_loss_fraction;
  absl::optional<bool> enable_fec;
  absl::optional<bool> enable_dtx;
  absl::optional<uint32_t> num_channels;
};

// Kind 1.
class LogEventNetworkAdaptation final : public LogEvent {
 public:
  explicit LogEventNetworkAdaptation(std::unique_ptr<AudioNetworkAdaptationSettings> settings)
      : settings_(settings != nullptr ? std::move(settings)
                                      : std::make_unique<AudioNetworkAdaptationSettings>()) {}
  LogEventKind Kind() const override { return LogEventKind::kNetworkAdaptation; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override {
    return std::unique_ptr<LogEvent>(new LogEventNetworkAdaptation(*this));
  }

  const AudioNetworkAdaptationSettings& settings() const { return *settings_; }

 private:
  LogEventNetworkAdaptation(const LogEventNetworkAdaptation& other)
      : LogEvent(other),
        settings_(std::make_unique<AudioNetworkAdaptationSettings>(*other.settings_)) {}

  std::unique_ptr<AudioNetworkAdaptationSettings> settings_;
};

// A candidate pair's configuration record (kind 7): the change (1 added,
// 2 updated, 3 destroyed), the pair and seven enumerated properties of it,
// each 1-based with anything else meaning unknown.
class LogEventIcePairConfig final : public LogEvent {
 public:
  static constexpr size_t kAttributeCount = 7;
  LogEventIcePairConfig(int32_t type, int32_t candidate_pair_id, int32_t attribute_3,
                        int32_t attribute_4, int32_t attribute_5, int32_t attribute_6,
                        int32_t attribute_7, int32_t attribute_8, int32_t attribute_9)
      : type(type), candidate_pair_id(candidate_pair_id), attributes{attribute_3, attribute_4,
                                                                     attribute_5, attribute_6,
                                                                     attribute_7, attribute_8,
                                                                     attribute_9} {}
  LogEventKind Kind() const override { return LogEventKind::kIcePairConfig; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override {
    return std::unique_ptr<LogEvent>(new LogEventIcePairConfig(*this));
  }

  const int32_t type;
  const int32_t candidate_pair_id;
  // In the order of the stream format's fields 3 to 9.
  const std::array<int32_t, kAttributeCount> attributes;

 private:
  LogEventIcePairConfig(const LogEventIcePairConfig&) = default;
};

// A candidate pair event (kind 8): 1 check sent, 2 check received, 3 check
// response received; anything else is unknown.
class LogEventIcePair final : public LogEvent {
 public:
  LogEventIcePair(int32_t type, uint32_t candidate_pair_id)
      : type(type), candidate_pair_id(candidate_pair_id) {}
  LogEventKind Kind() const override { return LogEventKind::kIcePair; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override {
    return std::unique_ptr<LogEvent>(new LogEventIcePair(*this));
  }

  const int32_t type;
  const uint32_t candidate_pair_id;

 private:
  LogEventIcePair(const LogEventIcePair&) = default;
};

// An RTCP packet with its own copy of the bytes: received and accepted by a
// stream (kind 12) or sent by the RTCP sender (kind 13).
template <LogEventKind kKind>
class LogEventRtcp final : public LogEvent {
 public:
  LogEventRtcp(const uint8_t* data, size_t length)
      : bytes_(data != nullptr ? std::vector<uint8_t>(data, data + length)
                               : std::vector<uint8_t>()) {}
  LogEventKind Kind() const override { return kKind; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override {
    return std::unique_ptr<LogEvent>(new LogEventRtcp(*this));
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  LogEventRtcp(const LogEventRtcp& other) = default;

  const std::vector<uint8_t> bytes_;
};

using LogEventRtcpIn = LogEventRtcp<LogEventKind::kRtcpIn>;
using LogEventRtcpOut = LogEventRtcp<LogEventKind::kRtcpOut>;

// What the encoder reads of an RTP packet event (kinds 14 and 15). The events
// themselves hold a copy of the RTP module's packet and live beside it.
class LogEventRtpPacket : public LogEvent {
 public:
  // Header, payload and padding: `length()` bytes.
  virtual const uint8_t* packet_data() const = 0;
  uint32_t length() const { return length_; }
  // The probe cluster an outgoing packet belonged to; -1 when none.
  int32_t probe_cluster_id() const { return probe_cluster_id_; }

 protected:
  LogEventRtpPacket(uint32_t length, int32_t probe_cluster_id)
      : length_(length), probe_cluster_id_(probe_cluster_id) {}
  LogEventRtpPacket(const LogEventRtpPacket&) = default;

 private:
  const uint32_t length_;
  const int32_t probe_cluster_id_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_MEDIA_LOG_EVENTS_H_
