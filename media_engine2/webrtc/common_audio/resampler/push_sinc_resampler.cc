#include "media_engine2/webrtc/common_audio/resampler/push_sinc_resampler.h"

#include <cstring>

#include "media_engine2/webrtc/common_audio/audio_util.h"

namespace webrtc {

PushSincResampler::PushSincResampler(size_t source_frames, size_t destination_frames)
    : resampler_(std::make_unique<SincResampler>(
          static_cast<double>(source_frames) / static_cast<double>(destination_frames),
          source_frames, this)),
      float_buffer_(new float[destination_frames]),
      destination_frames_(destination_frames) {}

PushSincResampler::~PushSincResampler() = default;

int PushSincResampler::Resample(const int16_t* source, size_t source_length, int16_t* destination,
                                size_t destination_capacity) {
  // Application PCM reaches this: refuse wrong sizes instead of stopping.
  if (source_length != resampler_->request_frames() || destination_capacity < destination_frames_) {
    return -1;
  }
  if (busy_.exchange(true)) return -1;
  source_ptr_int_ = source;
  // A null float source makes Run() read the 16-bit source.
  const int written = ResampleBlock(nullptr, source_length, float_buffer_.get());
  source_ptr_int_ = nullptr;
  if (written > 0) FloatS16ToS16(float_buffer_.get(), destination_frames_, destination);
  busy_.store(false);
  return written;
}

int PushSincResampler::Resample(const float* source, size_t source_length, float* destination,
                                size_t destination_capacity) {
  if (source_length != resampler_->request_frames() || destination_capacity < destination_frames_) {
    return -1;
  }
  if (busy_.exchange(true)) return -1;
  const int written = ResampleBlock(source, source_length, destination);
  busy_.store(false);
  return written;
}

int PushSincResampler::ResampleBlock(const float* source, size_t source_length,
                                     float* destination) {
  // Resample() calls Run() at once, which takes the block from here.
  source_ptr_ = source;
  source_available_ = source_length;
  starved_ = false;
  // The first pass runs the resampler once on the zeros Run() supplies and
  // drops that output: the stream then starts exactly half a kernel late and
  // every block gives destination_frames samples.
  if (first_pass_) resampler_->Resample(resampler_->ChunkSize(), destination);
  resampler_->Resample(destination_frames_, destination);
  source_ptr_ = nullptr;
  source_available_ = 0;
  return starved_ ? -1 : static_cast<int>(destination_frames_);
}

void PushSincResampler::Run(size_t frames, float* destination) {
  // A second request within one block (a ratio the block sizes do not
  // give) or one outside any block: silence, and the block is refused.
  if (source_available_ != frames) {
    std::memset(destination, 0, frames * sizeof(float));
    starved_ = true;
    return;
  }
  if (first_pass_) {
    std::memset(destination, 0, frames * sizeof(float));
    first_pass_ = false;
    return;
  }
  if (source_ptr_ != nullptr) {
    std::memcpy(destination, source_ptr_, frames * sizeof(float));
  } else {
    for (size_t i = 0; i < frames; ++i) destination[i] = static_cast<float>(source_ptr_int_[i]);
  }
  source_available_ -= frames;
}

}  // namespace webrtc
