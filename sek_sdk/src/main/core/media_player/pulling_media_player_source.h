#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_PULLING_MEDIA_PLAYER_SOURCE_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_PULLING_MEDIA_PLAYER_SOURCE_H_

// The playing loop shared by the sources that pull their media: while
// playing, a 10 ms timer pulls one interval per 10 ms of wall clock since
// play (or resume), catching up after a stall; the end of the media loops or
// stops the source. A concrete source gives pullInterval().

#include <atomic>
#include <cstdint>

#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"

namespace qovix {
namespace rtc {

// Thread: the source's worker ("PlayerWorker") owns it: the timer, the pulls
// and every do-operation run there.
class PullingMediaPlayerSource : public MediaPlayerSourceImpl {
 public:
  // Any thread: the most intervals one timer tick pushed.
  int64_t longestCatchUpRun() const { return longest_run_.load(); }
  // Any thread, for measurements: `count` pulls at once on the worker,
  // outside the timer; the intervals pushed.
  int64_t pullNowForTesting(int count);

 protected:
  PullingMediaPlayerSource(qovix_refptr<IMediaNodeFactory> factory, const WorkerRef& worker);

  void doPlay() override;
  void doPause() override;
  // Stops the timer. A concrete source calls it on the worker in its own
  // destructor, before its media goes.
  bool doStop() override;
  void doResume() override;

  // One interval; false when the run must end (the source stopped or
  // failed). Worker only.
  virtual bool pullInterval() = 0;

  // For pullInterval(), on the worker:
  // an interval went out; the wall clock is followed in pushed intervals.
  void countPushed() { ++intervals_pushed_; }
  // The stream broke: stops and reports the failure.
  void failPlaying();
  // The media ended: one more loop (logs `tag`: `again`, seeks to the start,
  // true) or the end of playing (false).
  bool endOfMedia(const char* tag, const char* again);
  // True at most once a second: time for a position report.
  bool positionReportDue();
  // Forgets the last playing (a new open).
  void resetPulling();

 private:
  void onTick();

  commons::IoTimerPtr pull_timer_;
  bool paused_ = false;
  uint64_t last_position_report_ = 0;
  int64_t intervals_pushed_ = 0;
  uint64_t pull_start_ = 0;
  std::atomic<int64_t> longest_run_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_PULLING_MEDIA_PLAYER_SOURCE_H_
