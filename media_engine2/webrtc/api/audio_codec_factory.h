#ifndef MEDIA_ENGINE2_WEBRTC_API_AUDIO_CODEC_FACTORY_H_
#define MEDIA_ENGINE2_WEBRTC_API_AUDIO_CODEC_FACTORY_H_

// Factories of audio encoders and decoders. They are reference counted and
// shared: the engine creates one of each and hands them to every call, whose
// audio streams hold a reference in their configuration. Any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_decoder.h"
#include "media_engine2/webrtc/api/audio_encoder.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace webrtc {

// Pairs the encoder and decoder instances of one conversation, so that a
// codec may share state between them.
using AudioCodecPairId = uint64_t;

// A codec a factory offers: its format and what it can do.
struct AudioCodecSpec {
  AudioCodecFormat format;
  AudioCodecInfoRecord info;
};

class AudioEncoderFactory : public rtc::RefCountInterface {
 public:
  virtual std::vector<AudioCodecSpec> GetSupportedEncoders() = 0;
  // What an encoder of `format` would be; none when the factory cannot make
  // one.
  virtual absl::optional<AudioCodecInfoRecord> QueryAudioEncoder(
      const AudioCodecFormat& format) = 0;
  // Null when the factory cannot make an encoder of `format`.
  virtual std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      int payload_type, const AudioCodecFormat& format,
      absl::optional<AudioCodecPairId> codec_pair_id) = 0;
};

class AudioDecoderFactory : public rtc::RefCountInterface {
 public:
  virtual std::vector<AudioCodecSpec> GetSupportedDecoders() = 0;
  virtual bool IsSupportedDecoder(const AudioCodecFormat& format) = 0;
  // Null when the factory cannot make a decoder of `format`.
  virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      const AudioCodecFormat& format, absl::optional<AudioCodecPairId> codec_pair_id) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_AUDIO_CODEC_FACTORY_H_
