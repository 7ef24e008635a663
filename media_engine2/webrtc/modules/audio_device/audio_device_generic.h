#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_

// The platform layer under the audio device module. The system's additions
// (built-in effects, chat mode, parameters, ear monitor) have defaults that
// refuse with "Not supported on this platform".

#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"

namespace webrtc {

class AudioDeviceGeneric {
 public:
  virtual int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audio_layer) const = 0;
  virtual InitStatus Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char* name, char* guid) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char* name, char* guid) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) = 0;

  virtual int32_t PlayoutIsAvailable(bool& available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool& available) = 0;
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

  virtual int32_t SpeakerVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t& max_volume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t& min_volume) const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t& max_volume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t& min_volume) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool& enabled) const = 0;

  virtual int32_t StereoPlayoutIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool& enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool& enabled) const = 0;

  virtual int32_t PlayoutDelay(uint16_t& delay_ms) const = 0;

  virtual bool BuiltInAECIsAvailable() const;
  virtual bool BuiltInAGCIsAvailable() const;
  virtual bool BuiltInNSIsAvailable() const;
  virtual int32_t EnableBuiltInAEC(bool enable);
  virtual int32_t EnableBuiltInAGC(bool enable);
  virtual int32_t EnableBuiltInNS(bool enable);
  virtual int32_t EnableAudioChatMode(bool enable);
  virtual bool AudioChatModeIsEnabled() const;
  virtual int32_t SetRecordParameters(const AudioDeviceParameters& params);
  virtual int32_t SetPlayoutParameters(const AudioDeviceParameters& params);
  virtual int32_t EnableEarMonitor(bool enable);
  virtual int32_t SetEarMonitorVolume(float volume);
  virtual int32_t GetEarMonitorVolume(float& volume);
  virtual int32_t SetMaxBufferRecordFramesInEarMonitor(int32_t frames);
  virtual int32_t GetPlayoutAudioParameters(AudioParameters& params) const;
  virtual int32_t GetRecordAudioParameters(AudioParameters& params) const;
  virtual FineAudioBufferStats GetFineAudioBufferStats() const;

  virtual void AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer) = 0;
  virtual ~AudioDeviceGeneric() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_
