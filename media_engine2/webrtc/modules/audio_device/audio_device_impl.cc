#include "media_engine2/webrtc/modules/audio_device/audio_device_impl.h"

#include <atomic>
#include <cstring>

#include "media_engine2/webrtc/modules/audio_device/audio_device_dummy.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_generic_worker_wrapper.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

// Most operations are refused before Init.
#define RETURN_IF_UNINITIALIZED(value) \
  do {                                 \
    if (!initialized_) return value;   \
  } while (0)

namespace webrtc {

namespace {

constexpr int32_t kPlatformAndroid = 5;

void AddSuccessSample(std::atomic<metrics::RtcHistogram*>* slot, const char* name, int result) {
  metrics::HistogramAddEnumeration(slot, name, 2, result == 0 ? 1 : 0);
}

// The shape of the getters that answer through an out variable: the layer
// fills a local; -1 leaves the caller's variable untouched.
template <typename T, typename Call>
int32_t GetThroughLocal(T* out, Call call, const char* output_label) {
  T local{};
  if (call(local) == -1) return -1;
  *out = local;
  if (output_label != nullptr) RTC_LOG(LS_INFO) << output_label << local;
  return 0;
}

}  // namespace

rtc::scoped_refptr<AudioDeviceModule> AudioDeviceModuleImpl::Create(int32_t,
                                                                    AudioLayer audio_layer) {
  RTC_LOG(LS_INFO) << "Create";
  if (audio_layer == kWindowsCoreAudio) {
    RTC_LOG(LS_ERROR)
        << "Use the CreateWindowsCoreAudioAudioDeviceModule() factory method instead for this "
           "option.";
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "Create";
  rtc::scoped_refptr<AudioDeviceModuleImpl> module(
      new rtc::RefCountedObject<AudioDeviceModuleImpl>(audio_layer));
  module->CheckPlatform();
  if (module->CreatePlatformSpecificObjects() == -1) return nullptr;
  module->AttachAudioBuffer();
  return module;
}

rtc::scoped_refptr<AudioDeviceModule> AudioDeviceModuleImpl::CreateWithPlatformLayer(
    std::unique_ptr<AudioDeviceGeneric> platform_layer) {
  if (platform_layer == nullptr) return nullptr;
  AudioLayer layer = kDummyAudio;
  platform_layer->ActiveAudioLayer(layer);
  rtc::scoped_refptr<AudioDeviceModuleImpl> module(
      new rtc::RefCountedObject<AudioDeviceModuleImpl>(layer));
  module->CheckPlatform();
  module->audio_device_ = std::move(platform_layer);
  module->AttachAudioBuffer();
  return module;
}

AudioDeviceModuleImpl::AudioDeviceModuleImpl(AudioLayer audio_layer)
    : audio_layer_(audio_layer), audio_device_buffer_(std::make_shared<AudioDeviceBuffer>()) {
  RTC_LOG(LS_INFO) << "AudioDeviceModuleImpl";
}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  RTC_LOG(LS_INFO) << "~AudioDeviceModuleImpl";
  audio_device_.reset();
  audio_device_buffer_.reset();
}

int32_t AudioDeviceModuleImpl::CheckPlatform() {
  RTC_LOG(LS_INFO) << "CheckPlatform";
  RTC_LOG(LS_INFO) << "current platform is Android";
  platform_type_ = kPlatformAndroid;
  return 0;
}

int32_t AudioDeviceModuleImpl::CreatePlatformSpecificObjects() {
  RTC_LOG(LS_INFO) << "CreatePlatformSpecificObjects";
  RTC_LOG(LS_INFO) << "PlatformAudioLayer";
  auto wrapper = std::make_unique<AudioDeviceGenericWorkerWrapper>();
  if (wrapper->valid()) audio_device_ = std::move(wrapper);
  if (audio_device_ && audio_layer_ == kDummyAudio) {
    audio_device_ = std::make_unique<AudioDeviceDummy>();
    RTC_LOG(LS_INFO) << "Dummy Audio APIs will be utilized.";
  }
  if (!audio_device_) {
    RTC_LOG(LS_ERROR) << "Failed to create the platform specific ADM implementation.";
    return -1;
  }
  return 0;
}

int32_t AudioDeviceModuleImpl::AttachAudioBuffer() {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  audio_device_->AttachAudioBuffer(audio_device_buffer_);
  return 0;
}

int32_t AudioDeviceModuleImpl::ActiveAudioLayer(AudioLayer* audio_layer) const {
  RTC_LOG(LS_INFO) << "ActiveAudioLayer";
  return GetThroughLocal(
      audio_layer, [this](AudioLayer& layer) { return audio_device_->ActiveAudioLayer(layer); },
      nullptr);
}

int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* audio_callback) {
  RTC_LOG(LS_INFO) << "RegisterAudioCallback";
  return audio_device_buffer_->RegisterAudioCallback(audio_callback);
}

