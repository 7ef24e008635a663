#include "testing/log_capture/log_capture.h"

#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace testing {

LogCapture::LogCapture() {
  char tmpl[] = "/tmp/qovix_log_capture_XXXXXX";
  if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  previous_ = commons::getLogger();
  logger_ = std::make_shared<commons::Logger>();
  if (!dir_.empty()) logger_->open((dir_ + "/qovixsdk.log").c_str(), commons::kDefaultLogFileSize);
  commons::setProcessLogger(logger_);
}

LogCapture::~LogCapture() {
  drain();
  commons::setProcessLogger(previous_);
  if (!dir_.empty()) {
    unlink((dir_ + "/qovixsdk.log").c_str());
    unlink((dir_ + "/qovixapi.log").c_str());
    rmdir(dir_.c_str());
  }
}

std::string LogCapture::drain() {
  if (drained_) return text_;
  drained_ = true;
  logger_->close();
  // Waits for spdlog's thread to write out every queued line.
  spdlog::shutdown();
  std::ifstream in(dir_ + "/qovixsdk.log");
  text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return text_;
}

}  // namespace testing
}  // namespace qovix
