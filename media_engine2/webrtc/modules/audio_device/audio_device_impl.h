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

  int32_t ActiveAudioLayer(AudioLayer* audio_layer) const override;
  int32_t RegisterAudioCallback(AudioTransport* audio_callback) override;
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
  int32_t SetRecordParameters(const AudioDeviceParameters& params) override;
  int32_t SetPlayoutParameters(const AudioDeviceParameters& params) override;
  int32_t EnableEarMonitor(bool enable) override;
  int32_t SetEarMonitorVolume(float volume) override;
  int32_t GetEarMonitorVolume(float* volume) override;
  int32_t GetPlayoutAudioParameters(AudioParameters* params) const override;
  int32_t GetRecordAudioParameters(AudioParameters* params) const override;
  FineAudioBufferStats GetFineAudioBufferStats() const override;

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