int32_t AudioDeviceModuleImpl::Init() {
  RTC_LOG(LS_INFO) << "Init";
  if (initialized_) return 0;
  RTC_CHECK(audio_device_) << "audio_device_";
  InitStatus status = audio_device_->Init();
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  metrics::HistogramAddEnumeration(&slot, "WebRTC.Audio.InitializationResult", 4,
                                   static_cast<int>(status));
  if (status != kInitOk) {
    RTC_LOG(LS_ERROR) << "Audio device initialization failed.";
    return -1;
  }
  initialized_ = true;
  return 0;
}

int32_t AudioDeviceModuleImpl::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  if (!initialized_) return 0;
  if (audio_device_->Terminate() == -1) return -1;
  initialized_ = false;
  return 0;
}

bool AudioDeviceModuleImpl::Initialized() const {
  RTC_LOG(LS_INFO) << "Initialized: " << initialized_;
  return initialized_;
}

int16_t AudioDeviceModuleImpl::PlayoutDevices() {
  RTC_LOG(LS_INFO) << "PlayoutDevices";
  RETURN_IF_UNINITIALIZED(-1);
  int16_t count = audio_device_->PlayoutDevices();
  RTC_LOG(LS_INFO) << "output: " << count;
  return count;
}

int16_t AudioDeviceModuleImpl::RecordingDevices() {
  RTC_LOG(LS_INFO) << "RecordingDevices";
  RETURN_IF_UNINITIALIZED(-1);
  int16_t count = audio_device_->RecordingDevices();
  RTC_LOG(LS_INFO) << "output: " << count;
  return count;
}

