#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_EVENT_LOG_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_EVENT_LOG_H_

// A recording event log and output for tests of event producers:
//
//   FakeRtcEventLog log;
//   DelayBasedBwe bwe(&log, ...);
//   ... feed it ...
//   ASSERT_EQ(log.CountOf(webrtc::LogEventKind::kDelayBwe), 1);
//   auto events = log.EventsOfKind(webrtc::LogEventKind::kDelayBwe);
//
// Thread-safe: producers may log from any thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "testing/media_engine_fakes/fake_journal.h"

namespace qovix {
namespace testing {

class FakeEventLogOutput : public webrtc::EventLogOutput, public FakeJournal {
 public:
  bool is_open = true;
  bool write_result = true;

  bool IsOpen() const override { return is_open; }
  bool Write(const std::string& bytes) override;
  std::vector<std::string> Writes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

// Keeps every event it is given (a null event is journalled as
// "LogNull()"). StartLogging answers `start_result` and, when true, keeps
// the output until StopLogging destroys it.
class FakeRtcEventLog : public webrtc::RtcEventLog, public FakeJournal {
 public:
  bool start_result = true;

  bool StartLogging(std::unique_ptr<webrtc::EventLogOutput> output) override;
  void StopLogging() override;
  void Log(std::unique_ptr<webrtc::LogEvent> event) override;

  size_t EventCount() const;
  int CountOf(webrtc::LogEventKind kind) const;
  // Copies (Clone) of the kept events of `kind`, in logging order.
  std::vector<std::unique_ptr<webrtc::LogEvent>> EventsOfKind(webrtc::LogEventKind kind) const;
  bool HasOutput() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<webrtc::LogEvent>> events_;
  std::unique_ptr<webrtc::EventLogOutput> output_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_EVENT_LOG_H_
