#ifndef TESTING_TLS_SERVER_TLS_ECHO_SERVER_H_
#define TESTING_TLS_SERVER_TLS_ECHO_SERVER_H_

// A TLS server on 127.0.0.1 (port chosen by the system) that echoes what each
// client sends. Each connection is served on a thread of its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "testing/loopback/loopback.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {

class TlsEchoServer {
 public:
  struct Options {
    TestCertificate certificate;
    // 0 keeps the library's range; otherwise the highest version offered,
    // e.g. 0x0302 for TLS 1.1 or 0x0303 for TLS 1.2.
    uint16_t max_version = 0;
    uint16_t min_version = 0;
    // TLS 1.2 cipher suites offered; empty keeps the library's default.
    std::string cipher_list;
    // Sent to each client as soon as its handshake is done.
    std::string greeting;
  };

  explicit TlsEchoServer(Options options);
  ~TlsEchoServer();
  TlsEchoServer(const TlsEchoServer&) = delete;
  TlsEchoServer& operator=(const TlsEchoServer&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return listener_.port(); }

  int handshakesDone() const { return handshakes_done_.load(); }
  int handshakesFailed() const { return handshakes_failed_.load(); }
  // The server name the last client indicated (SNI); empty when none.
  std::string lastServerName() const;

 private:
  void serve(int fd);

  Options options_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<int> handshakes_done_{0};
  std::atomic<int> handshakes_failed_{0};
  mutable std::mutex mutex_;
  std::string last_server_name_;
  // Last: stopped first, while what the connections use still exists.
  LoopbackTcpListener listener_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TLS_SERVER_TLS_ECHO_SERVER_H_
