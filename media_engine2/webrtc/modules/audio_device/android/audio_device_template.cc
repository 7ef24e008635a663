#include "media_engine2/webrtc/modules/audio_device/android/audio_device_template.h"

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {
int32_t Refuse(const char* operation, const char* why) {
  RTC_LOG(LS_ERROR) << operation << ": " << why;
  return -1;
}
constexpr char kNeverCalled[] = "Should never be called";
constexpr char kNotImplemented[] = "Not implemented";
}  // namespace

AudioDeviceTemplate::AudioDeviceTemplate(AudioDeviceModule::AudioLayer audio_layer,
                                         std::shared_ptr<AudioManager> audio_manager)
    : audio_layer_(audio_layer),
      ear_monitor_(std::make_unique<FineAudioBufferEx>()),
      audio_manager_(std::move(audio_manager)) {
  RTC_CHECK(audio_manager_) << "audio_manager";
  output_ = std::make_unique<AudioTrackJni>(audio_manager_.get());
  input_ = std::make_unique<AudioRecordJni>(audio_manager_.get());
  RTC_LOG(LS_INFO) << "AudioDeviceTemplate";
  audio_manager_->SetActiveAudioLayer(audio_layer_);
}

AudioDeviceTemplate::~AudioDeviceTemplate() {
  RTC_LOG(LS_INFO) << "~AudioDeviceTemplate";
  input_.reset();
  output_.reset();
  audio_manager_.reset();
  ear_monitor_.reset();
}

int32_t AudioDeviceTemplate::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audio_layer) const {
  RTC_LOG(LS_INFO) << "ActiveAudioLayer";
  audio_layer = audio_layer_;
  return 0;
}

InitStatus AudioDeviceTemplate::Init() {
  RTC_LOG(LS_INFO) << "Init";
  if (!audio_manager_->Init()) return kInitAudioManagerFailed;
  if (output_->Init() != 0) {
    audio_manager_->Close();
    return kInitPlayoutFailed;
  }
  if (input_->Init() != 0) {
    output_->Terminate();
    audio_manager_->Close();
    return kInitRecordingFailed;
  }
  initialized_ = true;
  return kInitOk;
}

int32_t AudioDeviceTemplate::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  int32_t err = input_->Terminate();
  RTC_LOG(LS_INFO) << "Input terminated.";
  err |= output_->Terminate();
  RTC_LOG(LS_INFO) << "Output terminated.";
  err |= !audio_manager_->Close();
  RTC_LOG(LS_INFO) << "Audio manager closed.";
  initialized_ = false;
  return err;
}

bool AudioDeviceTemplate::Initialized() const {
  RTC_LOG(LS_INFO) << "Initialized";
  return initialized_;
}

int16_t AudioDeviceTemplate::PlayoutDevices() {
  RTC_LOG(LS_INFO) << "PlayoutDevices";
  return 1;
}

int16_t AudioDeviceTemplate::RecordingDevices() {
  RTC_LOG(LS_INFO) << "RecordingDevices";
  return 1;
}

int32_t AudioDeviceTemplate::PlayoutDeviceName(uint16_t, char*, char*) {
  return Refuse("PlayoutDeviceName", kNeverCalled);
}
int32_t AudioDeviceTemplate::RecordingDeviceName(uint16_t, char*, char*) {
  return Refuse("RecordingDeviceName", kNeverCalled);
}
int32_t AudioDeviceTemplate::SetPlayoutDevice(uint16_t) {
  RTC_LOG(LS_INFO) << "SetPlayoutDevice";
  return 0;
}
int32_t AudioDeviceTemplate::SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType) {
  return Refuse("SetPlayoutDevice", kNeverCalled);
}
int32_t AudioDeviceTemplate::SetRecordingDevice(uint16_t) {
  RTC_LOG(LS_INFO) << "SetRecordingDevice";
  return 0;
}
int32_t AudioDeviceTemplate::SetRecordingDevice(AudioDeviceModule::WindowsDeviceType) {
  return Refuse("SetRecordingDevice", kNeverCalled);
}

int32_t AudioDeviceTemplate::PlayoutIsAvailable(bool& available) {
  RTC_LOG(LS_INFO) << "PlayoutIsAvailable";
  available = true;
  return 0;
}

int32_t AudioDeviceTemplate::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  return output_->InitPlayout();
}

bool AudioDeviceTemplate::PlayoutIsInitialized() const {
  RTC_LOG(LS_INFO) << "PlayoutIsInitialized";
  return output_->PlayoutIsInitialized();
}

int32_t AudioDeviceTemplate::RecordingIsAvailable(bool& available) {
  RTC_LOG(LS_INFO) << "RecordingIsAvailable";
  available = true;
  return 0;
}

int32_t AudioDeviceTemplate::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  return input_->InitRecording();
}

bool AudioDeviceTemplate::RecordingIsInitialized() const {
  RTC_LOG(LS_INFO) << "RecordingIsInitialized";
  return input_->RecordingIsInitialized();
}

