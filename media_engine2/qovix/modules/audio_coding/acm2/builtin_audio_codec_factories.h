#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_BUILTIN_AUDIO_CODEC_FACTORIES_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_BUILTIN_AUDIO_CODEC_FACTORIES_H_

// The built-in audio codec factories the engine creates once and hands to
// every call: encoders for Opus, L16 and G.711, decoders for Opus, our AAC
// formats, L16 and G.711. L16 and G.711 are made on request but not listed.
// Stateless apart from their reference count; any thread.

#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

struct AudioEncoderL16Config {
  int sample_rate_hz = 8000;
  int num_channels = 1;
  int frame_size_ms = 10;
};

struct AudioDecoderL16Config {
  int sample_rate_hz = 8000;
  int num_channels = 1;
};

// "L16" (any case) at 8000, 16000, 32000 or 48000 Hz with at least one
// channel; "ptime" sets the frame size, rounded down to 10 ms steps and
// kept within 10..60 ms.
absl::optional<AudioEncoderL16Config> L16EncoderConfigFromFormat(const AudioCodecFormat& format);
absl::optional<AudioDecoderL16Config> L16DecoderConfigFromFormat(const AudioCodecFormat& format);

struct AudioCodecG711Config {
  enum class Law { kMu, kA };
  Law law = Law::kMu;
  int num_channels = 1;
  int frame_size_ms = 20;  // encoders only
};

// "PCMU" or "PCMA" (any case) at 8000 Hz with at least one channel; "ptime"
// sets the frame size as for L16, 20 ms without it (G.711's usual packet).
absl::optional<AudioCodecG711Config> G711ConfigFromFormat(const AudioCodecFormat& format);

// `cpu_max_mhz`, the device's highest CPU frequency (none when unknown),
// reaches every Opus encoder made.
rtc::scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory(
    absl::optional<uint32_t> cpu_max_mhz = absl::nullopt);
rtc::scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_BUILTIN_AUDIO_CODEC_FACTORIES_H_
