#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_IMPL_H_

// The engine's event log. Events wait in two bounded histories, the stream
// configurations (newest 1000) and the rest (newest 10000); while an output is
// attached every event is encoded and written as soon as its task runs, and
// each new output first gets every retained configuration.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/logging/rtc_event_log/encoder/rtc_event_log_encoder.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"

namespace webrtc {

// The histories, encoder, output and count are owned by the thread of the
// task queue "rtc_event_log"; the public calls only post to it.
class RtcEventLogImpl final : public RtcEventLog {
 public:
  static constexpr size_t kMaxConfigHistory = 1000;
  static constexpr size_t kMaxEventHistory = 10000;
  // Log tasks posted but not run yet beyond which new events are dropped, so a
  // stalled queue cannot hold memory without end.
  static constexpr int32_t kMaxEventsInFlight = 20000;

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
  void StoreEvent(std::unique_ptr<LogEvent> event);
  void FlushToOutput();
  void WriteOutputText(const std::string& text);
  void CloseOutput() { output_.reset(); }

  LogEventHistory config_history_;
  LogEventHistory event_history_;
  const std::unique_ptr<EventLogEncoder> encoder_;
  std::unique_ptr<EventLogOutput> output_;
  // Leading entries of the configuration history already in the output.
  size_t configs_written_ = 0;
  std::atomic<int32_t> events_in_flight_{0};
  std::atomic<int64_t> dropped_events_{0};
  // Last: destroyed first, so no task outlives the state above.
  std::unique_ptr<rtc::TaskQueue> task_queue_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_IMPL_H_
