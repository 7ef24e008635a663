#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_TEST_SUPPORT_H_

// Helpers of the base context's tests: the SDK's log lines kept while a test
// runs, and a platform bridge whose network the test sets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sek_sdk/src/main/rtc_android_bridge.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/utilities_context.h"
#include "testing/peer_process/peer_process.h"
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

// A free UDP port on 127.0.0.1 (free when asked; the peer binds it next).
inline uint16_t freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Whether a name server answers on 127.0.0.1:`port` (one A question).
inline bool answersDns(uint16_t port) {
  const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0,   1,   0, 0, 0, 0, 0, 0,
                                 5,    'p',  'r',  'o',  'b', 'e', 0, 0, 1, 0, 1};
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval timeout{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  unsigned char reply[512];
  const bool answered = recv(fd, reply, sizeof(reply), 0) > 0;
  close(fd);
  return answered;
}

// dnsmasq on 127.0.0.1 serving fixed records.
class Dnsmasq {
 public:
  // `records`: dnsmasq options such as "--address=/name/10.1.2.3".
  bool start(const std::vector<std::string>& records) {
    std::string program = testing::findPeerProgram("dnsmasq");
    if (program.empty()) program = "/usr/sbin/dnsmasq";
    port_ = freeUdpPort();
    std::vector<std::string> args = {program,
                                     "--no-daemon",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--user=root",
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--port=" + std::to_string(port_)};
    args.insert(args.end(), records.begin(), records.end());
    if (!peer_.start(args)) {
      return false;
    }
    // Started once it answers; the peer's own time bounds the wait.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (answersDns(port_)) return true;
      if (peer_.exited()) return false;
    }
    return false;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string errorOutput() { return peer_.errorOutput(); }

 private:
  testing::PeerProcess peer_;
  uint16_t port_ = 0;
};

// The base context's DNS parser link: a parser on the major worker, also
// kept in `*parser` for the test to release.
inline std::function<std::shared_ptr<commons::DnsParser>()> majorWorkerDnsParser(
    std::shared_ptr<commons::DnsParser>* parser) {
  return [parser] {
    *parser = commons::DnsParser::create(commons::utilitiesContext()->threadPool->majorWorker());
    return *parser;
  };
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

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_TEST_SUPPORT_H_
