#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_IMPL_H_

// The engine's event log. Events wait in two bounded histories, the stream
// configurations (newest 1000) and the rest (newest 10000); while an output is
// attached every event is encoded and written as soon as the queue takes it,
// and each new output first gets every retained configuration.
//
// An output's records carry times that never decrease: the start record
// takes the time of the oldest retained event when that is earlier than the
// start, every write is in time order, and a record older than one already
// written (a retained configuration, or an event handed over late by its
// producer's thread) is stamped with the time already reached.
//
// Log takes no lock of its own and allocates nothing: it pushes the event on
// a stack linked through the events; a task takes every event waiting by
// then. With an output attached the event that finds the stack empty posts
// that task; without one only every kEventsPerWake-th event does (the queue
// is not woken per event only to store it), so up to that many events wait
// on the stack besides the histories. Starts and stops travel on the same
// stack and always post, so each sees exactly the events logged before it
// was called, in order.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/logging/rtc_event_log/encoder/rtc_event_log_encoder.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"

namespace webrtc {

// Thread: the task queue "rtc_event_log" owns the histories, encoder and
// output; the public calls (any thread) only post to it and push on the
// atomic stack.
class RtcEventLogImpl final : public RtcEventLog {
 public:
  static constexpr size_t kMaxConfigHistory = 1000;
  static constexpr size_t kMaxEventHistory = 10000;
  // Events logged and not handled by the queue yet beyond which new events
  // are dropped, so a stalled queue cannot hold memory without end.
  static constexpr int32_t kMaxEventsInFlight = 20000;
  // Without an output, events logged per task taking them.
  static constexpr int32_t kEventsPerWake = 1024;

  // `encoder` null: the log keeps events and refuses every output.
  explicit RtcEventLogImpl(std::unique_ptr<EventLogEncoder> encoder);
  ~RtcEventLogImpl() override;
  RtcEventLogImpl(const RtcEventLogImpl&) = delete;
  RtcEventLogImpl& operator=(const RtcEventLogImpl&) = delete;

  bool StartLogging(std::unique_ptr<EventLogOutput> output) override;
  void StopLogging() override;
  void Log(std::unique_ptr<LogEvent> event) override;

  // Events dropped because too many were in flight.
  int64_t dropped_events() const { return dropped_events_.load(std::memory_order_relaxed); }

 private:
  class Control;
  // Any thread: pushes `event` (owned) on the stack; `wake` posts the task
  // that takes the stack.
  void Push(LogEvent* event, bool wake = false);
  // Queue thread: takes the stack and handles it oldest first: events go
  // into the histories (and to an attached output), starts and stops run.
  void TakePendingEvents();
  void RunControl(Control& control);
  void StoreEvent(std::unique_ptr<LogEvent> event);
  void FlushToOutput();
  void WriteOutputText(const std::string& text);
  void CloseOutput() {
    output_attached_.store(false);
    output_.reset();
  }

  LogEventHistory config_history_;
  LogEventHistory event_history_;
  const std::unique_ptr<EventLogEncoder> encoder_;
  std::unique_ptr<EventLogOutput> output_;
  // Leading entries of the configuration history already in the output.
  size_t configs_written_ = 0;
  // The latest time written to the current output: no record goes out
  // stamped earlier.
  int64_t written_until_us_ = 0;
  // The events of one take, oldest first (kept to reuse its storage).
  std::vector<LogEvent*> taken_events_;
  // Events handed to Log (and starts and stops) not taken yet, newest first.
  std::atomic<LogEvent*> pending_{nullptr};
  // Whether an output is attached, for Log to decide whether to wake the
  // queue; written on the queue thread.
  std::atomic<bool> output_attached_{false};
  std::atomic<int32_t> events_in_flight_{0};
  std::atomic<int64_t> dropped_events_{0};
  // Last: destroyed first, so no task outlives the state above.
  std::unique_ptr<rtc::TaskQueue> task_queue_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_IMPL_H_
