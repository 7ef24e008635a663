#ifndef TESTING_DNS_SERVER_DNS_TEST_SERVER_H_
#define TESTING_DNS_SERVER_DNS_TEST_SERVER_H_

// A loopback DNS responder for tests: answers A and AAAA questions over UDP
// from a table of names, NXDOMAIN for names it does not know and nothing at
// all (a time-out for the asker) for names marked silent. It listens on
// 127.0.0.1 with a port chosen by the system and serves from its own thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qovix {
namespace testing {

class DnsTestServer {
 public:
  DnsTestServer();
  ~DnsTestServer();
  DnsTestServer(const DnsTestServer&) = delete;
  DnsTestServer& operator=(const DnsTestServer&) = delete;

  // Binds the socket and starts serving; false when the socket cannot be made.
  bool start();
  void stop();

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the form name-server lists take.
  std::string address() const;

  // Names are compared without case; a trailing dot is ignored.
  void addA(const std::string& name, const std::string& ipv4);
  void addAaaa(const std::string& name, const std::string& ipv6);
  void setNxDomain(const std::string& name);
  // Questions for this name are read and never answered.
  void setSilent(const std::string& name);

  // Questions received for a name (any type), counted as they arrive.
  int questionCount(const std::string& name) const;

  // Builds the answer to one query datagram; an empty result means no answer.
  // Public so that the wire handling can be exercised without a socket.
  std::vector<uint8_t> answer(const uint8_t* query, size_t length);

 private:
  struct Record {
    std::vector<std::vector<uint8_t>> a;
    std::vector<std::vector<uint8_t>> aaaa;
    bool nxdomain = false;
    bool silent = false;
  };

  void serve();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
  std::map<std::string, int> questions_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_DNS_SERVER_DNS_TEST_SERVER_H_
