#include "media_engine2/qovix/modules/audio_processing/rms_level.h"

#include <cmath>

namespace webrtc {
namespace {

constexpr float kMaxSquaredLevel = 32768.0f * 32768.0f;
// The mean square at which the level formula reaches 0: 2^30 * 10^-12.7.
constexpr float kMinSquaredLevel = 2.1423966e-4f;

// Silence, and a measurement without samples, read as the quiet end of the
// scale: on this scale 127 is full scale.
int ComputeLevel(float mean_square) {
  if (!(mean_square > kMinSquaredLevel)) return RmsLevel::kMinLevel;
  float level = 10.0f * std::log10(mean_square / kMaxSquaredLevel) + RmsLevel::kMaxLevel;
  if (level < RmsLevel::kMinLevel) level = RmsLevel::kMinLevel;
  const int rounded = static_cast<int>(level + 0.5f);
  return rounded > RmsLevel::kMaxLevel ? RmsLevel::kMaxLevel : rounded;
}

}  // namespace

void RmsLevel::Reset() {
  sum_square_ = 0;
  sample_count_ = 0;
  max_sum_square_ = 0;
  has_block_size_ = false;
  block_size_ = 0;
}

void RmsLevel::CheckBlockSize(size_t count) {
  if (has_block_size_ && block_size_ == count) return;
  Reset();
  has_block_size_ = true;
  block_size_ = static_cast<uint32_t>(count);
}

void RmsLevel::Analyze(const int16_t* samples, size_t count) {
  if (count == 0) return;
  CheckBlockSize(count);
  // Exact integer sum (vectorised); a block of 10 ms cannot overflow it.
  int64_t square_sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t s = samples[i];
    square_sum += s * s;
  }
  const float block_sum = static_cast<float>(square_sum);
  sum_square_ += block_sum;
  sample_count_ += static_cast<uint32_t>(count);
  if (block_sum > max_sum_square_) max_sum_square_ = block_sum;
}

void RmsLevel::AnalyzeMuted(size_t count) {
  if (count == 0) return;
  CheckBlockSize(count);
  sample_count_ += static_cast<uint32_t>(count);
}

int RmsLevel::Average() {
  const int level = sample_count_ == 0
                        ? kMinLevel
                        : ComputeLevel(sum_square_ / static_cast<float>(sample_count_));
  Reset();
  return level;
}

RmsLevel::Levels RmsLevel::AverageAndPeak() {
  Levels levels;
  if (sample_count_ > 0) {
    levels.average = ComputeLevel(sum_square_ / static_cast<float>(sample_count_));
    levels.peak = ComputeLevel(max_sum_square_ / static_cast<float>(block_size_));
  }
  Reset();
  return levels;
}

}  // namespace webrtc
