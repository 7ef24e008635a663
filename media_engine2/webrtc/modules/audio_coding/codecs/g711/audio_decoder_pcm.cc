#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"

#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_decoder_pcm16b.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/g711.h"

namespace webrtc {

std::vector<AudioPayloadPart> AudioDecoderG711::ParsePayload(rtc::Buffer&& payload,
                                                             uint32_t timestamp) {
  constexpr uint32_t kSamplesPerMs = kSampleRateHz / 1000;
  return SplitBySamples(this, std::move(payload), timestamp, kSamplesPerMs * num_channels_,
                        kSamplesPerMs);
}

void AudioDecoderG711::ResetDecoder() {}

int AudioDecoderG711::PayloadDuration(const uint8_t*, size_t encoded_len) const {
  return static_cast<int>(encoded_len / num_channels_);
}

int AudioDecoderG711::SampleRateHz() const { return kSampleRateHz; }

size_t AudioDecoderG711::ChannelCount() const { return num_channels_; }

int AudioDecoderG711::DecodeBody(const uint8_t* encoded, size_t encoded_len, int,
                                 size_t max_decoded_samples, int16_t* decoded,
                                 SpeechType* speech_type) {
  // A trailing partial sample frame (bytes for fewer than all channels) is
  // not decoded: it would shift every channel of what follows.
  const size_t samples = encoded_len - encoded_len % num_channels_;
  if (samples > max_decoded_samples) return -1;
  for (size_t i = 0; i < samples; ++i) decoded[i] = Expand(encoded[i]);
  *speech_type = kSpeech;
  return static_cast<int>(samples);
}

std::unique_ptr<AudioDecoderPcmU> AudioDecoderPcmU::Make(size_t num_channels) {
  if (num_channels == 0) return nullptr;
  return std::unique_ptr<AudioDecoderPcmU>(new AudioDecoderPcmU(num_channels));
}

int16_t AudioDecoderPcmU::Expand(uint8_t code) const { return ULawToLinear(code); }

std::unique_ptr<AudioDecoderPcmA> AudioDecoderPcmA::Make(size_t num_channels) {
  if (num_channels == 0) return nullptr;
  return std::unique_ptr<AudioDecoderPcmA>(new AudioDecoderPcmA(num_channels));
}

int16_t AudioDecoderPcmA::Expand(uint8_t code) const { return ALawToLinear(code); }

}  // namespace webrtc