int32_t AudioDeviceTemplate::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  if (!audio_manager_->CommunicationModeEnabled()) {
    RTC_LOG(LS_WARNING) << "The application should use MODE_IN_COMMUNICATION audio mode!";
  }
  return output_->StartPlayout();
}

int32_t AudioDeviceTemplate::StopPlayout() {
  if (!Playing()) return 0;
  RTC_LOG(LS_INFO) << "StopPlayout";
  return output_->StopPlayout();
}

bool AudioDeviceTemplate::Playing() const { return output_->Playing(); }

int32_t AudioDeviceTemplate::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  if (!audio_manager_->CommunicationModeEnabled()) {
    RTC_LOG(LS_WARNING) << "The application should use MODE_IN_COMMUNICATION audio mode!";
  }
  return input_->StartRecording();
}

int32_t AudioDeviceTemplate::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  return input_->StopRecording();
}

bool AudioDeviceTemplate::Recording() const { return input_->Recording(); }

int32_t AudioDeviceTemplate::InitSpeaker() {
  RTC_LOG(LS_INFO) << "InitSpeaker";
  return 0;
}
bool AudioDeviceTemplate::SpeakerIsInitialized() const {
  RTC_LOG(LS_INFO) << "SpeakerIsInitialized";
  return true;
}
int32_t AudioDeviceTemplate::InitMicrophone() {
  RTC_LOG(LS_INFO) << "InitMicrophone";
  return 0;
}
bool AudioDeviceTemplate::MicrophoneIsInitialized() const {
  RTC_LOG(LS_INFO) << "MicrophoneIsInitialized";
  return true;
}

int32_t AudioDeviceTemplate::SpeakerVolumeIsAvailable(bool& available) {
  RTC_LOG(LS_INFO) << "SpeakerVolumeIsAvailable";
  return output_->SpeakerVolumeIsAvailable(available);
}
int32_t AudioDeviceTemplate::SetSpeakerVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetSpeakerVolume";
  return output_->SetSpeakerVolume(volume);
}
int32_t AudioDeviceTemplate::SpeakerVolume(uint32_t& volume) const {
  RTC_LOG(LS_INFO) << "SpeakerVolume";
  return output_->SpeakerVolume(volume);
}
int32_t AudioDeviceTemplate::MaxSpeakerVolume(uint32_t& max_volume) const {
  RTC_LOG(LS_INFO) << "MaxSpeakerVolume";
  return output_->MaxSpeakerVolume(max_volume);
}
int32_t AudioDeviceTemplate::MinSpeakerVolume(uint32_t& min_volume) const {
  RTC_LOG(LS_INFO) << "MinSpeakerVolume";
  return output_->MinSpeakerVolume(min_volume);
}

int32_t AudioDeviceTemplate::MicrophoneVolumeIsAvailable(bool& available) {
  available = false;
  return -1;
}
int32_t AudioDeviceTemplate::SetMicrophoneVolume(uint32_t) {
  return Refuse("SetMicrophoneVolume", kNeverCalled);
}
int32_t AudioDeviceTemplate::MicrophoneVolume(uint32_t&) const {
  return Refuse("MicrophoneVolume", kNeverCalled);
}
int32_t AudioDeviceTemplate::MaxMicrophoneVolume(uint32_t&) const {
  return Refuse("MaxMicrophoneVolume", kNeverCalled);
}
int32_t AudioDeviceTemplate::MinMicrophoneVolume(uint32_t&) const {
  return Refuse("MinMicrophoneVolume", kNeverCalled);
}
int32_t AudioDeviceTemplate::SpeakerMuteIsAvailable(bool&) {
  return Refuse("SpeakerMuteIsAvailable", kNeverCalled);
}
int32_t AudioDeviceTemplate::SetSpeakerMute(bool) { return Refuse("SetSpeakerMute", kNeverCalled); }
int32_t AudioDeviceTemplate::SpeakerMute(bool&) const {
  return Refuse("SpeakerMute", kNeverCalled);
}
int32_t AudioDeviceTemplate::MicrophoneMuteIsAvailable(bool&) {
  return Refuse("MicrophoneMuteIsAvailable", kNotImplemented);
}
int32_t AudioDeviceTemplate::SetMicrophoneMute(bool) {
  return Refuse("SetMicrophoneMute", kNotImplemented);
}
int32_t AudioDeviceTemplate::MicrophoneMute(bool&) const {
  return Refuse("MicrophoneMute", kNotImplemented);
}

