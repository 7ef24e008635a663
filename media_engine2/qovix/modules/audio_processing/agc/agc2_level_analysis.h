#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC2_LEVEL_ANALYSIS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC2_LEVEL_ANALYSIS_H_

// The gain control manager's level analysis measured the way gain
// controller 2 measures: its voice detector and speech level tracker (with
// saturation margin) in place of the level histogram. An error is ready
// after each 710 ms of speech.
//
//   Agc2LevelAnalysis analysis(&dumper);
//   analysis.Process(chunk, 160, 16000);   // one 10 ms mono chunk
//   int error_db = 0;
//   if (analysis.LevelErrorDb(&error_db)) ...
//
// Thread: the capture thread of the gain control manager owns it.

#include <cstdint>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/agc/agc_level_analysis.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/speech_level.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/voice_detector.h"

namespace webrtc {

class ApmDataDumper;

class Agc2LevelAnalysis : public AgcLevelAnalysis {
 public:
  // `dumper` may be null; it must outlive this object.
  explicit Agc2LevelAnalysis(ApmDataDumper* dumper);
  ~Agc2LevelAnalysis() override;

  // The rate comes from the length: 80, 160, 320 or 480 samples. Other
  // lengths are refused with -1 and change nothing.
  int Process(const int16_t* audio, size_t length, int sample_rate_hz) override;
  bool LevelErrorDb(int* error) override;
  void Reset() override;
  float VoiceProbability() const override { return last_probability_; }

  const Agc2SpeechLevelTracker& speechLevel() const { return speech_level_; }

 private:
  int speech_ms_since_error_ = 0;
  Agc2SpeechLevelTracker speech_level_;
  Agc2VoiceDetector voice_detector_;
  float last_probability_ = 0.0f;
  std::vector<float> samples_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC2_LEVEL_ANALYSIS_H_
