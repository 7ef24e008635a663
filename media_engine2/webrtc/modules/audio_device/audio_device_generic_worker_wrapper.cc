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

// The rest of the waited-for operations pass their arguments on unchanged.
#define QOVIX_ON_WORKER(result, name, params, args, qualifier)                              \
  result AudioDeviceGenericWorkerWrapper::name params qualifier {                           \
    return OnWorker<result>(__LINE__,                                                       \
                            [&](AudioDeviceGeneric* device) { return device->name args; }); \
  }

QOVIX_ON_WORKER(int32_t, SetSpeakerVolume, (uint32_t volume), (volume), )
QOVIX_ON_WORKER(int32_t, SpeakerVolume, (uint32_t & volume), (volume), const)
QOVIX_ON_WORKER(int32_t, MaxSpeakerVolume, (uint32_t & max_volume), (max_volume), const)
QOVIX_ON_WORKER(int32_t, StereoPlayoutIsAvailable, (bool& available), (available), )
QOVIX_ON_WORKER(int32_t, SetStereoPlayout, (bool enable), (enable), )
QOVIX_ON_WORKER(int32_t, StereoPlayout, (bool& enabled), (enabled), const)
QOVIX_ON_WORKER(int32_t, StereoRecordingIsAvailable, (bool& available), (available), )
QOVIX_ON_WORKER(int32_t, SetStereoRecording, (bool enable), (enable), )
QOVIX_ON_WORKER(int32_t, StereoRecording, (bool& enabled), (enabled), const)
QOVIX_ON_WORKER(bool, BuiltInAECIsAvailable, (), (), const)
QOVIX_ON_WORKER(bool, BuiltInAGCIsAvailable, (), (), const)
QOVIX_ON_WORKER(bool, BuiltInNSIsAvailable, (), (), const)
QOVIX_ON_WORKER(int32_t, EnableBuiltInAEC, (bool enable), (enable), )
QOVIX_ON_WORKER(int32_t, EnableBuiltInAGC, (bool enable), (enable), )
QOVIX_ON_WORKER(int32_t, EnableBuiltInNS, (bool enable), (enable), )
QOVIX_ON_WORKER(int32_t, SetPlayoutParameters, (const AudioDeviceParameters& params), (params), )
QOVIX_ON_WORKER(int32_t, EnableEarMonitor, (bool enable), (enable), )
QOVIX_ON_WORKER(int32_t, SetEarMonitorVolume, (float volume), (volume), )
QOVIX_ON_WORKER(int32_t, GetEarMonitorVolume, (float& volume), (volume), )
QOVIX_ON_WORKER(int32_t, SetMaxBufferRecordFramesInEarMonitor, (int32_t frames), (frames), )
QOVIX_ON_WORKER(int32_t, GetPlayoutAudioParameters, (AudioParameters & params), (params), const)
QOVIX_ON_WORKER(int32_t, GetRecordAudioParameters, (AudioParameters & params), (params), const)
QOVIX_ON_WORKER(FineAudioBufferStats, GetFineAudioBufferStats, (), (), const)
QOVIX_ON_WORKER(void, AttachAudioBuffer, (std::shared_ptr<AudioDeviceBuffer> audio_buffer),
                (audio_buffer), )

#undef QOVIX_ON_WORKER

}  // namespace webrtc
