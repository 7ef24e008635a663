#ifndef TESTING_DNSMASQ_DNSMASQ_RUNNER_H_
#define TESTING_DNSMASQ_DNSMASQ_RUNNER_H_

// dnsmasq (Debian's dnsmasq-base) as the name server of a test: started as a
// child process on 127.0.0.1 at a free UDP port, serving only the records the
// test gives it (no resolv.conf, no hosts file, no upstream). The SDK's
// resolver reaches it through a name-server list entry "127.0.0.1:<port>",
// e.g. a resolv.conf text the Linux platform bridge reads.
//
//   DnsmasqRunner dns;
//   ASSERT_TRUE(dns.startAnswering("ap.join.test", "127.0.0.1")) << dns.errorOutput();
//   network.dnsList = {dns.address()};
//
// A missing dnsmasq is a failure (scripts/install-deps.sh installs it).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {

// What a name server said to one A question.
struct DnsAReply {
  bool answered = false;               // a well-formed reply to our question came
  int rcode = -1;                      // 0 no error, 3 NXDOMAIN, ...
  std::vector<std::string> addresses;  // dotted quads, in answer order
};

// Asks 127.0.0.1:`port` for the A records of `name`, waiting at most
// `timeout_ms` for the reply.
DnsAReply askLoopbackA(uint16_t port, const std::string& name, int timeout_ms);

// The A records of a DNS reply to the question `id`; false when the datagram
// is not a complete reply to it. Public for its tests.
bool parseDnsAReply(const uint8_t* data, size_t length, uint16_t id, DnsAReply* reply);

// Owned by the test thread.
class DnsmasqRunner {
 public:
  DnsmasqRunner() = default;
  DnsmasqRunner(const DnsmasqRunner&) = delete;
  DnsmasqRunner& operator=(const DnsmasqRunner&) = delete;

  // Starts dnsmasq with extra `options` (such as "--address=/name/10.1.2.3"
  // or "--host-record=name,2001:db8::5") and returns once it answers. A port
  // taken by someone else between choosing and binding is retried with
  // another one.
  bool start(const std::vector<std::string>& options);
  // Answers `domain` and every name under it with `ipv4`.
  bool startAnswering(const std::string& domain, const std::string& ipv4);

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the form the SDK's name-server lists take.
  std::string address() const;
  // A resolv.conf text naming only this server.
  std::string resolvConf() const;
  // dnsmasq's standard error so far (its start-up complaints).
  std::string errorOutput();

 private:
  bool startOnce(const std::string& program, const std::vector<std::string>& options);

  std::unique_ptr<PeerProcess> peer_;
  uint16_t port_ = 0;
  std::string failures_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_DNSMASQ_DNSMASQ_RUNNER_H_