int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  RTC_LOG(LS_INFO) << "PlayoutDeviceName(" << index << ", ...)";
  RETURN_IF_UNINITIALIZED(-1);
  if (name == nullptr) return -1;
  if (audio_device_->PlayoutDeviceName(index, name, guid) == -1) return -1;
  RTC_LOG(LS_INFO) << "output: name = " << name;
  if (guid != nullptr) RTC_LOG(LS_INFO) << "output: guid = " << guid;
  return 0;
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                   char guid[kAdmMaxGuidSize]) {
  RTC_LOG(LS_INFO) << "RecordingDeviceName(" << index << ", ...)";
  RETURN_IF_UNINITIALIZED(-1);
  if (name == nullptr) return -1;
  if (audio_device_->RecordingDeviceName(index, name, guid) == -1) return -1;
  RTC_LOG(LS_INFO) << "output: name = " << name;
  if (guid != nullptr) RTC_LOG(LS_INFO) << "output: guid = " << guid;
  return 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index) {
  RTC_LOG(LS_INFO) << "SetPlayoutDevice(" << index << ")";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->SetPlayoutDevice(index);
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(WindowsDeviceType device) {
  RTC_LOG(LS_INFO) << "SetPlayoutDevice";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->SetPlayoutDevice(device);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(uint16_t index) {
  RTC_LOG(LS_INFO) << "SetRecordingDevice(" << index << ")";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->SetRecordingDevice(index);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(WindowsDeviceType device) {
  RTC_LOG(LS_INFO) << "SetRecordingDevice";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->SetRecordingDevice(device);
}

int32_t AudioDeviceModuleImpl::PlayoutIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "PlayoutIsAvailable";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      available, [this](bool& v) { return audio_device_->PlayoutIsAvailable(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  RETURN_IF_UNINITIALIZED(-1);
  if (PlayoutIsInitialized()) return 0;
  int32_t result = audio_device_->InitPlayout();
  RTC_LOG(LS_INFO) << "output: " << result;
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  AddSuccessSample(&slot, "WebRTC.Audio.InitPlayoutSuccess", result);
  return result;
}

bool AudioDeviceModuleImpl::PlayoutIsInitialized() const {
  RTC_LOG(LS_INFO) << "PlayoutIsInitialized";
  RETURN_IF_UNINITIALIZED(false);
  return audio_device_->PlayoutIsInitialized();
}

int32_t AudioDeviceModuleImpl::RecordingIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "RecordingIsAvailable";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      available, [this](bool& v) { return audio_device_->RecordingIsAvailable(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  RETURN_IF_UNINITIALIZED(-1);
  if (RecordingIsInitialized()) return 0;
  int32_t result = audio_device_->InitRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  AddSuccessSample(&slot, "WebRTC.Audio.InitRecordingSuccess", result);
  return result;
}

bool AudioDeviceModuleImpl::RecordingIsInitialized() const {
  RTC_LOG(LS_INFO) << "RecordingIsInitialized";
  RETURN_IF_UNINITIALIZED(false);
  return audio_device_->RecordingIsInitialized();
}

int32_t AudioDeviceModuleImpl::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  RETURN_IF_UNINITIALIZED(-1);
  if (Playing()) return 0;
  audio_device_buffer_->StartPlayout();
  int32_t result = audio_device_->StartPlayout();
  RTC_LOG(LS_INFO) << "output: " << result;
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  AddSuccessSample(&slot, "WebRTC.Audio.StartPlayoutSuccess", result);
  return result;
}

int32_t AudioDeviceModuleImpl::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->StopPlayout();
  audio_device_buffer_->StopPlayout();
  RTC_LOG(LS_INFO) << "output: " << result;
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  AddSuccessSample(&slot, "WebRTC.Audio.StopPlayoutSuccess", result);
  return result;
}

bool AudioDeviceModuleImpl::Playing() const {
  RTC_LOG(LS_INFO) << "Playing";
  RETURN_IF_UNINITIALIZED(false);
  return audio_device_->Playing();
}

int32_t AudioDeviceModuleImpl::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  RETURN_IF_UNINITIALIZED(-1);
  if (Recording()) return 0;
  audio_device_buffer_->StartRecording();
  int32_t result = audio_device_->StartRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  AddSuccessSample(&slot, "WebRTC.Audio.StartRecordingSuccess", result);
  return result;
}

int32_t AudioDeviceModuleImpl::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->StopRecording();
  audio_device_buffer_->StopRecording();
  RTC_LOG(LS_INFO) << "output: " << result;
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  AddSuccessSample(&slot, "WebRTC.Audio.StopRecordingSuccess", result);
  return result;
}

bool AudioDeviceModuleImpl::Recording() const {
  RTC_LOG(LS_INFO) << "Recording";
  RETURN_IF_UNINITIALIZED(false);
  return audio_device_->Recording();
}

int32_t AudioDeviceModuleImpl::InitSpeaker() {
  RTC_LOG(LS_INFO) << "InitSpeaker";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->InitSpeaker();
}

bool AudioDeviceModuleImpl::SpeakerIsInitialized() const {
  RTC_LOG(LS_INFO) << "SpeakerIsInitialized";
  RETURN_IF_UNINITIALIZED(false);
  bool answer = audio_device_->SpeakerIsInitialized();
  RTC_LOG(LS_INFO) << "output: " << answer;
  return answer;
}

int32_t AudioDeviceModuleImpl::InitMicrophone() {
  RTC_LOG(LS_INFO) << "InitMicrophone";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->InitMicrophone();
}

bool AudioDeviceModuleImpl::MicrophoneIsInitialized() const {
  RTC_LOG(LS_INFO) << "MicrophoneIsInitialized";
  RETURN_IF_UNINITIALIZED(false);
  bool answer = audio_device_->MicrophoneIsInitialized();
  RTC_LOG(LS_INFO) << "output: " << answer;
  return answer;
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "SpeakerVolumeIsAvailable";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      available, [this](bool& v) { return audio_device_->SpeakerVolumeIsAvailable(v); },
      "output: ");
}

int32_t AudioDeviceModuleImpl::SetSpeakerVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetSpeakerVolume(" << volume << ")";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->SetSpeakerVolume(volume);
}

