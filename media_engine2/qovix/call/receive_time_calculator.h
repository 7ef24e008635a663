#ifndef MEDIA_ENGINE2_QOVIX_CALL_RECEIVE_TIME_CALCULATOR_H_
#define MEDIA_ENGINE2_QOVIX_CALL_RECEIVE_TIME_CALCULATOR_H_

#include <cstdint>
#include <memory>

#include "absl/types/optional.h"

namespace webrtc {

// Maps socket receive times onto the call's clock by an offset, learned again
// whenever the socket clock jumps (device sleep, time source reset). Used on
// the delivering network thread only.
class ReceiveTimeCalculator {
 public:
  // None unless the field trial "WebRTC-BweReceiveTimeCorrection" is
  // "Enabled,<min step ms>,<max difference ms>".
  static std::unique_ptr<ReceiveTimeCalculator> CreateFromFieldTrial();

  ReceiveTimeCalculator(int64_t min_delta_us, int64_t max_delta_diff_us);

  int64_t ReconcileReceiveTimes(int64_t packet_time_us, int64_t clock_time_us);

  int64_t min_delta_us() const { return min_delta_us_; }
  int64_t max_delta_diff_us() const { return max_delta_diff_us_; }

 private:
  const int64_t min_delta_us_;
  const int64_t max_delta_diff_us_;
  absl::optional<int64_t> offset_us_;
  int64_t last_packet_time_us_ = 0;
  int64_t last_clock_time_us_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_CALL_RECEIVE_TIME_CALCULATOR_H_
