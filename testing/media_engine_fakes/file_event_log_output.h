#ifndef TESTING_MEDIA_ENGINE_FAKES_FILE_EVENT_LOG_OUTPUT_H_
#define TESTING_MEDIA_ENGINE_FAKES_FILE_EVENT_LOG_OUTPUT_H_

// An event-log output into a file, for tests that read what the log wrote
// with the stream format's reader (protoc --decode):
//
//   auto output = std::make_unique<FileEventLogOutput>(dir.path() + "/log.pb", 1 << 20);
//   ASSERT_TRUE(log->StartLogging(std::move(output)));
//
// A write is all or nothing: it fails, and closes the file, when it would
// pass the byte cap or the file takes fewer bytes than given. Used on the
// log's own thread after IsOpen.

#include <cstddef>
#include <cstdio>
#include <string>

#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"

namespace qovix {
namespace testing {

class FileEventLogOutput final : public webrtc::EventLogOutput {
 public:
  // Creates or truncates `path`; IsOpen is false when that failed.
  FileEventLogOutput(const std::string& path, size_t max_bytes);
  ~FileEventLogOutput() override;
  FileEventLogOutput(const FileEventLogOutput&) = delete;
  FileEventLogOutput& operator=(const FileEventLogOutput&) = delete;

  bool IsOpen() const override { return file_ != nullptr; }
  bool Write(const std::string& bytes) override;

 private:
  void close();

  std::FILE* file_ = nullptr;
  const size_t max_bytes_;
  size_t written_ = 0;
};

// The whole content of `path`, empty when it cannot be read.
std::string readWholeFile(const std::string& path);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FILE_EVENT_LOG_OUTPUT_H_
