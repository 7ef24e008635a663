#ifndef TESTING_ECHO_SERVER_ECHO_SERVER_H_
#define TESTING_ECHO_SERVER_ECHO_SERVER_H_

// UDP and TCP echo servers on 127.0.0.1 (ports chosen by the system), served
// by one thread of their own.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace qovix {
namespace testing {

class EchoServer {
 public:
  EchoServer() = default;
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  bool start();
  void stop();
  uint16_t udpPort() const { return udp_port_; }
  uint16_t tcpPort() const { return tcp_port_; }

  // While set, accepted TCP connections send each echo at once (TCP_NODELAY):
  // without it an echo may wait for the client's delayed acknowledgement.
  void setTcpNoDelay(bool no_delay) { tcp_no_delay_.store(no_delay); }
  // While set, TCP bytes are read but not echoed (a silent server).
  void setTcpSilent(bool silent) { tcp_silent_.store(silent); }
  // Closes every accepted TCP connection (on the server's thread).
  void closeTcpConnections() {
    close_requested_.store(true);
    wake();
  }

  int udpDatagrams() const { return udp_datagrams_.load(); }
  int tcpConnections() const { return tcp_connections_.load(); }
  int64_t tcpBytes() const { return tcp_bytes_.load(); }

 private:
  void loop();
  void wake();

  int udp_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t udp_port_ = 0;
  uint16_t tcp_port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> tcp_silent_{false};
  std::atomic<bool> tcp_no_delay_{false};
  std::atomic<bool> close_requested_{false};
  std::atomic<int> udp_datagrams_{0};
  std::atomic<int> tcp_connections_{0};
  std::atomic<int64_t> tcp_bytes_{0};
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_ECHO_SERVER_ECHO_SERVER_H_
