#include "rtmp_streaming_kit/src/main/parameters_checker.h"

#include <algorithm>
#include <cmath>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtmp {
namespace {

constexpr char kAudioTag[] = "[AudioParametersChecker]";
constexpr char kVideoTag[] = "[VideoParametersChecker]";

constexpr int32_t kMinSampleRate = 11025;
constexpr int32_t kMidSampleRate = 22050;
constexpr int32_t kMaxSampleRate = 44100;
constexpr int32_t kMinAudioBitrate = 18;

constexpr int32_t kMinDimension = 64;
constexpr int32_t kMaxFps = 60;
constexpr int32_t kMaxHdFps = 30;
constexpr int64_t kHdPixels = 1280 * 720;
constexpr int32_t kMaxLowerLimit = 8000;

// Rounds up to a multiple of 4 without overflowing.
int32_t roundUpTo4(int32_t value) {
  const int64_t rounded = (static_cast<int64_t>(value) + 3) / 4 * 4;
  return static_cast<int32_t>(std::min<int64_t>(rounded, INT32_MAX - 3));
}

}  // namespace

uint32_t AudioParametersChecker::check(AudioStreamConfiguration* config) {
  commons::log(commons::kLogInfo,
               "%s validate audio parameters, sampleRateHz: %d, numberOfChannels: %d rate, "
               "bitrate: %d ",
               kAudioTag, config->sampleRateHz, config->numberOfChannels, config->bitrate);
  uint32_t result = 0;
  const int32_t rate = config->sampleRateHz;
  if (rate < kMinSampleRate) {
    commons::log(commons::kLogWarning,
                 "%s audio sample rate(%d) lower than supported minimum, clipping to %d", kAudioTag,
                 rate, kMinSampleRate);
    config->sampleRateHz = kMinSampleRate;
    result |= kAudioRateClippedLow;
  } else if (rate > kMaxSampleRate) {
    commons::log(commons::kLogWarning,
                 "%s audio sample rate(%d) larger than supported maximum, clipping to %d",
                 kAudioTag, rate, kMaxSampleRate);
    config->sampleRateHz = kMaxSampleRate;
    result |= kAudioRateClippedHigh;
  } else if (rate != kMinSampleRate && rate != kMidSampleRate && rate != kMaxSampleRate) {
    const int32_t low = rate < kMidSampleRate ? kMinSampleRate : kMidSampleRate;
    const int32_t high = rate < kMidSampleRate ? kMidSampleRate : kMaxSampleRate;
    // Halfway goes up.
    const int32_t nearest = (rate - low) < (high - rate) ? low : high;
    commons::log(commons::kLogWarning, "%s audio sample rate(%d) not supported, use nearest: %d",
                 kAudioTag, rate, nearest);
    config->sampleRateHz = nearest;
    result |= kAudioRateNearest;
  }

  if (config->numberOfChannels > 2) {
    commons::log(commons::kLogWarning,
                 "%s audio channel number(%d) larger than supported maximum, clipping to %d",
                 kAudioTag, config->numberOfChannels, 2);
    config->numberOfChannels = 2;
    result |= kAudioChannelsClippedHigh;
  } else if (config->numberOfChannels < 1) {
    commons::log(commons::kLogWarning, "%s audio channel number(%d) invalid, use mono instead",
                 kAudioTag, config->numberOfChannels);
    config->numberOfChannels = 1;
    result |= kAudioChannelsClippedLow;
  }

  const int32_t channels = config->numberOfChannels;
  const int32_t standard = config->sampleRateHz * channels * 3 / 2000;
  const int32_t requested = config->bitrate;
  if (requested == 0) {
    config->bitrate = standard;
    commons::log(commons::kLogInfo, "%s audio bitrate set to standard %d", kAudioTag, standard);
    return result;
  }
  // Stereo needs more than mono at the same rate, so the floor scales with
  // the channel count.
  int64_t lower = static_cast<int64_t>(channels) * requested * 4 / 5;
  lower = std::min<int64_t>(std::max<int64_t>(lower, kMinAudioBitrate), standard);
  const int32_t adjusted =
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(requested, lower), standard));
  if (adjusted > requested) {
    commons::log(commons::kLogWarning, "%s audio bitrate(%d) is too small, adjusted to %d",
                 kAudioTag, requested, adjusted);
    result |= kAudioBitrateRaised;
  } else if (adjusted < requested) {
    commons::log(commons::kLogWarning, "%s audio bitrate(%d) is too large, adjusted to %d",
                 kAudioTag, requested, adjusted);
    result |= kAudioBitrateLowered;
  }
  config->bitrate = adjusted;
  return result;
}

