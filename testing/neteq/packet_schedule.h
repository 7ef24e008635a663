#ifndef TESTING_NETEQ_PACKET_SCHEDULE_H_
#define TESTING_NETEQ_PACKET_SCHEDULE_H_

// A scripted, repeatable network for the jitter buffer's tests: when each
// packet of a stream sent every `packet_ms` arrives on the receiver's clock,
// or that it is lost. The same options and seed give the same schedule.
//
//   PacketScheduleOptions options;
//   options.loss_rate = 0.1;
//   options.jitter_step_ms = 60;
//   const PacketSchedule schedule = makePacketSchedule(500, options);
//   for (const PacketArrival& arrival : schedule.arrivals) ...

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qovix {
namespace testing {

struct PacketScheduleOptions {
  uint32_t seed = 1;
  int packet_ms = 20;
  int base_delay_ms = 20;
  // Chance that a packet is lost on its own.
  double loss_rate = 0;
  // Chance that a burst of `burst_length` lost packets starts at a packet.
  double burst_rate = 0;
  int burst_length = 3;
  // Chance that a packet is held back until after the next one.
  double reorder_rate = 0;
  // An extra delay of `jitter_step_ms` switched on and off every
  // `jitter_step_period_ms` of sending time (0: never).
  int jitter_step_ms = 0;
  int jitter_step_period_ms = 0;
  // How much faster the sender's clock runs than ours: +0.01 sends 1 %
  // more packets per second of our time, -0.01 1 % fewer.
  double clock_drift = 0;
};

struct PacketArrival {
  size_t index;        // the packet's place in the stream
  int64_t arrival_ms;  // on the receiver's clock, from 0
};

struct PacketSchedule {
  // Every packet that arrives, in order of arrival (ties in stream order).
  std::vector<PacketArrival> arrivals;
  // Per packet of the stream.
  std::vector<bool> lost;
  size_t lost_count = 0;
  // Lost packets whose stream neighbours both arrive.
  size_t isolated_loss_count = 0;
  // Arrivals that come after a packet sent later.
  size_t reordered_count = 0;
};

PacketSchedule makePacketSchedule(size_t packet_count, const PacketScheduleOptions& options);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETEQ_PACKET_SCHEDULE_H_
