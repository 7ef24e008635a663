#include "media_engine2/webrtc/modules/audio_device/block_pacer.h"

#include <chrono>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"

namespace webrtc {

BlockSchedule::Clock::time_point BlockSchedule::advance(Clock::time_point now) {
  next_ += kBlock;
  if (next_ + kMaxLag < now) {
    // Whole blocks only, so that the schedule keeps its grid.
    const int64_t late = (now - kMaxLag - next_ + kBlock - Clock::duration(1)) / kBlock;
    next_ += late * kBlock;
    dropped_ += late;
  }
  return next_;
}

void BlockPacer::start() {
  std::lock_guard<std::mutex> control(control_mutex_);
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> wake(wake_mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { pace(); });
}

void BlockPacer::stopIf(const std::function<bool()>& idle) {
  if (pacing_thread_id_.load() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> control(control_mutex_);
  if (!idle() || !thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> wake(wake_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void BlockPacer::waitForBlock() {
  if (pacing_thread_id_.load() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> block(block_mutex_);
}

void BlockPacer::pace() {
  pacing_thread_id_.store(std::this_thread::get_id());
  // A sound card's callbacks come on a real-time thread. At a normal
  // priority a busy machine's other threads stretch the blocks, which carry
  // the whole audio road, past their 10 ms, and the clock falls behind.
  if (!rtc::SetCurrentThreadPriority(rtc::kRealtimePriority)) {
    RTC_LOG(LS_WARNING) << "audio device clock: its thread keeps its priority, a real-time one "
                           "was refused";
  }
  BlockSchedule schedule(BlockSchedule::Clock::now());
  std::unique_lock<std::mutex> wake(wake_mutex_);
  while (!stopping_) {
    wake.unlock();
    {
      std::lock_guard<std::mutex> block(block_mutex_);
      block_();
    }
    const int64_t dropped = schedule.dropped();
    const auto next = schedule.advance(BlockSchedule::Clock::now());
    if (schedule.dropped() > dropped) {
      RTC_LOG(LS_WARNING) << "audio device clock: " << schedule.dropped() - dropped
                          << " blocks of 10 ms dropped after a stall of its thread";
    }
    wake.lock();
    wake_.wait_until(wake, next, [this] { return stopping_; });
  }
  pacing_thread_id_.store(std::thread::id());
}

}  // namespace webrtc
