#ifndef TESTING_NETWORK_SIM_SIMULATED_LINK_H_
#define TESTING_NETWORK_SIM_SIMULATED_LINK_H_

// A deterministic simulated bottleneck on a virtual clock: a drop-tail
// queue drained at a token-bucket rate, a fixed delay plus jitter, random
// and burst (Gilbert) loss and reordering, all from one seed. Congestion
// controller tests run closed loops over it in simulated time:
//
//   SimulatedLink link(config);
//   link.send(id, 1200, now_us);                   // false: dropped
//   for (const SimulatedPacket& p : link.deliver(now_us)) ...
//
// Single-threaded; the caller owns the clock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace qovix {
namespace testing {

struct LinkConfig {
  int64_t rate_bps = 1000000;
  int64_t delay_ms = 20;
  int64_t jitter_ms = 0;   // uniform 0..jitter added to the delay
  double loss = 0;         // independent loss probability
  double burst_start = 0;  // probability of entering a loss burst
  double burst_end = 0.5;  // probability of leaving it, per packet
  double reorder = 0;      // probability of an extra reorder delay
  int64_t reorder_ms = 10;
  int64_t queue_bytes = 64000;  // drop-tail limit of the bottleneck queue
  uint32_t seed = 1;
};

struct SimulatedPacket {
  uint64_t id = 0;
  size_t size = 0;
  int64_t send_us = 0;
  int64_t arrival_us = 0;
};

class SimulatedLink {
 public:
  explicit SimulatedLink(const LinkConfig& config);

  // The new capacity applies to packets that start transmission from now.
  void setRate(int64_t rate_bps);
  // Queues a packet; false when the queue is full or the packet is lost.
  bool send(uint64_t id, size_t size, int64_t now_us);
  // The packets arrived by `now_us`, in arrival order.
  std::vector<SimulatedPacket> deliver(int64_t now_us);
  // How long a packet sent now waits before its transmission starts.
  int64_t queueDelayUs(int64_t now_us) const;

  size_t droppedQueue() const { return dropped_queue_; }
  size_t droppedLoss() const { return dropped_loss_; }

 private:
  double uniform();

  LinkConfig config_;
  std::mt19937 random_;
  int64_t link_free_us_ = 0;
  bool in_burst_ = false;
  std::deque<SimulatedPacket> in_flight_;
  size_t dropped_queue_ = 0;
  size_t dropped_loss_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETWORK_SIM_SIMULATED_LINK_H_
