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

namespace {

// Marks the kind of a start or stop travelling with the events; never
// encoded.
constexpr LogEventKind kControlKind = static_cast<LogEventKind>(-1);

}  // namespace

// A start or a stop, queued in line with the events so that it sees
// exactly the events logged before it was called.
class RtcEventLogImpl::Control final : public LogEvent {
 public:
  // A start with its output, or a stop that sets `done` once it ran.
  Control(std::unique_ptr<EventLogOutput> output, int64_t start_time_us, rtc::Event* done)
      : output(std::move(output)), start_time_us(start_time_us), done(done) {}
  LogEventKind Kind() const override { return kControlKind; }
  bool IsConfiguration() const override { return false; }
  std::unique_ptr<LogEvent> Clone() const override { return nullptr; }

  std::unique_ptr<EventLogOutput> output;
  const int64_t start_time_us;
  rtc::Event* const done;
};

RtcEventLogImpl::RtcEventLogImpl(std::unique_ptr<EventLogEncoder> encoder)
    : encoder_(std::move(encoder)),
      task_queue_(std::make_unique<rtc::TaskQueue>("rtc_event_log", rtc::TaskQueue::kNormal)) {}

RtcEventLogImpl::~RtcEventLogImpl() {
  StopLogging();
  // Ends the queue's thread before the state its tasks touch goes.
  task_queue_.reset();
  // Events logged after the stop (their task never ran).
  LogEvent* left = pending_.exchange(nullptr, std::memory_order_acquire);
  while (left != nullptr) {
    LogEvent* next = left->next_pending_;
    delete left;
    left = next;
  }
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
  Push(new Control(std::move(output), start_time_us, nullptr), /*wake=*/true);
  return true;
}

void RtcEventLogImpl::StopLogging() {
  RTC_LOG(LS_INFO) << "Stopping WebRTC event log.";
  rtc::Event done(/*manual_reset=*/true, /*initially_signaled=*/false);
  Push(new Control(nullptr, 0, &done), /*wake=*/true);
  done.Wait(rtc::Event::kForever);
  RTC_LOG(LS_INFO) << "WebRTC event log successfully stopped.";
}

void RtcEventLogImpl::RunControl(Control& control) {
  if (control.done == nullptr) {
    output_ = std::move(control.output);  // an earlier output goes without an end record
    configs_written_ = 0;
    WriteOutputText(encoder_->EncodeStartRecord(control.start_time_us));
    if (output_ == nullptr) return;
    FlushToOutput();
    if (output_ == nullptr) return;
    // From now on each event wakes the queue. Events pushed before this
    // store did not, and get a task here (the loads and stores of the flag
    // and the stack are ordered, so no event is missed by both sides).
    output_attached_.store(true);
    if (pending_.load() != nullptr) task_queue_->Post([this] { TakePendingEvents(); });
    return;
  }
  if (output_ != nullptr) FlushToOutput();
  if (output_ != nullptr) {
    // The output is closed either way; a failed last write changes nothing.
    output_->Write(encoder_->EncodeEndRecord(rtc::ClockNowMicros()));
  }
  CloseOutput();
  control.done->Set();
}

void RtcEventLogImpl::Log(std::unique_ptr<LogEvent> event) {
  if (event == nullptr) {
    RTC_LOG(LS_WARNING) << "Dropped a null event given to the event log.";
    return;
  }
  const int32_t waiting = events_in_flight_.fetch_add(1, std::memory_order_relaxed);
  if (waiting >= kMaxEventsInFlight) {
    events_in_flight_.fetch_sub(1, std::memory_order_relaxed);
    const int64_t dropped = dropped_events_.fetch_add(1, std::memory_order_relaxed) + 1;
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "The RTC event log queue is stalled: dropped " << dropped << " event(s).";
    return;
  }
  Push(event.release(), (waiting + 1) % kEventsPerWake == 0);
}

void RtcEventLogImpl::Push(LogEvent* pushed, bool wake) {
  LogEvent* head = pending_.load(std::memory_order_relaxed);
  do {
    pushed->next_pending_ = head;
  } while (!pending_.compare_exchange_weak(head, pushed, std::memory_order_seq_cst,
                                           std::memory_order_relaxed));
  // With an output attached the event that finds the stack empty posts the
  // task that takes the stack; until that task runs the others ride along.
  if (wake || (head == nullptr && output_attached_.load())) {
    task_queue_->Post([this] { TakePendingEvents(); });
  }
}

void RtcEventLogImpl::TakePendingEvents() {
  LogEvent* newest_first = pending_.exchange(nullptr, std::memory_order_acquire);
  LogEvent* oldest_first = nullptr;
  while (newest_first != nullptr) {
    LogEvent* next = newest_first->next_pending_;
    newest_first->next_pending_ = oldest_first;
    oldest_first = newest_first;
    newest_first = next;
  }
  int32_t taken = 0;
  while (oldest_first != nullptr) {
    std::unique_ptr<LogEvent> event(oldest_first);
    oldest_first = event->next_pending_;
    event->next_pending_ = nullptr;
    if (event->Kind() == kControlKind) {
      RunControl(static_cast<Control&>(*event));
      continue;
    }
    ++taken;
    StoreEvent(std::move(event));
    // While an output is attached each event is written on its own, as it
    // comes.
    if (output_ != nullptr) FlushToOutput();
  }
  // Counted until handled: a batch held up by a stalled output still holds
  // back new events.
  if (taken != 0) events_in_flight_.fetch_sub(taken, std::memory_order_relaxed);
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
