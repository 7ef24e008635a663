#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_TEST_SUPPORT_H_

// Helpers of the base context's tests: the SDK's log lines kept while a test
// runs, and a platform bridge whose network the test sets.

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/dnsmasq/dnsmasq_runner.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace base {

using testing::LogLines;

inline std::string readFile(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream output(path, std::ios::binary | std::ios::trunc);
  output << bytes;
}

// dnsmasq on 127.0.0.1 serving fixed records.
using Dnsmasq = testing::DnsmasqRunner;

// The base context's DNS parser link: a parser on the major worker, also
// kept in `*parser` for the test to release.
inline std::function<std::shared_ptr<commons::DnsParser>()> majorWorkerDnsParser(
    std::shared_ptr<commons::DnsParser>* parser) {
  return [parser] {
    *parser = commons::DnsParser::create(commons::utilitiesContext()->threadPool->majorWorker());
    return *parser;
  };
}

// Lets the parser of majorWorkerDnsParser() go as the engine's release lets
// its parser go: cleared first. A query still waiting for its answer holds
// the parser, and the parser the major worker, so a parser merely dropped
// while a query waits keeps the worker and its loop alive past the test.
inline void releaseDnsParser(std::shared_ptr<commons::DnsParser>* parser) {
  if (*parser != nullptr) (*parser)->clear();
  parser->reset();
}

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

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_TEST_SUPPORT_H_
