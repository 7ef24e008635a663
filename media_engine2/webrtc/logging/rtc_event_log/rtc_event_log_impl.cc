#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log_impl.h"

#include <string>
#include <utility>

#include "media_engine2/webrtc/logging/rtc_event_log/encoder/rtc_event_log_encoder_legacy.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

std::unique_ptr<RtcEventLog> RtcEventLog::Create(int32_t encoder_type) {
  std::unique_ptr<EventLogEncoder> encoder;
  if (encoder_type == 0) {
    encoder = std::make_unique<RtcEventLogEncoderLegacy>();
  } else {
    RTC_LOG(LS_ERROR) << "Unknown RtcEventLog encoder type (" << encoder_type << ")";
  }
  return std::make_unique<RtcEventLogImpl>(std::move(encoder));
}

RtcEventLogImpl::RtcEventLogImpl(std::unique_ptr<EventLogEncoder> encoder)
    : encoder_(std::move(encoder)),
      task_queue_(std::make_unique<rtc::TaskQueue>("rtc_event_log", rtc::TaskQueue::kNormal)) {}

RtcEventLogImpl::~RtcEventLogImpl() {
  StopLogging();
  // Ends the queue's thread before the state its tasks touch goes.
  task_queue_.reset();
}

bool RtcEventLogImpl::StartLogging(std::unique_ptr<EventLogOutput> output) {
  if (output == nullptr || !output->IsOpen()) return false;
  if (encoder_ == nullptr) {
    // Without an encoder there is nothing to write.
    RTC_LOG(LS_ERROR) << "Cannot start an RTC event log that has no encoder.";
    return false;
  }
  const int64_t start_time_us = rtc::ClockNowMicros();
  const int64_t wall_time_us = rtc::WallClockMicros();
  RTC_LOG(LS_INFO) << "Starting WebRTC event log. (Timestamp, UTC) = (" << start_time_us << ", "
                   << wall_time_us << ").";
  task_queue_->Post([this, output = std::move(output), start_time_us]() mutable {
    output_ = std::move(output);  // an earlier output goes without an end record
    configs_written_ = 0;
    WriteOutputText(encoder_->EncodeStartRecord(start_time_us));
    if (output_ != nullptr) FlushToOutput();
  });
  return true;
}

void RtcEventLogImpl::StopLogging() {
  RTC_LOG(LS_INFO) << "Stopping WebRTC event log.";
  rtc::Event done(/*manual_reset=*/true, /*initially_signaled=*/false);
  task_queue_->Post([this, &done] {
    if (output_ != nullptr) FlushToOutput();
    if (output_ != nullptr) {
      // The output is closed either way; a failed last write changes nothing.
      output_->Write(encoder_->EncodeEndRecord(rtc::ClockNowMicros()));
    }
    CloseOutput();
    done.Set();
  });
  done.Wait(rtc::Event::kForever);
  RTC_LOG(LS_INFO) << "WebRTC event log successfully stopped.";
}

void RtcEventLogImpl::Log(std::unique_ptr<LogEvent> event) {
  if (event == nullptr) {
    RTC_LOG(LS_WARNING) << "Dropped a null event given to the event log.";
    return;
  }
  if (events_in_flight_.fetch_add(1, std::memory_order_relaxed) >= kMaxEventsInFlight) {
    events_in_flight_.fetch_sub(1, std::memory_order_relaxed);
    const int64_t dropped = dropped_events_.fetch_add(1, std::memory_order_relaxed) + 1;
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "The RTC event log queue is stalled: dropped " << dropped << " event(s).";
    return;
  }
  task_queue_->Post([this, event = std::move(event)]() mutable {
    events_in_flight_.fetch_sub(1, std::memory_order_relaxed);
    StoreEvent(std::move(event));
    if (output_ != nullptr) FlushToOutput();
  });
}

void RtcEventLogImpl::StoreEvent(std::unique_ptr<LogEvent> event) {
  const bool is_config = event->IsConfiguration();
  LogEventHistory& history = is_config ? config_history_ : event_history_;
  const size_t limit = is_config ? kMaxConfigHistory : kMaxEventHistory;
  if (history.size() >= limit) {
    history.pop_front();
    // The dropped entry was one of the written ones, if any were: keep the
    // count pointing at the first entry not written yet.
    if (is_config && configs_written_ > 0) --configs_written_;
  }
  history.push_back(std::move(event));
}

void RtcEventLogImpl::FlushToOutput() {
  std::string config_text;
  if (configs_written_ < config_history_.size()) {
    config_text = encoder_->EncodeEvents(
        config_history_.begin() + static_cast<std::ptrdiff_t>(configs_written_),
        config_history_.end());
    configs_written_ = config_history_.size();
  }
  std::string history_text = encoder_->EncodeEvents(event_history_.begin(), event_history_.end());
  event_history_.clear();
  if (config_text.empty()) {
    WriteOutputText(history_text);
  } else if (history_text.empty()) {
    WriteOutputText(config_text);
  } else {
    WriteOutputText(config_text + history_text);
  }
}

void RtcEventLogImpl::WriteOutputText(const std::string& text) {
  if (output_->Write(text)) return;
  RTC_LOG(LS_ERROR) << "Failed to write RTC event to output.";
  CloseOutput();
}

}  // namespace webrtc
