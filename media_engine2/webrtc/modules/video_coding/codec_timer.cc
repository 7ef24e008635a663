#include "media_engine2/webrtc/modules/video_coding/codec_timer.h"

namespace webrtc {

namespace {
constexpr int kIgnoredSampleCount = 5;
constexpr int64_t kTimeLimitMs = 10000;
constexpr float kPercentile = 0.95f;
}  // namespace

VCMCodecTimer::VCMCodecTimer() : filter_(kPercentile) {}
VCMCodecTimer::~VCMCodecTimer() = default;

void VCMCodecTimer::AddTiming(int64_t decode_time_ms, int64_t now_ms) {
  if (ignored_sample_count_ < kIgnoredSampleCount) {
    ++ignored_sample_count_;
    return;
  }
  filter_.Insert(decode_time_ms);
  history_.push_back({decode_time_ms, now_ms});
  while (!history_.empty() && now_ms - history_.front().sample_time_ms > kTimeLimitMs) {
    filter_.Erase(history_.front().decode_time_ms);
    history_.pop_front();
  }
}

int64_t VCMCodecTimer::RequiredDecodeTimeMs() const { return filter_.GetPercentileValue(); }

}  // namespace webrtc
