#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_VOICE_ACTIVITY_DETECTOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_VOICE_ACTIVITY_DETECTOR_H_

// How likely each 10 ms of the capture signal is speech, for the gain
// control analysis. Audio is brought to 16 kHz mono; every third 10 ms chunk
// completes a 30 ms block and yields three probabilities and three RMS
// values. The fixed-point detector (very aggressive) and a pitch-based
// detector vote on each frame; blocks below an adaptive silence level get
// 0.01 without asking either.
//
//   VoiceActivityDetector vad;
//   if (vad.AnalyzeChunk(chunk, 480, 48000, audio_content) == 0) {
//     for (size_t i = 0; i < vad.chunkwise_rms().size(); ++i) ...
//   }
//
// With the built-in model data the pitch-based probability is a stand-in
// (see gmm_model_data.h). Owned by the capture thread of its analysis;
// nothing allocates per chunk once the first chunk at a new rate has set up
// the resampler.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/common_audio/resampler/resampler.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/gmm_model_data.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/pitch_based_vad.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/standalone_vad.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/vad_audio_processor.h"

namespace webrtc {

class VoiceActivityDetector {
 public:
  static constexpr int kSampleRateHz = 16000;
  static constexpr size_t kNumChannels = 1;
  static constexpr size_t kLength10Ms = kSampleRateHz / 100;
  // The probability of every frame of a silent block.
  static constexpr double kSilenceProbability = 0.01;

  explicit VoiceActivityDetector(const GmmModelData& models = BuiltInGmmModelData());
  ~VoiceActivityDetector();
  VoiceActivityDetector(const VoiceActivityDetector&) = delete;
  VoiceActivityDetector& operator=(const VoiceActivityDetector&) = delete;

  // One 10 ms chunk of mono audio at `sample_rate_hz`; `audio_content` is the
  // analysis' count of speech frames in its window. 0, or -1 (results empty,
  // the last probability kept, a rate-limited error logged) for a chunk that
  // is not 10 ms, a rate the resampler cannot bring to 16 kHz or a failing
  // detector.
  int AnalyzeChunk(const int16_t* audio, size_t length, int sample_rate_hz, double audio_content);

  // One entry per frame completed by the last chunk (none or three).
  const std::vector<double>& chunkwise_voice_probabilities() const {
    return chunkwise_voice_probabilities_;
  }
  const std::vector<double>& chunkwise_rms() const { return chunkwise_rms_; }
  float last_voice_probability() const { return last_voice_probability_; }
  const PitchBasedVad& pitch_based_vad() const { return pitch_based_vad_; }

 private:
  int Fail(const char* what);

  std::vector<double> chunkwise_voice_probabilities_;
  std::vector<double> chunkwise_rms_;
  float last_voice_probability_ = 0.0f;
  Resampler resampler_;
  VadAudioProcessor audio_processor_;
  std::unique_ptr<StandaloneVad> standalone_vad_;
  PitchBasedVad pitch_based_vad_;
  int16_t resampled_[kLength10Ms] = {};
  VadFeatures features_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_VOICE_ACTIVITY_DETECTOR_H_
