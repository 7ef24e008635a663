#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_decoder_pcm16b.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/g711.h"

namespace webrtc {

namespace {

// One chunk of a split payload: decoded like a whole payload, but its bytes
// are the codec's own.
class SplitAudioFrame : public WholePayloadFrame {
 public:
  using WholePayloadFrame::WholePayloadFrame;
  const rtc::Buffer* PayloadBytes() const override { return nullptr; }
};

}  // namespace

std::vector<AudioPayloadPart> SplitBySamples(AudioDecoder* decoder, rtc::Buffer&& payload,
                                             uint32_t timestamp, size_t bytes_per_ms,
                                             uint32_t timestamps_per_ms) {
  std::vector<AudioPayloadPart> parts;
  const size_t min_chunk = 20 * bytes_per_ms;
  if (min_chunk >= payload.size() || bytes_per_ms == 0) {
    parts.emplace_back(timestamp, 0,
                       std::make_unique<SplitAudioFrame>(decoder, std::move(payload)));
    return parts;
  }
  size_t split = payload.size();
  while (split >= 2 * min_chunk) split /= 2;
  const uint32_t step = static_cast<uint32_t>(split * timestamps_per_ms / bytes_per_ms);
  uint32_t chunk_timestamp = timestamp;
  for (size_t offset = 0; offset < payload.size(); offset += split, chunk_timestamp += step) {
    const size_t length = std::min(split, payload.size() - offset);
    parts.emplace_back(
        chunk_timestamp, 0,
        std::make_unique<SplitAudioFrame>(decoder, rtc::Buffer(payload.data() + offset, length)));
  }
  return parts;
}

std::unique_ptr<AudioDecoderPcm16B> AudioDecoderPcm16B::Make(int sample_rate_hz,
                                                             size_t num_channels) {
  if (sample_rate_hz <= 0 || sample_rate_hz % 1000 != 0 || num_channels == 0) return nullptr;
  return std::unique_ptr<AudioDecoderPcm16B>(new AudioDecoderPcm16B(sample_rate_hz, num_channels));
}

AudioDecoderPcm16B::AudioDecoderPcm16B(int sample_rate_hz, size_t num_channels)
    : sample_rate_hz_(sample_rate_hz), num_channels_(num_channels) {}

std::vector<AudioPayloadPart> AudioDecoderPcm16B::ParsePayload(rtc::Buffer&& payload,
                                                               uint32_t timestamp) {
  const uint32_t samples_per_ms = static_cast<uint32_t>(sample_rate_hz_ / 1000);
  return SplitBySamples(this, std::move(payload), timestamp, samples_per_ms * 2 * num_channels_,
                        samples_per_ms);
}

void AudioDecoderPcm16B::ResetDecoder() {}

int AudioDecoderPcm16B::PayloadDuration(const uint8_t*, size_t encoded_len) const {
  return static_cast<int>(encoded_len / (2 * num_channels_));
}

int AudioDecoderPcm16B::SampleRateHz() const { return sample_rate_hz_; }

size_t AudioDecoderPcm16B::ChannelCount() const { return num_channels_; }

int AudioDecoderPcm16B::DecodeBody(const uint8_t* encoded, size_t encoded_len, int,
                                   size_t max_decoded_samples, int16_t* decoded,
                                   SpeechType* speech_type) {
  if (encoded_len / 2 > max_decoded_samples) return -1;
  *speech_type = kSpeech;
  return static_cast<int>(DecodeL16(encoded, encoded_len, decoded));
}

}  // namespace webrtc