uint32_t VideoParametersChecker::check(VideoStreamConfiguration* config, bool alternate_limits) {
  commons::log(commons::kLogInfo, "%s resolution %dx%d, fps %d rate %d ", kVideoTag, config->width,
               config->height, config->framerate, config->bitrate);
  uint32_t result = 0;
  const bool landscape = config->width > config->height;
  const int32_t max_width = landscape ? 1920 : 1080;
  const int32_t max_height = landscape ? 1080 : 1920;

  const int32_t width = roundUpTo4(config->width);
  if (width > max_width) {
    commons::log(commons::kLogInfo, "%s width %d larger than preset %d", kVideoTag, width,
                 max_width);
    config->width = max_width;
    result |= kVideoWidthClippedHigh;
  } else if (width < kMinDimension) {
    commons::log(commons::kLogInfo, "%s width %d smaller than supported %d.", kVideoTag, width,
                 kMinDimension);
    config->width = kMinDimension;
    result |= kVideoWidthClippedLow;
  } else {
    config->width = width;
  }
  const int32_t height = roundUpTo4(config->height);
  if (height > max_height) {
    commons::log(commons::kLogInfo, "%s height %d larger than preset %d.", kVideoTag, height,
                 max_height);
    config->height = max_height;
    result |= kVideoHeightClippedHigh;
  } else if (height < kMinDimension) {
    commons::log(commons::kLogInfo, "%s height %d smaller than supported %d.", kVideoTag, height,
                 kMinDimension);
    config->height = kMinDimension;
    result |= kVideoHeightClippedLow;
  } else {
    config->height = height;
  }

  const int64_t pixels = static_cast<int64_t>(config->width) * config->height;
  if (config->framerate > kMaxFps) {
    commons::log(commons::kLogInfo, "%s fps %d higher than preset %d.", kVideoTag,
                 config->framerate, kMaxFps);
    config->framerate = kMaxFps;
    result |= kVideoFpsClippedHigh;
  } else if (config->framerate < 1) {
    commons::log(commons::kLogInfo, "%s fps %d lower than supported %d.", kVideoTag,
                 config->framerate, 1);
    config->framerate = 1;
    result |= kVideoFpsClippedLow;
  }
  if (pixels <= kHdPixels && config->framerate > kMaxHdFps) {
    commons::log(commons::kLogDebug, "%s only allow 30 fps or lower for HD (<= 1280 x 720).",
                 kVideoTag);
    config->framerate = kMaxHdFps;
  }

  const double base_double = std::pow(config->framerate / 15.0, 0.6) * 200.0 *
                             std::pow(static_cast<double>(pixels) / 640.0 / 360.0, 0.75);
  const int64_t base = static_cast<int64_t>(base_double);
  int64_t upper = 0;
  int64_t lower = 0;
  int64_t bitrate = config->bitrate;
  if (alternate_limits) {
    upper = 10 * base;
    lower = std::min<int64_t>(base / 3, kMaxLowerLimit);
    if (bitrate == 0) bitrate = std::min<int64_t>(300 * (pixels / 230400), 1500);
  } else {
    upper = 6 * base;
    lower = std::min<int64_t>(base, kMaxLowerLimit);
    if (bitrate == 0) bitrate = 4 * base;
  }
  if (bitrate > upper) {
    commons::log(commons::kLogInfo, "%s rate %d too large, clip to a smaller value.", kVideoTag,
                 static_cast<int32_t>(bitrate));
    bitrate = upper;
    result |= kVideoBitrateLowered;
  } else if (bitrate < lower) {
    commons::log(commons::kLogInfo, "%s rate %d too small, clip to a larger value.", kVideoTag,
                 static_cast<int32_t>(bitrate));
    bitrate = lower;
    result |= kVideoBitrateRaised;
  }
  config->bitrate = static_cast<int32_t>(bitrate);
  config->maxBitrate = static_cast<int32_t>(std::min(upper, bitrate));
  config->minBitrate = static_cast<int32_t>(
      std::max(lower, static_cast<int64_t>(0.2 * static_cast<double>(bitrate))));
  return result;
}

}  // namespace rtmp
}  // namespace qovix
