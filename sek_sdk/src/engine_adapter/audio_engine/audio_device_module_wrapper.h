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
// Thread: any; registrations are counted atomically, the platform module
// serialises its own work.

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "media_engine2/webrtc/modules/audio_device/audio_device_forwarder.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_observer_list.h"

namespace qovix {
namespace rtc {

class AudioDeviceModuleWrapper
    : public webrtc::AudioDeviceModuleForwarder<AudioDeviceModuleWrapper> {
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

  // The operations it does more with than pass on (the rest forward to the
  // platform module, or give the neutral answer without one). The media
  // engine's operation names.
  // NOLINTBEGIN(readability-identifier-naming)
  int32_t RegisterAudioCallback(webrtc::AudioTransport* audio_callback) override;
  int32_t Init() override;
  int32_t InitPlayout() override;
  int32_t InitRecording() override;
  int32_t StartPlayout() override;
  int32_t StartRecording() override;
  int32_t RecordingIsAvailable(bool* available) override;
  bool RecordingIsInitialized() const override;
  int32_t StopPlayout() override;
  int32_t PlayoutDelay(uint16_t* delay_ms) const override;
  // NOLINTEND(readability-identifier-naming)

  // Null in the device-less variant.
  webrtc::AudioDeviceModule* inner() const { return inner_.get(); }
  int callbackRegistrations() const { return registrations_.load(); }

 protected:
  explicit AudioDeviceModuleWrapper(::rtc::scoped_refptr<webrtc::AudioDeviceModule> inner);
  ~AudioDeviceModuleWrapper() override;

 private:
  friend class webrtc::AudioDeviceModuleForwarder<AudioDeviceModuleWrapper>;

  // How the forwarder reaches the platform module: directly; without one,
  // -1, false or the zero record.
  template <typename Result, typename Call>
  Result Forward(const Call& call) const {  // NOLINT(readability-identifier-naming)
    if (inner_ != nullptr) return call(inner_.get());
    if constexpr (std::is_same_v<Result, bool>) {
      return false;
    } else if constexpr (std::is_integral_v<Result>) {
      return -1;
    } else {
      return Result();
    }
  }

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
