#include "testing/media_engine_fakes/fake_audio.h"

#include <algorithm>

#include "media_engine2/webrtc/api/audio_decoder.h"
#include "media_engine2/webrtc/api/audio_encoder.h"

namespace qovix {
namespace testing {

int32_t FakeAudioTransport::RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                                    size_t bytes_per_sample, size_t channels,
                                                    uint32_t sample_rate, uint32_t total_delay_ms,
                                                    int32_t /*clock_drift*/,
                                                    uint32_t current_mic_level, bool key_pressed,
                                                    uint32_t& new_mic_level) {
  Record("RecordedDataIsAvailable", samples_per_channel, channels, sample_rate, total_delay_ms,
         current_mic_level, key_pressed);
  if (recommended_mic_level >= 0) new_mic_level = static_cast<uint32_t>(recommended_mic_level);
  if (bytes_per_sample != sizeof(int16_t)) return 0;
  const auto* first = static_cast<const int16_t*>(samples);
  std::lock_guard<std::mutex> lock(mutex_);
  last_captured_.assign(first, first + samples_per_channel * channels);
  return 0;
}

int32_t FakeAudioTransport::NeedMorePlayData(size_t samples_per_channel,
                                             size_t /*bytes_per_sample*/, size_t channels,
                                             uint32_t sample_rate, void* audio_samples,
                                             size_t& samples_out, int64_t* elapsed_time_ms,
                                             int64_t* ntp_time_ms) {
  Record("NeedMorePlayData", samples_per_channel, channels, sample_rate);
  samples_out = samples_per_channel * channels;
  std::fill_n(static_cast<int16_t*>(audio_samples), samples_out, play_sample);
  *elapsed_time_ms = -1;
  *ntp_time_ms = -1;
  return 0;
}

void FakeAudioTransport::PullRenderData(int bits_per_sample, int sample_rate,
                                        size_t number_of_channels, size_t number_of_frames,
                                        void* audio_data, int64_t* elapsed_time_ms,
                                        int64_t* ntp_time_ms) {
  Record("PullRenderData", bits_per_sample, sample_rate, number_of_channels, number_of_frames);
  std::fill_n(static_cast<int16_t*>(audio_data), number_of_channels * number_of_frames,
              play_sample);
  *elapsed_time_ms = -1;
  *ntp_time_ms = -1;
}

std::vector<int16_t> FakeAudioTransport::LastCaptured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_captured_;
}

absl::optional<webrtc::AudioCodecInfoRecord> FakeAudioEncoderFactory::QueryAudioEncoder(
    const webrtc::AudioCodecFormat& format) {
  Record("QueryAudioEncoder", format.name);
  for (const webrtc::AudioCodecSpec& spec : specs) {
    if (spec.format.Matches(format)) return spec.info;
  }
  return absl::nullopt;
}

std::unique_ptr<webrtc::AudioEncoder> FakeAudioEncoderFactory::MakeAudioEncoder(
    int payload_type, const webrtc::AudioCodecFormat& format,
    absl::optional<webrtc::AudioCodecPairId> /*codec_pair_id*/) {
  Record("MakeAudioEncoder", payload_type, format.name);
  return nullptr;
}

bool FakeAudioDecoderFactory::IsSupportedDecoder(const webrtc::AudioCodecFormat& format) {
  Record("IsSupportedDecoder", format.name);
  return std::any_of(specs.begin(), specs.end(), [&format](const webrtc::AudioCodecSpec& spec) {
    return spec.format.Matches(format);
  });
}

std::unique_ptr<webrtc::AudioDecoder> FakeAudioDecoderFactory::MakeAudioDecoder(
    const webrtc::AudioCodecFormat& format,
    absl::optional<webrtc::AudioCodecPairId> /*codec_pair_id*/) {
  Record("MakeAudioDecoder", format.name);
  return nullptr;
}

}  // namespace testing
}  // namespace qovix
