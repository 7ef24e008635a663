#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_SPEECH_LEVEL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_SPEECH_LEVEL_H_

// The speech level of gain controller 2: a speech-probability weighted mean
// of the frames' RMS levels over a leaky window of 1.6 s of speech, plus a
// saturation margin that follows how far the speech peaks (delayed by about
// 2 s of speech) rise above that mean.
//
//   Agc2SpeechLevelTracker tracker(&dumper);
//   tracker.update(voice_result);   // every 10 ms frame
//   float level_dbfs = tracker.level();
//
// Thread: the capture thread only, through its owner.

#include <array>
#include <cstdint>

#include "media_engine2/qovix/modules/audio_processing/agc2/agc2_common.h"

namespace webrtc {

class ApmDataDumper;

// Field trials "WebRTC-Audio-Agc2ForceInitialSaturationMargin" (12..25 dB,
// else 20) and "WebRTC-Audio-Agc2ForceExtraSaturationMargin" (0..10 dB,
// else 2), each an "Enabled-<value>" string.
float initialMarginFromTrial();
float extraMarginFromTrial();

class Agc2SaturationMargin {
 public:
  static constexpr int kPeakSlots = 5;
  static constexpr float kMinMarginDb = 12.0f;
  static constexpr float kMaxMarginDb = 25.0f;

  // `dumper` may be null.
  explicit Agc2SaturationMargin(ApmDataDumper* dumper);

  void track(const VoiceResult& voice, float estimate_dbfs);
  float totalMargin() const { return margin_db_ + extra_margin_db_; }
  float marginDb() const { return margin_db_; }
  float delayedPeakDbfs() const;
  // Forgets the peaks; the margin itself stays.
  void reset();
  void dumpState();

 private:
  ApmDataDumper* const dumper_;
  float margin_db_;
  uint32_t super_frame_ms_ = 0;
  float super_frame_peak_dbfs_ = -90.0f;
  int count_ = 0;
  std::array<float, kPeakSlots> slots_{};  // oldest first
  float extra_margin_db_;
};

class Agc2SpeechLevelTracker {
 public:
  static constexpr float kInitialLevelDbfs = -30.0f;

  // `dumper` may be null.
  explicit Agc2SpeechLevelTracker(ApmDataDumper* dumper);

  void update(const VoiceResult& voice);
  // The estimate with its margin, in [-90, 30] dBFS.
  float level() const;
  void reset();
  void writeDumps();

  float levelWithoutMargin() const { return weighted_level_dbfs_; }
  uint32_t speechMs() const { return speech_ms_; }
  const Agc2SaturationMargin& margin() const { return margin_; }

 private:
  uint32_t speech_ms_ = 0;
  float weighted_level_dbfs_ = kInitialLevelDbfs;
  float weighted_sum_ = 0.0f;
  float weight_sum_ = 0.0f;
  Agc2SaturationMargin margin_;
  ApmDataDumper* const dumper_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_SPEECH_LEVEL_H_
