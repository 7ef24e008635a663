#ifndef TESTING_PEER_PROCESS_PEER_PROCESS_H_
#define TESTING_PEER_PROCESS_PEER_PROCESS_H_

// Peer programs from Debian packages run as child processes, bounded in
// time: a child that outlives its time is killed with its process group.
// Standard input is /dev/null; standard output and error are kept in files
// and read after the child is gone.
//
//   PeerProcess peer;
//   ASSERT_TRUE(peer.start({"ffmpeg", "-f", "lavfi", ...}));
//   ... receive what it sends ...
//   EXPECT_EQ(peer.wait(std::chrono::seconds(20)), 0) << peer.errorOutput();
//
// A missing peer is a failure, never a skip: scripts/install-deps.sh
// installs every peer the tests use.

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

// The path of `program` on PATH, empty when it is not installed.
std::string findPeerProgram(const std::string& program);

// Owned by the thread that starts it.
class PeerProcess {
 public:
  PeerProcess();
  // Kills and reaps a child still running.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The child of the next start() gets a copy of `fd` as its descriptor 3
  // (the caller keeps `fd` open until then).
  void passDescriptor(int fd) { passed_descriptor_ = fd; }
  // Starts argv[0] (looked up on PATH) with the other arguments.
  bool start(const std::vector<std::string>& argv);
  // The running child's process id (-1 before a start and after the end).
  pid_t pid() const { return pid_; }
  // Waits, while the child runs and for at most `limit`, until it listens
  // on a TCP port of its own; that port, or 0. A peer told to listen at
  // port 0 is told no number another test could take first.
  uint16_t waitForTcpListener(std::chrono::milliseconds limit = kWaitLimit);
  // Waits likewise until the child itself has bound every UDP port of
  // `ports`; false when it ended (a port was taken) or the limit passed.
  bool waitForUdpPorts(const std::vector<uint16_t>& ports,
                       std::chrono::milliseconds limit = kWaitLimit);
  // Sends signal `number` to the child while it runs; false once it is
  // gone.
  bool signal(int number);
  // Whether the child has exited (without waiting).
  bool exited();
  // Waits until the child exits or `timeout` passes, killing it then.
  // Answers its exit code, or -1 when it was killed or died by a signal.
  int wait(std::chrono::milliseconds timeout);
  // What the child wrote, once it is gone.
  std::string output() const;
  std::string errorOutput() const;

 private:
  void reap();
  std::string readFile(const std::string& path) const;

  std::string folder_;
  pid_t pid_ = -1;
  int passed_descriptor_ = -1;
  std::thread waiter_;
  std::mutex mutex_;
  std::condition_variable exited_cv_;
  bool exited_ = false;
  int status_ = 0;
};

struct PeerRun {
  int exit_code = -1;
  std::string output;
  std::string error_output;
};

// Runs `argv` to its end, bounded by `timeout`.
PeerRun runPeer(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// A UDP port pair (even RTP port, RTCP next to it) free on loopback now, or
// -1. Free now only: another test may bind it before the peer does, so the
// peer is started with startPeerOnRtpPorts, which checks and tries again.
int freeRtpPort();
// The TCP ports process `pid` listens on and the UDP ports it has bound
// (IPv4 and IPv6), from /proc: its own sockets only, so another test's
// socket at the same number is never taken for the peer's; and unlike a
// probing connection, asking uses up none of the peer's accepts.
std::vector<uint16_t> tcpPortsListenedBy(pid_t pid);
std::vector<uint16_t> udpPortsBoundBy(pid_t pid);

// Starts `peer` on a fresh RTP port pair (the port, and with `with_rtcp` the
// next one too), with the arguments `argv_for` makes for that port, once it
// has bound them itself; a port another test took in between makes the
// peer end, and another pair is tried. The port, or -1 with the peer's
// complaint in `error`.
int startPeerOnRtpPorts(PeerProcess* peer,
                        const std::function<std::vector<std::string>(int port)>& argv_for,
                        bool with_rtcp, std::string* error,
                        std::chrono::milliseconds limit = kWaitLimit);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_PEER_PROCESS_PEER_PROCESS_H_
