#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_LOSS_DETECTOR_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_LOSS_DETECTOR_H_

// Decides which sent packets are lost: a packet is lost when one far enough
// after it was acknowledged (the reordering threshold, 1 to 3 packets) or
// when it waited longer than a time threshold derived from the RTT. The
// reordering threshold adapts to the rate of spurious losses.
//
//   std::unique_ptr<LossDetector> detector = CreateLossDetector(false);
//   for (PacketNumber pn : detector->DetectLosses(sent, now, rtt, largest, -1))
//     sent.MarkLost(pn);
//
// With loss detection switched off the factory returns a detector that finds
// nothing and has no loss time, so callers never hold a null pointer.
// Thread: the owning connection's thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/packet_number.h"

namespace qovix {
namespace zorvat {

class RttStats;
class SentPacketMap;

class LossDetector {
 public:
  static constexpr int64_t kMinTimeThresholdMs = 5;
  static constexpr int64_t kMaxTimeThresholdMs = 3000;
  static constexpr int64_t kClockGranularityMs = 1;

  virtual ~LossDetector() = default;

  // Lost packet numbers up to `largest`, oldest first. A negative
  // `time_threshold_ms` derives the threshold from `rtt` and re-computes the
  // loss time.
  virtual std::vector<PacketNumber> DetectLosses(const SentPacketMap& sent, int64_t now,
                                                 const RttStats& rtt, PacketNumber largest,
                                                 int64_t time_threshold_ms);
  virtual void OnSpuriousLoss(const SentPacketMap& sent, const RttStats& rtt, int64_t ack_time,
                              int64_t sent_time, PacketNumber pn);
  virtual int64_t GetLossTime() const { return loss_time_; }
  // New reordering bounds; an absent bound (has_ = false) stays. Bounds of 0
  // or a minimum above the maximum are refused whole and logged.
  virtual void ApplyConfig(bool has_min, uint32_t min_threshold, bool has_max,
                           uint32_t max_threshold);

  static int64_t DeriveTimeThreshold(const RttStats& rtt);

  uint32_t reordering_threshold() const { return reordering_threshold_; }
  uint32_t min_reordering_threshold() const { return min_reordering_threshold_; }
  uint32_t max_reordering_threshold() const { return max_reordering_threshold_; }

 private:
  void RestartWindow(PacketNumber pn) {
    window_start_ = pn;
    spurious_lost_count_ = 0;
  }

  int64_t loss_time_ = 0;
  uint32_t reordering_threshold_ = 1;
  uint32_t min_reordering_threshold_ = 1;
  uint32_t max_reordering_threshold_ = 3;
  uint32_t spurious_lost_count_ = 0;
  PacketNumber window_start_;
  int64_t last_loss_log_time_ = 0;
};

// Stands in when loss detection is switched off: finds nothing, loss time 0.
class DisabledLossDetector : public LossDetector {
 public:
  std::vector<PacketNumber> DetectLosses(const SentPacketMap&, int64_t, const RttStats&,
                                         PacketNumber, int64_t) override {
    return {};
  }
  void OnSpuriousLoss(const SentPacketMap&, const RttStats&, int64_t, int64_t,
                      PacketNumber) override {}
  int64_t GetLossTime() const override { return 0; }
};

std::unique_ptr<LossDetector> CreateLossDetector(bool disabled);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_LOSS_DETECTOR_H_
