#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TICK_TIMER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TICK_TIMER_H_

// The jitter buffer's clock: one tick per 10 ms output block. Stopwatches and
// countdowns read it; they must not outlive it. Used under the jitter
// buffer's lock only.

#include <cstdint>
#include <limits>
#include <memory>

namespace webrtc {

class TickTimer {
 public:
  class Stopwatch {
   public:
    explicit Stopwatch(const TickTimer& ticktimer)
        : ticktimer_(ticktimer), starttick_(ticktimer.ticks()) {}
    uint64_t ElapsedTicks() const { return ticktimer_.ticks() - starttick_; }
    // Saturates at the largest value instead of wrapping.
    uint64_t ElapsedMs() const {
      const uint64_t elapsed_ticks = ElapsedTicks();
      const int ms_per_tick = ticktimer_.ms_per_tick();
      return elapsed_ticks <
                     std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(ms_per_tick)
                 ? elapsed_ticks * static_cast<uint64_t>(ms_per_tick)
                 : std::numeric_limits<uint64_t>::max();
    }

   private:
    const TickTimer& ticktimer_;
    const uint64_t starttick_;
  };

  class Countdown {
   public:
    Countdown(const TickTimer& ticktimer, uint64_t ticks_to_count)
        : stopwatch_(ticktimer), ticks_to_count_(ticks_to_count) {}
    bool Finished() const { return stopwatch_.ElapsedTicks() >= ticks_to_count_; }

   private:
    const Stopwatch stopwatch_;
    const uint64_t ticks_to_count_;
  };

  TickTimer() : TickTimer(10) {}
  explicit TickTimer(int ms_per_tick) : ms_per_tick_(ms_per_tick) {}
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  void Increment() { ++ticks_; }
  // For tests: advances by `x` ticks.
  void Increment(uint64_t x) { ticks_ += x; }
  uint64_t ticks() const { return ticks_; }
  int ms_per_tick() const { return ms_per_tick_; }

  std::unique_ptr<Stopwatch> GetNewStopwatch() const {
    return std::unique_ptr<Stopwatch>(new Stopwatch(*this));
  }
  std::unique_ptr<Countdown> GetNewCountdown(uint64_t ticks_to_count) const {
    return std::unique_ptr<Countdown>(new Countdown(*this, ticks_to_count));
  }

 private:
  uint64_t ticks_ = 0;
  const int ms_per_tick_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_TICK_TIMER_H_
