#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_

// What the audio processing module measures, as polled by the audio engine
// and copied into the audio send stream's statistics. A value is present
// once something measured it and stays until overwritten.

#include "absl/types/optional.h"

namespace webrtc {

struct ApmStatistics {
  absl::optional<int> output_level;  // capture output, every 500th frame
  absl::optional<int> input_level;   // capture input, every 500th frame
  absl::optional<int> render_level;  // every 500th render frame
  absl::optional<double> echo_return_loss;
  absl::optional<double> echo_return_loss_enhancement;
  absl::optional<double> divergent_filter_fraction;
  absl::optional<double> fourth_echo_metric;  // average of the fourth level group
  absl::optional<int> delay_median_ms;
  absl::optional<int> delay_standard_deviation_ms;
  absl::optional<double> residual_echo_likelihood;
  absl::optional<double> residual_echo_likelihood_recent_max;
  absl::optional<int> delay_ms;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_
