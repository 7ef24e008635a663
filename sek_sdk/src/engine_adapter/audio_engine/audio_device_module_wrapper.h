#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_DEVICE_MODULE_WRAPPER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_DEVICE_MODULE_WRAPPER_H_

// The audio device module the rest of the SDK sees. It forwards every call to
// the platform module and adds counted audio-callback registrations: the
// first registration reaches the device, the last withdrawal stops playout
// and recording and unregisters. The device-less variant has no platform
// module and answers the start-up questions so that an engine can run
// without a device:
//
//   auto adm = createDefaultAudioDeviceModule(&platform_slot);
//   adm->RegisterAudioCallback(transport_wrapper);
//
// Threads: any; registrations are counted atomically, the platform module
// serialises its own work.

#include <atomic>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_observer_list.h"

namespace qovix {
namespace rtc {

class AudioDeviceModuleWrapper : public webrtc::AudioDeviceModule {
 public:
  // Null `inner`: the device-less variant.
  static ::rtc::scoped_refptr<AudioDeviceModuleWrapper> create(
      ::rtc::scoped_refptr<webrtc::AudioDeviceModule> inner);

  void AddRef() const override;
  int Release() const override;

  // The observers of the platform's routing reports on this device (made
  // with the wrapper, never null). Shared, so that a subscriber may outlive
  // the device and still take its registration back.
  AudioObserverList* audioObservers() const { return observers_.get(); }
  std::shared_ptr<AudioObserverList> sharedAudioObservers() const { return observers_; }

  // The media engine's operation names.
  // NOLINTBEGIN(readability-identifier-naming)
  int32_t ActiveAudioLayer(AudioLayer* audio_layer) const override;
  int32_t RegisterAudioCallback(webrtc::AudioTransport* audio_callback) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* max_volume) const override;
  int32_t MinSpeakerVolume(uint32_t* min_volume) const override;
  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* max_volume) const override;
  int32_t MinMicrophoneVolume(uint32_t* min_volume) const override;
  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  int32_t PlayoutDelay(uint16_t* delay_ms) const override;
  bool BuiltInAECIsAvailable() const override;
  bool BuiltInAGCIsAvailable() const override;
  bool BuiltInNSIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInAGC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;
  int32_t EnableAudioChatMode(bool enable) override;
  bool AudioChatModeIsEnabled() const override;
  int32_t SetRecordParameters(const webrtc::AudioDeviceParameters& params) override;
  int32_t SetPlayoutParameters(const webrtc::AudioDeviceParameters& params) override;
  int32_t EnableEarMonitor(bool enable) override;
  int32_t SetEarMonitorVolume(float volume) override;
  int32_t GetEarMonitorVolume(float* volume) override;
  int32_t GetPlayoutAudioParameters(webrtc::AudioParameters* params) const override;
  int32_t GetRecordAudioParameters(webrtc::AudioParameters* params) const override;
  // The zero record without a platform module.
  webrtc::FineAudioBufferStats GetFineAudioBufferStats() const override;
  // NOLINTEND(readability-identifier-naming)

  // Null in the device-less variant.
  webrtc::AudioDeviceModule* inner() const { return inner_.get(); }
  int callbackRegistrations() const { return registrations_.load(); }

 protected:
  explicit AudioDeviceModuleWrapper(::rtc::scoped_refptr<webrtc::AudioDeviceModule> inner);
  ~AudioDeviceModuleWrapper() override;

 private:
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> inner_;
  mutable std::atomic<int> references_{0};
  std::atomic<int> registrations_{0};
  std::shared_ptr<AudioObserverList> observers_;
};

// Makes a platform module with the next process-wide module id; null when the
// platform module cannot be built (the id advances anyway).
using PlatformAudioDeviceMaker = ::rtc::scoped_refptr<webrtc::AudioDeviceModule> (*)(
    int32_t id, webrtc::AudioDeviceModule::AudioLayer layer);
// The platform module maker the makers below use (AudioDeviceModuleImpl by
// default); tests swap it. Null restores the default.
void setPlatformAudioDeviceMaker(PlatformAudioDeviceMaker maker);

// From now on the platform modules the makers below build (the engine's
// device among them, whatever its layer) are file devices with `*config`:
// the microphone plays a WAV, the speaker writes one or keeps its samples,
// for machines without a sound card. Null goes back to the platform's
// device. Engines already made keep the device they have.
void useFileAudioDevice(const webrtc::FileAudioDeviceConfig* config);

// Wraps `*slot`; an empty slot gets a new platform module of the default layer
// first. Null when that cannot be built.
::rtc::scoped_refptr<AudioDeviceModuleWrapper> createDefaultAudioDeviceModule(
    ::rtc::scoped_refptr<webrtc::AudioDeviceModule>* slot);
::rtc::scoped_refptr<AudioDeviceModuleWrapper> createAudioDeviceModuleForLayer(
    webrtc::AudioDeviceModule::AudioLayer layer);
::rtc::scoped_refptr<AudioDeviceModuleWrapper> createDevicelessAudioDeviceModule();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_DEVICE_MODULE_WRAPPER_H_
