#include "media_engine2/webrtc/audio/audio_fec_controller.h"

#include <cmath>
#include <cstddef>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

struct FecGroup {
  int n;  // packets per group
  int m;  // redundancy packets in the group
};

// Searched when the base setting leaves the encoder below its minimum:
// from the most protective group down to no protection at all.
constexpr FecGroup kSearchList[] = {
    {8, 7}, {7, 6}, {6, 5}, {5, 4}, {4, 3}, {8, 6}, {7, 5}, {3, 2}, {6, 4}, {8, 5}, {5, 3}, {7, 4},
    {2, 1}, {4, 2}, {6, 3}, {8, 4}, {7, 3}, {5, 2}, {8, 3}, {3, 1}, {6, 2}, {7, 2}, {4, 1}, {8, 2},
    {5, 1}, {6, 1}, {7, 1}, {8, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}};

// Searched at heavy loss when the chosen group needs less than the bitrate.
constexpr FecGroup kHeavyLossList[] = {{5, 4}, {4, 3}, {3, 2}, {2, 1}};

constexpr int64_t kPacketOverheadBps = 8000;
constexpr int64_t kGroupOverheadBps = 3200;
constexpr int64_t kSmoothingIntervalMs = 1000;

// Encoder bitrate a group leaves from `bitrate`; negative when the bitrate
// cannot even carry the group's overhead.
int64_t SourceBitrate(const FecGroup& g, uint32_t bitrate) {
  const int64_t numerator =
      (g.n - g.m) * static_cast<int64_t>(bitrate) - kPacketOverheadBps * g.n - kGroupOverheadBps;
  return numerator < 0 ? -1 : numerator / g.n;
}

// Bitrate a group needs to give the encoder `source`.
int64_t NeededBitrate(int64_t source, const FecGroup& g) {
  return ((source + kPacketOverheadBps) * g.n + kGroupOverheadBps) / (g.n - g.m);
}

}  // namespace

AudioFecControllerImpl::AudioFecControllerImpl(Clock* clock) : clock_(clock) {}

int AudioFecControllerImpl::Init(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) {
  if (max_bitrate_bps < min_bitrate_bps) {
    RTC_LOG(LS_ERROR) << "Audio FEC limits refused: max " << max_bitrate_bps << " below min "
                      << min_bitrate_bps;
    return -1;
  }
  min_bitrate_bps_ = min_bitrate_bps;
  max_bitrate_bps_ = max_bitrate_bps;
  return 0;
}

void AudioFecControllerImpl::SmoothLoss(uint8_t fraction_loss) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (last_update_ms_ == -1) {
    smoothed_loss_ = fraction_loss;
    last_update_ms_ = now_ms;
    return;
  }
  if (now_ms - last_update_ms_ <= kSmoothingIntervalMs) return;
  // Rising loss is followed faster than falling loss.
  const double old_weight = smoothed_loss_ < fraction_loss ? 5.0 / 8.0 : 7.0 / 8.0;
  smoothed_loss_ =
      static_cast<uint8_t>(old_weight * smoothed_loss_ + (1.0 - old_weight) * fraction_loss);
  last_update_ms_ = now_ms;
}

uint32_t AudioFecControllerImpl::Update(uint32_t bitrate_bps, uint8_t fraction_loss) {
  SmoothLoss(fraction_loss);
  const uint32_t bitrate = bitrate_bps == 0 ? min_bitrate_bps_ : bitrate_bps;
  const int64_t min_bps = min_bitrate_bps_;
  const int64_t max_bps = max_bitrate_bps_;

  const float loss = smoothed_loss_ / 256.0f;
  FecGroup group = loss > 0.5f   ? FecGroup{4, 3}
                   : loss > 0.3f ? FecGroup{3, 2}
                   : loss > 0.1f ? FecGroup{2, 1}
                                 : FecGroup{1, 0};

  int64_t source = SourceBitrate(group, bitrate);
  if (source < 0) {
    // The bitrate cannot carry this group's overhead: the encoder gets its
    // configured minimum rather than a wrapped, huge figure.
    source = min_bps;
  } else if (max_bps != 0 && source >= max_bps) {
    source = max_bps;
  }

  if (source < min_bps) {
    if (group.n == 1) {
      source = min_bps;
    } else {
      bool found = false;
      for (const FecGroup& candidate : kSearchList) {
        if (candidate.n > 5) continue;
        const int64_t candidate_source = SourceBitrate(candidate, bitrate);
        if (candidate_source < 0 || candidate_source > min_bps) continue;
        group = candidate;
        source = candidate_source;
        found = true;
        break;
      }
      if (!found) {
        group = FecGroup{1, 0};
        source = min_bps;
      }
    }
  }

  if (loss > 0.65f && group.n >= 2 && NeededBitrate(source, group) < bitrate) {
    FecGroup chosen{1, 0};
    for (const FecGroup& candidate : kHeavyLossList) {
      if (NeededBitrate(source, candidate) <= bitrate) {
        chosen = candidate;
        break;
      }
    }
    group = chosen;
  }

  if (group.n == 1 && group.m == 0) {
    const int64_t overhead = kPacketOverheadBps + kGroupOverheadBps;
    source = bitrate < overhead ? min_bps : bitrate - overhead;
    if (max_bps != 0 && source > max_bps) source = max_bps;
  }

  fec_setting_ = static_cast<uint8_t>((group.n & 0x0F) | ((group.m << 4) & 0x70));
  return static_cast<uint32_t>(source);
}

uint8_t FrameRepeatsForLoss(uint8_t fraction_loss, uint8_t current) {
  const double loss = fraction_loss / 256.0;
  // With r repeats a frame is lost with probability loss^(r + 1): r may
  // serve while loss stays under the residual's (r + 1)-th root.
  auto limit = [](int repeats) { return std::pow(kRepeatResidualLoss, 1.0 / (repeats + 1)); };
  uint8_t repeats = 0;
  while (repeats < kMaxFrameRepeats && loss >= limit(repeats)) ++repeats;
  if (current > repeats && loss >= 0.8 * limit(current - 1)) repeats = current;
  return repeats;
}

}  // namespace webrtc
