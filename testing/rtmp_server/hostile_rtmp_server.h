#ifndef TESTING_RTMP_SERVER_HOSTILE_RTMP_SERVER_H_
#define TESTING_RTMP_SERVER_HOSTILE_RTMP_SERVER_H_

// An RTMP server on loopback that misbehaves on purpose, in process: it
// answers the handshake as scripted, then sends scripted bytes, at once or
// trickling, and keeps what the client sends. Built from the wire format's
// tables (handshake blocks, chunk headers), not from the client's code.
//
//   HostileRtmpServer server;
//   ASSERT_TRUE(server.start({HostileScript::kPlain, "", rtmpChunk(2, 1, 0, {0, 0, 0, 64})}));
//   ... client connects to 127.0.0.1:server.port() ...
//
// Serves each connection on a thread of its own; the accessors are
// thread-safe.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {

struct HostileScript {
  enum Handshake {
    kPlain,           // S0 = 3, S1, S2 = C1; then reads C2
    kCustom,          // sends `s0s1s2` as given after C0C1, reads nothing more
    kCloseAfterC0C1,  // reads C0C1 and closes
  };
  Handshake handshake = kPlain;
  std::string s0s1s2;        // for kCustom
  std::string after;         // sent once the handshake is done
  int trickle_ms = 0;        // above 0: `after` goes out one byte per trickle_ms
  bool close_after = false;  // close once `after` is out (else wait for the client)
};

// One RTMP message as fmt 0 and fmt 3 chunks of at most `chunk_size` bytes on
// chunk stream `cid` (2 to 63), message stream 0, timestamp 0.
std::string rtmpChunks(int cid, int type, const std::string& payload, int chunk_size = 128);
// Big-endian bytes of `value`, `width` bytes wide.
std::string bigEndian(uint64_t value, int width);

class HostileRtmpServer {
 public:
  HostileRtmpServer() = default;
  ~HostileRtmpServer() { stop(); }
  HostileRtmpServer(const HostileRtmpServer&) = delete;
  HostileRtmpServer& operator=(const HostileRtmpServer&) = delete;

  bool start(HostileScript script);
  void stop() { listener_.stop(); }
  uint16_t port() const { return listener_.port(); }
  // What the client sent after its handshake (after C0C1 for kCustom).
  std::string received();
  // Waits (bounded) until the client's connection has ended on this side,
  // then answers what it sent.
  std::string receivedAtEnd();
  // The C0C1 block the client sent.
  std::string c0c1();

 private:
  void serve(int fd, int wake_fd);
  void script(int fd, int wake_fd);

  HostileScript script_;
  LoopbackTcpListener listener_;
  std::mutex mutex_;
  std::string received_;  // behind mutex_
  std::string c0c1_;      // behind mutex_
  bool ended_ = false;    // behind mutex_
  std::condition_variable ended_cv_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RTMP_SERVER_HOSTILE_RTMP_SERVER_H_
