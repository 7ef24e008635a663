#include "sek_sdk/src/engine_adapter/audio/track_bitrate_strategy.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

const char kAudioTrackId[] = "audio_stream_track_id";
const char kVideoMajorTrackId[] = "video_major_stream_track_id";
const char kVideoMinorTrackId[] = "video_minor_stream_track_id";

namespace {

constexpr int kAudioType = 0;
constexpr int64_t kAudioFloor = 70000;
constexpr uint64_t kLogEveryMs = 1000;

int64_t rangeOf(const TrackShare& share) {
  return static_cast<int64_t>(share.maxBitrate) - static_cast<int64_t>(share.minBitrate);
}

}  // namespace

void MajorVideoTrackBitrateStrategy::setAudioBitrate(int payload_type, uint32_t bitrate) {
  (void)payload_type;
  commons::MutexLock lock(&mutex_);
  audio_bitrate_ = bitrate;
}

std::vector<uint32_t> MajorVideoTrackBitrateStrategy::AllocateBitrates(
    uint32_t available_bitrate, const std::vector<const webrtc::BitrateTrackConfig*>& tracks) {
  uint32_t audio = 0;
  {
    commons::MutexLock lock(&mutex_);
    audio = audio_bitrate_;
  }
  std::vector<uint32_t> result;
  for (const webrtc::BitrateTrackConfig* track : tracks) {
    if (track == nullptr) continue;
    if (track->track_id == kVideoMajorTrackId) {
      result.push_back(available_bitrate);
    } else if (track->track_id == kVideoMinorTrackId) {
      result.push_back(track->max_bitrate_bps);
    } else if (track->track_id == kAudioTrackId) {
      if (audio == 0) {
        result.push_back(track->max_bitrate_bps);
      } else {
        result.push_back(std::max(std::min(audio, track->max_bitrate_bps), track->min_bitrate_bps));
      }
    }
  }
  return result;
}

bool TrackBitrateSplitter::allOrNothing(uint64_t budget) {
  uint64_t max_sum = 0;
  uint64_t min_sum = 0;
  for (const TrackShare* share : by_range_) {
    if (share->done) continue;
    max_sum += share->maxBitrate;
    min_sum += share->minBitrate;
  }
  const bool all = budget >= max_sum;
  const bool nothing = !all && budget <= min_sum;
  if (!all && !nothing) return false;
  for (TrackShare* share : by_range_) {
    if (share->done) continue;
    share->allocated = all ? share->maxBitrate : share->minBitrate;
    share->done = true;
  }
  return true;
}

std::map<int, uint32_t> TrackBitrateSplitter::allocate(uint32_t available,
                                                       const std::map<int, TrackShare>& tracks) {
  tracks_ = tracks;
  by_range_.clear();
  for (auto& kv : tracks_) {
    kv.second.done = false;
    kv.second.allocated = 0;
    by_range_.push_back(&kv.second);
  }
  // Stable: equal ranges stay in type order.
  std::stable_sort(
      by_range_.begin(), by_range_.end(),
      [](const TrackShare* a, const TrackShare* b) { return rangeOf(*a) < rangeOf(*b); });

  auto answer = [this] {
    std::map<int, uint32_t> out;
    for (const auto& kv : tracks_) out[kv.first] = kv.second.allocated;
    return out;
  };

  const int64_t budget = available;
  if (allOrNothing(available)) return answer();

  int64_t rest = budget;
  auto audio_it = tracks_.find(kAudioType);
  if (audio_it != tracks_.end()) {
    TrackShare& audio = audio_it->second;
    int64_t max_sum = 0;
    int64_t min_sum = 0;
    for (const auto& kv : tracks_) {
      max_sum += kv.second.maxBitrate;
      min_sum += kv.second.minBitrate;
    }
    const int64_t top = audio.maxBitrate;
    const int64_t bottom = audio.minBitrate;
    const int64_t floor = bottom <= kAudioFloor ? kAudioFloor : bottom;
    int64_t share = (budget / 1000) * 7 / 27 * 1000;
    share = std::min(std::max(share, floor), top);
    // The others keep at least their minima...
    if (budget < min_sum - bottom + share) share = budget - (min_sum - bottom);
    // ...and audio takes what they cannot.
    if (share + (max_sum - top) < budget) share = budget - (max_sum - top);
    share = std::max<int64_t>(share, 0);
    audio.allocated = static_cast<uint32_t>(std::min<int64_t>(share, UINT32_MAX));
    audio.done = true;
    rest = std::max<int64_t>(budget - share, 0);
  }
  if (allOrNothing(static_cast<uint64_t>(rest))) return answer();

  int64_t open = 0;
  int64_t extra = rest;
  for (const TrackShare* share : by_range_) {
    if (share->done) continue;
    ++open;
    extra -= share->minBitrate;
  }
  for (TrackShare* share : by_range_) {
    if (share->done) continue;
    const int64_t even = std::max<int64_t>(extra, 0) / open;
    const int64_t got =
        std::min<int64_t>(share->maxBitrate, even + static_cast<int64_t>(share->minBitrate));
    share->allocated = static_cast<uint32_t>(got);
    share->done = true;
    extra -= got - share->minBitrate;
    --open;
  }
  return answer();
}

