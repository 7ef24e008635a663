#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_RESAMPLER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_RESAMPLER_H_

// 16-bit mono or interleaved stereo resampling between a fixed set of rate
// ratios, by chaining the fixed-point halving, doubling and block converters:
//
//   Resampler resampler;
//   if (resampler.Reset(16000, 48000, 1) != 0) return;   // mode 2 (1:3)
//   size_t written = 0;
//   if (resampler.Push(in, 160, out, 480, written) != 0) return;  // 480
//
// The ratio in:out reduced by its greatest common divisor picks the mode:
// 1:1, 1:2, 1:3, 1:4, 1:6, 1:12, 2:3, 2:11, 4:11, 8:11, 11:16, 11:32, 2:1,
// 3:1, 4:1, 6:1, 12:1, 3:2, 11:2, 11:4, 11:8. Each mode needs its input in
// multiples of its block (see kModes in the source). Used by one thread at a
// time; all scratch is allocated by Reset, none by Push (stereo pushes longer
// than 1920 samples per call grow the channel scratch once).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace webrtc {

class Resampler {
 public:
  Resampler();
  Resampler(int in_freq, int out_freq, size_t num_channels);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // -1, changing nothing, for a channel count other than 1 or 2 or for a
  // ratio outside the table (44100:16000 reduces to 441:160); otherwise sets
  // up the mode with cleared filter states and returns 0.
  int Reset(int in_freq, int out_freq, size_t num_channels);
  // 0 without change when in_freq / 1000, out_freq / 1000 and the channel
  // count are those already set; otherwise Reset.
  int ResetIfNeeded(int in_freq, int out_freq, size_t num_channels);

  // Resamples `length_in` samples (interleaved for stereo). -1, writing
  // nothing, when no mode is set, the length is not a multiple of the mode's
  // block (of twice it for stereo) or `max_len` is below the output length.
  int Push(const int16_t* samples_in, size_t length_in, int16_t* samples_out, size_t max_len,
           size_t& out_len);

  int mode() const { return mode_; }

 private:
  struct States;
  int PushMono(const int16_t* in, size_t length, int16_t* out, size_t max_len, size_t& out_len);
  // One chunk of `length` samples (a multiple of the mode's block, at most
  // kChunk); returns the samples written.
  size_t RunChunk(const int16_t* in, size_t length, int16_t* out);

  std::unique_ptr<States> states_;
  int in_khz_ = 0;
  int out_khz_ = 0;
  int mode_ = -1;
  size_t num_channels_ = 0;
  std::unique_ptr<Resampler> left_;
  std::unique_ptr<Resampler> right_;
  // Stereo de-interleaving scratch: two inputs, two outputs.
  std::vector<int16_t> channel_in_[2];
  std::vector<int16_t> channel_out_[2];
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_RESAMPLER_H_
