#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DELAY_PEAK_DETECTOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DELAY_PEAK_DETECTOR_H_

// Watches the inter-arrival times for delay spikes that recur: once two or
// more spikes have come within 10 s of each other, and the last one is not
// older than twice the longest period seen, a peak is "found" and the delay
// manager raises its target to the spike height. Used under the jitter
// buffer's lock (insertion and playout threads).

#include <cstdint>
#include <deque>
#include <memory>

#include "media_engine2/qovix/modules/audio_coding/neteq/tick_timer.h"

namespace webrtc {

class DelayPeakDetector {
 public:
  // `tick_timer` is not owned and outlives the detector.
  explicit DelayPeakDetector(const TickTimer* tick_timer);
  DelayPeakDetector(const DelayPeakDetector&) = delete;
  DelayPeakDetector& operator=(const DelayPeakDetector&) = delete;
  virtual ~DelayPeakDetector();

  virtual void Reset();
  // Sets the spike threshold from the packet length.
  virtual void SetPacketAudioLength(int length_ms);
  virtual bool peak_found() const { return peak_found_; }
  // -1 without peaks.
  virtual int MaxPeakHeight() const;
  // The second-largest distinct height (the largest when all are equal); -1
  // without peaks.
  virtual int SecondMaxPeakHeight() const;
  // 0 without peaks.
  virtual uint64_t MaxPeakPeriod() const;
  // Registers an inter-arrival time (packets) against the target level
  // (packets); returns whether a peak is found now.
  virtual bool Update(int inter_arrival_time, int target_level);

  int peak_detection_threshold() const { return peak_detection_threshold_; }
  size_t num_peaks() const { return peak_history_.size(); }

 private:
  static constexpr int kPeakHeightMs = 78;
  static constexpr size_t kMaxNumPeaks = 8;
  static constexpr size_t kMinPeaksToTrigger = 2;
  static constexpr uint64_t kMaxPeakPeriodMs = 10000;

  struct Peak {
    uint64_t period_ms;
    int peak_height_packets;
  };

  bool CheckPeakConditions();

  std::deque<Peak> peak_history_;
  bool peak_found_ = false;
  int peak_detection_threshold_ = 0;
  const TickTimer* tick_timer_;
  std::unique_ptr<TickTimer::Stopwatch> peak_period_stopwatch_;
  const bool frame_length_change_experiment_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DELAY_PEAK_DETECTOR_H_
