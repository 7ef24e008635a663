#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM16B_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM16B_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_decoder.h"

namespace webrtc {

// Linear 16-bit big-endian PCM. Long payloads are split into chunks of at
// least 20 ms and less than 40 ms for the jitter buffer. Stateless; used by
// the receiving thread that owns it.
class AudioDecoderPcm16B final : public AudioDecoder {
 public:
  // Null unless the rate is a positive multiple of 1000 Hz and the channel
  // count positive.
  static std::unique_ptr<AudioDecoderPcm16B> Make(int sample_rate_hz, size_t num_channels);

  std::vector<AudioPayloadPart> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  void ResetDecoder() override;
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t ChannelCount() const override;

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                 size_t max_decoded_samples, int16_t* decoded, SpeechType* speech_type) override;

 private:
  AudioDecoderPcm16B(int sample_rate_hz, size_t num_channels);

  const int sample_rate_hz_;
  const size_t num_channels_;
};

// Cuts a sample-based payload into frames of at least 20 ms and less than
// 40 ms (halving until they are), each decoded by `decoder`.
std::vector<AudioPayloadPart> SplitBySamples(AudioDecoder* decoder, rtc::Buffer&& payload,
                                             uint32_t timestamp, size_t bytes_per_ms,
                                             uint32_t timestamps_per_ms);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM16B_H_
