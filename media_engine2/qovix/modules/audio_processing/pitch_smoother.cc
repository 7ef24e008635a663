#include "media_engine2/qovix/modules/audio_processing/pitch_smoother.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

namespace webrtc {

namespace {

constexpr float kSpeechFactor = 0.85f;
constexpr float kPauseFactor = 1.4f;
constexpr float kVoiceThreshold = 0.2f;
// Longer runs of voiced frames than this make a frame speech.
constexpr size_t kSpeechRun = 3;
constexpr float kPauseGateTarget = 0.01f;
constexpr float kSilentGain = 0.011f;
// Shorter blocks leave no room to search for a lag.
constexpr size_t kMinBlock = 16;

size_t RoundHalfUp(double value) { return static_cast<size_t>(std::floor(value + 0.5)); }

}  // namespace

TimeScaler::TimeScaler(int internal_rate_hz)
    : input_(kInputCapacity, 0),
      overlap_(kOverlapCapacity, 0),
      // The output never holds more than a step and a block; a second of
      // samples is far beyond that.
      output_(480, SampleFifo::Layout::kRing, static_cast<size_t>(internal_rate_hz)) {}

void TimeScaler::Prefill(size_t count) {
  count = std::min(count, kInputCapacity);
  const std::vector<int16_t> silence(count, 0);
  Append(silence.data(), count);
  target_backlog_ = count;
  // Scaling waits for a step to have been made; after the prefill there is
  // enough to make one, so it may start at once.
  steps_ = 1;
}

void TimeScaler::Append(const int16_t* samples, size_t count) {
  if (fill_ + count > kInputCapacity) DropInput(fill_ + count - kInputCapacity);
  count = std::min(count, kInputCapacity);
  std::memcpy(input_.data() + fill_, samples, count * sizeof(int16_t));
  fill_ += count;
}

void TimeScaler::DropInput(size_t count) {
  count = std::min(count, fill_);
  std::memmove(input_.data(), input_.data() + count, (fill_ - count) * sizeof(int16_t));
  fill_ -= count;
  next_input_ = next_input_ > count ? next_input_ - count : 0;
}

void TimeScaler::PassThrough(int16_t* samples, size_t count, size_t overlap_length) {
  if (first_frame_) {
    std::memcpy(samples, input_.data(), count * sizeof(int16_t));
    DropInput(count);
    std::memcpy(overlap_.data(), input_.data(), overlap_length * sizeof(int16_t));
    next_input_ = overlap_length;
    first_frame_ = false;
    return;
  }
  // The block that follows what the overlap ends with (zeros for any part
  // the input does not hold).
  for (size_t k = 0; k < count; ++k) {
    const size_t at = next_input_ + k;
    overlap_[overlap_length + k] = at < fill_ ? input_[at] : 0;
  }
  next_input_ += count;
  DropInput(count);
  output_.Push(overlap_.data(), count);
  std::memmove(overlap_.data(), overlap_.data() + count, overlap_length * sizeof(int16_t));
  output_.Pull(samples, count);
}

bool TimeScaler::Step(size_t overlap_length, size_t search_length, size_t input_hop,
                      size_t output_hop) {
  const size_t L = overlap_length;
  // A step reads the input up to its lag plus the output hop: only lags
  // the input holds are searched.
  if (fill_ < output_hop) return false;
  const size_t lowest = L - search_length + 1;
  const size_t highest = std::min(L - 3, fill_ - output_hop);
  if (highest < lowest) return false;

  size_t lag = lowest;
  float best = 0.0f;
  for (size_t j = lowest; j <= highest; j += 2) {
    float correlation = 0.0f;
    const int16_t* tail = overlap_.data() + (L - j);
    for (size_t k = 0; k < j; ++k) {
      correlation += static_cast<float>(static_cast<int32_t>(input_[k]) * tail[k]);
    }
    if (j == lowest || correlation > best) {
      best = correlation;
      lag = j;
    }
  }

  // Fade from the overlap's tail into the input over the lag. The weights
  // sum to lag - 1 before the 1/(lag - 1) scale; 64-bit products, as a
  // full-scale pair times the scale passes 32 bits.
  if (lag > 1) {
    const int64_t weight = static_cast<int16_t>(65536 / (lag - 1));
    int16_t* tail = overlap_.data() + (L - lag);
    for (size_t k = 0; k < lag; ++k) {
      const int64_t mix =
          static_cast<int64_t>(k) * input_[k] + static_cast<int64_t>(lag - 1 - k) * tail[k];
      tail[k] = static_cast<int16_t>(std::clamp<int64_t>((weight * mix) >> 16, -32768, 32767));
    }
  }
  std::memcpy(overlap_.data() + L, input_.data() + lag, output_hop * sizeof(int16_t));
  DropInput(input_hop);
  output_.Push(overlap_.data(), output_hop);
  std::memmove(overlap_.data(), overlap_.data() + output_hop, L * sizeof(int16_t));
  next_input_ = lag + output_hop - input_hop;
  ++steps_;
  first_frame_ = false;
  return true;
}

void TimeScaler::Process(int16_t* samples, size_t count, bool speech) {
  const double factor = speech ? kSpeechFactor : kPauseFactor;
  const size_t search_length = 3 * count / 4;
  const size_t stretch = 3 * count / 8;
  const size_t L = search_length + stretch;
  const size_t input_hop = RoundHalfUp(stretch / std::fabs(factor - 1.0));
  const size_t output_hop = RoundHalfUp(factor * stretch / std::fabs(factor - 1.0));
  const size_t step_length = L + output_hop;
  // Blocks too long for the buffers pass through unscaled.
  if (count < kMinBlock || L + std::max(count, output_hop) > kOverlapCapacity ||
      count > kInputCapacity / 2) {
    return;
  }
  Append(samples, count);
  const bool scale =
      steps_ > 0 && ((speech && fill_ >= step_length) || (!speech && fill_ < target_backlog_));
  if (scale) {
    // Steps until a block is ready; what a step makes beyond it waits in
    // the output for the next block.
    while (output_.size() < count && Step(L, search_length, input_hop, output_hop)) {
    }
    if (output_.size() >= count) {
      output_.Pull(samples, count);
      return;
    }
    // No lag fits the input held: this block passes through.
  }
  PassThrough(samples, count, L);
}

int PitchSmoother::SetEnabled(bool enabled) {
  if (enabled == enabled_) return 0;
  enabled_ = enabled;
  SetUp();
  return 0;
}

void PitchSmoother::SetUp() {
  if (!enabled_) return;
  to_internal_ = std::make_unique<PushResampler<int16_t>>();
  from_internal_ = std::make_unique<PushResampler<int16_t>>();
  work_.assign(kInternalRateHz / 100, 0);
  history_.fill(0.0f);
  scaler_ = std::make_unique<TimeScaler>(kInternalRateHz);
  scaler_->Prefill(kInternalRateHz / 5);
}

int PitchSmoother::Process(AudioBuffer* capture, float voice_probability) {
  if (!enabled_ || scaler_ == nullptr) return 0;
  // A broken probability must not reach the gain (nor make it NaN).
  if (!std::isfinite(voice_probability)) voice_probability = 0.0f;
  // The speech decision and the gate's target read the history as it was
  // before this frame's probability joins it.
  const std::array<float, kHistoryLength> h = history_;
  std::copy(history_.begin() + 1, history_.end(), history_.begin());
  history_.back() = voice_probability;

  // The oldest value counts when its integer part is above 0.
  bool speech = h[0] >= 1.0f && voice_probability > kVoiceThreshold;
  size_t run = 0;
  for (size_t k = 0; k < kHistoryLength; ++k) {
    run = h[k] >= kVoiceThreshold ? run + 1 : 0;
    if (k >= 3 && run > kSpeechRun) speech = true;
  }
  float target = kPauseGateTarget;
  if (speech) {
    target = 0.0f;
    for (const float v : h) target = std::max(target, v);
  }

  const size_t frames = capture->FrameCount();
  const int rate = static_cast<int>(frames * 100);
  int16_t* channel = capture->MutableChannels16()[0];
  if (to_internal_->InitializeIfNeeded(rate, kInternalRateHz, 1) == 0 &&
      from_internal_->InitializeIfNeeded(kInternalRateHz, rate, 1) == 0 &&
      to_internal_->Resample(channel, frames, work_.data(), work_.size()) ==
          static_cast<int>(work_.size())) {
    scaler_->Process(work_.data(), work_.size(), speech);
    from_internal_->Resample(work_.data(), work_.size(), channel, frames);
  }

  float z = 0.0001f;
  for (size_t i = 0; i < frames; ++i) {
    if (target > gain_) {
      gain_ = 0.9f * gain_ + 0.1f * target;
    } else {
      const float a = z * (1.0f - target) * (gain_ <= 0.82f ? 1.05f : 0.95f);
      z = a;
      gain_ = (1.0f - a) * gain_ + a * target;
    }
    if (gain_ < kSilentGain) {
      channel[i] = 0;
    } else {
      const long gated = std::lround(static_cast<float>(channel[i]) * gain_);
      channel[i] = static_cast<int16_t>(std::clamp<long>(gated, -32768, 32767));
    }
  }
  return 0;
}

}  // namespace webrtc
