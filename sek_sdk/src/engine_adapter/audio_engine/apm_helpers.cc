#include "sek_sdk/src/engine_adapter/audio_engine/apm_helpers.h"

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace qovix {
namespace rtc {

void initApm(webrtc::AudioProcessing* apm) {
  if (apm == nullptr) return;
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->gain_control()->set_analog_level_limits(0, 255);
}

namespace {

// The steps of initAudioDevice() after the module's own initialisation.
bool selectDefaultDevices(webrtc::AudioDeviceModule* adm) {
  if (adm->SetPlayoutDevice(0) != 0) {
    RTC_LOG(LS_ERROR) << "Unable to set playout device";
    return false;
  }
  if (adm->InitSpeaker() != 0) RTC_LOG(LS_ERROR) << "Unable to access speaker.";
  if (adm->SetRecordingDevice(0) != 0) {
    RTC_LOG(LS_ERROR) << "Unable to set recording device.";
    return false;
  }
  if (adm->InitMicrophone() != 0) RTC_LOG(LS_ERROR) << "Unable to access microphone.";
  bool stereo = false;
  if (adm->StereoRecordingIsAvailable(&stereo) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to query stereo recording.";
  }
  if (adm->SetStereoRecording(stereo) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set stereo recording mode.";
  }
  return true;
}

}  // namespace

bool initAudioDevice(webrtc::AudioDeviceModule* adm) {
  if (adm == nullptr || adm->Init() != 0) return false;
  return selectDefaultDevices(adm);
}

bool initEngineAudioDevice(webrtc::AudioDeviceModule* adm) {
  if (adm == nullptr || adm->Init() != 0) return false;
  if (!selectDefaultDevices(adm)) {
    RTC_LOG(LS_WARNING) << "Audio device 0 not available, the default devices are used.";
  }
  return true;
}

AgcConfig getAgcConfig(webrtc::AudioProcessing* apm) {
  AgcConfig config;
  if (apm == nullptr) return config;
  webrtc::GainControl* gc = apm->gain_control();
  config.targetLevelDbfs = static_cast<int16_t>(gc->target_level_dbfs());
  config.compressionGainDb = static_cast<int16_t>(gc->compression_gain_db());
  config.limiterEnabled = gc->is_limiter_enabled();
  return config;
}

void setAgcConfig(webrtc::AudioProcessing* apm, const AgcConfig& config) {
  if (apm == nullptr) return;
  webrtc::GainControl* gc = apm->gain_control();
  if (gc->set_target_level_dbfs(config.targetLevelDbfs) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set target level: " << config.targetLevelDbfs;
  }
  if (gc->set_compression_gain_db(config.compressionGainDb) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set compression gain: " << config.compressionGainDb;
  }
  if (gc->enable_limiter(config.limiterEnabled) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set limiter on/off: " << config.limiterEnabled;
  }
}

void setAgcStatus(webrtc::AudioProcessing* apm, bool enable) {
  if (apm == nullptr) return;
  webrtc::GainControl* gc = apm->gain_control();
  if (gc->set_mode(webrtc::GainControl::kFixedDigital) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set AGC mode: " << 2;
    return;
  }
  if (gc->Enable(enable) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to enable/disable AGC: " << enable;
    return;
  }
  RTC_LOG(LS_INFO) << "AGC set to " << enable << " with mode " << 2;
}

void setEcStatus(webrtc::AudioProcessing* apm, bool enable, int mode) {
  if (apm == nullptr) return;
  webrtc::EchoCancellation* ec = apm->echo_cancellation();
  webrtc::EchoControlMobile* ecm = apm->echo_control_mobile();
  if (mode != kEcModeDesktop) {
    if (enable && ec->is_enabled() && ec->Enable(false) != 0) {
      RTC_LOG(LS_ERROR) << "Failed to disable AEC.";
      return;
    }
    if (ecm->Enable(enable) != 0) {
      RTC_LOG(LS_ERROR) << "Failed to enable/disable AECM: " << enable;
      return;
    }
  } else {
    if (enable && ecm->is_enabled() && ecm->Enable(false) != 0) {
      RTC_LOG(LS_ERROR) << "Failed to disable AECM.";
      return;
    }
    if (ec->Enable(enable) != 0) {
      RTC_LOG(LS_ERROR) << "Failed to enable/disable AEC: " << enable;
      return;
    }
    if (ec->set_suppression_level(webrtc::EchoCancellation::kHighSuppression) != 0) {
      RTC_LOG(LS_ERROR) << "Failed to set high AEC aggressiveness.";
      return;
    }
  }
  RTC_LOG(LS_INFO) << "Echo control set to " << enable << " with mode " << mode;
}

void setCngStatus(webrtc::AudioProcessing* apm, bool enable) {
  if (apm == nullptr) return;
  if (apm->echo_control_mobile()->enable_comfort_noise(enable) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to enable/disable CNG: " << enable;
    return;
  }
  RTC_LOG(LS_INFO) << "CNG set to " << enable;
}

void setNsStatus(webrtc::AudioProcessing* apm, bool enable) {
  if (apm == nullptr) return;
  if (apm->noise_suppression()->Enable(enable) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to enable/disable NS: " << enable;
    return;
  }
  RTC_LOG(LS_INFO) << "NS set to " << enable;
}

void setTypingDetectionStatus(webrtc::AudioProcessing* apm, bool enable) {
  if (apm == nullptr) return;
  webrtc::VoiceDetection* vad = apm->voice_detection();
  if (vad->Enable(enable) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to enable/disable VAD: " << enable;
    return;
  }
  if (vad->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to set low VAD likelihood.";
    return;
  }
  RTC_LOG(LS_INFO) << "VAD set to " << enable << " for typing detection.";
}

}  // namespace rtc
}  // namespace qovix
