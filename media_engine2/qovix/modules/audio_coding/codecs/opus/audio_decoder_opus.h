#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_decoder.h"

namespace webrtc {

struct QovixRtcOpusDecInst;

struct AudioDecoderOpusConfig {
  int sample_rate = 0;
  int num_channels = 0;
};

// Opus on the receive side. Durations are in samples per channel at the
// decoder's rate. A payload with in-band FEC is split into the
// primary frame and, one frame earlier, a lower-priority frame decoding the
// FEC copy, which serves when the previous packet was lost. Used by the
// receiving thread that owns it.
class AudioDecoderOpusImpl final : public AudioDecoder {
 public:
  // "opus" at 16000 Hz mono and "opusswb" at 32000 Hz mono decode at
  // 16000 Hz mono; "opusfb" at 48000 Hz with its own channel count.
  static absl::optional<AudioDecoderOpusConfig> SdpToConfig(const AudioCodecFormat& format);
  // Null when libopus refuses the configuration.
  static std::unique_ptr<AudioDecoderOpusImpl> MakeAudioDecoder(
      const AudioDecoderOpusConfig& config);

  ~AudioDecoderOpusImpl() override;

  std::vector<AudioPayloadPart> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  void ResetDecoder() override;
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int RedundantPayloadDuration(const uint8_t* encoded, size_t encoded_len) const override;
  bool PayloadHasFec(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t ChannelCount() const override;

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                 size_t max_decoded_samples, int16_t* decoded, SpeechType* speech_type) override;
  int DecodeRedundantBody(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                          size_t max_decoded_samples, int16_t* decoded,
                          SpeechType* speech_type) override;

 private:
  AudioDecoderOpusImpl(QovixRtcOpusDecInst* inst, const AudioDecoderOpusConfig& config);
  int AtDecoderRate(int samples_at_48khz) const;

  QovixRtcOpusDecInst* const inst_;
  const int sample_rate_hz_;
  const size_t channels_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_
