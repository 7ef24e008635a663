#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_

// The gain control manager: the capture path's adaptive level control when
// the module runs its experimental gain control. It splits the correction
// between the microphone level (0..255, applied by the application through
// the volume callbacks) and the compression gain of the gain control
// submodule, which it drives in fixed-digital mode.
//
//   AgcManagerDirect manager(&gain_control, &volume, 85, 170, false, false);
//   if (manager.Initialize() != 0) ...;        // retried on the next call
//   manager.AnalyzePreProcess(frame, channels, samples_per_channel);
//   manager.Process(low_band, 160, 16000);
//
// Thread: the capture path, under the module's capture lock; it has no lock
// of its own.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_processing/agc/agc_level_analysis.h"
#include "media_engine2/qovix/modules/audio_processing/agc/volume_callbacks.h"
#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"

namespace webrtc {

// Gain in dB of each microphone level 0..255, used through differences.
extern const int kLevelGainDb[256];

class AgcManagerDirect {
 public:
  static constexpr int kMaxMicLevel = 255;
  static constexpr int kMinMicLevel = 12;
  static constexpr float kClippedRatioThreshold = 0.1f;
  static constexpr int kClippedLevelStep = 15;
  static constexpr int kClippedWaitFrames = 300;
  static constexpr int kLevelQuantizationSlack = 25;
  static constexpr int kDefaultCompressionGain = 7;
  static constexpr int kMaxCompressionGain = 12;
  static constexpr int kMinCompressionGain = 2;
  static constexpr float kCompressionGainStep = 0.05f;
  static constexpr int kMaxResidualGainChange = 15;
  static constexpr int kSurplusCompressionGain = 6;

  AgcManagerDirect(GainControl* gain_control, VolumeCallbacks* volume_callbacks,
                   int startup_min_level, int clipped_level_min, bool use_agc2_level_estimation,
                   bool disable_digital_adaptive);
  // With a given analysis (tests).
  AgcManagerDirect(std::unique_ptr<AgcLevelAnalysis> analysis, GainControl* gain_control,
                   VolumeCallbacks* volume_callbacks, int startup_min_level, int clipped_level_min,
                   bool disable_digital_adaptive);
  ~AgcManagerDirect();
  AgcManagerDirect(const AgcManagerDirect&) = delete;
  AgcManagerDirect& operator=(const AgcManagerDirect&) = delete;

  // 0, or -1 with nothing marked initialised when the gain control refuses
  // a setting (the next call starts over).
  int Initialize();
  void AnalyzePreProcess(const int16_t* audio, size_t num_channels, size_t samples_per_channel);
  void Process(const int16_t* audio, size_t length, int sample_rate_hz);
  void SetCaptureMuted(bool muted);
  float VoiceProbability() const;

  static int LevelForGainChange(int gain_error, int level);

  int level() const { return level_; }
  int maxLevel() const { return max_level_; }
  int maxCompressionGain() const { return max_compression_gain_; }
  int targetCompression() const { return target_compression_; }
  int compression() const { return compression_; }
  bool initialized() const { return initialized_; }
  bool usesAgc2LevelEstimation() const { return use_agc2_level_estimation_; }
  int framesSinceClipped() const { return frames_since_clipped_; }
  const AgcLevelAnalysis& analysis() const { return *analysis_; }

 private:
  void LimitMaxLevel(int level);
  void ApplyMicLevel(int new_level);
  void CheckMicLevel();
  void UpdateMicLevel();
  void UpdateCompressionGain();

  std::unique_ptr<ApmDataDumper> data_dumper_;
  std::unique_ptr<AgcLevelAnalysis> analysis_;
  GainControl* const gain_control_;
  VolumeCallbacks* const volume_callbacks_;
  int frames_since_clipped_ = kClippedWaitFrames;
  int level_ = 0;
  int max_level_ = kMaxMicLevel;
  int max_compression_gain_ = kMaxCompressionGain;
  int target_compression_ = kDefaultCompressionGain;
  int compression_ = kDefaultCompressionGain;
  float compression_accumulator_ = kDefaultCompressionGain;
  bool capture_muted_ = false;
  bool check_volume_on_next_process_ = true;
  bool startup_ = true;
  const bool use_agc2_level_estimation_;
  const bool disable_digital_adaptive_;
  const int startup_min_level_;
  bool initialized_ = false;
  const int clipped_level_min_;
  int calls_since_last_gain_log_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_
