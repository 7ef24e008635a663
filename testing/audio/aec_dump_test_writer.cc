#include "testing/audio/aec_dump_test_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include "modules/audio_processing/debug.pb.h"

namespace qovix {
namespace testing {
namespace {

using webrtc::audioproc::Event;

std::string interleaved(const webrtc::AudioFrame& frame) {
  return std::string(reinterpret_cast<const char*>(frame.ReadSamples()),
                     frame.samples_per_channel_ * frame.num_channels_ * sizeof(int16_t));
}

template <typename AddFn>
void addPlanes(const float* const* data, size_t num_channels, size_t num_frames, AddFn add) {
  for (size_t ch = 0; ch < num_channels; ++ch) {
    add(std::string(reinterpret_cast<const char*>(data[ch]), num_frames * sizeof(float)));
  }
}

}  // namespace

std::unique_ptr<AecDumpTestWriter> AecDumpTestWriter::create(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<AecDumpTestWriter>(new AecDumpTestWriter(file));
}

AecDumpTestWriter::AecDumpTestWriter(FILE* file) : file_(file), capture_(new Event()) {}

AecDumpTestWriter::~AecDumpTestWriter() { fclose(file_); }

void AecDumpTestWriter::write(const Event& event) {
  const std::string bytes = event.SerializeAsString();
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  const unsigned char prefix[4] = {
      static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
      static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  std::lock_guard<std::mutex> lock(mutex_);
  fwrite(prefix, 1, sizeof(prefix), file_);
  fwrite(bytes.data(), 1, bytes.size(), file_);
  fflush(file_);
}

void AecDumpTestWriter::WriteInitEvent(const webrtc::ProcessingFormats& formats, int64_t time_ms) {
  Event event;
  event.set_type(Event::INIT);
  webrtc::audioproc::Init* init = event.mutable_init();
  init->set_input_sample_rate_hz(formats.input_stream().sample_rate_hz());
  init->set_output_sample_rate_hz(formats.output_stream().sample_rate_hz());
  init->set_input_channels(static_cast<int32_t>(formats.input_stream().num_channels()));
  init->set_output_channels(static_cast<int32_t>(formats.output_stream().num_channels()));
  init->set_render_input_channels(
      static_cast<int32_t>(formats.reverse_input_stream().num_channels()));
  init->set_render_input_sample_rate_hz(formats.reverse_input_stream().sample_rate_hz());
  init->set_render_output_sample_rate_hz(formats.reverse_output_stream().sample_rate_hz());
  init->set_render_output_channels(
      static_cast<int32_t>(formats.reverse_output_stream().num_channels()));
  init->set_time_ms(time_ms);
  write(event);
}

void AecDumpTestWriter::AddCaptureInput(const float* const* data, size_t num_channels,
                                        size_t num_frames) {
  webrtc::audioproc::Stream* stream = capture_->mutable_stream();
  addPlanes(data, num_channels, num_frames,
            [stream](std::string bytes) { stream->add_input_channel_float32(std::move(bytes)); });
}

void AecDumpTestWriter::AddCaptureOutput(const float* const* data, size_t num_channels,
                                         size_t num_frames) {
  webrtc::audioproc::Stream* stream = capture_->mutable_stream();
  addPlanes(data, num_channels, num_frames,
            [stream](std::string bytes) { stream->add_output_channel_float32(std::move(bytes)); });
}

void AecDumpTestWriter::AddCaptureInput(const webrtc::AudioFrame& frame) {
  capture_->mutable_stream()->set_input_pcm16(interleaved(frame));
}

void AecDumpTestWriter::AddCaptureOutput(const webrtc::AudioFrame& frame) {
  capture_->mutable_stream()->set_output_pcm16(interleaved(frame));
}

void AecDumpTestWriter::AddProcessingState(int delay_ms, int drift_samples, int analog_level,
                                           bool key_pressed) {
  webrtc::audioproc::Stream* stream = capture_->mutable_stream();
  stream->set_delay_ms(delay_ms);
  stream->set_drift_samples(drift_samples);
  stream->set_analog_level(analog_level);
  stream->set_key_pressed(key_pressed);
}

void AecDumpTestWriter::WriteCaptureEvent() {
  capture_->set_type(Event::STREAM);
  write(*capture_);
  capture_.reset(new Event());
}

void AecDumpTestWriter::WriteRenderEvent(const webrtc::AudioFrame& frame) {
  Event event;
  event.set_type(Event::REVERSE_STREAM);
  event.mutable_reverse_stream()->set_interleaved_pcm16(interleaved(frame));
  write(event);
}

void AecDumpTestWriter::WriteRenderEvent(const float* const* data, size_t num_channels,
                                         size_t num_frames) {
  Event event;
  event.set_type(Event::REVERSE_STREAM);
  webrtc::audioproc::ReverseStream* reverse = event.mutable_reverse_stream();
  addPlanes(data, num_channels, num_frames,
            [reverse](std::string bytes) { reverse->add_channel_float32(std::move(bytes)); });
  write(event);
}

void AecDumpTestWriter::WriteConfigEvent(const webrtc::ApmDumpConfig& c) {
  Event event;
  event.set_type(Event::CONFIG);
  webrtc::audioproc::Config* config = event.mutable_config();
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
  write(event);
}

bool AecDumpTestWriter::readRecords(const std::string& path, std::vector<std::string>* records) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool ok = true;
  unsigned char prefix[4];
  while (true) {
    const size_t got = fread(prefix, 1, sizeof(prefix), file);
    if (got == 0) break;
    if (got != sizeof(prefix)) {
      ok = false;
      break;
    }
    const uint32_t size =
        prefix[0] | prefix[1] << 8 | prefix[2] << 16 | static_cast<uint32_t>(prefix[3]) << 24;
    std::string record(size, '\0');
    if (fread(&record[0], 1, size, file) != size) {
      ok = false;
      break;
    }
    records->push_back(std::move(record));
  }
  fclose(file);
  return ok;
}

}  // namespace testing
}  // namespace qovix
