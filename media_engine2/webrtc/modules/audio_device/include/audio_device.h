#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_

// Audio devices: this face and its records (audio_device_defines.h), the module
// implementation (audio_device_impl.h) over a platform device
// (audio_device_generic.h), on Android driven on the worker "AudioDeviceWorker"
// (audio_device_generic_worker_wrapper.h), the Android device over Java's
// AudioRecord and AudioTrack (audio_device/android/), the file device for
// machines without a sound card (file_audio_device.h: a WAV as the microphone,
// a WAV or memory as the speaker) paced by block_pacer.h, and the dummy device
// (audio_device_dummy.h).
//
// The audio device module: the one object through which the engine starts,
// stops and configures audio recording and playout. Reference counted.

#include <cstdint>

#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device_defines.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace webrtc {

class AudioDeviceModule : public rtc::RefCountInterface {
 public:
  enum AudioLayer : int32_t {
    kPlatformDefaultAudio = 0,
    kWindowsCoreAudio = 2,
    kAndroidJavaAudio = 5,
    kDummyAudio = 10,
  };
  enum WindowsDeviceType : int32_t { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };
  static constexpr int kAdmMaxDeviceNameSize = 128;
  static constexpr int kAdmMaxGuidSize = 128;

  virtual int32_t ActiveAudioLayer(AudioLayer* audio_layer) const = 0;
  virtual int32_t RegisterAudioCallback(AudioTransport* audio_callback) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;

  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* max_volume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t* min_volume) const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* max_volume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t* min_volume) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool* enabled) const = 0;

  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;

  virtual int32_t PlayoutDelay(uint16_t* delay_ms) const = 0;
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual bool BuiltInAGCIsAvailable() const = 0;
  virtual bool BuiltInNSIsAvailable() const = 0;
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  virtual int32_t EnableBuiltInAGC(bool enable) = 0;
  virtual int32_t EnableBuiltInNS(bool enable) = 0;

  virtual int32_t EnableAudioChatMode(bool enable) = 0;
  virtual bool AudioChatModeIsEnabled() const = 0;
  virtual int32_t SetRecordParameters(const AudioDeviceParameters& params) = 0;
  virtual int32_t SetPlayoutParameters(const AudioDeviceParameters& params) = 0;
  virtual int32_t EnableEarMonitor(bool enable) = 0;
  virtual int32_t SetEarMonitorVolume(float volume) = 0;
  virtual int32_t GetEarMonitorVolume(float* volume) = 0;
  virtual int32_t GetPlayoutAudioParameters(AudioParameters* params) const = 0;
  virtual int32_t GetRecordAudioParameters(AudioParameters* params) const = 0;
  virtual FineAudioBufferStats GetFineAudioBufferStats() const = 0;

 protected:
  ~AudioDeviceModule() override = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
