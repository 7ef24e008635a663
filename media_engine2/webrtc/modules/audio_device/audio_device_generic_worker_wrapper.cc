#include "media_engine2/webrtc/modules/audio_device/audio_device_generic_worker_wrapper.h"

#include "media_engine2/webrtc/modules/audio_device/android/audio_device_template.h"

namespace webrtc {

namespace {
constexpr char kFile[] =
    "media_engine2/webrtc/modules/audio_device/audio_device_generic_worker_wrapper";
// Refusal code of a wrapper whose device could not be created.
constexpr int kNoDevice = -7;
constexpr int32_t kEarMonitorFrames = 10;
}  // namespace

AudioDeviceGenericWorkerWrapper::Parts AudioDeviceGenericWorkerWrapper::CreateAndroidDevice() {
  auto manager = std::make_shared<AudioManager>();
  auto device =
      std::make_shared<AudioDeviceTemplate>(AudioDeviceModule::kAndroidJavaAudio, manager);
  return Parts{manager, device};
}

AudioDeviceGenericWorkerWrapper::AudioDeviceGenericWorkerWrapper(
    std::shared_ptr<AudioDeviceTaskRunner> runner, DeviceFactory factory)
    : runner_(runner ? std::move(runner) : CreateAudioDeviceTaskRunner()) {
  if (!runner_) return;
  if (!factory) factory = &CreateAndroidDevice;
  runner_->SyncCall(kFile, __LINE__, [this, &factory] {
    Parts parts = factory();
    audio_manager_ = std::move(parts.audio_manager);
    device_ = std::move(parts.device);
    if (!device_) return -1;
    device_->SetMaxBufferRecordFramesInEarMonitor(kEarMonitorFrames);
    chat_mode_ = device_->AudioChatModeIsEnabled();
    return 0;
  });
}

AudioDeviceGenericWorkerWrapper::~AudioDeviceGenericWorkerWrapper() {
  if (!runner_) return;
  int result = runner_->SyncCall(kFile, __LINE__, [this] {
    device_.reset();
    audio_manager_.reset();
    return 0;
  });
  if (result != 0) {
    // The worker is gone: nothing else can run the device any more.
    device_.reset();
    audio_manager_.reset();
  }
}

int AudioDeviceGenericWorkerWrapper::Sync(int line,
                                          std::function<int(AudioDeviceGeneric*)> call) const {
  std::shared_ptr<AudioDeviceGeneric> device = device_;
  if (!device) return kNoDevice;
  return runner_->SyncCall(kFile, line, [device, &call] { return call(device.get()); });
}

int AudioDeviceGenericWorkerWrapper::Async(
    int line, const std::function<void(AudioDeviceGeneric*)>& call) const {
  std::shared_ptr<AudioDeviceGeneric> device = device_;
  if (!device) return kNoDevice;
  return runner_->Post(kFile, line, [device, call] {
    call(device.get());
    return 0;
  });
}

// Direct: on the caller's thread.
int32_t AudioDeviceGenericWorkerWrapper::ActiveAudioLayer(
    AudioDeviceModule::AudioLayer& audio_layer) const {
  return device_->ActiveAudioLayer(audio_layer);
}
int16_t AudioDeviceGenericWorkerWrapper::PlayoutDevices() { return device_->PlayoutDevices(); }
int16_t AudioDeviceGenericWorkerWrapper::RecordingDevices() { return device_->RecordingDevices(); }
int32_t AudioDeviceGenericWorkerWrapper::PlayoutDeviceName(uint16_t index, char* name, char* guid) {
  return device_->PlayoutDeviceName(index, name, guid);
}
int32_t AudioDeviceGenericWorkerWrapper::RecordingDeviceName(uint16_t index, char* name,
                                                             char* guid) {
  return device_->RecordingDeviceName(index, name, guid);
}
int32_t AudioDeviceGenericWorkerWrapper::SetPlayoutDevice(uint16_t index) {
  return device_->SetPlayoutDevice(index);
}
int32_t AudioDeviceGenericWorkerWrapper::SetPlayoutDevice(
    AudioDeviceModule::WindowsDeviceType device) {
  return device_->SetPlayoutDevice(device);
}
int32_t AudioDeviceGenericWorkerWrapper::SetRecordingDevice(uint16_t index) {
  return device_->SetRecordingDevice(index);
}
int32_t AudioDeviceGenericWorkerWrapper::SetRecordingDevice(
    AudioDeviceModule::WindowsDeviceType device) {
  return device_->SetRecordingDevice(device);
}
int32_t AudioDeviceGenericWorkerWrapper::PlayoutIsAvailable(bool& available) {
  return device_->PlayoutIsAvailable(available);
}
int32_t AudioDeviceGenericWorkerWrapper::RecordingIsAvailable(bool& available) {
  return device_->RecordingIsAvailable(available);
}
int32_t AudioDeviceGenericWorkerWrapper::InitSpeaker() { return device_->InitSpeaker(); }
bool AudioDeviceGenericWorkerWrapper::SpeakerIsInitialized() const {
  return device_->SpeakerIsInitialized();
}
int32_t AudioDeviceGenericWorkerWrapper::InitMicrophone() { return device_->InitMicrophone(); }
bool AudioDeviceGenericWorkerWrapper::MicrophoneIsInitialized() const {
  return device_->MicrophoneIsInitialized();
}
int32_t AudioDeviceGenericWorkerWrapper::SpeakerVolumeIsAvailable(bool& available) {
  return device_->SpeakerVolumeIsAvailable(available);
}
int32_t AudioDeviceGenericWorkerWrapper::MinSpeakerVolume(uint32_t& min_volume) const {
  return device_->MinSpeakerVolume(min_volume);
}
int32_t AudioDeviceGenericWorkerWrapper::MicrophoneVolumeIsAvailable(bool& available) {
  return device_->MicrophoneVolumeIsAvailable(available);
}
int32_t AudioDeviceGenericWorkerWrapper::SetMicrophoneVolume(uint32_t volume) {
  return device_->SetMicrophoneVolume(volume);
}
int32_t AudioDeviceGenericWorkerWrapper::MicrophoneVolume(uint32_t& volume) const {
  return device_->MicrophoneVolume(volume);
}
int32_t AudioDeviceGenericWorkerWrapper::MaxMicrophoneVolume(uint32_t& max_volume) const {
  return device_->MaxMicrophoneVolume(max_volume);
}
int32_t AudioDeviceGenericWorkerWrapper::MinMicrophoneVolume(uint32_t& min_volume) const {
  return device_->MinMicrophoneVolume(min_volume);
}
int32_t AudioDeviceGenericWorkerWrapper::SpeakerMuteIsAvailable(bool& available) {
  return device_->SpeakerMuteIsAvailable(available);
}
int32_t AudioDeviceGenericWorkerWrapper::SetSpeakerMute(bool enable) {
  return device_->SetSpeakerMute(enable);
}
int32_t AudioDeviceGenericWorkerWrapper::SpeakerMute(bool& enabled) const {
  return device_->SpeakerMute(enabled);
}
int32_t AudioDeviceGenericWorkerWrapper::MicrophoneMuteIsAvailable(bool& available) {
  return device_->MicrophoneMuteIsAvailable(available);
}
int32_t AudioDeviceGenericWorkerWrapper::SetMicrophoneMute(bool enable) {
  return device_->SetMicrophoneMute(enable);
}
int32_t AudioDeviceGenericWorkerWrapper::MicrophoneMute(bool& enabled) const {
  return device_->MicrophoneMute(enabled);
}
int32_t AudioDeviceGenericWorkerWrapper::PlayoutDelay(uint16_t& delay_ms) const {
  return device_->PlayoutDelay(delay_ms);
}

// Own flags.
bool AudioDeviceGenericWorkerWrapper::Initialized() const { return initialized_; }
bool AudioDeviceGenericWorkerWrapper::PlayoutIsInitialized() const { return playout_initialized_; }
bool AudioDeviceGenericWorkerWrapper::RecordingIsInitialized() const {
  return recording_initialized_;
}
bool AudioDeviceGenericWorkerWrapper::Playing() const { return playing_ != 0; }
bool AudioDeviceGenericWorkerWrapper::Recording() const { return recording_ != 0; }
bool AudioDeviceGenericWorkerWrapper::AudioChatModeIsEnabled() const { return chat_mode_; }

// Asynchronous.
int32_t AudioDeviceGenericWorkerWrapper::InitPlayout() {
  playout_initialized_ = true;
  Async(__LINE__, [](AudioDeviceGeneric* device) { device->InitPlayout(); });
  return 0;
}
int32_t AudioDeviceGenericWorkerWrapper::InitRecording() {
  recording_initialized_ = true;
  Async(__LINE__, [](AudioDeviceGeneric* device) {
    if (!device->RecordingIsInitialized()) device->InitRecording();
  });
  return 0;
}
int32_t AudioDeviceGenericWorkerWrapper::StartPlayout() {
  playing_ = 1;
  Async(__LINE__, [](AudioDeviceGeneric* device) { device->StartPlayout(); });
  return 0;
}
int32_t AudioDeviceGenericWorkerWrapper::StopPlayout() {
  playing_ = 0;
  playout_initialized_ = false;
  Async(__LINE__, [](AudioDeviceGeneric* device) { device->StopPlayout(); });
  return 0;
}
int32_t AudioDeviceGenericWorkerWrapper::StartRecording() {
  recording_ = 1;
  Async(__LINE__, [](AudioDeviceGeneric* device) { device->StartRecording(); });
  return 0;
}
int32_t AudioDeviceGenericWorkerWrapper::StopRecording() {
  recording_ = 0;
  recording_initialized_ = false;
  Async(__LINE__, [](AudioDeviceGeneric* device) { device->StopRecording(); });
  return 0;
}
int32_t AudioDeviceGenericWorkerWrapper::EnableAudioChatMode(bool enable) {
  chat_mode_ = enable;
  return Async(__LINE__,
               [enable](AudioDeviceGeneric* device) { device->EnableAudioChatMode(enable); });
}
int32_t AudioDeviceGenericWorkerWrapper::SetRecordParameters(const AudioDeviceParameters& params) {
  AudioDeviceParameters copy = params;
  return Async(__LINE__, [copy](AudioDeviceGeneric* device) { device->SetRecordParameters(copy); });
}

// Synchronous.
InitStatus AudioDeviceGenericWorkerWrapper::Init() {
  // Stays "audio manager failed" when the worker refuses the task.
  InitStatus status = kInitAudioManagerFailed;
  Sync(__LINE__, [&status](AudioDeviceGeneric* device) {
    status = device->Init();
    return 0;
  });
  if (status == kInitOk) initialized_ = true;
  return status;
}
int32_t AudioDeviceGenericWorkerWrapper::Terminate() {
  initialized_ = false;
  return Sync(__LINE__, [](AudioDeviceGeneric* device) { return device->Terminate(); });
}
int32_t AudioDeviceGenericWorkerWrapper::SetSpeakerVolume(uint32_t volume) {
  return Sync(__LINE__,
              [volume](AudioDeviceGeneric* device) { return device->SetSpeakerVolume(volume); });
}
int32_t AudioDeviceGenericWorkerWrapper::SpeakerVolume(uint32_t& volume) const {
  return Sync(__LINE__,
              [&volume](AudioDeviceGeneric* device) { return device->SpeakerVolume(volume); });
}
int32_t AudioDeviceGenericWorkerWrapper::MaxSpeakerVolume(uint32_t& max_volume) const {
  return Sync(__LINE__, [&max_volume](AudioDeviceGeneric* device) {
    return device->MaxSpeakerVolume(max_volume);
  });
}
int32_t AudioDeviceGenericWorkerWrapper::StereoPlayoutIsAvailable(bool& available) {
  return Sync(__LINE__, [&available](AudioDeviceGeneric* device) {
    return device->StereoPlayoutIsAvailable(available);
  });
}
int32_t AudioDeviceGenericWorkerWrapper::SetStereoPlayout(bool enable) {
  return Sync(__LINE__,
              [enable](AudioDeviceGeneric* device) { return device->SetStereoPlayout(enable); });
}
int32_t AudioDeviceGenericWorkerWrapper::StereoPlayout(bool& enabled) const {
  return Sync(__LINE__,
              [&enabled](AudioDeviceGeneric* device) { return device->StereoPlayout(enabled); });
}
int32_t AudioDeviceGenericWorkerWrapper::StereoRecordingIsAvailable(bool& available) {
  return Sync(__LINE__, [&available](AudioDeviceGeneric* device) {
    return device->StereoRecordingIsAvailable(available);
  });
}
int32_t AudioDeviceGenericWorkerWrapper::SetStereoRecording(bool enable) {
  return Sync(__LINE__,
              [enable](AudioDeviceGeneric* device) { return device->SetStereoRecording(enable); });
}
int32_t AudioDeviceGenericWorkerWrapper::StereoRecording(bool& enabled) const {
  return Sync(__LINE__,
              [&enabled](AudioDeviceGeneric* device) { return device->StereoRecording(enabled); });
}
bool AudioDeviceGenericWorkerWrapper::BuiltInAECIsAvailable() const {
  bool available = false;
  Sync(__LINE__, [&available](AudioDeviceGeneric* device) {
    available = device->BuiltInAECIsAvailable();
    return 0;
  });
  return available;
}
bool AudioDeviceGenericWorkerWrapper::BuiltInAGCIsAvailable() const {
  bool available = false;
  Sync(__LINE__, [&available](AudioDeviceGeneric* device) {
    available = device->BuiltInAGCIsAvailable();
    return 0;
  });
  return available;
}
bool AudioDeviceGenericWorkerWrapper::BuiltInNSIsAvailable() const {
  bool available = false;
  Sync(__LINE__, [&available](AudioDeviceGeneric* device) {
    available = device->BuiltInNSIsAvailable();
    return 0;
  });
  return available;
}
int32_t AudioDeviceGenericWorkerWrapper::EnableBuiltInAEC(bool enable) {
  return Sync(__LINE__,
              [enable](AudioDeviceGeneric* device) { return device->EnableBuiltInAEC(enable); });
}
int32_t AudioDeviceGenericWorkerWrapper::EnableBuiltInAGC(bool enable) {
  return Sync(__LINE__,
              [enable](AudioDeviceGeneric* device) { return device->EnableBuiltInAGC(enable); });
}
int32_t AudioDeviceGenericWorkerWrapper::EnableBuiltInNS(bool enable) {
  return Sync(__LINE__,
              [enable](AudioDeviceGeneric* device) { return device->EnableBuiltInNS(enable); });
}
int32_t AudioDeviceGenericWorkerWrapper::SetPlayoutParameters(const AudioDeviceParameters& params) {
  return Sync(__LINE__, [&params](AudioDeviceGeneric* device) {
    return device->SetPlayoutParameters(params);
  });
}
int32_t AudioDeviceGenericWorkerWrapper::EnableEarMonitor(bool enable) {
  return Sync(__LINE__,
              [enable](AudioDeviceGeneric* device) { return device->EnableEarMonitor(enable); });
}
int32_t AudioDeviceGenericWorkerWrapper::SetEarMonitorVolume(float volume) {
  return Sync(__LINE__,
              [volume](AudioDeviceGeneric* device) { return device->SetEarMonitorVolume(volume); });
}
int32_t AudioDeviceGenericWorkerWrapper::GetEarMonitorVolume(float& volume) {
  return Sync(__LINE__, [&volume](AudioDeviceGeneric* device) {
    return device->GetEarMonitorVolume(volume);
  });
}
int32_t AudioDeviceGenericWorkerWrapper::SetMaxBufferRecordFramesInEarMonitor(int32_t frames) {
  return Sync(__LINE__, [frames](AudioDeviceGeneric* device) {
    return device->SetMaxBufferRecordFramesInEarMonitor(frames);
  });
}
int32_t AudioDeviceGenericWorkerWrapper::GetPlayoutAudioParameters(AudioParameters& params) const {
  return Sync(__LINE__, [&params](AudioDeviceGeneric* device) {
    return device->GetPlayoutAudioParameters(params);
  });
}
int32_t AudioDeviceGenericWorkerWrapper::GetRecordAudioParameters(AudioParameters& params) const {
  return Sync(__LINE__, [&params](AudioDeviceGeneric* device) {
    return device->GetRecordAudioParameters(params);
  });
}
FineAudioBufferStats AudioDeviceGenericWorkerWrapper::GetFineAudioBufferStats() const {
  FineAudioBufferStats stats;
  Sync(__LINE__, [&stats](AudioDeviceGeneric* device) {
    stats = device->GetFineAudioBufferStats();
    return 0;
  });
  return stats;
}
void AudioDeviceGenericWorkerWrapper::AttachAudioBuffer(
    std::shared_ptr<AudioDeviceBuffer> audio_buffer) {
  Sync(__LINE__, [audio_buffer](AudioDeviceGeneric* device) {
    device->AttachAudioBuffer(audio_buffer);
    return 0;
  });
}

}  // namespace webrtc
