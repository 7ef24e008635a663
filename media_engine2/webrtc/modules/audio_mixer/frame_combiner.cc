#include "media_engine2/webrtc/modules/audio_mixer/frame_combiner.h"

#include <array>
#include <atomic>
#include <cstdint>

#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr size_t kMaxChannels = 2;
constexpr size_t kMaxSamplesPerChannel = 480;  // 10 ms at 48 kHz

void SetChannels(size_t channels, AudioFrame* frame) {
  if (frame->num_channels_ == channels) return;
  const size_t n = frame->samples_per_channel_;
  if (frame->IsMuted()) {
    frame->num_channels_ = channels;
    return;
  }
  int16_t* samples = frame->WritableSamples();
  if (frame->num_channels_ == 1 && channels == 2) {
    // Backwards so the mono samples are read before being overwritten.
    for (size_t i = n; i-- > 0;) {
      samples[2 * i] = samples[i];
      samples[2 * i + 1] = samples[i];
    }
  } else if (frame->num_channels_ == 2 && channels == 1) {
    for (size_t i = 0; i < n; ++i) {
      samples[i] = static_cast<int16_t>((samples[2 * i] + samples[2 * i + 1]) >> 1);
    }
  }
  frame->num_channels_ = channels;
}

int16_t FloatToS16(float v) {
  if (v >= 32766.5f) return 32767;
  if (v <= -32767.5f) return -32768;
  return static_cast<int16_t>(v > 0 ? v + 0.5f : v - 0.5f);
}

int MixingRateIndex(int sample_rate) {
  constexpr int kRates[] = {8000, 16000, 32000, 48000};
  for (int i = 0; i < 4; ++i) {
    if (sample_rate <= kRates[i]) return i;
  }
  return 3;
}

}  // namespace

FrameCombiner::FrameCombiner(bool use_limiter)
    : limiter_(nullptr, "AudioMixer"), use_limiter_(use_limiter) {}

void FrameCombiner::LogMixingStats(const std::vector<AudioFrame*>& mix_list, int sample_rate,
                                   size_t number_of_streams) {
  if (log_counter_++ < 100) return;
  log_counter_ = 0;
  static std::atomic<metrics::RtcHistogram*> streams_slot{nullptr};
  static std::atomic<metrics::RtcHistogram*> active_slot{nullptr};
  static std::atomic<metrics::RtcHistogram*> rate_slot{nullptr};
  metrics::HistogramAddCounts(&streams_slot, "WebRTC.Audio.AudioMixer.NumIncomingStreams", 1, 100,
                              50, static_cast<int>(number_of_streams));
  metrics::HistogramAddEnumeration(&active_slot, "WebRTC.Audio.AudioMixer.NumIncomingActiveStreams",
                                   3, static_cast<int>(mix_list.size()));
  metrics::HistogramAddEnumeration(&rate_slot, "WebRTC.Audio.AudioMixer.MixingRate", 4,
                                   MixingRateIndex(sample_rate));
}

void FrameCombiner::Combine(const std::vector<AudioFrame*>& mix_list, size_t number_of_channels,
                            int sample_rate, size_t number_of_streams,
                            AudioFrame* audio_frame_for_mixing) {
  LogMixingStats(mix_list, sample_rate, number_of_streams);

  const size_t samples_per_channel = static_cast<size_t>(sample_rate / 100);
  AudioFrame* out = audio_frame_for_mixing;
  out->Fill(0, nullptr, samples_per_channel, sample_rate, AudioFrame::kUndefined,
            AudioFrame::kVadUnknown, number_of_channels);
  if (mix_list.empty()) {
    out->elapsed_time_ms_ = -1;
  } else if (mix_list.size() == 1) {
    out->timestamp_ = mix_list[0]->timestamp_;
    out->elapsed_time_ms_ = mix_list[0]->elapsed_time_ms_;
  }

  for (AudioFrame* frame : mix_list) SetChannels(number_of_channels, frame);

  if (number_of_streams <= 1) {
    if (!mix_list.empty() && !mix_list[0]->IsMuted()) {
      const int16_t* src = mix_list[0]->ReadSamples();
      int16_t* dst = out->WritableSamples();
      std::copy(src, src + samples_per_channel * number_of_channels, dst);
    }
    return;
  }

  // Frames come from our own sources at the mixer's rate; a frame of another
  // size cannot be mixed safely and leaves the output muted.
  if (number_of_channels > kMaxChannels || samples_per_channel > kMaxSamplesPerChannel) return;
  std::array<std::array<float, kMaxSamplesPerChannel>, kMaxChannels> mix{};
  for (const AudioFrame* frame : mix_list) {
    if (frame->samples_per_channel_ != samples_per_channel) continue;
    const int16_t* samples = frame->ReadSamples();
    for (size_t ch = 0; ch < number_of_channels; ++ch) {
      for (size_t i = 0; i < samples_per_channel; ++i) {
        mix[ch][i] += samples[number_of_channels * i + ch];
      }
    }
  }

  if (use_limiter_) {
    limiter_.SetSampleRate(static_cast<int>(samples_per_channel * 100));
    std::array<float*, kMaxChannels> channels{mix[0].data(), mix[1].data()};
    limiter_.Process(FloatFrameView{channels.data(), number_of_channels, samples_per_channel});
  }

  int16_t* dst = out->WritableSamples();
  for (size_t ch = 0; ch < number_of_channels; ++ch) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      dst[number_of_channels * i + ch] = FloatToS16(mix[ch][i]);
    }
  }
}

}  // namespace webrtc
