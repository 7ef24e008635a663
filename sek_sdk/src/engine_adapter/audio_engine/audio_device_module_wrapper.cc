#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"

#include <memory>
#include <mutex>
#include <utility>

#include "media_engine2/webrtc/modules/audio_device/audio_device_impl.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[ADMW]";

::rtc::scoped_refptr<webrtc::AudioDeviceModule> makeImplModule(
    int32_t id, webrtc::AudioDeviceModule::AudioLayer layer) {
  return webrtc::AudioDeviceModuleImpl::Create(id, layer);
}

std::atomic<PlatformAudioDeviceMaker> g_maker{&makeImplModule};
std::atomic<int32_t> g_next_module_id{0};

struct FileDeviceChoice {
  std::mutex mutex;
  std::unique_ptr<webrtc::FileAudioDeviceConfig> config;  // GUARDED_BY(mutex)
};

FileDeviceChoice& fileDeviceChoice() {
  static FileDeviceChoice* choice = new FileDeviceChoice();
  return *choice;
}

::rtc::scoped_refptr<webrtc::AudioDeviceModule> makePlatformModule(
    webrtc::AudioDeviceModule::AudioLayer layer) {
  const int32_t id = g_next_module_id.fetch_add(1);
  {
    FileDeviceChoice& choice = fileDeviceChoice();
    std::lock_guard<std::mutex> lock(choice.mutex);
    if (choice.config != nullptr) {
      commons::log(commons::kLogInfo, "%s: file audio device, recording \"%s\", playout \"%s\"",
                   kTag, choice.config->recordingFile.c_str(), choice.config->playoutFile.c_str());
      return webrtc::AudioDeviceModuleImpl::CreateWithPlatformLayer(
          std::make_unique<webrtc::FileAudioDevice>(*choice.config));
    }
  }
  return g_maker.load()(id, layer);
}

}  // namespace

void useFileAudioDevice(const webrtc::FileAudioDeviceConfig* config) {
  FileDeviceChoice& choice = fileDeviceChoice();
  std::lock_guard<std::mutex> lock(choice.mutex);
  choice.config =
      config != nullptr ? std::make_unique<webrtc::FileAudioDeviceConfig>(*config) : nullptr;
}

void setPlatformAudioDeviceMaker(PlatformAudioDeviceMaker maker) {
  g_maker.store(maker != nullptr ? maker : &makeImplModule);
}

::rtc::scoped_refptr<AudioDeviceModuleWrapper> AudioDeviceModuleWrapper::create(
    ::rtc::scoped_refptr<webrtc::AudioDeviceModule> inner) {
  return ::rtc::scoped_refptr<AudioDeviceModuleWrapper>(
      new AudioDeviceModuleWrapper(std::move(inner)));
}

AudioDeviceModuleWrapper::AudioDeviceModuleWrapper(
    ::rtc::scoped_refptr<webrtc::AudioDeviceModule> inner)
    : inner_(std::move(inner)) {
  std::unique_ptr<AudioObserverList> made;
  makeObserverList(&made);
  observers_ = std::move(made);
}

AudioDeviceModuleWrapper::~AudioDeviceModuleWrapper() {
  if (inner_ == nullptr) return;
  inner_->StopRecording();
  inner_->StopPlayout();
  inner_->RegisterAudioCallback(nullptr);
  inner_->Terminate();
}

void AudioDeviceModuleWrapper::AddRef() const { references_.fetch_add(1); }

int AudioDeviceModuleWrapper::Release() const {
  const int left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

int32_t AudioDeviceModuleWrapper::RegisterAudioCallback(webrtc::AudioTransport* audio_callback) {
  if (inner_ == nullptr) return -1;
  if (audio_callback != nullptr) {
    // Only the first holder's callback reaches the device.
    if (registrations_.fetch_add(1) != 0) return 0;
    return inner_->RegisterAudioCallback(audio_callback);
  }
  // A withdrawal without a registration is not counted below zero.
  int current = registrations_.load();
  do {
    if (current <= 0) return 0;
  } while (!registrations_.compare_exchange_weak(current, current - 1));
  if (current - 1 != 0) return 0;
  if (Playing()) StopPlayout();
  if (Recording()) StopRecording();
  return inner_->RegisterAudioCallback(nullptr);
}

int32_t AudioDeviceModuleWrapper::StopPlayout() {
  if (inner_ == nullptr) return -1;
  commons::log(commons::kLogWarning, "%s: Stop playout.", kTag);
  return inner_->StopPlayout();
}

// The device-less variant answers the start-up questions as if they went well.
int32_t AudioDeviceModuleWrapper::Init() { return inner_ ? inner_->Init() : 0; }
int32_t AudioDeviceModuleWrapper::InitPlayout() { return inner_ ? inner_->InitPlayout() : 0; }
int32_t AudioDeviceModuleWrapper::InitRecording() { return inner_ ? inner_->InitRecording() : 0; }
int32_t AudioDeviceModuleWrapper::RecordingIsAvailable(bool* available) {
  if (inner_ != nullptr) return inner_->RecordingIsAvailable(available);
  if (available != nullptr) *available = true;
  return 0;
}
bool AudioDeviceModuleWrapper::RecordingIsInitialized() const {
  return inner_ ? inner_->RecordingIsInitialized() : true;
}
int32_t AudioDeviceModuleWrapper::PlayoutDelay(uint16_t* delay_ms) const {
  if (inner_ != nullptr) return inner_->PlayoutDelay(delay_ms);
  if (delay_ms != nullptr) *delay_ms = 0;
  return 0;
}

::rtc::scoped_refptr<AudioDeviceModuleWrapper> createDefaultAudioDeviceModule(
    ::rtc::scoped_refptr<webrtc::AudioDeviceModule>* slot) {
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> platform = slot ? *slot : nullptr;
  if (platform == nullptr) {
    platform = makePlatformModule(webrtc::AudioDeviceModule::kPlatformDefaultAudio);
    if (platform == nullptr) return nullptr;
    if (slot != nullptr) *slot = platform;
  }
  return AudioDeviceModuleWrapper::create(std::move(platform));
}

::rtc::scoped_refptr<AudioDeviceModuleWrapper> createAudioDeviceModuleForLayer(
    webrtc::AudioDeviceModule::AudioLayer layer) {
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> platform = makePlatformModule(layer);
  if (platform == nullptr) return nullptr;
  return AudioDeviceModuleWrapper::create(std::move(platform));
}

::rtc::scoped_refptr<AudioDeviceModuleWrapper> createDevicelessAudioDeviceModule() {
  return AudioDeviceModuleWrapper::create(nullptr);
}

}  // namespace rtc
}  // namespace qovix
