#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_AUDIO_CONVERTER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_AUDIO_CONVERTER_H_

// Converts blocks of deinterleaved float audio from one layout (channels,
// frames per block) to another: copy, upmix from mono, downmix to mono,
// resample, or a channel change combined with resampling.
//
//   auto converter = AudioConverter::Create(2, 480, 1, 160);  // stereo 48k -> mono 16k
//   converter->Convert(src_channels, 2 * 480, dst_channels, 160);
//
// Channel counts must be equal or one of them 1. Resampling converters keep
// filter history between blocks; create a new converter to restart.
// Used by one thread at a time.

#include <cstddef>
#include <memory>

namespace webrtc {

class AudioConverter {
 public:
  static std::unique_ptr<AudioConverter> Create(size_t src_channels, size_t src_frames,
                                                size_t dst_channels, size_t dst_frames);
  virtual ~AudioConverter() = default;
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  // `src_size` must equal src_channels * src_frames and `dst_capacity` be at
  // least dst_channels * dst_frames (fatal otherwise).
  virtual void Convert(const float* const* src, size_t src_size, float* const* dst,
                       size_t dst_capacity) = 0;

  size_t src_channels() const { return src_channels_; }
  size_t src_frames() const { return src_frames_; }
  size_t dst_channels() const { return dst_channels_; }
  size_t dst_frames() const { return dst_frames_; }

 protected:
  AudioConverter();
  AudioConverter(size_t src_channels, size_t src_frames, size_t dst_channels, size_t dst_frames);

  void CheckSizes(size_t src_size, size_t dst_capacity) const;

 private:
  const size_t src_channels_;
  const size_t src_frames_;
  const size_t dst_channels_;
  const size_t dst_frames_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_AUDIO_CONVERTER_H_
