#ifndef TESTING_IMPAIRMENT_PROXY_IMPAIRMENT_PROXY_H_
#define TESTING_IMPAIRMENT_PROXY_IMPAIRMENT_PROXY_H_

// A UDP relay on 127.0.0.1 that impairs what passes through it, served by a
// thread of its own. Clients send to port(); each client gets an upstream
// socket of its own towards the target, so answers find their way back.
// Each direction has its own delay, loss percentage, reordering (a packet is
// held back kReorderHoldMs, so that later ones overtake it), jitter (each
// packet's delay drawn around the delay, so that packets closer together
// than the spread overtake each other, as on a busy path), blackhole and
// rate cap (a bottleneck that sends at most rateKbps through a queue of at
// most queueBytes, dropping what finds the queue full, before the delay);
// losses, reorderings and jitter are drawn from a generator with a fixed
// seed, so a run is the same every time for the same traffic.
//
//   ImpairmentProxy proxy(server.port());
//   ASSERT_TRUE(proxy.start());
//   proxy.setImpairment(ImpairmentProxy::kDown, {.lossPercent = 30});
//   ... client talks to 127.0.0.1:proxy.port() ...

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace qovix {
namespace testing {

class ImpairmentProxy {
 public:
  enum Direction { kUp = 0, kDown = 1 };  // client -> target, target -> client
  static constexpr int kReorderHoldMs = 30;

  struct Impairment {
    int delayMs = 0;
    int lossPercent = 0;     // 0 to 100
    int reorderPercent = 0;  // 0 to 100
    bool blackhole = false;
    int reorderHoldMs = kReorderHoldMs;  // how long a reordered datagram is held
    // Each datagram's delay is drawn evenly from delayMs +- jitterMs (never
    // below 0).
    int jitterMs = 0;
    // 0: no cap. Otherwise the bottleneck's rate, each datagram counted with
    // its IPv4 and UDP headers (kHeaderBytes), and the bytes that may wait
    // for it (a datagram that would make them more is dropped).
    int rateKbps = 0;
    int queueBytes = 20000;
    // The jitter never lets a datagram overtake an earlier one, as on a
    // path of queues (a bottleneck sends in order).
    bool keepOrder = false;
  };
  static constexpr int kHeaderBytes = 28;

  explicit ImpairmentProxy(uint16_t target_port, uint32_t seed = 1);
  ~ImpairmentProxy();
  ImpairmentProxy(const ImpairmentProxy&) = delete;
  ImpairmentProxy& operator=(const ImpairmentProxy&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return port_; }

  // Any thread.
  void setImpairment(Direction direction, const Impairment& impairment);
  // Datagrams that arrived / were dropped in a direction.
  int received(Direction direction) const { return received_[direction].load(); }
  int dropped(Direction direction) const { return dropped_[direction].load(); }
  // Of those, the ones the rate cap's full queue dropped.
  int queueDrops(Direction direction) const { return queue_drops_[direction].load(); }
  // Waits (up to the tests' wait limit) until `count` datagrams of a
  // direction have arrived and had their fate decided; false on time-out.
  // One datagram sent at a time and waited for this way meets the same
  // draws every run.
  bool waitReceived(Direction direction, int count);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Clock::time_point due;
    int fd = -1;
    uint16_t toPort = 0;
    std::vector<uint8_t> bytes;
  };

  void loop();
  void onDatagram(Direction direction, int out_fd, uint16_t to_port, std::vector<uint8_t> bytes);
  void flushDue();
  int upstreamFor(uint16_t client_port);

  uint16_t target_port_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> received_[2] = {{0}, {0}};
  std::atomic<int> dropped_[2] = {{0}, {0}};
  std::atomic<int> queue_drops_[2] = {{0}, {0}};
  mutable std::mutex mutex_;
  std::condition_variable decided_;  // a datagram's fate was decided
  Impairment impairments_[2];
  // When each direction's bottleneck has sent what it holds, and when its
  // last datagram is due.
  Clock::time_point link_free_[2];
  Clock::time_point last_due_[2];
  std::mt19937 random_;
  // Per client port: its upstream socket; per upstream socket: the client.
  std::map<uint16_t, int> upstream_;
  std::map<int, uint16_t> clients_;
  std::vector<Pending> pending_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_IMPAIRMENT_PROXY_IMPAIRMENT_PROXY_H_
