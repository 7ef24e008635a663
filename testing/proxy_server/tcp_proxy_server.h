#ifndef TESTING_PROXY_SERVER_TCP_PROXY_SERVER_H_
#define TESTING_PROXY_SERVER_TCP_PROXY_SERVER_H_

// A loopback stand-in of the TCP cloud proxy, plain or over TLS. It speaks
// the server side of the TCP-proxy messages, written and read field by field
// from the message table (its own reader and builder, nothing of the SDK's):
// answers logins, makes UDP and TCP channels to loopback destinations,
// relays datagrams and stream bytes both ways, confirms releases and answers
// pings. A message that does not match its table is dropped and counted.
// Each client connection is served by a thread of its own.
//
//   TcpProxyServer proxy(true, testPki().wrong_host);  // TLS, another host's certificate
//   ASSERT_TRUE(proxy.start());
//   ... clients connect to 127.0.0.1:proxy.port() ...
//   EXPECT_EQ(proxy.clearConnections(), 0);  // nobody began in the clear

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback/loopback.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {

class TcpProxyServer {
 public:
  // `tls`: serve TLS with the good test certificate.
  explicit TcpProxyServer(bool tls);
  // `tls`: serve TLS presenting `certificate`.
  TcpProxyServer(bool tls, TestCertificate certificate);
  ~TcpProxyServer();
  TcpProxyServer(const TcpProxyServer&) = delete;
  TcpProxyServer& operator=(const TcpProxyServer&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return listener_.port(); }

  void setJoinCode(uint32_t code) { join_code_.store(code); }
  // While set, channel requests are refused with code 1.
  void setRefuseChannels(bool refuse) { refuse_channels_.store(refuse); }
  // While set, pings go unanswered.
  void setSilent(bool silent) { silent_.store(silent); }
  // Closes every client connection (a proxy restart, as the client sees it).
  void dropClients();
  // Waits, at most kWaitLimit, until `done` holds; checked whenever a
  // counter changes.
  bool waitUntil(const std::function<bool()>& done);

  int logins() const { return logins_.load(); }
  int channelRequests() const { return channel_requests_.load(); }
  int releases() const { return releases_.load(); }
  int pings() const { return pings_.load(); }
  int udpRelayed() const { return udp_relayed_.load(); }
  int tcpRelayed() const { return tcp_relayed_.load(); }
  int connections() const { return connections_count_.load(); }
  // TLS only: connections whose handshake failed, and connections whose
  // first bytes were no TLS handshake record (a client talking in the clear).
  int failedHandshakes() const { return failed_handshakes_.load(); }
  int clearConnections() const { return clear_connections_.load(); }
  // The local ports of every UDP channel's socket so far, the addresses
  // destinations see the proxy's clients at.
  std::set<uint16_t> relayPorts() const;
  // Messages dropped for not matching their table, and why the last one was.
  int refusals() const { return refusals_.load(); }
  std::string lastRefusal() const;
  std::string lastSid() const;
  std::string lastTicket() const;
  std::string lastAppId() const;

 private:
  void serve(int fd);
  void count(std::atomic<int>* counter);
  void refuse(const std::string& why);

  bool tls_;
  TestCertificate certificate_;
  void* ctx_ = nullptr;  // SSL_CTX
  LoopbackTcpListener listener_;
  std::atomic<uint32_t> join_code_{0};
  std::atomic<bool> refuse_channels_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> logins_{0};
  std::atomic<int> channel_requests_{0};
  std::atomic<int> releases_{0};
  std::atomic<int> pings_{0};
  std::atomic<int> udp_relayed_{0};
  std::atomic<int> tcp_relayed_{0};
  std::atomic<int> connections_count_{0};
  std::atomic<int> failed_handshakes_{0};
  std::atomic<int> clear_connections_{0};
  std::atomic<int> refusals_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string sid_;
  std::string ticket_;
  std::string app_id_;
  std::string last_refusal_;
  std::set<uint16_t> relay_ports_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_PROXY_SERVER_TCP_PROXY_SERVER_H_
