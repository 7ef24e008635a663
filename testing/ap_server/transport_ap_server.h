#ifndef TESTING_AP_SERVER_TRANSPORT_AP_SERVER_H_
#define TESTING_AP_SERVER_TRANSPORT_AP_SERVER_H_

// Our access point behind the universal transport: a session server on a
// 127.0.0.1 UDP port, pumped by a thread of its own. Every whole frame a
// client sends with its handshake or on its streams goes to the ApServer's
// request handler
// (recorded as ApServer::kZorvat); the answers go back on one outgoing
// stream of kind 2 of the same session.
//
//   ApServer ap;
//   TransportApServer transport(&ap);
//   ASSERT_TRUE(ap.start() && transport.start());
//   ... the client's universal-transport access point is 127.0.0.1:transport.port() ...
//
// Serves one session at a time (a new one replaces the old).

#include <atomic>
#include <cstdint>
#include <thread>

namespace qovix {
namespace testing {

class ApServer;

// start and stop on the test's thread; the sessions live on the pump thread.
class TransportApServer {
 public:
  explicit TransportApServer(ApServer* ap) : ap_(ap) {}
  ~TransportApServer() { stop(); }
  TransportApServer(const TransportApServer&) = delete;
  TransportApServer& operator=(const TransportApServer&) = delete;

  // False when the socket could not be bound.
  bool start();
  void stop();
  uint16_t port() const { return port_; }

 private:
  void run();

  ApServer* ap_;
  std::atomic<bool> stop_{false};
  std::atomic<int> state_{0};  // 0 starting, 1 serving, -1 failed
  std::atomic<uint16_t> port_{0};
  std::thread thread_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AP_SERVER_TRANSPORT_AP_SERVER_H_
