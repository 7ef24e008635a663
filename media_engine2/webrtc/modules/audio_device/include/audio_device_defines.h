#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_

// Records shared by the audio device module, its platform layers and the
// buffers between the Java audio threads and the engine.

#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

// Result of AudioDeviceGeneric::Init.
enum InitStatus : int32_t {
  kInitOk = 0,
  kInitPlayoutFailed = 1,
  kInitRecordingFailed = 2,
  kInitAudioManagerFailed = 3,
};

// Overrides of a direction's format. The third value is the audio source
// (recording) or, as the bits of a float, the buffer size factor (playout):
// use SetBufferSizeFactor / BufferSizeFactor for the latter.
struct AudioDeviceParameters {
  absl::optional<int32_t> sample_rate;
  absl::optional<int32_t> channels;
  absl::optional<int32_t> third;

  void SetAudioSource(int32_t source) { third = source; }
  void SetBufferSizeFactor(float factor);
  absl::optional<float> BufferSizeFactor() const;
};

// A direction's format as the device reports it.
struct AudioParameters {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t frames_per_buffer = 0;
  int32_t frames_per_10ms_buffer = 0;

  bool is_valid() const { return sample_rate > 0 && channels != 0; }
};

// What the ear monitor reports; all zero when there is none.
struct FineAudioBufferStats {
  int32_t playout_sample_rate = 0;
  int32_t record_sample_rate = 0;
  int32_t playout_channels = 0;
  int32_t record_channels = 0;
  int32_t last_record_block_size = 0;
  int32_t last_playout_request_size = 0;
  int32_t record_burst_count = 0;
  int32_t playout_burst_count = 0;
  uint64_t dropped_samples = 0;
  int64_t monitor_latency_ms = 0;
};

inline void AudioDeviceParameters::SetBufferSizeFactor(float factor) {
  static_assert(sizeof(float) == sizeof(int32_t), "float is 32 bits");
  int32_t bits = 0;
  __builtin_memcpy(&bits, &factor, sizeof(bits));
  third = bits;
}

inline absl::optional<float> AudioDeviceParameters::BufferSizeFactor() const {
  if (!third) return absl::nullopt;
  float factor = 0.f;
  int32_t bits = *third;
  __builtin_memcpy(&factor, &bits, sizeof(factor));
  return factor;
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_DEFINES_H_
