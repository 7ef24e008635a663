#include "media_engine2/qovix/modules/audio_processing/voice_detection_impl.h"

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/webrtc/common_audio/vad/webrtc_vad.h"

namespace webrtc {
namespace {

// Likelihood to detector aggressiveness: a higher likelihood of voice asks
// for a less aggressive detector.
int ModeFor(int likelihood) {
  switch (likelihood) {
    case VoiceDetection::kVeryLowLikelihood:
      return 3;
    case VoiceDetection::kLowLikelihood:
      return 2;
    case VoiceDetection::kModerateLikelihood:
      return 1;
    case VoiceDetection::kHighLikelihood:
      return 0;
    default:
      return 2;
  }
}

}  // namespace

VoiceDetectionImpl::VoiceDetectionImpl() = default;

VoiceDetectionImpl::~VoiceDetectionImpl() { FreeMemory(vad_); }

int VoiceDetectionImpl::Enable(bool enable) {
  rtc::ScopedMutexLock lock(&lock_);
  if (enabled_ != enable) {
    enabled_ = enable;
    InitializeLocked(sample_rate_hz_);
  }
  return AudioProcessing::kNoError;
}

bool VoiceDetectionImpl::is_enabled() const {
  rtc::ScopedMutexLock lock(&lock_);
  return enabled_;
}

bool VoiceDetectionImpl::stream_has_voice() const {
  rtc::ScopedMutexLock lock(&lock_);
  return stream_has_voice_;
}

int VoiceDetectionImpl::set_stream_has_voice(bool has_voice) {
  rtc::ScopedMutexLock lock(&lock_);
  stream_has_voice_ = has_voice;
  using_external_decision_ = true;
  return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::set_likelihood(int likelihood) {
  rtc::ScopedMutexLock lock(&lock_);
  likelihood_ = likelihood;
  ApplyLikelihoodLocked();
  return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::likelihood() const {
  rtc::ScopedMutexLock lock(&lock_);
  return likelihood_;
}

int VoiceDetectionImpl::set_frame_size_ms(int size) {
  // The detector reads the low band of one 10 ms frame; a longer frame
  // would read past it.
  if (size != 10) return AudioProcessing::kBadParameterError;
  rtc::ScopedMutexLock lock(&lock_);
  frame_size_ms_ = size;
  InitializeLocked(sample_rate_hz_);
  return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::frame_size_ms() const {
  rtc::ScopedMutexLock lock(&lock_);
  return frame_size_ms_;
}

void VoiceDetectionImpl::Initialize(int sample_rate_hz) {
  rtc::ScopedMutexLock lock(&lock_);
  InitializeLocked(sample_rate_hz);
}

void VoiceDetectionImpl::InitializeLocked(int sample_rate_hz) {
  sample_rate_hz_ = sample_rate_hz;
  VadInst* fresh = nullptr;
  if (enabled_) {
    fresh = vadCreate();
    if (fresh != nullptr && vadInit(fresh) != 0) {
      FreeMemory(fresh);
      fresh = nullptr;
    }
  }
  FreeMemory(vad_);
  vad_ = fresh;
  using_external_decision_ = false;
  frame_size_samples_ =
      sample_rate_hz > 0 ? static_cast<size_t>(sample_rate_hz) * frame_size_ms_ / 1000 : 0;
  ApplyLikelihoodLocked();
}

void VoiceDetectionImpl::ApplyLikelihoodLocked() {
  if (enabled_ && vad_ != nullptr) vadSetMode(vad_, ModeFor(likelihood_));
}

int VoiceDetectionImpl::ProcessCaptureAudio(AudioBuffer* capture) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_) return AudioProcessing::kNoError;
  if (using_external_decision_) {
    using_external_decision_ = false;
    return AudioProcessing::kNoError;
  }
  // A detector that could not be made, or a frame whose low band is not the
  // configured length, leaves the last decision standing.
  if (vad_ == nullptr || capture == nullptr || capture->FramesPerBand() != frame_size_samples_) {
    return AudioProcessing::kNoError;
  }
  const int result =
      vadProcess(vad_, sample_rate_hz_, capture->MixedLowBand(), frame_size_samples_);
  if (result == 1) {
    stream_has_voice_ = true;
    capture->SetActivity(AudioFrame::kVadActive);
  } else if (result == 0) {
    stream_has_voice_ = false;
    capture->SetActivity(AudioFrame::kVadPassive);
  }
  return AudioProcessing::kNoError;
}

}  // namespace webrtc
