#include "testing/network_sim/simulated_link.h"

#include <algorithm>

namespace qovix {
namespace testing {

SimulatedLink::SimulatedLink(const LinkConfig& config) : config_(config), random_(config.seed) {}

void SimulatedLink::setRate(int64_t rate_bps) { config_.rate_bps = std::max<int64_t>(rate_bps, 1); }

double SimulatedLink::uniform() {
  // The raw engine output is the same on every platform; the standard
  // distributions are not.
  return static_cast<double>(random_()) / 4294967296.0;
}

int64_t SimulatedLink::queueDelayUs(int64_t now_us) const {
  return std::max<int64_t>(0, link_free_us_ - now_us);
}

bool SimulatedLink::send(uint64_t id, size_t size, int64_t now_us) {
  const int64_t queued_bytes = queueDelayUs(now_us) * config_.rate_bps / 8000000;
  if (queued_bytes + static_cast<int64_t>(size) > config_.queue_bytes) {
    ++dropped_queue_;
    return false;
  }
  const int64_t start_us = std::max(now_us, link_free_us_);
  link_free_us_ = start_us + static_cast<int64_t>(size) * 8000000 / config_.rate_bps;

  if (in_burst_) {
    if (uniform() < config_.burst_end) in_burst_ = false;
  } else if (config_.burst_start > 0 && uniform() < config_.burst_start) {
    in_burst_ = true;
  }
  if (in_burst_ || (config_.loss > 0 && uniform() < config_.loss)) {
    ++dropped_loss_;
    return false;
  }
  SimulatedPacket packet;
  packet.id = id;
  packet.size = size;
  packet.send_us = now_us;
  packet.arrival_us = link_free_us_ + config_.delay_ms * 1000;
  if (config_.jitter_ms > 0) {
    packet.arrival_us += static_cast<int64_t>(uniform() * config_.jitter_ms * 1000);
  }
  const bool reordered = config_.reorder > 0 && uniform() < config_.reorder;
  if (reordered) {
    packet.arrival_us += config_.reorder_ms * 1000;
  } else if (!in_flight_.empty()) {
    // Jitter alone does not reorder: a packet leaves no earlier than the
    // one before it.
    packet.arrival_us = std::max(packet.arrival_us, in_flight_.back().arrival_us);
  }
  in_flight_.push_back(packet);
  return true;
}

std::vector<SimulatedPacket> SimulatedLink::deliver(int64_t now_us) {
  std::vector<SimulatedPacket> arrived;
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    if (it->arrival_us <= now_us) {
      arrived.push_back(*it);
      it = in_flight_.erase(it);
    } else {
      ++it;
    }
  }
  std::stable_sort(arrived.begin(), arrived.end(),
                   [](const SimulatedPacket& a, const SimulatedPacket& b) {
                     return a.arrival_us < b.arrival_us;
                   });
  return arrived;
}

}  // namespace testing
}  // namespace qovix
