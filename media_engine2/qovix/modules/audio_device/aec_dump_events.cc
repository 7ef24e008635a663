#include "media_engine2/qovix/modules/audio_device/aec_dump_events.h"

namespace webrtc {
namespace aec_dump_events {

std::string InterleavedPcm(const AudioFrame& frame) {
  return std::string(reinterpret_cast<const char*>(frame.ReadSamples()),
                     frame.samples_per_channel_ * frame.num_channels_ * sizeof(int16_t));
}

void AddPlanes(const float* const* data, size_t num_channels, size_t num_frames,
               google::protobuf::RepeatedPtrField<std::string>* field) {
  for (size_t ch = 0; ch < num_channels; ++ch) {
    field->Add()->assign(reinterpret_cast<const char*>(data[ch]), num_frames * sizeof(float));
  }
}

void FillInit(const ProcessingFormats& formats, int64_t time_ms, audioproc::Init* init) {
  init->set_input_sample_rate_hz(formats.input_stream().sample_rate_hz());
  init->set_input_channels(static_cast<int32_t>(formats.input_stream().num_channels()));
  init->set_output_channels(static_cast<int32_t>(formats.output_stream().num_channels()));
  init->set_render_input_channels(
      static_cast<int32_t>(formats.reverse_input_stream().num_channels()));
  init->set_render_input_sample_rate_hz(formats.reverse_input_stream().sample_rate_hz());
  init->set_output_sample_rate_hz(formats.output_stream().sample_rate_hz());
  init->set_render_output_sample_rate_hz(formats.reverse_output_stream().sample_rate_hz());
  init->set_render_output_channels(
      static_cast<int32_t>(formats.reverse_output_stream().num_channels()));
  init->set_time_ms(time_ms);
}

void FillConfig(const ApmDumpConfig& c, audioproc::Config* config) {
  config->set_echo_cancellation_enabled(c.echo_cancellation_enabled);
  config->set_echo_delay_agnostic_enabled(c.echo_delay_agnostic_enabled);
  config->set_echo_drift_compensation_enabled(c.echo_drift_compensation_enabled);
  config->set_echo_extended_filter_enabled(c.echo_extended_filter_enabled);
  config->set_echo_suppression_level(c.echo_suppression_level);
  config->set_mobile_echo_control_enabled(c.mobile_echo_control_enabled);
  config->set_mobile_echo_comfort_noise_enabled(c.mobile_echo_comfort_noise_enabled);
  config->set_mobile_echo_routing_mode(c.mobile_echo_routing_mode);
  config->set_gain_control_enabled(c.gain_control_enabled);
  config->set_gain_control_mode(c.gain_control_mode);
  config->set_gain_control_limiter_enabled(c.gain_control_limiter_enabled);
  config->set_gain_control_manager_enabled(c.gain_control_manager_enabled);
  config->set_high_pass_filter_enabled(c.high_pass_filter_enabled);
  config->set_noise_suppression_enabled(c.noise_suppression_enabled);
  config->set_noise_suppression_level(c.noise_suppression_level);
  config->set_transient_suppression_enabled(c.transient_suppression_enabled);
  config->set_experiments(c.experiments);
  config->set_intelligibility_enabled(c.intelligibility_enabled);
  config->set_pre_amplifier_enabled(c.pre_amplifier_enabled);
  config->set_pre_amplifier_gain(c.pre_amplifier_gain);
}

void SetProcessingState(int delay_ms, int drift_samples, int analog_level, bool key_pressed,
                        audioproc::Stream* stream) {
  stream->set_delay_ms(delay_ms);
  stream->set_drift_samples(drift_samples);
  stream->set_analog_level(analog_level);
  stream->set_key_pressed(key_pressed);
}

std::string LengthPrefix(uint32_t size) {
  const char bytes[4] = {static_cast<char>(size & 0xff), static_cast<char>((size >> 8) & 0xff),
                         static_cast<char>((size >> 16) & 0xff),
                         static_cast<char>((size >> 24) & 0xff)};
  return std::string(bytes, 4);
}

}  // namespace aec_dump_events
}  // namespace webrtc
