#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_TRACK_BITRATE_STRATEGY_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_TRACK_BITRATE_STRATEGY_H_

// How a call's estimated send bitrate is split over its send streams. The
// streams are told apart by their track ids:
//
//   "audio_stream_track_id"        type 0
//   "video_major_stream_track_id"  type 1
//   "video_minor_stream_track_id"  type 2
//
// Streams with any other id get no share (and no entry in the answer).
//
// Thread: AllocateBitrates runs on the call's send-side thread only;
// setAudioBitrate on the audio stream manager's worker.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/call/bitrate_allocator.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

extern const char kAudioTrackId[];
extern const char kVideoMajorTrackId[];
extern const char kVideoMinorTrackId[];

// The major video stream takes the whole estimate, the minor its maximum and
// audio the bitrate of its configured profile.
class MajorVideoTrackBitrateStrategy : public webrtc::BitrateAllocationStrategy {
 public:
  // The bitrate of the audio profile in use; 0 gives audio its maximum.
  void setAudioBitrate(int payload_type, uint32_t bitrate);
  std::vector<uint32_t> AllocateBitrates(
      uint32_t available_bitrate,
      const std::vector<const webrtc::BitrateTrackConfig*>& tracks) override;

 private:
  commons::Mutex mutex_;
  uint32_t audio_bitrate_ GUARDED_BY(mutex_) = 0;
};

// One track's part in a split.
struct TrackShare {
  int type = 0;
  uint32_t maxBitrate = 0;
  uint32_t minBitrate = 0;
  uint32_t allocated = 0;
  bool done = false;
};

// Splits a budget over up to three tracks: audio first (about 7/27 of the
// budget, at least 70 kbps), the rest evenly within each track's range,
// narrowest range first.
class TrackBitrateSplitter {
 public:
  // Allocated bitrate by type.
  std::map<int, uint32_t> allocate(uint32_t available, const std::map<int, TrackShare>& tracks);

 private:
  // Gives every open entry its maximum or minimum when the budget covers all
  // maxima or no more than the minima; true when that settled them.
  bool allOrNothing(uint64_t budget);

  std::map<int, TrackShare> tracks_;
  std::vector<TrackShare*> by_range_;
};

// The sums of the tracks' ranges, announced whenever they change.
struct TrackBitrateRange {
  uint64_t maxSum = 0;
  uint64_t minSum = 0;
  // Tells the announcing strategy apart.
  const void* strategy = nullptr;
};

// Used with the fixed-rate network controller. Announces every change of the
// tracks' range sums through `publish` (the local user posts them on the
// process event bus as the track bitrate-range event).
class RangeTrackBitrateStrategy : public webrtc::BitrateAllocationStrategy {
 public:
  using Publisher = std::function<void(const TrackBitrateRange&)>;
  using WallClock = std::function<uint64_t()>;

  // `ids` are the track ids of types 0, 1 and 2, in that order.
  RangeTrackBitrateStrategy(std::vector<std::string> ids, Publisher publish,
                            WallClock clock = nullptr);
  ~RangeTrackBitrateStrategy() override;

  std::vector<uint32_t> AllocateBitrates(
      uint32_t available_bitrate,
      const std::vector<const webrtc::BitrateTrackConfig*>& tracks) override;

 private:
  int typeOf(const std::string& id) const;

  const std::vector<std::string> ids_;
  const Publisher publish_;
  const WallClock clock_;
  std::unique_ptr<TrackBitrateSplitter> splitter_;
  uint64_t announced_max_ = 0;
  uint64_t announced_min_ = 0;
  uint64_t last_log_ms_ = 0;
  bool logged_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_TRACK_BITRATE_STRATEGY_H_
