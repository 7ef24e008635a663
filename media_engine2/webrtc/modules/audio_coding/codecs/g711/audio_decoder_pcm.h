#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_decoder.h"

namespace webrtc {

// G.711 at 8000 Hz, one byte per sample and channel, interleaved. Long
// payloads are split like L16's into chunks of 20 to 40 ms. Stateless; used
// by the receiving thread that owns it.
class AudioDecoderG711 : public AudioDecoder {
 public:
  static constexpr int kSampleRateHz = 8000;

  std::vector<AudioPayloadPart> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  void ResetDecoder() override;
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t ChannelCount() const override;

 protected:
  explicit AudioDecoderG711(size_t num_channels) : num_channels_(num_channels) {}
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                 size_t max_decoded_samples, int16_t* decoded, SpeechType* speech_type) override;
  virtual int16_t Expand(uint8_t code) const = 0;

 private:
  const size_t num_channels_;
};

class AudioDecoderPcmU final : public AudioDecoderG711 {
 public:
  // Null for a channel count of 0.
  static std::unique_ptr<AudioDecoderPcmU> Make(size_t num_channels);

 protected:
  int16_t Expand(uint8_t code) const override;

 private:
  explicit AudioDecoderPcmU(size_t num_channels) : AudioDecoderG711(num_channels) {}
};

class AudioDecoderPcmA final : public AudioDecoderG711 {
 public:
  static std::unique_ptr<AudioDecoderPcmA> Make(size_t num_channels);

 protected:
  int16_t Expand(uint8_t code) const override;

 private:
  explicit AudioDecoderPcmA(size_t num_channels) : AudioDecoderG711(num_channels) {}
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_DECODER_PCM_H_
