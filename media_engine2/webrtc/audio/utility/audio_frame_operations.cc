#include "media_engine2/webrtc/audio/utility/audio_frame_operations.h"

#include <cmath>
#include <cstring>

namespace webrtc {

namespace {

// 2.7 ms at 48 kHz, 8 ms at 16 kHz.
constexpr size_t kMuteFadeFrames = 128;
constexpr float kMuteFadeInc = 1.0f / kMuteFadeFrames;

size_t TotalSamples(const AudioFrame& frame) {
  return frame.samples_per_channel_ * frame.num_channels_;
}

bool FitsBuffer(const AudioFrame& frame) {
  return frame.num_channels_ <= AudioFrame::kMaxDataSizeSamples &&
         frame.samples_per_channel_ <= AudioFrame::kMaxDataSizeSamples &&
         TotalSamples(frame) <= AudioFrame::kMaxDataSizeSamples;
}

// value truncated toward zero and saturated to 16 bits; NaN gives 0.
int16_t SaturatedTruncation(float value) {
  if (!(value == value)) return 0;
  if (value >= 32767.f) return 32767;
  if (value <= -32768.f) return -32768;
  return static_cast<int16_t>(value);
}

}  // namespace

void AudioFrameOperations::MonoToStereo(const int16_t* src_audio, size_t samples_per_channel,
                                        int16_t* dst_audio) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    dst_audio[2 * i] = src_audio[i];
    dst_audio[2 * i + 1] = src_audio[i];
  }
}

int AudioFrameOperations::MonoToStereo(AudioFrame* frame) {
  if (frame->num_channels_ != 1) return -1;
  if (2 * frame->samples_per_channel_ >= AudioFrame::kMaxDataSizeSamples) return -1;
  if (!frame->IsMuted()) {
    int16_t mono[AudioFrame::kMaxDataSizeSamples / 2];
    std::memcpy(mono, frame->ReadSamples(), frame->samples_per_channel_ * sizeof(int16_t));
    MonoToStereo(mono, frame->samples_per_channel_, frame->WritableSamples());
  }
  frame->num_channels_ = 2;
  return 0;
}

void AudioFrameOperations::StereoToMono(const int16_t* src_audio, size_t samples_per_channel,
                                        int16_t* dst_audio) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    dst_audio[i] = static_cast<int16_t>((src_audio[2 * i] + src_audio[2 * i + 1]) >> 1);
  }
}

int AudioFrameOperations::StereoToMono(AudioFrame* frame) {
  if (frame->num_channels_ != 2 || !FitsBuffer(*frame)) return -1;
  if (!frame->IsMuted()) {
    // In place: each mono sample lands at or before the pair it comes from.
    int16_t* data = frame->WritableSamples();
    StereoToMono(data, frame->samples_per_channel_, data);
  }
  frame->num_channels_ = 1;
  return 0;
}

void AudioFrameOperations::DownmixChannels(const int16_t* src_audio, size_t src_channels,
                                           size_t samples_per_channel, size_t dst_channels,
                                           int16_t* dst_audio) {
  if (src_channels == 2 && dst_channels == 1) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      const float mixed = 0.333f * src_audio[2 * i] + 0.666f * src_audio[2 * i + 1] + 0.5f;
      dst_audio[i] = static_cast<int16_t>(mixed);
    }
  } else if (src_channels == 4 && dst_channels == 2) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      const int16_t* quad = &src_audio[4 * i];
      dst_audio[2 * i] = static_cast<int16_t>((quad[0] + quad[1]) >> 1);
      dst_audio[2 * i + 1] = static_cast<int16_t>((quad[2] + quad[3]) >> 1);
    }
  } else if (src_channels == 4 && dst_channels == 1) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      const int16_t* quad = &src_audio[4 * i];
      dst_audio[i] = static_cast<int16_t>((quad[0] + quad[1] + quad[2] + quad[3]) >> 2);
    }
  } else if (src_channels >= 3 && dst_channels == 1) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      int32_t sum = 0;
      for (size_t ch = 0; ch < src_channels; ++ch) sum += src_audio[i * src_channels + ch];
      dst_audio[i] =
          static_cast<int16_t>(static_cast<float>(sum) / static_cast<float>(src_channels));
    }
  } else if (src_channels >= 3 && dst_channels == 2) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      dst_audio[2 * i] = src_audio[i * src_channels];
      dst_audio[2 * i + 1] = src_audio[i * src_channels + 1];
    }
  }
}

void AudioFrameOperations::SwapStereoChannels(AudioFrame* frame) {
  if (frame->num_channels_ != 2 || frame->IsMuted() || !FitsBuffer(*frame)) return;
  int16_t* data = frame->WritableSamples();
  for (size_t i = 0; i < 2 * frame->samples_per_channel_; i += 2) {
    const int16_t left = data[i];
    data[i] = data[i + 1];
    data[i + 1] = left;
  }
}

void AudioFrameOperations::Mute(AudioFrame* frame, bool previous_frame_muted,
                                bool current_frame_muted) {
  if (!previous_frame_muted && !current_frame_muted) return;
  if (previous_frame_muted && current_frame_muted) {
    frame->SetMuted();
    return;
  }
  // A fade has nothing to do on a muted frame.
  if (frame->IsMuted() || !FitsBuffer(*frame)) return;
  size_t count = kMuteFadeFrames;
  float inc = kMuteFadeInc;
  if (frame->samples_per_channel_ < kMuteFadeFrames) {
    count = frame->samples_per_channel_;
    if (count > 0) inc = 1.0f / static_cast<float>(count);
  }
  size_t start = 0;
  size_t end = count;
  float start_gain = 0.0f;
  if (current_frame_muted) {
    // Fade out the last `count` samples.
    start = frame->samples_per_channel_ - count;
    end = frame->samples_per_channel_;
    start_gain = 1.0f;
    inc = -inc;
  }
  int16_t* data = frame->WritableSamples();
  const size_t channels = frame->num_channels_;
  for (size_t ch = 0; ch < channels; ++ch) {
    float gain = start_gain;
    for (size_t i = start * channels; i < end * channels; i += channels) {
      gain += inc;
      data[i + ch] = static_cast<int16_t>(data[i + ch] * gain);
    }
  }
}

void AudioFrameOperations::Mute(AudioFrame* frame) { frame->SetMuted(); }

int AudioFrameOperations::ScaleWithSat(float scale, AudioFrame* frame) {
  if (std::isnan(scale)) return -1;
  if (frame->IsMuted()) return 0;
  if (!FitsBuffer(*frame)) return -1;
  int16_t* data = frame->WritableSamples();
  const size_t total = TotalSamples(*frame);
  for (size_t i = 0; i < total; ++i) data[i] = SaturatedTruncation(scale * data[i]);
  return 0;
}

}  // namespace webrtc