int32_t AudioDeviceModuleImpl::SpeakerVolume(uint32_t* volume) const {
  RTC_LOG(LS_INFO) << "SpeakerVolume";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      volume, [this](uint32_t& v) { return audio_device_->SpeakerVolume(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::MaxSpeakerVolume(uint32_t* max_volume) const {
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      max_volume, [this](uint32_t& v) { return audio_device_->MaxSpeakerVolume(v); }, nullptr);
}

int32_t AudioDeviceModuleImpl::MinSpeakerVolume(uint32_t* min_volume) const {
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      min_volume, [this](uint32_t& v) { return audio_device_->MinSpeakerVolume(v); }, nullptr);
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "MicrophoneVolumeIsAvailable";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      available, [this](bool& v) { return audio_device_->MicrophoneVolumeIsAvailable(v); },
      "output: ");
}

int32_t AudioDeviceModuleImpl::SetMicrophoneVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetMicrophoneVolume(" << volume << ")";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->SetMicrophoneVolume(volume);
}

int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const {
  RTC_LOG(LS_INFO) << "MicrophoneVolume";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      volume, [this](uint32_t& v) { return audio_device_->MicrophoneVolume(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::MaxMicrophoneVolume(uint32_t* max_volume) const {
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      max_volume, [this](uint32_t& v) { return audio_device_->MaxMicrophoneVolume(v); }, nullptr);
}

int32_t AudioDeviceModuleImpl::MinMicrophoneVolume(uint32_t* min_volume) const {
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      min_volume, [this](uint32_t& v) { return audio_device_->MinMicrophoneVolume(v); }, nullptr);
}

int32_t AudioDeviceModuleImpl::SpeakerMuteIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "SpeakerMuteIsAvailable";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      available, [this](bool& v) { return audio_device_->SpeakerMuteIsAvailable(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::SetSpeakerMute(bool enable) {
  RTC_LOG(LS_INFO) << "SetSpeakerMute(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->SetSpeakerMute(enable);
}

int32_t AudioDeviceModuleImpl::SpeakerMute(bool* enabled) const {
  RTC_LOG(LS_INFO) << "SpeakerMute";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      enabled, [this](bool& v) { return audio_device_->SpeakerMute(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::MicrophoneMuteIsAvailable(bool* available) {
  RTC_LOG(LS_INFO) << "MicrophoneMuteIsAvailable";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      available, [this](bool& v) { return audio_device_->MicrophoneMuteIsAvailable(v); },
      "output: ");
}

int32_t AudioDeviceModuleImpl::SetMicrophoneMute(bool enable) {
  RTC_LOG(LS_INFO) << "SetMicrophoneMute(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  return audio_device_->SetMicrophoneMute(enable);
}

int32_t AudioDeviceModuleImpl::MicrophoneMute(bool* enabled) const {
  RTC_LOG(LS_INFO) << "MicrophoneMute";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      enabled, [this](bool& v) { return audio_device_->MicrophoneMute(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::StereoPlayoutIsAvailable(bool* available) const {
  RTC_LOG(LS_INFO) << "StereoPlayoutIsAvailable";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      available, [this](bool& v) { return audio_device_->StereoPlayoutIsAvailable(v); },
      "output: ");
}

int32_t AudioDeviceModuleImpl::SetStereoPlayout(bool enable) {
  RTC_LOG(LS_INFO) << "SetStereoPlayout(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  if (audio_device_->PlayoutIsInitialized()) {
    RTC_LOG(LS_ERROR) << "unable to set stereo mode while playing side is initialized";
    return -1;
  }
  if (audio_device_->SetStereoPlayout(enable) != 0) {
    RTC_LOG(LS_WARNING) << "stereo playout is not supported";
    return -1;
  }
  audio_device_buffer_->SetPlayoutChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoPlayout(bool* enabled) const {
  RTC_LOG(LS_INFO) << "StereoPlayout";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      enabled, [this](bool& v) { return audio_device_->StereoPlayout(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::StereoRecordingIsAvailable(bool* available) const {
  RTC_LOG(LS_INFO) << "StereoRecordingIsAvailable";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      available, [this](bool& v) { return audio_device_->StereoRecordingIsAvailable(v); },
      "output: ");
}

int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable) {
  RTC_LOG(LS_INFO) << "SetStereoRecording(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  if (audio_device_->RecordingIsInitialized()) {
    RTC_LOG(LS_WARNING) << "recording in stereo is not supported";
    return -1;
  }
  if (audio_device_->SetStereoRecording(enable) == -1) {
    RTC_LOG(LS_WARNING) << "failed to change stereo recording";
    return -1;
  }
  audio_device_buffer_->SetRecordingChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecording(bool* enabled) const {
  RTC_LOG(LS_INFO) << "StereoRecording";
  RETURN_IF_UNINITIALIZED(-1);
  return GetThroughLocal(
      enabled, [this](bool& v) { return audio_device_->StereoRecording(v); }, "output: ");
}

int32_t AudioDeviceModuleImpl::PlayoutDelay(uint16_t* delay_ms) const {
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = GetThroughLocal(
      delay_ms, [this](uint16_t& v) { return audio_device_->PlayoutDelay(v); }, nullptr);
  if (result == -1) RTC_LOG(LS_ERROR) << "failed to retrieve the playout delay";
  return result;
}

bool AudioDeviceModuleImpl::BuiltInAECIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAECIsAvailable";
  RETURN_IF_UNINITIALIZED(false);
  bool answer = audio_device_->BuiltInAECIsAvailable();
  RTC_LOG(LS_INFO) << "output: " << answer;
  return answer;
}

bool AudioDeviceModuleImpl::BuiltInAGCIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInAGCIsAvailable";
  RETURN_IF_UNINITIALIZED(false);
  bool answer = audio_device_->BuiltInAGCIsAvailable();
  RTC_LOG(LS_INFO) << "output: " << answer;
  return answer;
}

bool AudioDeviceModuleImpl::BuiltInNSIsAvailable() const {
  RTC_LOG(LS_INFO) << "BuiltInNSIsAvailable";
  RETURN_IF_UNINITIALIZED(false);
  bool answer = audio_device_->BuiltInNSIsAvailable();
  RTC_LOG(LS_INFO) << "output: " << answer;
  return answer;
}

int32_t AudioDeviceModuleImpl::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->EnableBuiltInAEC(enable);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::EnableBuiltInAGC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAGC(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->EnableBuiltInAGC(enable);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->EnableBuiltInNS(enable);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::EnableAudioChatMode(bool enable) {
  RTC_LOG(LS_INFO) << "EnableAudioChatMode(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->EnableAudioChatMode(enable);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

bool AudioDeviceModuleImpl::AudioChatModeIsEnabled() const {
  RTC_LOG(LS_INFO) << "AudioChatModeIsEnabled";
  RETURN_IF_UNINITIALIZED(false);
  bool answer = audio_device_->AudioChatModeIsEnabled();
  RTC_LOG(LS_INFO) << "chatModeEnabled: " << answer;
  return answer;
}

int32_t AudioDeviceModuleImpl::SetRecordParameters(const AudioDeviceParameters& params) {
  RTC_LOG(LS_INFO) << "SetRecordParameters";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->SetRecordParameters(params);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::SetPlayoutParameters(const AudioDeviceParameters& params) {
  RTC_LOG(LS_INFO) << "SetPlayoutParameters";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->SetPlayoutParameters(params);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::EnableEarMonitor(bool enable) {
  RTC_LOG(LS_INFO) << "EnableEarMonitor(" << enable << ")";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->EnableEarMonitor(enable);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::SetEarMonitorVolume(float volume) {
  RTC_LOG(LS_INFO) << "SetEarMonitorVolume(" << volume << ")";
  RETURN_IF_UNINITIALIZED(-1);
  int32_t result = audio_device_->SetEarMonitorVolume(volume);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::GetEarMonitorVolume(float* volume) {
  RTC_LOG(LS_INFO) << "GetEarMonitorVolume(" << static_cast<const void*>(volume) << ")";
  RETURN_IF_UNINITIALIZED(-1);
  if (volume == nullptr) return -1;
  int32_t result = audio_device_->GetEarMonitorVolume(*volume);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::GetPlayoutAudioParameters(AudioParameters* params) const {
  RTC_LOG(LS_INFO) << "GetPlayoutAudioParameters";
  if (params == nullptr) return -1;
  int32_t result = audio_device_->GetPlayoutAudioParameters(*params);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

int32_t AudioDeviceModuleImpl::GetRecordAudioParameters(AudioParameters* params) const {
  RTC_LOG(LS_INFO) << "GetRecordAudioParameters";
  if (params == nullptr) return -1;
  int32_t result = audio_device_->GetRecordAudioParameters(*params);
  RTC_LOG(LS_INFO) << "output: " << result;
  return result;
}

FineAudioBufferStats AudioDeviceModuleImpl::GetFineAudioBufferStats() const {
  return audio_device_->GetFineAudioBufferStats();
}

}  // namespace webrtc
