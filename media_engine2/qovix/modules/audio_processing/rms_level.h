#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_

// Level meter of 16-bit audio: accumulates the energy of equally sized blocks
// and reports it as an integer in [0, 127], 10 log10 of the mean square
// relative to a full-scale square wave, plus 127 (a full-scale square wave
// gives 127, a full-scale sine 124, 1 dB per step).
//
//   RmsLevel meter;
//   meter.Analyze(frame, 160);
//   int level = meter.Average();  // clears the meter
//
// Not thread-safe: each owner uses its meter under its own lock.

#include <cstddef>
#include <cstdint>

namespace webrtc {

class RmsLevel {
 public:
  static constexpr int kMinLevel = 0;
  static constexpr int kMaxLevel = 127;

  struct Levels {
    int average = kMinLevel;
    int peak = kMinLevel;
  };

  RmsLevel() { Reset(); }

  void Reset();
  // A block of `count` samples; a new block size restarts the measurement.
  void Analyze(const int16_t* samples, size_t count);
  // A muted block of `count` samples: counts them without energy.
  void AnalyzeMuted(size_t count);

  // The level of everything since the last read; clears the meter.
  int Average();
  // The average and the level of the loudest block; clears the meter.
  Levels AverageAndPeak();

 private:
  void CheckBlockSize(size_t count);

  float sum_square_ = 0;
  uint32_t sample_count_ = 0;
  float max_sum_square_ = 0;
  bool has_block_size_ = false;
  uint32_t block_size_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_RMS_LEVEL_H_
