#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_AUDIO_DECODER_AAC_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_AUDIO_DECODER_AAC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_decoder.h"

namespace webrtc {

struct QovixRtcFDKAACDecInst;

// What an AAC format of ours asks of a decoder.
struct AudioDecoderAacConfig {
  int kind = 0;
  int sample_rate_hz = 0;
  int num_channels = 0;
  bool adts = true;
};

// The AAC-LC and HE-AAC formats ("AACLC", "AACLC_2ch", "HWAAC", "HEAAC",
// "HEAAC_2ch", kinds 0 to 4). Takes ADTS frames or raw access units (given
// an ADTS header here) and hands the jitter buffer a fixed 960 samples per
// channel per packet (1920 for HE-AAC) through a FIFO that smooths the
// 1024/2048-sample AAC frames. Used by the receiving thread that owns it.
class AudioDecoderAac final : public AudioDecoder {
 public:
  // The FIFO keeps at most this many AAC frames per channel; older samples
  // are dropped (and counted).
  static constexpr size_t kMaxBufferedFrames = 4;

  // Names compared without case; the format's own channel count is not
  // consulted.
  static absl::optional<AudioDecoderAacConfig> SdpToConfig(const AudioCodecFormat& format);
  // Null when libavcodec has no AAC decoder or the configuration is invalid.
  static std::unique_ptr<AudioDecoderAac> MakeAudioDecoder(const AudioDecoderAacConfig& config);

  ~AudioDecoderAac() override;

  void ResetDecoder() override;
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t ChannelCount() const override;

  // Samples (all channels) dropped from the FIFO's front so far.
  uint64_t dropped_samples() const { return dropped_samples_; }
  size_t buffered_samples() const { return fifo_end_ - fifo_start_; }

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                 size_t max_decoded_samples, int16_t* decoded, SpeechType* speech_type) override;

 private:
  AudioDecoderAac(QovixRtcFDKAACDecInst* state, const AudioDecoderAacConfig& config);
  size_t SamplesPerPacket() const;
  // Room for one decoded frame after the FIFO's last sample.
  int16_t* FrameRoom();
  // The frame of `count` samples decoded into FrameRoom() joins the FIFO.
  void Commit(size_t count);

  QovixRtcFDKAACDecInst* const dec_state_;
  const int sample_rate_hz_;
  const int num_channels_;
  const int kind_;
  // Decoded samples not yet handed out: fifo_[fifo_start_, fifo_end_).
  // Frames are decoded straight behind them; the samples move to the front
  // only when the room behind runs short, which the slack makes rare.
  std::vector<int16_t> fifo_;
  size_t fifo_start_ = 0;
  size_t fifo_end_ = 0;
  std::vector<uint8_t> adts_frame_;  // a raw unit with its header
  uint64_t dropped_samples_ = 0;
};

// The HE-AAC v2 formats ("HEAAC2_2ch", "HEAAC2"): ADTS frames decoded
// straight into the caller's buffer.
class AudioDecoderAac2 final : public AudioDecoder {
 public:
  static absl::optional<AudioDecoderAacConfig> SdpToConfig(const AudioCodecFormat& format);
  static std::unique_ptr<AudioDecoderAac2> MakeAudioDecoder(const AudioDecoderAacConfig& config);

  ~AudioDecoderAac2() override;

  void ResetDecoder() override;
  // No frame size is known for HE-AAC v2: 0.
  int PayloadDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t ChannelCount() const override;

 protected:
  int DecodeBody(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                 size_t max_decoded_samples, int16_t* decoded, SpeechType* speech_type) override;

 private:
  AudioDecoderAac2(QovixRtcFDKAACDecInst* state, const AudioDecoderAacConfig& config);

  QovixRtcFDKAACDecInst* const dec_state_;
  const int sample_rate_hz_;
  const int num_channels_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_AUDIO_DECODER_AAC_H_
