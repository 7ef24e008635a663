#ifndef TESTING_SOCKS5_SERVER_SOCKS5_SERVER_H_
#define TESTING_SOCKS5_SERVER_SOCKS5_SERVER_H_

// A small SOCKS5 proxy on 127.0.0.1 (no authentication, CONNECT only) that
// relays to loopback targets only. Its replies can be bent to test how a
// client treats a misbehaving proxy. One thread per connection.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {

class Socks5Server {
 public:
  struct Options {
    // The method reply sent after the greeting; anything but 05 00 ends the
    // connection after it is sent.
    std::vector<uint8_t> method_reply = {5, 0};
    // Reply code of the connect reply; not 0 closes after the reply.
    uint8_t reply_code = 0;
    // Address type of the connect reply: 1 IPv4, 3 domain, 4 IPv6.
    uint8_t reply_address_type = 1;
    // Sends every reply byte in a write of its own.
    bool split_replies = false;
    // Never answers the connect request (the client must time out).
    bool silent_after_greeting = false;
  };

  explicit Socks5Server(Options options);
  ~Socks5Server();
  Socks5Server(const Socks5Server&) = delete;
  Socks5Server& operator=(const Socks5Server&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return listener_.port(); }
  int connectRequests() const { return connect_requests_.load(); }
  int greetings() const { return greetings_.load(); }

 private:
  void serve(int fd, int wake_fd);
  bool sendReply(int fd, const std::vector<uint8_t>& bytes);

  Options options_;
  std::atomic<int> connect_requests_{0};
  std::atomic<int> greetings_{0};
  LoopbackTcpListener listener_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_SOCKS5_SERVER_SOCKS5_SERVER_H_
