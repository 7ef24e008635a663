#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_BLOCK_PACER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_BLOCK_PACER_H_

// The clock of a sound card without one: a thread of its own runs a block
// every 10 ms of real time, as a device's callbacks would come, at the
// real-time priority a device's callback thread has where the process may
// ask for it (else at its own, logged). A thread that falls behind (a
// stalled machine) runs the late blocks of the last 100 ms at once, as a
// device's buffer of that length would hand them over after a stall, and
// drops only the older ones; the blocks stay on their 10 ms grid, so the
// stream keeps its real-time rate. What it drops it logs ("audio device
// clock: N blocks of 10 ms dropped ...").
//
//   BlockPacer pacer([this] { recordBlock(); playBlock(); });
//   pacer.start();
//   pacer.stopIf([this] { return idle(); });
//
// Thread: any. The block runs on the pacing thread with the block lock held;
// stopping waits for the block in progress, except on the pacing thread
// itself (a block that stops its device).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace webrtc {

// When each block is due: every 10 ms from the start, a late block at once;
// blocks more than 100 ms late are dropped.
class BlockSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kBlock{10};
  static constexpr std::chrono::milliseconds kMaxLag{100};

  explicit BlockSchedule(Clock::time_point start) : next_(start) {}

  // After a block has run, with `now` the time it ended: when the next one
  // is due.
  Clock::time_point advance(Clock::time_point now);
  // Blocks dropped so far.
  int64_t dropped() const { return dropped_; }

 private:
  Clock::time_point next_;
  int64_t dropped_ = 0;
};

class BlockPacer {
 public:
  explicit BlockPacer(std::function<void()> block) : block_(std::move(block)) {}
  ~BlockPacer() {
    stopIf([] { return true; });
  }
  BlockPacer(const BlockPacer&) = delete;
  BlockPacer& operator=(const BlockPacer&) = delete;

  // Starts the thread unless it runs.
  void start();
  // Stops and joins the thread when `idle` answers true (asked under the
  // pacer's control lock, so that no start slips in between); does nothing
  // on the pacing thread.
  void stopIf(const std::function<bool()>& idle);
  // Returns once the block in progress, if any, has run.
  void waitForBlock();

 private:
  void pace();

  const std::function<void()> block_;
  std::mutex block_mutex_;
  // The thread; started and joined with control_mutex_ held.
  std::mutex control_mutex_;
  std::thread thread_;
  std::atomic<std::thread::id> pacing_thread_id_{};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // GUARDED_BY(wake_mutex_)
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_BLOCK_PACER_H_
