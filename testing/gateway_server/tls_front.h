#ifndef TESTING_GATEWAY_SERVER_TLS_FRONT_H_
#define TESTING_GATEWAY_SERVER_TLS_FRONT_H_

// A TLS front for a loopback TCP stand-in: it accepts TLS connections on
// 127.0.0.1 (presenting the test PKI's certificate for that address),
// opens one plain TCP connection to the back end per client and carries the
// bytes both ways. Each connection is served on a thread of its own.
//
//   TlsFront front(gateway.port());
//   ASSERT_TRUE(front.start());
//   ... the client asks 127.0.0.1:front.port() over TLS ...

#include <atomic>
#include <cstdint>

#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {

class TlsFront {
 public:
  explicit TlsFront(uint16_t backend_port) : backend_port_(backend_port) {}
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return listener_.port(); }
  int handshakesDone() const { return handshakes_done_.load(); }

 private:
  void serve(int fd, int wake_fd);

  uint16_t backend_port_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<int> handshakes_done_{0};
  // Last: stopped first, while the context still exists.
  LoopbackTcpListener listener_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_GATEWAY_SERVER_TLS_FRONT_H_
