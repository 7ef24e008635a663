#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_PUSH_SINC_RESAMPLER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_PUSH_SINC_RESAMPLER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/common_audio/resampler/sinc_resampler.h"

namespace webrtc {

// One channel of push resampling: a whole source block in, a whole
// destination block out. The output is delayed by about half a kernel: 16
// source samples, rounded up to whole destination samples by the priming
// pass (destination_frames minus the priming ChunkSize() frames).
// Thread: one at a time; a call that finds another under way is refused, as a
// request of the resampler that finds no block waiting is (it gets silence),
// instead of either corrupting the stream or stopping the process. Allocates
// only when constructed.
class PushSincResampler : public SincResamplerCallback {
 public:
  // Blocks of `source_frames` (more than 32) in, `destination_frames` out.
  PushSincResampler(size_t source_frames, size_t destination_frames);
  ~PushSincResampler() override;
  PushSincResampler(const PushSincResampler&) = delete;
  PushSincResampler& operator=(const PushSincResampler&) = delete;

  // Resamples one block and returns destination_frames, or -1 (nothing
  // written) when `source_length` is not the block size, the destination
  // holds fewer than destination_frames samples or another call is under
  // way; -1 too (the block written with silence where the resampler asked
  // for more than the block) when the resampler asked for input twice.
  // 16-bit output saturates.
  int Resample(const int16_t* source, size_t source_length, int16_t* destination,
               size_t destination_capacity);
  int Resample(const float* source, size_t source_length, float* destination,
               size_t destination_capacity);

  // SincResamplerCallback: hands the cached block to the resampler;
  // silence when none of that size waits.
  void Run(size_t frames, float* destination) override;

  size_t source_frames() const { return resampler_->request_frames(); }
  size_t destination_frames() const { return destination_frames_; }

 private:
  std::unique_ptr<SincResampler> resampler_;
  // The float output of a 16-bit block before conversion.
  const std::unique_ptr<float[]> float_buffer_;
  const float* source_ptr_ = nullptr;
  const int16_t* source_ptr_int_ = nullptr;
  const size_t destination_frames_;
  int ResampleBlock(const float* source, size_t source_length, float* destination);

  // The first block primes the resampler with zeros and discards that output.
  bool first_pass_ = true;
  size_t source_available_ = 0;
  // A request found no block: the block under way is refused.
  bool starved_ = false;
  // A call is under way.
  std::atomic<bool> busy_{false};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_PUSH_SINC_RESAMPLER_H_
