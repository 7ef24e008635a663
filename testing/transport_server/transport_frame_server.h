#ifndef TESTING_TRANSPORT_SERVER_TRANSPORT_FRAME_SERVER_H_
#define TESTING_TRANSPORT_SERVER_TRANSPORT_FRAME_SERVER_H_

// A server of framed requests behind the universal transport, as the
// operator's access points and channel gateways are: a session server on a
// UDP port of 127.0.0.1 (or another local address), pumped by a thread of
// its own. Every whole frame (u16 length first, length included) a client
// sends with its handshake or on its streams goes to the handler; what the
// handler answers goes back, frame by frame, on one outgoing stream of
// kind 2 of the same session. With a proof source it proves the names its
// clients ask for; without one it refuses every client that asks.
//
//   TransportFrameServer server([](const uint8_t* frame, size_t length) {
//     return answersTo(frame, length);
//   });
//   server.setProofSource(makeStandInProofSource(edge.certificate_pem, edge.key_pem, ca_pem));
//   ASSERT_TRUE(server.start());
//
// Serves one session at a time (a new one replaces the old).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qovix {
namespace zorvat {
class ProofSource;
}  // namespace zorvat

namespace testing {

// start, stop and observation on any thread; the sessions and the handler
// run on the pump thread.
class TransportFrameServer {
 public:
  using Handler = std::function<std::vector<std::vector<uint8_t>>(const uint8_t*, size_t)>;

  explicit TransportFrameServer(Handler handler);
  ~TransportFrameServer();
  TransportFrameServer(const TransportFrameServer&) = delete;
  TransportFrameServer& operator=(const TransportFrameServer&) = delete;

  // Before start().
  void setProofSource(std::shared_ptr<zorvat::ProofSource> source);
  // False when the socket could not be bound. `port` 0 takes a free one.
  bool start(uint16_t port = 0, const std::string& ip = "127.0.0.1");
  void stop();
  uint16_t port() const { return port_.load(); }

  // Sessions whose handshake completed, frames handed to the handler.
  int sessions() const { return sessions_.load(); }
  int frames() const { return frames_.load(); }
  // The error kinds of the handshakes that failed, in order.
  std::vector<uint16_t> handshakeFailures() const;
  // Waits up to `limit` for a handshake to fail; false when none did.
  bool waitForHandshakeFailure(std::chrono::milliseconds limit) const;

 private:
  void run(uint16_t port, const std::string& ip);

  Handler handler_;
  std::shared_ptr<zorvat::ProofSource> proof_source_;
  std::atomic<bool> stop_{false};
  std::atomic<int> state_{0};  // 0 starting, 1 serving, -1 failed
  std::atomic<uint16_t> port_{0};
  std::atomic<int> sessions_{0};
  std::atomic<int> frames_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<uint16_t> failures_;  // GUARDED_BY(mutex_)
  mutable std::condition_variable failed_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SERVER_TRANSPORT_FRAME_SERVER_H_
