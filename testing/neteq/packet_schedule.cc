#include "testing/neteq/packet_schedule.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace qovix {
namespace testing {

PacketSchedule makePacketSchedule(size_t packet_count, const PacketScheduleOptions& options) {
  PacketSchedule schedule;
  schedule.lost.assign(packet_count, false);
  std::mt19937 random(options.seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);

  // Losses first, so that a burst covers the packets after its start.
  for (size_t i = 0; i < packet_count; ++i) {
    if (options.burst_rate > 0 && chance(random) < options.burst_rate) {
      for (size_t k = i; k < packet_count && k < i + static_cast<size_t>(options.burst_length);
           ++k) {
        schedule.lost[k] = true;
      }
    }
    if (options.loss_rate > 0 && chance(random) < options.loss_rate) schedule.lost[i] = true;
  }

  const double sender_ms_per_packet = options.packet_ms / (1.0 + options.clock_drift);
  // The path keeps its order: when its delay drops, packets bunch up behind
  // the ones still under way instead of overtaking them.
  int64_t path_ms = 0;
  for (size_t i = 0; i < packet_count; ++i) {
    const bool held_back = options.reorder_rate > 0 && chance(random) < options.reorder_rate;
    if (schedule.lost[i]) continue;
    const double sent_ms = static_cast<double>(i) * sender_ms_per_packet;
    double delay_ms = options.base_delay_ms;
    if (options.jitter_step_period_ms > 0 &&
        static_cast<int64_t>(sent_ms) / options.jitter_step_period_ms % 2 == 1) {
      delay_ms += options.jitter_step_ms;
    }
    int64_t arrival_ms = static_cast<int64_t>(std::floor(sent_ms + delay_ms));
    if (held_back) {
      // One and a half packet times later: behind the next packet.
      arrival_ms += static_cast<int64_t>(1.5 * options.packet_ms);
    } else {
      arrival_ms = std::max(arrival_ms, path_ms);
      path_ms = arrival_ms;
    }
    schedule.arrivals.push_back({i, arrival_ms});
  }
  std::stable_sort(
      schedule.arrivals.begin(), schedule.arrivals.end(),
      [](const PacketArrival& a, const PacketArrival& b) { return a.arrival_ms < b.arrival_ms; });

  size_t highest = 0;
  bool any = false;
  for (const PacketArrival& arrival : schedule.arrivals) {
    if (any && arrival.index < highest) ++schedule.reordered_count;
    if (!any || arrival.index > highest) highest = arrival.index;
    any = true;
  }
  for (size_t i = 0; i < packet_count; ++i) {
    if (!schedule.lost[i]) continue;
    ++schedule.lost_count;
    const bool before_arrives = i > 0 && !schedule.lost[i - 1];
    const bool after_arrives = i + 1 < packet_count && !schedule.lost[i + 1];
    if (before_arrives && after_arrives) ++schedule.isolated_loss_count;
  }
  return schedule;
}

}  // namespace testing
}  // namespace qovix
