#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_

// Throughput of the packets the peer acknowledged: bytes counted in windows
// of arrival time (500 ms for the first sample, 250 ms after), each window's
// rate merged into a Bayesian estimate whose variance grows with the
// distance between sample and estimate.
//
//   AcknowledgedBitrateEstimator acked;
//   acked.IncomingPacketFeedbackVector(received);
//   std::optional<int32_t> bps = acked.bitrate();
//
// Thread: the connection's thread; owned by the goog_cc controller.

#include <cstdint>
#include <optional>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"

namespace qovix {
namespace zorvat {

class BitrateEstimator {
 public:
  BitrateEstimator() = default;
  virtual ~BitrateEstimator() = default;

  virtual void Update(int64_t at_time_ms, int32_t bytes);
  virtual std::optional<int32_t> bitrate() const;
  virtual void ExpectFastRateChange() { estimate_var_ += 200; }

  float estimate_kbps() const { return estimate_kbps_; }
  float estimate_variance() const { return estimate_var_; }

 private:
  int32_t sum_ = 0;
  int32_t initial_window_ms_ = 500;
  int64_t current_window_ms_ = 0;
  int64_t prev_time_ms_ = -1;
  float estimate_kbps_ = -1.0f;
  float estimate_var_ = 50.0f;
};

class AcknowledgedBitrateEstimator {
 public:
  AcknowledgedBitrateEstimator() = default;

  void IncomingPacketFeedbackVector(const std::vector<PacketFeedback>& packets);
  std::optional<int32_t> bitrate() const;
  void SetOffset(int32_t offset_bps) { offset_bps_ = offset_bps; }

 private:
  BitrateEstimator estimator_;
  std::optional<int32_t> offset_bps_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_ACKNOWLEDGED_BITRATE_ESTIMATOR_H_
