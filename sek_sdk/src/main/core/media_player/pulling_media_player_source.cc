#include "sek_sdk/src/main/core/media_player/pulling_media_player_source.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr uint64_t kIntervalMs = 10;
constexpr uint64_t kPositionReportMs = 1000;

}  // namespace

PullingMediaPlayerSource::PullingMediaPlayerSource(qovix_refptr<IMediaNodeFactory> factory,
                                                   const WorkerRef& worker)
    : MediaPlayerSourceImpl(std::move(factory), worker) {}

void PullingMediaPlayerSource::doPlay() {
  intervals_pushed_ = 0;
  paused_ = false;
  pull_timer_ = worker()->createTimer([this] { onTick(); }, kIntervalMs, true);
  if (pull_timer_) pull_timer_->start(kIntervalMs);
}

void PullingMediaPlayerSource::doPause() { paused_ = true; }

bool PullingMediaPlayerSource::doStop() {
  pull_timer_.reset();
  paused_ = false;
  return true;
}

void PullingMediaPlayerSource::doResume() {
  paused_ = false;
  intervals_pushed_ = 0;
}

void PullingMediaPlayerSource::resetPulling() {
  doStop();
  intervals_pushed_ = 0;
  pull_start_ = 0;
}

void PullingMediaPlayerSource::onTick() {
  if (paused_ || !pull_timer_) return;
  const uint64_t now = commons::nowMs();
  if (intervals_pushed_ == 0) pull_start_ = now;
  int64_t due = static_cast<int64_t>((now - pull_start_) / kIntervalMs) + 1 - intervals_pushed_;
  int64_t run = 0;
  // A catch-up run ends as soon as the source stopped itself.
  while (due > 0 && !paused_ && pull_timer_) {
    const int64_t before = intervals_pushed_;
    if (!pullInterval()) break;
    run += intervals_pushed_ - before;
    --due;
  }
  if (run > longest_run_.load()) longest_run_.store(run);
}

int64_t PullingMediaPlayerSource::pullNowForTesting(int count) {
  int64_t pushed = 0;
  runOnWorker(worker(), [&] {
    const int64_t before = intervals_pushed_;
    for (int i = 0; i < count; ++i) {
      if (!pullInterval()) break;
    }
    pushed = intervals_pushed_ - before;
  });
  return pushed;
}

void PullingMediaPlayerSource::failPlaying() {
  doStop();
  updateStateAndNotify(media::base::PLAYER_FAILED, media::base::PLAYER_ERROR_NONE);
}

bool PullingMediaPlayerSource::endOfMedia(const char* tag, const char* again) {
  notifyCompleted();
  const int64_t loops = loopCount();
  if (loops != 0) {
    if (loops > 0) setLoopCountOnWorker(loops - 1);
    commons::log(commons::kLogInfo, "%s: %s", tag, again);
    doSeek(0);
    updateStateAndNotify(media::base::PLAYER_COMPLETED, media::base::PLAYER_ERROR_NONE);
    return true;
  }
  const bool stopped = doStop();
  updateStateAndNotify(stopped ? media::base::PLAYER_STOPPED : media::base::PLAYER_FAILED,
                       media::base::PLAYER_ERROR_NONE);
  return false;
}

bool PullingMediaPlayerSource::positionReportDue() {
  const uint64_t now = commons::nowMs();
  if (now - last_position_report_ < kPositionReportMs) return false;
  last_position_report_ = now;
  return true;
}

}  // namespace rtc
}  // namespace qovix
