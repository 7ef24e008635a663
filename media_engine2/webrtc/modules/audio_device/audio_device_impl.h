#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_

// The audio device module: logs each operation, refuses most of them until
// initialised, forwards them to the platform layer (the worker wrapper of the
// Android device, or the dummy of layer 10) and owns the AudioDeviceBuffer,
// which it shares with the layer, starts and stops with the device and tells
// the channel counts the stereo switches choose.
//
// Thread: any; the module takes no lock of its own (the platform layer
// serialises the device work).

#include <memory>

#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_generic.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class AudioDeviceModuleImpl : public AudioDeviceModule {
 public:
  // No module for layer 2, or when the platform layer cannot be built.
  static rtc::scoped_refptr<AudioDeviceModule> Create(int32_t id, AudioLayer audio_layer);
  // A module over the given platform layer (a file device, say); null for a
  // null layer.
  static rtc::scoped_refptr<AudioDeviceModule> CreateWithPlatformLayer(
      std::unique_ptr<AudioDeviceGeneric> platform_layer);

  QOVIX_AUDIO_DEVICE_MODULE_OPERATIONS(QOVIX_AUDIO_DEVICE_DECLARE_OVERRIDE)

  // The buffer the Java audio threads reach (for tests and the engine adapter).
  const std::shared_ptr<AudioDeviceBuffer>& audio_device_buffer() const {
    return audio_device_buffer_;
  }

 protected:
  explicit AudioDeviceModuleImpl(AudioLayer audio_layer);
  ~AudioDeviceModuleImpl() override;

 private:
  int32_t CheckPlatform();
  int32_t CreatePlatformSpecificObjects();
  int32_t AttachAudioBuffer();

  const AudioLayer audio_layer_;
  int32_t platform_type_ = 0;
  bool initialized_ = false;
  std::shared_ptr<AudioDeviceBuffer> audio_device_buffer_;
  std::unique_ptr<AudioDeviceGeneric> audio_device_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_IMPL_H_
