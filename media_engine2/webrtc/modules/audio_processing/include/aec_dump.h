#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AEC_DUMP_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AEC_DUMP_H_

// The debug-dump writer the audio processing module hands its formats,
// configuration and frames to. The writer turns the calls into
// webrtc.audioproc.Event records. Capture calls come from the capture thread
// and render calls from the render thread, so a writer accepts both.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"
#include "media_engine2/webrtc/api/audio_frame.h"

namespace webrtc {

// The configuration summary of one Config record; compared whole to decide
// whether a new record is due.
struct ApmDumpConfig {
  bool echo_cancellation_enabled = false;
  bool echo_delay_agnostic_enabled = false;
  bool echo_drift_compensation_enabled = false;
  bool echo_extended_filter_enabled = false;
  int echo_suppression_level = 0;
  bool mobile_echo_control_enabled = false;
  bool mobile_echo_comfort_noise_enabled = false;
  int mobile_echo_routing_mode = 0;
  bool gain_control_enabled = false;
  int gain_control_mode = 0;
  bool gain_control_limiter_enabled = false;
  bool high_pass_filter_enabled = false;
  bool noise_suppression_enabled = false;
  int noise_suppression_level = 0;
  bool transient_suppression_enabled = false;
  bool intelligibility_enabled = false;
  bool gain_control_manager_enabled = false;
  bool pre_amplifier_enabled = false;
  float pre_amplifier_gain = 1.0f;
  std::string experiments;

  bool operator==(const ApmDumpConfig& other) const;
  bool operator!=(const ApmDumpConfig& other) const { return !(*this == other); }
};

class AecDumpWriter {
 public:
  virtual ~AecDumpWriter() = default;

  virtual void WriteInitEvent(const ProcessingFormats& api_formats, int64_t time_ms) = 0;
  // Planar float capture audio, one plane per channel.
  virtual void AddCaptureInput(const float* const* data, size_t num_channels,
                               size_t num_frames) = 0;
  virtual void AddCaptureOutput(const float* const* data, size_t num_channels,
                                size_t num_frames) = 0;
  virtual void AddCaptureInput(const AudioFrame& frame) = 0;
  virtual void AddCaptureOutput(const AudioFrame& frame) = 0;
  virtual void AddProcessingState(int delay_ms, int drift_samples, int analog_level,
                                  bool key_pressed) = 0;
  // Ends the pending capture record.
  virtual void WriteCaptureEvent() = 0;
  virtual void WriteRenderEvent(const AudioFrame& frame) = 0;
  virtual void WriteRenderEvent(const float* const* data, size_t num_channels,
                                size_t num_frames) = 0;
  virtual void WriteConfigEvent(const ApmDumpConfig& config) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AEC_DUMP_H_
