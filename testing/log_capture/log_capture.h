#ifndef TESTING_LOG_CAPTURE_LOG_CAPTURE_H_
#define TESTING_LOG_CAPTURE_LOG_CAPTURE_H_

// Captures the SDK's ordinary log lines in a test: installs an opened Logger
// writing into a fresh temporary folder as the process's logger for the
// capture's lifetime (the previous one is put back afterwards).
//
//   LogCapture capture;
//   ...code that logs...
//   EXPECT_NE(capture.drain().find("[dns] parsed ip 10.******.3"), std::string::npos);

#include <memory>
#include <string>

namespace qovix {
namespace commons {
class Logger;
}  // namespace commons

namespace testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Closes the logger, waits until every line is written and returns the
  // file's text. Lines logged afterwards are not captured.
  std::string drain();

 private:
  std::string dir_;
  std::shared_ptr<commons::Logger> logger_;
  std::shared_ptr<commons::Logger> previous_;
  std::string text_;
  bool drained_ = false;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_LOG_CAPTURE_LOG_CAPTURE_H_
