#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_BWE_LOG_EVENTS_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_BWE_LOG_EVENTS_H_

// What the bandwidth estimators and the bitrate prober decide, as event-log
// records: every change of the delay-based or loss-based estimate, every
// probe cluster created and every probe result. None is a configuration.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/logging/rtc_event_log/log_event.h"

namespace webrtc {

// The application-limited-region detector entered (true) or left (false) the
// region (kind 0).
class LogEventAlrState final : public LogEvent {
 public:
  explicit LogEventAlrState(bool in_alr);
  LogEventKind Kind() const override { return LogEventKind::kAlrState; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override;

  const bool in_alr;
};

// A change of the delay-based estimate (kind 5).
class LogEventDelayBwe final : public LogEvent {
 public:
  // `detector_state`: 0 normal, 1 underusing, 2 overusing.
  LogEventDelayBwe(int32_t bitrate_bps, int32_t detector_state);
  LogEventKind Kind() const override { return LogEventKind::kDelayBwe; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override;

  const int32_t bitrate_bps;
  const int32_t detector_state;
};

// A change of the loss-based estimate (kind 6).
class LogEventLossBwe final : public LogEvent {
 public:
  // `fraction_loss` in 1/256.
  LogEventLossBwe(int32_t bitrate_bps, uint8_t fraction_loss, int32_t total_packets);
  LogEventKind Kind() const override { return LogEventKind::kLossBwe; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override;

  const int32_t bitrate_bps;
  const uint8_t fraction_loss;
  const int32_t total_packets;
};

// A probe cluster the prober created (kind 9).
class LogEventProbeCluster final : public LogEvent {
 public:
  LogEventProbeCluster(int32_t id, int32_t bitrate_bps, int32_t min_probes, int32_t min_bytes);
  LogEventKind Kind() const override { return LogEventKind::kProbeCluster; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override;

  const int32_t id;
  const int32_t bitrate_bps;
  const int32_t min_probes;
  const int32_t min_bytes;
};

// A probe cluster that gave no estimate (kind 10).
class LogEventProbeFailure final : public LogEvent {
 public:
  enum Reason : int32_t {
    kInvalidSendReceiveInterval = 0,
    kInvalidSendReceiveRatio = 1,
  };
  LogEventProbeFailure(int32_t id, int32_t reason);
  LogEventKind Kind() const override { return LogEventKind::kProbeFailure; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override;

  const int32_t id;
  const int32_t reason;
};

// A probe cluster's measured bitrate (kind 11).
class LogEventProbeSuccess final : public LogEvent {
 public:
  LogEventProbeSuccess(int32_t id, int32_t bitrate_bps);
  LogEventKind Kind() const override { return LogEventKind::kProbeSuccess; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override;

  const int32_t id;
  const int32_t bitrate_bps;
};

// The names the estimators' own documentation uses.
using AlrStateEvent = LogEventAlrState;
using DelayBasedEstimateEvent = LogEventDelayBwe;
using LossBasedEstimateEvent = LogEventLossBwe;
using ProbeClusterCreatedEvent = LogEventProbeCluster;
using ProbeFailureEvent = LogEventProbeFailure;
using ProbeSuccessEvent = LogEventProbeSuccess;

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_BWE_LOG_EVENTS_H_