int32_t AudioDeviceTemplate::StereoPlayoutIsAvailable(bool& available) {
  RTC_LOG(LS_INFO) << "StereoPlayoutIsAvailable";
  available = audio_manager_->StereoPlayoutSupported();
  return 0;
}
int32_t AudioDeviceTemplate::SetStereoPlayout(bool enable) {
  RTC_LOG(LS_INFO) << "SetStereoPlayout";
  return enable == audio_manager_->StereoPlayoutSupported() ? 0 : -1;
}
int32_t AudioDeviceTemplate::StereoPlayout(bool& enabled) const {
  enabled = audio_manager_->StereoPlayoutSupported();
  return 0;
}
int32_t AudioDeviceTemplate::StereoRecordingIsAvailable(bool& available) {
  RTC_LOG(LS_INFO) << "StereoRecordingIsAvailable";
  available = audio_manager_->StereoRecordSupported();
  return 0;
}
int32_t AudioDeviceTemplate::SetStereoRecording(bool enable) {
  RTC_LOG(LS_INFO) << "SetStereoRecording";
  return enable == audio_manager_->StereoRecordSupported() ? 0 : -1;
}
int32_t AudioDeviceTemplate::StereoRecording(bool& enabled) const {
  RTC_LOG(LS_INFO) << "StereoRecording";
  enabled = audio_manager_->StereoRecordSupported();
  return 0;
}

int32_t AudioDeviceTemplate::PlayoutDelay(uint16_t& delay_ms) const {
  delay_ms = static_cast<uint16_t>(audio_manager_->DelayEstimateInMilliseconds() / 2);
  return 0;
}

bool AudioDeviceTemplate::BuiltInAECIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAECIsAvailable";
  return audio_manager_->HardwareAecSupported();
}
bool AudioDeviceTemplate::BuiltInAGCIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAGCIsAvailable";
  return audio_manager_->HardwareAgcSupported();
}
bool AudioDeviceTemplate::BuiltInNSIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInNSIsAvailable";
  return audio_manager_->HardwareNsSupported();
}

int32_t AudioDeviceTemplate::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
  if (!BuiltInAECIsAvailable()) return Refuse("EnableBuiltInAEC", "HW AEC is not available");
  return input_->EnableBuiltInAEC(enable);
}
int32_t AudioDeviceTemplate::EnableBuiltInAGC(bool) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAGC";
  if (!BuiltInAGCIsAvailable()) return Refuse("EnableBuiltInAGC", "HW AGC is not available");
  return Refuse("EnableBuiltInAGC", kNeverCalled);
}
int32_t AudioDeviceTemplate::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
  if (!BuiltInNSIsAvailable()) return Refuse("EnableBuiltInNS", "HW NS is not available");
  return input_->EnableBuiltInNS(enable);
}

int32_t AudioDeviceTemplate::EnableAudioChatMode(bool enable) {
  RTC_LOG(LS_INFO) << "EnableAudioChatMode";
  audio_manager_->EnableChatMode(enable);
  return 0;
}
bool AudioDeviceTemplate::AudioChatModeIsEnabled() const {
  RTC_LOG(LS_INFO) << "AudioChatModeIsEnabled";
  return audio_manager_->ChatModeEnabled();
}

int32_t AudioDeviceTemplate::SetRecordParameters(const AudioDeviceParameters& params) {
  RTC_LOG(LS_INFO) << "SetRecordParameters";
  return input_->SetRecordParameters(&params);
}
int32_t AudioDeviceTemplate::SetPlayoutParameters(const AudioDeviceParameters& params) {
  RTC_LOG(LS_INFO) << "SetPlayoutParameters";
  return output_->SetPlayoutParameters(&params);
}

int32_t AudioDeviceTemplate::EnableEarMonitor(bool enable) {
  RTC_LOG(LS_INFO) << "EnableEarMonitor(" << enable << ")";
  if (enable) {
    if (output_->AttachFineAudioBufferEx(ear_monitor_.get()) != 0) return -1;
    if (input_->AttachFineAudioBufferEx(ear_monitor_.get()) != 0) {
      output_->DetachFineAudioBufferEx(ear_monitor_.get());
      return -1;
    }
    return 0;
  }
  int32_t playout = output_->DetachFineAudioBufferEx(ear_monitor_.get());
  int32_t record = input_->DetachFineAudioBufferEx(ear_monitor_.get());
  return playout == 0 && record == 0 ? 0 : -1;
}

int32_t AudioDeviceTemplate::SetEarMonitorVolume(float volume) {
  ear_monitor_->SetVolume(volume);
  return 0;
}
int32_t AudioDeviceTemplate::GetEarMonitorVolume(float& volume) {
  ear_monitor_->Volume(volume);
  return 0;
}
int32_t AudioDeviceTemplate::SetMaxBufferRecordFramesInEarMonitor(int32_t frames) {
  ear_monitor_->SetMaxBufferedRecordedFrames(frames);
  return 0;
}
int32_t AudioDeviceTemplate::GetPlayoutAudioParameters(AudioParameters& params) const {
  return output_->GetPlayoutAudioParameters(params);
}
int32_t AudioDeviceTemplate::GetRecordAudioParameters(AudioParameters& params) const {
  return input_->GetRecordAudioParameters(params);
}
FineAudioBufferStats AudioDeviceTemplate::GetFineAudioBufferStats() const {
  return ear_monitor_->Statistics();
}

void AudioDeviceTemplate::AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  output_->AttachAudioBuffer(audio_buffer);
  input_->AttachAudioBuffer(audio_buffer);
}

}  // namespace webrtc
