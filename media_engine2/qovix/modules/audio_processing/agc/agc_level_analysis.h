#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC_LEVEL_ANALYSIS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC_LEVEL_ANALYSIS_H_

// The measuring half of the gain control manager: how much of a frame is
// clipped, how far the long-term speech loudness lies from a target, and
// how likely the latest audio is speech. Loudness is 13.4 log10(rms); the
// histogram weighs each 10 ms RMS by its voice probability from the voice
// activity detector.
//
//   AgcLevelAnalysis analysis;
//   analysis.Process(chunk, 480, 48000);   // every 10 ms of capture
//   int error_db = 0;
//   if (analysis.LevelErrorDb(&error_db)) ... // then the histogram restarts
//
// The measuring operations are virtual so that the second gain controller's
// level analysis can replace them.
// Thread: the capture thread of the gain control manager owns it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_processing/agc/level_histogram.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/voice_activity_detector.h"

namespace webrtc {

class AgcLevelAnalysis {
 public:
  static constexpr int kDefaultTargetLevelDbfs = -18;
  static constexpr int kHistogramWindow = 100;
  static constexpr int kAnalysisFramesNeeded = 100;
  static constexpr double kMinAudioContentFrames = 30.0;

  AgcLevelAnalysis();
  virtual ~AgcLevelAnalysis();
  AgcLevelAnalysis(const AgcLevelAnalysis&) = delete;
  AgcLevelAnalysis& operator=(const AgcLevelAnalysis&) = delete;

  // Samples at full scale (32767 or -32768) over `length`; 0 for an empty
  // frame.
  virtual float ClippedRatio(const int16_t* audio, size_t length);
  // One 10 ms mono chunk. 0, or -1 (nothing added) when the detector
  // refuses it (not 10 ms, or a rate it cannot bring to 16 kHz).
  virtual int Process(const int16_t* audio, size_t length, int sample_rate_hz);
  // True with the distance from the target in dB once at least 100 entries
  // holding 30 frames of speech are in; the histogram then starts over.
  virtual bool LevelErrorDb(int* error);
  virtual void Reset();
  // -1 and no change unless -99 <= level <= -1.
  virtual int SetTargetLevelDbfs(int level);
  virtual int TargetLevelDbfs() const;
  virtual float VoiceProbability() const;

  const LevelHistogram& histogram() const { return *histogram_; }

  static double LoudnessToDb(double loudness);
  static double LinearToLoudness(double rms);
  static double DbfsToLoudness(double dbfs);

 private:
  double target_loudness_;
  int target_level_dbfs_ = kDefaultTargetLevelDbfs;
  std::unique_ptr<LevelHistogram> histogram_;
  std::unique_ptr<VoiceActivityDetector> vad_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC_LEVEL_ANALYSIS_H_
