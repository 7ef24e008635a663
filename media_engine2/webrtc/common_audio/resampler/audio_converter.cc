#include "media_engine2/webrtc/common_audio/resampler/audio_converter.h"

#include <cstring>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/common_audio/channel_buffer.h"
#include "media_engine2/webrtc/common_audio/resampler/push_sinc_resampler.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

class CopyConverter : public AudioConverter {
 public:
  CopyConverter(size_t src_channels, size_t src_frames, size_t dst_channels, size_t dst_frames)
      : AudioConverter(src_channels, src_frames, dst_channels, dst_frames) {}

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    if (src == dst) return;
    for (size_t ch = 0; ch < src_channels(); ++ch) {
      std::memcpy(dst[ch], src[ch], dst_frames() * sizeof(float));
    }
  }
};

class UpmixConverter : public AudioConverter {
 public:
  UpmixConverter(size_t src_channels, size_t src_frames, size_t dst_channels, size_t dst_frames)
      : AudioConverter(src_channels, src_frames, dst_channels, dst_frames) {}

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    for (size_t i = 0; i < dst_frames(); ++i) {
      const float value = src[0][i];
      for (size_t ch = 0; ch < dst_channels(); ++ch) dst[ch][i] = value;
    }
  }
};

class DownmixConverter : public AudioConverter {
 public:
  DownmixConverter(size_t src_channels, size_t src_frames, size_t dst_channels, size_t dst_frames)
      : AudioConverter(src_channels, src_frames, dst_channels, dst_frames) {}

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    float* dst_mono = dst[0];
    for (size_t i = 0; i < src_frames(); ++i) {
      float sum = 0;
      for (size_t ch = 0; ch < src_channels(); ++ch) sum += src[ch][i];
      dst_mono[i] = sum / static_cast<float>(src_channels());
    }
  }
};

class ResampleConverter : public AudioConverter {
 public:
  ResampleConverter(size_t src_channels, size_t src_frames, size_t dst_channels, size_t dst_frames)
      : AudioConverter(src_channels, src_frames, dst_channels, dst_frames) {
    resamplers_.reserve(src_channels);
    for (size_t ch = 0; ch < src_channels; ++ch) {
      resamplers_.push_back(std::make_unique<PushSincResampler>(src_frames, dst_frames));
    }
  }

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    for (size_t ch = 0; ch < resamplers_.size(); ++ch) {
      resamplers_[ch]->Resample(src[ch], src_frames(), dst[ch], dst_frames());
    }
  }

 private:
  std::vector<std::unique_ptr<PushSincResampler>> resamplers_;
};

// Runs its converters in order through one buffer between each pair. Its own
// sizes stay 0: the first and last converter check theirs.
class CompositionConverter : public AudioConverter {
 public:
  explicit CompositionConverter(std::vector<std::unique_ptr<AudioConverter>> converters)
      : converters_(std::move(converters)) {
    RTC_CHECK(converters_.size() >= 2);
    for (size_t k = 0; k + 1 < converters_.size(); ++k) {
      buffers_.push_back(std::make_unique<ChannelBuffer<float>>(converters_[k]->dst_frames(),
                                                                converters_[k]->dst_channels()));
    }
  }

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    converters_.front()->Convert(src, src_size, buffers_.front()->channels(),
                                 buffers_.front()->size());
    for (size_t k = 1; k + 1 < converters_.size(); ++k) {
      converters_[k]->Convert(buffers_[k - 1]->channels(), buffers_[k - 1]->size(),
                              buffers_[k]->channels(), buffers_[k]->size());
    }
    converters_.back()->Convert(buffers_.back()->channels(), buffers_.back()->size(), dst,
                                dst_capacity);
  }

 private:
  std::vector<std::unique_ptr<AudioConverter>> converters_;
  std::vector<std::unique_ptr<ChannelBuffer<float>>> buffers_;
};

std::unique_ptr<AudioConverter> AudioConverter::Create(size_t src_channels, size_t src_frames,
                                                       size_t dst_channels, size_t dst_frames) {
  std::vector<std::unique_ptr<AudioConverter>> steps;
  if (src_channels > dst_channels) {
    if (src_frames == dst_frames) {
      return std::make_unique<DownmixConverter>(src_channels, src_frames, dst_channels, dst_frames);
    }
    steps.push_back(
        std::make_unique<DownmixConverter>(src_channels, src_frames, dst_channels, src_frames));
    steps.push_back(
        std::make_unique<ResampleConverter>(dst_channels, src_frames, dst_channels, dst_frames));
    return std::make_unique<CompositionConverter>(std::move(steps));
  }
  if (src_channels < dst_channels) {
    if (src_frames == dst_frames) {
      return std::make_unique<UpmixConverter>(src_channels, src_frames, dst_channels, dst_frames);
    }
    steps.push_back(
        std::make_unique<ResampleConverter>(src_channels, src_frames, src_channels, dst_frames));
    steps.push_back(
        std::make_unique<UpmixConverter>(src_channels, dst_frames, dst_channels, dst_frames));
    return std::make_unique<CompositionConverter>(std::move(steps));
  }
  if (src_frames != dst_frames) {
    return std::make_unique<ResampleConverter>(src_channels, src_frames, dst_channels, dst_frames);
  }
  return std::make_unique<CopyConverter>(src_channels, src_frames, dst_channels, dst_frames);
}

AudioConverter::AudioConverter()
    : src_channels_(0), src_frames_(0), dst_channels_(0), dst_frames_(0) {}

AudioConverter::AudioConverter(size_t src_channels, size_t src_frames, size_t dst_channels,
                               size_t dst_frames)
    : src_channels_(src_channels),
      src_frames_(src_frames),
      dst_channels_(dst_channels),
      dst_frames_(dst_frames) {
  RTC_CHECK(dst_channels == src_channels || dst_channels == 1 || src_channels == 1);
}

void AudioConverter::CheckSizes(size_t src_size, size_t dst_capacity) const {
  RTC_CHECK_EQ(src_size, src_channels() * src_frames());
  RTC_CHECK_GE(dst_capacity, dst_channels() * dst_frames());
}

}  // namespace webrtc
