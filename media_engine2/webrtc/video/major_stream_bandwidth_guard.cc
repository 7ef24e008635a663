#include "media_engine2/webrtc/video/major_stream_bandwidth_guard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

constexpr int64_t kLossRefreshMs = 900;
constexpr int64_t kDelayResetMs = 2000;
constexpr float kDelayLimitMs = 80.0f;
constexpr int kMinTargetKbps = 100;
constexpr uint8_t kNeverLimitsState = 3;
static_assert(sizeof(float) == 4, "the record's loss fraction is a 4-byte float");

int SmoothSample(int old_value, int sample) {
  if (old_value == 0) return sample;
  return static_cast<int>(std::floor(0.4 * old_value + 0.6 * sample));
}

}  // namespace

BandwidthFeedbackRecord BandwidthFeedbackRecord::FromBytes(const uint8_t bytes[kBytes]) {
  BandwidthFeedbackRecord record;
  std::memcpy(&record.count, bytes + 0, 2);
  std::memcpy(&record.loss_fraction, bytes + 4, 4);
  std::memcpy(&record.total, bytes + 8, 2);
  std::memcpy(&record.c_sample, bytes + 10, 2);
  std::memcpy(&record.peak, bytes + 12, 2);
  std::memcpy(&record.delay_sample_ms, bytes + 14, 2);
  std::memcpy(&record.duration, bytes + 16, 2);
  std::memcpy(&record.a_sample, bytes + 18, 2);
  std::memcpy(&record.b_sample, bytes + 20, 2);
  record.state1 = bytes[22];
  record.state2 = bytes[23];
  return record;
}

void BandwidthFeedbackRecord::ToBytes(uint8_t out[kBytes]) const {
  std::memset(out, 0, kBytes);
  std::memcpy(out + 0, &count, 2);
  std::memcpy(out + 4, &loss_fraction, 4);
  std::memcpy(out + 8, &total, 2);
  std::memcpy(out + 10, &c_sample, 2);
  std::memcpy(out + 12, &peak, 2);
  std::memcpy(out + 14, &delay_sample_ms, 2);
  std::memcpy(out + 16, &duration, 2);
  std::memcpy(out + 18, &a_sample, 2);
  std::memcpy(out + 20, &b_sample, 2);
  out[22] = state1;
  out[23] = state2;
}

MajorStreamBandwidthGuard::MajorStreamBandwidthGuard(Clock* clock) : clock_(clock) {}

MajorStreamBandwidthGuard::~MajorStreamBandwidthGuard() = default;

uint8_t MajorStreamBandwidthGuard::SmoothLoss(uint8_t new_loss, uint8_t old_loss) {
  if (new_loss < old_loss) return static_cast<uint8_t>((3 * new_loss + 5 * old_loss) / 8);
  return static_cast<uint8_t>((new_loss + 7 * old_loss) / 8);
}

MajorStreamBandwidthGuard::Result MajorStreamBandwidthGuard::OnAllocatorBitrate(
    uint32_t bitrate_bps, uint8_t fraction_lost, int64_t /*rtt_ms*/,
    int64_t /*probing_interval_ms*/) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (fraction_lost != smoothed_loss_ || now_ms - last_loss_update_ms_ >= kLossRefreshMs) {
    smoothed_loss_ = SmoothLoss(fraction_lost, smoothed_loss_);
  }
  last_loss_update_ms_ = now_ms;
  last_allocator_bitrate_bps_ = bitrate_bps;
  has_bitrate_ = true;
  Prune(now_ms);
  return Answer();
}

MajorStreamBandwidthGuard::Result MajorStreamBandwidthGuard::OnSourceFeedback(
    uint32_t source_id, const BandwidthFeedbackRecord& record) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  Prune(now_ms);
  Source& source = sources_[source_id];
  if (record.count != 0 && record.duration != 0) {
    source.smoothed_a = SmoothSample(source.smoothed_a, record.a_sample);
    source.smoothed_b = SmoothSample(source.smoothed_b, record.b_sample);
    source.smoothed_c = SmoothSample(source.smoothed_c, record.c_sample);

    const float clamped_loss = std::min(1.0f, std::max(0.0f, record.loss_fraction));
    source.loss = SmoothLoss(static_cast<uint8_t>(std::floor(clamped_loss * 255.0f)), source.loss);

    const float sample = static_cast<float>(record.delay_sample_ms);
    if (now_ms - source.last_update_ms > kDelayResetMs || source.smoothed_delay_ms <= 0.0f) {
      source.smoothed_delay_ms = sample;
    } else if (record.delay_sample_ms != 0) {
      source.smoothed_delay_ms = 0.25f * sample + 0.75f * source.smoothed_delay_ms;
    } else {
      source.smoothed_delay_ms = 0.45f * source.smoothed_delay_ms;
    }

    const int duration = record.duration;
    int k = std::max(record.total / duration - source.smoothed_a, 0);
    k -= std::max(static_cast<int>(std::floor(0.08 * k)), 15);
    int j = std::max(record.peak / duration - source.smoothed_a - 30,
                     source.smoothed_c / duration + source.smoothed_b);
    j -= std::max(static_cast<int>(std::floor(0.06 * j)), 15);
    k = std::max(k, j);

    if (record.state1 == 0 || k > source.target_kbps || record.state2 == source.state2) {
      source.target_kbps = k;
    }
    double factor = 1.0;
    if (source.smoothed_delay_ms > kDelayLimitMs) {
      factor = std::max(0.0, std::min(1.0, 1.0 - source.smoothed_delay_ms / 1000.0));
    }
    int target = static_cast<int>(std::floor(source.target_kbps * factor));
    target = std::max({target, static_cast<int>(min_bitrate_bps_ / 1000), kMinTargetKbps});
    source.target_kbps = target;
    if (record.state1 != 0) {
      source.state1 = record.state1;
      source.state2 = record.state2;
    }
    source.last_update_ms = now_ms;
  }
  return Answer();
}

void MajorStreamBandwidthGuard::Prune(int64_t now_ms) {
  for (auto it = sources_.begin(); it != sources_.end();) {
    if (now_ms - it->second.last_update_ms > kSourceTimeoutMs) {
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
}

MajorStreamBandwidthGuard::Result MajorStreamBandwidthGuard::Answer() const {
  Result result;
  if (!has_bitrate_) return result;
  const Source* highest = nullptr;
  for (const auto& entry : sources_) {
    const Source& source = entry.second;
    if (source.state1 == kNeverLimitsState && source.state2 == kNeverLimitsState) continue;
    if (highest == nullptr || source.target_kbps > highest->target_kbps) highest = &source;
  }
  uint32_t bitrate = last_allocator_bitrate_bps_;
  int combined_loss = 0;
  if (highest != nullptr && highest->target_kbps > 0) {
    combined_loss = smoothed_loss_ + (255 - smoothed_loss_) * highest->loss / 255;
    const uint64_t cap = static_cast<uint64_t>(highest->target_kbps) * 1000;
    bitrate = static_cast<uint32_t>(std::min<uint64_t>(cap, last_allocator_bitrate_bps_));
  }
  result.bitrate_bps = std::max(bitrate, kMinBitrateBps);
  result.fraction_lost = static_cast<uint8_t>(std::max<int>(smoothed_loss_, combined_loss));
  return result;
}

}  // namespace webrtc