RangeTrackBitrateStrategy::RangeTrackBitrateStrategy(std::vector<std::string> ids,
                                                     Publisher publish, WallClock clock)
    : ids_(std::move(ids)),
      publish_(std::move(publish)),
      clock_(clock ? std::move(clock) : WallClock([] { return commons::nowMs(); })) {}

RangeTrackBitrateStrategy::~RangeTrackBitrateStrategy() = default;

int RangeTrackBitrateStrategy::typeOf(const std::string& id) const {
  if (id.empty()) return -1;
  for (size_t type = 0; type < ids_.size() && type < 3; ++type) {
    if (ids_[type] == id) return static_cast<int>(type);
  }
  return -1;
}

std::vector<uint32_t> RangeTrackBitrateStrategy::AllocateBitrates(
    uint32_t available_bitrate, const std::vector<const webrtc::BitrateTrackConfig*>& tracks) {
  uint64_t max_sum = 0;
  uint64_t min_sum = 0;
  for (const webrtc::BitrateTrackConfig* track : tracks) {
    if (track == nullptr) continue;
    max_sum += track->max_bitrate_bps;
    min_sum += track->min_bitrate_bps;
  }
  if (max_sum != announced_max_ || min_sum != announced_min_) {
    announced_max_ = max_sum;
    announced_min_ = min_sum;
    if (publish_) publish_(TrackBitrateRange{max_sum, min_sum, this});
  }
  if (splitter_ == nullptr) splitter_.reset(new TrackBitrateSplitter());

  std::map<int, TrackShare> shares;
  for (const webrtc::BitrateTrackConfig* track : tracks) {
    if (track == nullptr) continue;
    const int type = typeOf(track->track_id);
    if (type < 0) continue;
    TrackShare& share = shares[type];
    share.type = type;
    share.maxBitrate = track->max_bitrate_bps;
    share.minBitrate = track->min_bitrate_bps;
  }
  const std::map<int, uint32_t> allocated = splitter_->allocate(available_bitrate, shares);

  const uint64_t now = clock_();
  if (!logged_ || now - last_log_ms_ > kLogEveryMs) {
    logged_ = true;
    last_log_ms_ = now;
    for (const auto& kv : allocated) {
      commons::log(commons::kLogDebug, "bitrate allocate <type:%d, bitrate:%u>, total:%u", kv.first,
                   kv.second, available_bitrate);
    }
  }

  std::vector<uint32_t> result;
  for (const webrtc::BitrateTrackConfig* track : tracks) {
    if (track == nullptr) continue;
    const int type = typeOf(track->track_id);
    if (type < 0) continue;
    auto it = allocated.find(type);
    result.push_back(it != allocated.end() ? it->second : 0);
  }
  return result;
}

}  // namespace rtc
}  // namespace qovix
