#ifndef TESTING_LOOPBACK_LOOPBACK_H_
#define TESTING_LOOPBACK_LOOPBACK_H_

// Loopback sockets of the test servers: binding on 127.0.0.1 and one TCP
// listener whose accept loop serves each connection on a thread of its own.
// Everything stays on this machine.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qovix {
namespace testing {

// A socket of `type` (SOCK_STREAM, then listening, or SOCK_DGRAM) bound to
// 127.0.0.1 at a port the system chose, which `port` receives; -1 when that
// failed.
int bindLoopback(int type, uint16_t* port);
// The same at port `wanted` (0: any); -1 when that port is taken.
int bindLoopbackAt(int type, uint16_t wanted, uint16_t* port);

// Every stand-in server's thread is named with this prefix, so that a
// measurement of the SDK can tell the servers' CPU from its own.
constexpr char kStandInThreadPrefix[] = "StandIn";
// Names the calling thread kStandInThreadPrefix + `role`, cut to the 15
// bytes a thread name holds.
void nameStandInThread(const char* role);

// A loopback port number held while this lives: no other socket can take
// it meanwhile (a port bound and closed again may be handed to another test
// at once, whose server would then answer). Its TCP side is bound and never
// listens, its UDP side bound and connected to itself, so a TCP connection
// is refused and a UDP datagram answered "port unreachable", as at a closed
// port.
class HeldLoopbackPort {
 public:
  enum Use {
    kNobodyAnswers,
    // For a peer program that takes no port 0 (nginx, ffmpeg's listener)
    // and binds with SO_REUSEADDR: the TCP side is bound with it too, so
    // the peer can listen at the number, also again after a restart, while
    // every other socket is still kept off it.
    kForPeerProgram,
  };
  explicit HeldLoopbackPort(Use use = kNobodyAnswers);
  ~HeldLoopbackPort();
  HeldLoopbackPort(const HeldLoopbackPort&) = delete;
  HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

  // 0 when no port could be held.
  uint16_t port() const { return port_; }

 private:
  int tcp_fd_ = -1;
  int udp_fd_ = -1;
  uint16_t port_ = 0;
};

// A stand-in's UDP socket kept while the stand-in is down, so that it can
// come back at the same number (its clients ask the same address again) and
// no other test takes the number meanwhile. Parked, the socket reads
// nothing: its clients hear silence, as from a server that died with its
// host. (Connected to itself it would answer "port unreachable", but
// dissolving that connection again gives up a port the system chose.)
// Owned by the thread that starts and stops the stand-in.
class ParkedUdpSocket {
 public:
  ParkedUdpSocket() = default;
  ~ParkedUdpSocket();
  ParkedUdpSocket(const ParkedUdpSocket&) = delete;
  ParkedUdpSocket& operator=(const ParkedUdpSocket&) = delete;

  // Takes `fd` (a bound UDP socket; -1 parks nothing), closing one parked
  // before.
  void park(int fd);
  // The parked socket when it is at `port`, with what came while it was
  // down dropped; else -1, and any parked socket is closed.
  int unpark(uint16_t port);
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A UDP socket on 127.0.0.1 driven from the test thread.
class LoopbackUdpPeer {
 public:
  LoopbackUdpPeer();
  ~LoopbackUdpPeer();
  LoopbackUdpPeer(const LoopbackUdpPeer&) = delete;
  LoopbackUdpPeer& operator=(const LoopbackUdpPeer&) = delete;

  // Sends one datagram to 127.0.0.1 at `to_port`.
  void sendTo(uint16_t to_port, const std::vector<uint8_t>& bytes) const;
  // The next datagram, or nothing when none came within the wait limit.
  std::vector<uint8_t> receive() const;

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class LoopbackTcpListener {
 public:
  // Serves one accepted connection until it ends; runs on a thread of its
  // own. `wake_fd` becomes readable when the listener stops: poll it beside
  // `fd` to return promptly. The listener closes `fd` afterwards.
  using Handler = std::function<void(int fd, int wake_fd)>;

  LoopbackTcpListener() = default;
  ~LoopbackTcpListener();
  LoopbackTcpListener(const LoopbackTcpListener&) = delete;
  LoopbackTcpListener& operator=(const LoopbackTcpListener&) = delete;

  // Listens on 127.0.0.1 (at `port` when not 0) and starts accepting; false
  // when that failed. A start that could not bind may be tried again.
  bool start(Handler handler, uint16_t port = 0);
  // Stops accepting, ends every connection (wake pipe and shutdown) and
  // waits for their threads. Idempotent.
  void stop();
  // Shuts every open connection down; their handlers see the peer close.
  void dropConnections();
  // The connection threads not yet joined: those still serving, and those
  // that ended since the last accept (each accept joins the ended ones).
  size_t heldThreads();

  uint16_t port() const { return port_; }
  bool stopping() const { return stopping_.load(); }

 private:
  void acceptLoop();

  Handler handler_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  // Behind mutex_.
  std::vector<std::thread> connections_;
  std::vector<int> connection_fds_;
  std::vector<std::thread::id> ended_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_LOOPBACK_LOOPBACK_H_
