#ifndef TESTING_PROXY_SERVER_UDP_PROXY_SERVER_H_
#define TESTING_PROXY_SERVER_UDP_PROXY_SERVER_H_

// A loopback stand-in of the UDP cloud proxy, its messages written and read
// field by field from their table (its own reader and builder, nothing of
// the SDK's); one that does not match its table is dropped and counted.
// Every datagram carries the 10-byte proxy header; one addressed to
// 127.0.0.1 at the server's own port is a control message (login, ping,
// quit), any other is relayed to the real destination it names from a relay
// socket of the sending endpoint's own, and the destination's answers come
// back wrapped with the session's id and the answering address. Served by a
// thread of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace qovix {
namespace testing {

class UdpProxyServer {
 public:
  UdpProxyServer() = default;
  ~UdpProxyServer();
  UdpProxyServer(const UdpProxyServer&) = delete;
  UdpProxyServer& operator=(const UdpProxyServer&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return port_; }

  // What the next logins are answered with.
  void setLoginAnswer(uint32_t code, uint32_t connection_id) {
    login_code_.store(code);
    connection_id_.store(connection_id);
  }
  // While set, logins and pings go unanswered.
  void setSilent(bool silent) { silent_.store(silent); }
  // While set, datagrams of any connection id are relayed without a login
  // (a proxy at a fixed address that the client uses without logging in).
  void setOpen(bool open) { open_.store(open); }
  // Sends a reset (uri 3) for `connection_id` to the logged-in client.
  void sendReset(uint32_t code, uint32_t connection_id);
  // Sends `bytes` as they are to the client, from the server's socket.
  void sendRawToClient(const std::vector<uint8_t>& bytes);
  uint16_t clientPort() const;

  // Waits, at most kWaitLimit, until `done` holds; it is checked whenever the server
  // counts a login, ping, quit or relayed datagram.
  bool waitUntil(const std::function<bool()>& done);

  int logins() const { return logins_.load(); }
  int pings() const { return pings_.load(); }
  int quits() const { return quits_.load(); }
  int relayed() const { return relayed_.load(); }
  // The fields of the last login request.
  std::string lastSid() const;
  std::string lastTicket() const;
  std::string lastAppId() const;
  // The local ports of the relay sockets, the addresses destinations see
  // the proxy's clients at.
  std::set<uint16_t> relayPorts() const;
  // Control messages dropped for not matching their table, and why the
  // last one was.
  int refusals() const { return refusals_.load(); }
  std::string lastRefusal() const;

 private:
  void loop();
  void onClientDatagram(const uint8_t* data, size_t length, const sockaddr_in& from);
  // The relay socket of a client endpoint, made on first use; -1 when none
  // could be bound.
  int relayFor(const sockaddr_in& client, uint32_t id);
  void count(std::atomic<int>* counter);
  void refuse(const std::string& why);
  void sendToClientAt(uint32_t id, const sockaddr_in& client, const sockaddr_in& peer,
                      const std::string& payload);

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> login_code_{0};
  std::atomic<uint32_t> connection_id_{0x2a};
  std::atomic<int> logins_{0};
  std::atomic<int> pings_{0};
  std::atomic<int> quits_{0};
  std::atomic<int> relayed_{0};
  std::atomic<int> refusals_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  sockaddr_in client_{};
  bool has_client_ = false;
  uint32_t session_id_ = 0;
  // The connection ids logins were given.
  std::set<uint32_t> sessions_;
  struct Relay {
    sockaddr_in client;
    uint32_t id;
    int fd;
    uint16_t port;
  };
  // Client endpoint (address, port) -> its relay socket.
  std::map<uint64_t, Relay> relays_;
  std::string sid_;
  std::string ticket_;
  std::string app_id_;
  std::string last_refusal_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_PROXY_SERVER_UDP_PROXY_SERVER_H_
