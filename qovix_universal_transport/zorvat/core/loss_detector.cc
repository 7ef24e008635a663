#include "qovix_universal_transport/zorvat/core/loss_detector.h"

#include <algorithm>
#include <cmath>

#include "qovix_universal_transport/zorvat/core/rounding.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kLossLogIntervalMs = 500;
// Spurious-loss windows: adapt up after this many packets, down after
// kLowerAfter, and restart regardless after kRestartAfter.
constexpr uint32_t kRaiseAfter = 300;
constexpr uint32_t kLowerAfter = 900;
constexpr uint32_t kRestartAfter = 1500;

}  // namespace

std::unique_ptr<LossDetector> CreateLossDetector(bool disabled) {
  if (disabled) return std::make_unique<DisabledLossDetector>();
  return std::make_unique<LossDetector>();
}

int64_t LossDetector::DeriveTimeThreshold(const RttStats& rtt) {
  const int64_t max_rtt = std::max(rtt.SmoothedOrInitialRtt(), rtt.latest_rtt());
  const int64_t t = RoundHalfAway(2.0 * static_cast<double>(max_rtt)) +
                    RoundHalfAway(0.5 * static_cast<double>(rtt.mean_deviation()));
  return std::max(kMinTimeThresholdMs, std::min(t, kMaxTimeThresholdMs));
}

std::vector<PacketNumber> LossDetector::DetectLosses(const SentPacketMap& sent, int64_t now,
                                                     const RttStats& rtt, PacketNumber largest,
                                                     int64_t time_threshold_ms) {
  const bool derived = time_threshold_ms < 0;
  if (derived) loss_time_ = 0;
  const int64_t max_rtt = std::max(rtt.SmoothedOrInitialRtt(), rtt.latest_rtt());
  const int64_t threshold = derived ? DeriveTimeThreshold(rtt) : time_threshold_ms;
  std::vector<PacketNumber> lost;
  // Nothing in flight: no entry could be lost, and walking the whole map
  // of acknowledged entries on every ACK would cost time for nothing.
  if (!sent.least_unacked().IsInitialized() || !sent.first_in_flight().IsInitialized()) {
    return lost;
  }
  PacketNumber pn = sent.first_in_flight();
  const PacketNumber largest_observed = sent.largest_observed();
  for (; pn - sent.least_unacked() < sent.size(); ++pn) {
    const SentPacketEntry* entry = sent.GetEntry(pn);
    if (entry == nullptr || entry->state != kSentOutstanding || entry->packet == nullptr ||
        !SentPacketMap::IsRetransmittable(*entry->packet)) {
      continue;
    }
    if (!largest.IsInitialized() || pn > largest) break;
    if (largest_observed.IsInitialized() &&
        largest_observed > pn + static_cast<int>(reordering_threshold_)) {
      if (now - last_loss_log_time_ > kLossLogIntervalMs) {
        last_loss_log_time_ = now;
        ZORVAT_LOG(kTransportLogDebug)
            << "lost " << pn.value() << ", largest: " << largest_observed.value();
      }
      lost.push_back(pn);
      continue;
    }
    const int64_t waited = now - entry->sent_time;
    if (waited > threshold) {
      ZORVAT_LOG(kTransportLogDebug)
          << "lost " << pn.value() << ", expired in " << static_cast<long long>(threshold)
          << ", ms, time spent: " << static_cast<long long>(waited)
          << " ms, max rtt: " << static_cast<long long>(max_rtt);
      lost.push_back(pn);
      continue;
    }
    if (derived && largest_observed.IsInitialized() && largest_observed > pn) {
      loss_time_ = entry->sent_time + threshold + kClockGranularityMs;
    }
    break;
  }
  return lost;
}

void LossDetector::OnSpuriousLoss(const SentPacketMap& sent, const RttStats& rtt, int64_t ack_time,
                                  int64_t sent_time, PacketNumber pn) {
  if (!pn.IsInitialized()) return;
  if (!window_start_.IsInitialized()) {
    window_start_ = pn;
    return;
  }
  if (!(pn > window_start_)) return;
  const int64_t pkt_rtt = ack_time - sent_time;
  ZORVAT_LOG(kTransportLogDebug) << "spurious lost detected: " << pn.value()
                                 << ", pkt rtt: " << static_cast<long long>(pkt_rtt)
                                 << ", smoothed rtt: " << static_cast<long long>(rtt.smoothed_rtt())
                                 << ", reorder: " << (sent.largest_observed() - pn)
                                 << ", spurious count: " << spurious_lost_count_
                                 << ", reordering_threshold_: " << reordering_threshold_;
  // A very late acknowledgement says nothing about reordering.
  if (3 * std::max(rtt.smoothed_rtt(), rtt.latest_rtt()) < pkt_rtt) return;
  ++spurious_lost_count_;
  const uint32_t span = pn - window_start_;
  if (span < kRaiseAfter) return;
  const float ratio = static_cast<float>(spurious_lost_count_) / static_cast<float>(span);
  ZORVAT_LOG(kTransportLogDebug) << "spurious ratio: " << ratio * 100 << ", total_sent: " << span
                                 << ", spurious_lost_count_: " << spurious_lost_count_
                                 << ", reordering_threshold_: " << reordering_threshold_;
  if (ratio > 0.01f) {
    if (reordering_threshold_ < max_reordering_threshold_) ++reordering_threshold_;
    RestartWindow(pn);
    ZORVAT_LOG(kTransportLogDebug) << "spurious lost too much: " << ratio * 100
                                   << "%, adjust reordering_threshold: " << reordering_threshold_;
  } else if (span > kLowerAfter && ratio < 0.001f) {
    if (reordering_threshold_ > min_reordering_threshold_) --reordering_threshold_;
    RestartWindow(pn);
  }
  if (span > kRestartAfter) RestartWindow(pn);
}

void LossDetector::ApplyConfig(bool has_min, uint32_t min_threshold, bool has_max,
                               uint32_t max_threshold) {
  const uint32_t new_min = has_min ? min_threshold : min_reordering_threshold_;
  const uint32_t new_max = has_max ? max_threshold : max_reordering_threshold_;
  if (new_min == 0 || new_max == 0 || new_min > new_max) {
    ZORVAT_LOG(kTransportLogWarning)
        << "refused reordering bounds " << new_min << ".." << new_max << ", keeping "
        << min_reordering_threshold_ << ".." << max_reordering_threshold_;
    return;
  }
  min_reordering_threshold_ = new_min;
  max_reordering_threshold_ = new_max;
}

}  // namespace zorvat
}  // namespace qovix
