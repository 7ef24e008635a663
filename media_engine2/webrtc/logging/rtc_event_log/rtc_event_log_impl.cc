#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log_impl.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

bool EarlierEvent(const LogEvent* a, const LogEvent* b) { return a->time_us < b->time_us; }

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
    // The retained events were made before the start: the start record
    // takes the oldest one's time, so that the output's times never run
    // backwards and no retained event loses its own. Retained
    // configurations (they may be far older) are written at this time.
    int64_t begin_us = control.start_time_us;
    for (const std::unique_ptr<LogEvent>& event : event_history_) {
      begin_us = std::min(begin_us, event->time_us);
    }
    written_until_us_ = begin_us;
    WriteOutputText(encoder_->EncodeStartRecord(begin_us));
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
    output_->Write(encoder_->EncodeEndRecord(std::max(rtc::ClockNowMicros(), written_until_us_)));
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
  std::vector<LogEvent*>& taken_events = taken_events_;
  taken_events.clear();
  for (LogEvent* event = newest_first; event != nullptr; event = event->next_pending_) {
    taken_events.push_back(event);
  }
  std::reverse(taken_events.begin(), taken_events.end());
  // Producers on other threads stamp their events before handing them over,
  // so neighbours may come a little out of time order: each run between
  // starts and stops is put back in order (stable: equal times keep the
  // order they were logged in).
  auto run_begin = taken_events.begin();
  while (run_begin != taken_events.end()) {
    auto run_end = std::find_if(run_begin, taken_events.end(), [](const LogEvent* event) {
      return event->Kind() == kControlKind;
    });
    if (!std::is_sorted(run_begin, run_end, EarlierEvent)) {
      std::stable_sort(run_begin, run_end, EarlierEvent);
    }
    run_begin = run_end == taken_events.end() ? run_end : run_end + 1;
  }
  int32_t taken = 0;
  for (LogEvent* raw : taken_events) {
    std::unique_ptr<LogEvent> event(raw);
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
  taken_events.clear();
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
  // The configurations not written yet and every event, in one run ordered
  // by time (configurations first among equal times) and written at once.
  std::vector<const LogEvent*> run;
  run.reserve(config_history_.size() - configs_written_ + event_history_.size());
  for (size_t i = configs_written_; i < config_history_.size(); ++i) {
    run.push_back(config_history_[i].get());
  }
  configs_written_ = config_history_.size();
  for (const std::unique_ptr<LogEvent>& event : event_history_) run.push_back(event.get());
  if (!std::is_sorted(run.begin(), run.end(), EarlierEvent)) {
    std::stable_sort(run.begin(), run.end(), EarlierEvent);
  }
  std::string text;
  for (const LogEvent* event : run) {
    // An event handed over after a later one was written (or a retained
    // configuration older than the start record) is written at the time
    // already reached, so readers see times that never decrease.
    written_until_us_ = std::max(written_until_us_, event->time_us);
    text += encoder_->EncodeEventAt(*event, written_until_us_);
  }
  // The events are gone even if the write fails.
  event_history_.clear();
  WriteOutputText(text);
}

void RtcEventLogImpl::WriteOutputText(const std::string& text) {
  if (output_->Write(text)) return;
  RTC_LOG(LS_ERROR) << "Failed to write RTC event to output.";
  CloseOutput();
}

}  // namespace webrtc
