#include "media_engine2/webrtc/modules/audio_processing/vad/voice_activity_detector.h"

#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

namespace webrtc {

VoiceActivityDetector::VoiceActivityDetector(const GmmModelData& models)
    : standalone_vad_(StandaloneVad::Create()), pitch_based_vad_(models) {
  chunkwise_voice_probabilities_.reserve(VadAudioProcessor::kNumFrames);
  chunkwise_rms_.reserve(VadAudioProcessor::kNumFrames);
}

VoiceActivityDetector::~VoiceActivityDetector() = default;

int VoiceActivityDetector::Fail(const char* what) {
  chunkwise_voice_probabilities_.clear();
  chunkwise_rms_.clear();
  RTC_LOG_RATE_LIMITED(LS_ERROR) << "Voice activity detector: " << what;
  return -1;
}

int VoiceActivityDetector::AnalyzeChunk(const int16_t* audio, size_t length, int sample_rate_hz,
                                        double audio_content) {
  if (audio == nullptr) return Fail("no audio");
  if (standalone_vad_ == nullptr) return Fail("no fixed-point detector");
  // Only whole 10 ms chunks keep the detectors' blocks in step.
  if (sample_rate_hz <= 0 || sample_rate_hz % 100 != 0 ||
      length != static_cast<size_t>(sample_rate_hz / 100)) {
    return Fail("chunk is not 10 ms");
  }
  const int16_t* chunk = audio;
  if (sample_rate_hz != kSampleRateHz) {
    if (resampler_.ResetIfNeeded(sample_rate_hz, kSampleRateHz, kNumChannels) != 0) {
      return Fail("no resampling from this rate to 16 kHz");
    }
    size_t resampled_length = 0;
    if (resampler_.Push(audio, length, resampled_, kLength10Ms, resampled_length) != 0 ||
        resampled_length != kLength10Ms) {
      return Fail("resampling failed");
    }
    chunk = resampled_;
    length = resampled_length;
  }
  if (standalone_vad_->AddAudio(chunk, length) != 0) return Fail("fixed-point detector refused");
  if (audio_processor_.ComputeFeatures(chunk, length, audio_content, &features_) != 0) {
    return Fail("feature extraction failed");
  }
  chunkwise_voice_probabilities_.resize(features_.num_frames);
  chunkwise_rms_.resize(features_.num_frames);
  for (size_t n = 0; n < features_.num_frames; ++n) chunkwise_rms_[n] = features_.rms[n];
  if (features_.num_frames == 0) return 0;

  if (features_.silence) {
    for (double& p : chunkwise_voice_probabilities_) p = kSilenceProbability;
  } else {
    for (double& p : chunkwise_voice_probabilities_) p = 0.5;
    if (standalone_vad_->GetActivity(chunkwise_voice_probabilities_.data(),
                                     chunkwise_voice_probabilities_.size()) < 0) {
      return Fail("fixed-point detector failed");
    }
    if (pitch_based_vad_.VoicingProbability(features_, chunkwise_voice_probabilities_.data()) < 0) {
      return Fail("pitch-based detector failed");
    }
  }
  last_voice_probability_ = static_cast<float>(chunkwise_voice_probabilities_.back());
  return 0;
}

}  // namespace webrtc
