#include "testing/media_engine_fakes/fake_event_log.h"

namespace qovix {
namespace testing {

bool FakeEventLogOutput::Write(const std::string& bytes) {
  Record("Write", bytes.size());
  std::lock_guard<std::mutex> lock(mutex_);
  writes_.push_back(bytes);
  return write_result;
}

std::vector<std::string> FakeEventLogOutput::Writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

bool FakeRtcEventLog::StartLogging(std::unique_ptr<webrtc::EventLogOutput> output) {
  Record("StartLogging", output != nullptr);
  if (!start_result) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  output_ = std::move(output);
  return true;
}

void FakeRtcEventLog::StopLogging() {
  Record("StopLogging");
  std::lock_guard<std::mutex> lock(mutex_);
  output_.reset();
}

void FakeRtcEventLog::Log(std::unique_ptr<webrtc::LogEvent> event) {
  if (event == nullptr) {
    Record("LogNull");
    return;
  }
  Record("Log", static_cast<int>(event->Kind()));
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

size_t FakeRtcEventLog::EventCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

int FakeRtcEventLog::CountOf(webrtc::LogEventKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& event : events_) n += event->Kind() == kind;
  return n;
}

std::vector<std::unique_ptr<webrtc::LogEvent>> FakeRtcEventLog::EventsOfKind(
    webrtc::LogEventKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::unique_ptr<webrtc::LogEvent>> copies;
  for (const auto& event : events_) {
    if (event->Kind() == kind) copies.push_back(event->Clone());
  }
  return copies;
}

bool FakeRtcEventLog::HasOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_ != nullptr;
}

}  // namespace testing
}  // namespace qovix
