#include "sek_sdk/src/facilities/tools/video_parameters.h"

#include <cmath>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace util {
namespace {

constexpr int64_t kMinSide = 64;
constexpr int64_t kLongSide = 4096;
constexpr int64_t kShortSide = 2160;
constexpr int64_t kMaxFrameRate = 60;
constexpr int64_t kHdFrameRate = 30;
constexpr int64_t kHdArea = 1280 * 720;
constexpr int64_t kMaxMinimumBitrate = 8000000;

// Raised to the next multiple of 4; in 64 bits, so INT32_MAX cannot wrap.
int64_t roundUpTo4(int64_t value) { return value >= 0 ? (value + 3) / 4 * 4 : -(-value / 4 * 4); }

struct SideRule {
  int lowered;
  int raised;
  const char* too_large;  // format of the side and its maximum
  const char* too_small;  // format of the side and 64
};

constexpr SideRule kWidthRule = {kVideoWidthLowered, kVideoWidthRaised,
                                 "width %lld larger than pre-set %lld",
                                 "width %lld smaller than supported %lld."};
constexpr SideRule kHeightRule = {kVideoHeightLowered, kVideoHeightRaised,
                                  "height %lld larger than pre-set %lld.",
                                  "height %lld smaller than supported %lld."};

// Corrects one side to [64, maximum] after rounding it up to a multiple of 4.
int64_t clampSide(int64_t side, int64_t maximum, const SideRule& rule, int* flags) {
  side = roundUpTo4(side);
  if (side > maximum) {
    commons::log(commons::kLogInfo, rule.too_large, static_cast<long long>(side),
                 static_cast<long long>(maximum));
    *flags |= rule.lowered;
    return maximum;
  }
  if (side < kMinSide) {
    commons::log(commons::kLogInfo, rule.too_small, static_cast<long long>(side),
                 static_cast<long long>(kMinSide));
    *flags |= rule.raised;
    return kMinSide;
  }
  return side;
}

}  // namespace

int validateVideoParameters(int32_t& width, int32_t& height, int32_t& frame_rate, int32_t& bitrate,
                            bool screen, int orientation_mode) {
  commons::log(commons::kLogInfo, "validate video parameters resolution %d x %d, fps %d rate %d ",
               width, height, frame_rate, bitrate);
  int flags = 0;
  int64_t w = width;
  int64_t h = height;
  if ((orientation_mode == kOrientationFixedLandscape && w < h) ||
      (orientation_mode == kOrientationFixedPortrait && w > h)) {
    std::swap(w, h);
    flags |= kVideoOrientationSwapped;
  }
  const bool landscape = w > h;
  w = clampSide(w, landscape ? kLongSide : kShortSide, kWidthRule, &flags);
  h = clampSide(h, landscape ? kShortSide : kLongSide, kHeightRule, &flags);

  int64_t fps = frame_rate;
  if (fps > kMaxFrameRate) {
    commons::log(commons::kLogInfo, "fps %lld higher than pre-set %lld.",
                 static_cast<long long>(fps), static_cast<long long>(kMaxFrameRate));
    fps = kMaxFrameRate;
    flags |= kVideoFrameRateLowered;
  }
  if (fps < 1) {
    commons::log(commons::kLogInfo, "fps %lld lower than supported %d.",
                 static_cast<long long>(fps), 1);
    fps = 1;
    flags |= kVideoFrameRateRaised;
  } else if (w * h <= kHdArea && fps > kHdFrameRate) {
    commons::log(commons::kLogDebug, "only allow 30 fps or lower for HD (<= 1280 x 720).");
    fps = kHdFrameRate;
  }

  // Sides are at most 4096 x 2160 and fps at most 60 here: B stays below
  // 2^31, and 10 x B fits in 64 bits with room to spare.
  const int64_t area = w * h;
  const auto base = static_cast<int64_t>(std::pow(static_cast<double>(fps) / 15.0, 0.6) * 200000.0 *
                                         std::pow(static_cast<double>(area) / 640.0 / 360.0, 0.75));
  int64_t rate = bitrate;
  int64_t maximum;
  int64_t minimum;
  if (screen) {
    maximum = 10 * base;
    minimum = base / 3;
    if (rate == kBitrateStandard || rate == kBitrateCompatible) {
      rate = area / 230400 * 300000;
      if (rate > 1500000) rate = 1500000;
    }
  } else {
    maximum = 6 * base;
    minimum = base;
    if (rate == kBitrateCompatible) rate = 2 * base;
    if (rate == kBitrateStandard) rate = 4 * base;
  }
  if (minimum > kMaxMinimumBitrate) minimum = kMaxMinimumBitrate;
  if (rate > maximum) {
    commons::log(commons::kLogInfo, "rate %lld too large, clip to a smaller value.",
                 static_cast<long long>(rate));
    rate = maximum;
    flags |= kVideoBitrateLowered;
  } else if (rate < minimum) {
    commons::log(commons::kLogInfo, "rate %lld too small, clip to a larger value.",
                 static_cast<long long>(rate));
    rate = minimum;
    flags |= kVideoBitrateRaised;
  }
  // Every value is within int32 now: 10 x B of the largest size is ~1.4e8.
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  frame_rate = static_cast<int32_t>(fps);
  bitrate = static_cast<int32_t>(rate);
  return flags;
}

}  // namespace util
}  // namespace qovix
