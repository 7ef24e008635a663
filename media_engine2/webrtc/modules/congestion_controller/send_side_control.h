#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_SEND_SIDE_CONTROL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_SEND_SIDE_CONTROL_H_

// The two decisions of the send-side congestion controller that are its
// own: which rate the encoders are told (pacer and congestion-window
// pushback, network availability), and the loss figures made from RTCP
// receiver reports. Both run on the controller's queue "rtp_send_controller"
// and hold no lock.

#include <cstdint>
#include <map>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/congestion_controller/congestion_window_pushback_controller.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

// Where the rate for the encoders goes (the transport controller).
class NetworkChangedObserver {
 public:
  virtual void OnNetworkChanged(uint32_t target_bps, uint8_t fraction_loss, int64_t rtt_ms,
                                int64_t probing_interval_ms) = 0;

 protected:
  virtual ~NetworkChangedObserver() = default;
};

// Turns the network controller's target into the rate the encoders get.
class SendSideControlHandler {
 public:
  // Reads its field trials once ("WebRTC-PacerPushbackExperiment",
  // "WebRTC-CongestionWindowPushback" with "WebRTC-CwndExperiment", and the
  // runtime feature "WebRtcDualStreamMode").
  explicit SendSideControlHandler(NetworkChangedObserver* observer);

  void SetTargetRate(const TargetTransferRate& target);
  void SetNetworkAvailability(bool available);
  void SetPacerQueue(int64_t expected_queue_ms);
  void SetCongestionWindow(int64_t window_bytes);
  void SetOutstandingData(int64_t bytes);
  // Reports the rate when it or its figures changed.
  void OnNetworkInvalidation();
  const absl::optional<TargetTransferRate>& last_target() const { return last_target_; }

  bool pacer_pushback_experiment() const { return pacer_pushback_experiment_; }
  bool has_window_pushback() const { return pushback_ != nullptr; }

 private:
  NetworkChangedObserver* const observer_;
  absl::optional<TargetTransferRate> last_target_;
  bool network_available_ = true;
  uint32_t last_reported_target_bps_ = 0;
  uint8_t last_reported_loss_ = 0;
  int64_t last_reported_rtt_ms_ = 0;
  int64_t last_reported_probing_interval_ms_ = 0;
  int64_t pacer_expected_queue_ms_ = 0;
  double encoding_rate_ratio_ = 1.0;
  const bool pacer_pushback_experiment_;
  std::unique_ptr<CongestionWindowPushbackController> pushback_;
};

// Packet and loss counts between two RTCP receiver reports of the streams
// already seen.
class ReceiverReportLossCounter {
 public:
  struct Delta {
    int64_t packets_lost = 0;
    int64_t packets_received = 0;
  };
  // None when nothing new was reported on known streams, or when nothing
  // arrived. A block whose sequence numbers go backwards (a reset or
  // reordered report) updates its stream's reference but adds nothing.
  absl::optional<Delta> OnReport(const ReportBlockList& blocks);

 private:
  struct Last {
    int32_t cumulative_lost = 0;
    uint32_t extended_highest_sequence_number = 0;
  };
  std::map<uint32_t, Last> last_blocks_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_SEND_SIDE_CONTROL_H_
