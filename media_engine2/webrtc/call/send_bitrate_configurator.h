#ifndef MEDIA_ENGINE2_WEBRTC_CALL_SEND_BITRATE_CONFIGURATOR_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_SEND_BITRATE_CONFIGURATOR_H_

// Merges the send-side bitrate limits of the call configuration (base), the
// remote session description (which replaces the base) and the
// application's preferences (which narrow them), and reports only real
// changes:
//
//   SendBitrateConfigurator configurator(call_config_limits);
//   if (absl::optional<BitrateConstraints> update =
//           configurator.UpdateWithSdpParameters(sdp_limits)) {
//     controller->SetBitrates(*update);   // start -1: keep the estimate
//   }
//
// Not thread-safe: the transport controller's worker owns it.

#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

// In bps.
struct BitrateConstraints {
  int min_bitrate_bps = 0;
  int start_bitrate_bps = -1;  // -1: not given
  int max_bitrate_bps = -1;    // -1: no limit
};

struct BitrateSettings {
  absl::optional<int> min_bitrate_bps;
  absl::optional<int> start_bitrate_bps;
  absl::optional<int> max_bitrate_bps;
};

class SendBitrateConfigurator {
 public:
  explicit SendBitrateConfigurator(const BitrateConstraints& bitrate_config);
  ~SendBitrateConfigurator() = default;
  SendBitrateConfigurator(const SendBitrateConfigurator&) = delete;
  SendBitrateConfigurator& operator=(const SendBitrateConfigurator&) = delete;

  BitrateConstraints GetConfig() const { return bitrate_config_; }

  // Each answers the limits to apply, or nothing when nothing changed. A
  // start of -1 in the answer means the estimator's start is kept.
  absl::optional<BitrateConstraints> UpdateWithSdpParameters(
      const BitrateConstraints& bitrate_config);
  absl::optional<BitrateConstraints> UpdateWithClientPreferences(
      const BitrateSettings& bitrate_mask);

 private:
  absl::optional<BitrateConstraints> UpdateConstraints(const absl::optional<int>& new_start);

  BitrateConstraints bitrate_config_;
  BitrateSettings bitrate_config_mask_;
  BitrateConstraints base_bitrate_config_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_SEND_BITRATE_CONFIGURATOR_H_
