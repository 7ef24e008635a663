#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_TEST_SUPPORT_H_

// Helpers of the base context's tests: the SDK's log lines kept while a test
// runs, and a platform bridge whose network the test sets.

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sek_sdk/src/main/rtc_android_bridge.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace base {

inline std::string readFile(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output << bytes;
}

// Every SDK log line of the mask while it lives (from any thread).
class LogLines {
 public:
  explicit LogLines(uint32_t mask = 0xFFFF & ~commons::kLogApiTrace) {
    id_ = commons::addLogLineSubscriber(mask, [this](uint32_t level, std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({level, std::string(text)});
    });
  }
  ~LogLines() { commons::removeLogLineSubscriber(id_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Lines holding `needle`, of `level` (0: any level).
  int count(const std::string& needle, uint32_t level = 0) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Line& line : lines_) {
      if ((level == 0 || line.level == level) && line.text.find(needle) != std::string::npos) ++n;
    }
    return n;
  }
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const Line& line : lines_) text += line.text + "\n";
    return text;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  struct Line {
    uint32_t level;
    std::string text;
  };
  testing::LogCapture capture_;  // an open logger for the subscriber
  int64_t id_ = -1;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// A bridge reporting the network the test sets. Major worker.
class FakePlatformBridge : public RtcAndroidBridge {
 public:
  explicit FakePlatformBridge(NetworkInfo info, std::vector<std::string> hosts = {})
      : info_(std::move(info)), hosts_(std::move(hosts)) {}
  bool getNetworkInfo(NetworkInfo* info) override {
    *info = info_;
    return true;
  }
  std::vector<std::string> getLocalHostList() override { return hosts_; }
  int batteryLevel() override { return kBatteryLevelUnknown; }
  void start(int32_t magic_id, bool low_cpu_device) override {
    magic_id_ = magic_id;
    low_cpu_ = low_cpu_device;
    started_ = true;
  }
  void stop() override { started_ = false; }

  NetworkInfo info_;
  std::vector<std::string> hosts_;
  int32_t magic_id_ = -1;
  bool low_cpu_ = false;
  bool started_ = false;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_TEST_SUPPORT_H_
