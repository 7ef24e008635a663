#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_H_

// The media engine's event log: producers on any thread hand it owned
// events; while an output is attached it encodes them and writes the bytes
// there. A component given no log logs nothing; one that must always have a
// log and has no real one uses the null log:
//
//   std::unique_ptr<RtcEventLog> log = RtcEventLog::CreateNull();
//   log->Log(std::make_unique<LogEventProbeSuccess>(id, bitrate_bps));

#include <cstdint>
#include <memory>
#include <string>

#include "media_engine2/webrtc/logging/rtc_event_log/log_event.h"

namespace webrtc {

// Where an attached log writes its encoded bytes; supplied by whoever starts
// the log (no part of the SDK does: a host or tool that wants the log
// implements it). IsOpen runs on the thread that starts logging, Write and
// the destructor on the log's own thread.
class EventLogOutput {
 public:
  virtual ~EventLogOutput() = default;
  virtual bool IsOpen() const = 0;
  // True when every byte was accepted; false makes the log drop the output.
  virtual bool Write(const std::string& bytes) = 0;
};

class RtcEventLog {
 public:
  // The engine's log: keeps the newest events in memory and writes them to
  // an attached output. Encoder type 0 is the event-stream encoder; a log of
  // any other type keeps events but refuses outputs.
  static std::unique_ptr<RtcEventLog> Create(int32_t encoder_type);
  // A log that keeps nothing and never attaches an output.
  static std::unique_ptr<RtcEventLog> CreateNull();

  virtual ~RtcEventLog() = default;

  // Attaches `output`. An output that is not open is refused (false) and
  // destroyed: it had nothing to take the events. Any thread.
  virtual bool StartLogging(std::unique_ptr<EventLogOutput> output) = 0;
  // Writes what is pending, then detaches and destroys the output; returns
  // once that is done. Any thread but the log's own.
  virtual void StopLogging() = 0;
  // Takes ownership of `event` and returns at once; never fails. Any thread.
  // A null event is a producer's mistake: it is dropped with a warning.
  virtual void Log(std::unique_ptr<LogEvent> event) = 0;
};

// Drops every event (a null one with the warning) and refuses every output.
// Thread: any; it has no state.
class RtcEventLogNull final : public RtcEventLog {
 public:
  bool StartLogging(std::unique_ptr<EventLogOutput> output) override;
  void StopLogging() override {}
  void Log(std::unique_ptr<LogEvent> event) override;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_RTC_EVENT_LOG_H_
