#ifndef TESTING_RUNTIME_LOG_CAPTURE_H_
#define TESTING_RUNTIME_LOG_CAPTURE_H_

// Installs an open process logger writing into a private temporary folder for
// the life of the object, so that a test can read what the runtime logged.
// Link spdlog::spdlog.

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/logging_thread_hold.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {

class LogCapture {
 public:
  // Captures every level but the API trace; `filter` narrows it (the
  // logger's filter bits).
  explicit LogCapture(uint32_t filter = 0xFFFF & ~commons::kLogApiTrace)
      : folder_("qovix_runtime_log") {
    previous_ = commons::getLogger();
    logger_ = std::make_shared<commons::Logger>();
    logger_->open(folder_.file("qovixsdk.log").c_str(), commons::kMaxLogFileSize);
    if (!logger_->enabled()) ADD_FAILURE() << "logger did not open";
    logger_->setFilter(filter);
    commons::setProcessLogger(logger_);
  }
  ~LogCapture() {
    text();
    commons::setProcessLogger(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& folder() const { return folder_.path(); }

  // Everything logged so far. The first call (of text() or apiText())
  // closes the logger and waits for the logging thread to write; later lines
  // are not captured.
  const std::string& text() {
    if (!closed_) {
      closed_ = true;
      logger_->close();
      // The files are written by the logging thread. Ending spdlog joins that
      // thread only when nothing else still holds its pool, so wait for it
      // to handle what was queued (the lines and the close's flushes) first.
      if (spdlog::thread_pool()) waitForLoggingThread();
      spdlog::shutdown();
      text_ = readFile("qovixsdk.log");
      api_text_ = readFile("qovixapi.log");
    }
    return text_;
  }
  // The API trace lines ("qovixapi.log"), captured as text() does.
  const std::string& apiText() {
    text();
    return api_text_;
  }
  // Another file of the capture's folder (one the SDK log was moved to),
  // read once the logger is closed as text() does.
  std::string fileText(const std::string& name) {
    text();
    return readFile(name);
  }
  // The logger itself, for tests of its subscribers.
  const std::shared_ptr<commons::Logger>& logger() const { return logger_; }

  // How many times `needle` occurs in the captured text.
  int count(const std::string& needle) {
    int found = 0;
    const std::string& all = text();
    for (size_t at = all.find(needle); at != std::string::npos;
         at = all.find(needle, at + needle.size())) {
      ++found;
    }
    return found;
  }

 private:
  std::string readFile(const std::string& name) const {
    std::ifstream in(folder_.file(name));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  ScopedTempDir folder_;
  std::shared_ptr<commons::Logger> previous_;
  std::shared_ptr<commons::Logger> logger_;
  bool closed_ = false;
  std::string text_;
  std::string api_text_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_LOG_CAPTURE_H_
