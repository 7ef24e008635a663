#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_GAIN_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_GAIN_H_

// The adaptive stage of gain controller 2: raises quiet speech towards 1 dB
// below full scale with a digital gain of 0 to 30 dB that moves at most
// 0.03 dB per frame, never rises while no speech is detected, and never
// lifts the noise floor above -50 dBFS.
//
//   Agc2AdaptiveGain gain(&dumper);
//   gain.process(frame);   // every 10 ms capture frame, in place
//
// Thread: the capture thread only, through gain controller 2.

#include "media_engine2/qovix/modules/audio_processing/agc2/agc2_common.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/frame_gain_applier.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/noise_floor.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/speech_level.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/voice_detector.h"

namespace webrtc {

class ApmDataDumper;

class Agc2DigitalGainAdjuster {
 public:
  static constexpr float kInitialGainDb = 8.0f;
  static constexpr float kMaxGainDb = 30.0f;
  static constexpr float kMaxChangeDb = 0.03f;
  static constexpr float kHeadroomDb = 1.0f;
  static constexpr float kMaxNoiseDbfs = -50.0f;

  explicit Agc2DigitalGainAdjuster(ApmDataDumper* dumper);

  void process(float speech_level_dbfs, float noise_level_dbfs, const VoiceResult& voice,
               const FloatFrameView& frame);

  float appliedGainDb() const { return applied_gain_db_; }
  const FrameGainApplier& applier() const { return applier_; }

 private:
  float applied_gain_db_ = kInitialGainDb;
  FrameGainApplier applier_;
  int frames_since_histogram_ = 0;
  bool may_increase_ = true;
  ApmDataDumper* const dumper_;
};

class Agc2AdaptiveGain {
 public:
  // `dumper` may be null; it must outlive this object.
  explicit Agc2AdaptiveGain(ApmDataDumper* dumper);
  Agc2AdaptiveGain(ApmDataDumper* dumper, const VadModelData& model);
  Agc2AdaptiveGain(const Agc2AdaptiveGain&) = delete;
  Agc2AdaptiveGain& operator=(const Agc2AdaptiveGain&) = delete;

  // Frames gain controller 2 does not analyse (not 10 ms at 8, 16, 32 or
  // 48 kHz) and frames with non-finite samples pass untouched, the gain
  // unchanged; the first such frame is logged.
  void process(const FloatFrameView& frame);
  // Restarts the speech level estimate only; the gain moves on from where
  // it is.
  void reset();

  const Agc2SpeechLevelTracker& speechLevel() const { return speech_level_; }
  const Agc2DigitalGainAdjuster& gainAdjuster() const { return gain_adjuster_; }
  const Agc2NoiseFloorTracker& noiseFloor() const { return noise_floor_; }
  const VoiceResult& lastVoice() const { return last_voice_; }

 private:
  Agc2SpeechLevelTracker speech_level_;
  Agc2VoiceDetector voice_detector_;
  Agc2DigitalGainAdjuster gain_adjuster_;
  ApmDataDumper* const dumper_;
  Agc2NoiseFloorTracker noise_floor_;
  VoiceResult last_voice_;
  bool refusal_logged_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_GAIN_H_
