#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_DUMMY_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_DUMMY_H_

// The platform layer of audio layer 10: answers every call at once and does
// nothing. It counts as initialised; everything else is refused.
//
// Thread: any.

#include "media_engine2/webrtc/modules/audio_device/audio_device_generic.h"

namespace webrtc {

class AudioDeviceDummy : public AudioDeviceGeneric {
 public:
  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer&) const override { return -1; }
  InitStatus Init() override { return kInitOk; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return -1; }
  int16_t RecordingDevices() override { return -1; }
  int32_t PlayoutDeviceName(uint16_t, char*, char*) override { return -1; }
  int32_t RecordingDeviceName(uint16_t, char*, char*) override { return -1; }
  int32_t SetPlayoutDevice(uint16_t) override { return -1; }
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType) override { return -1; }
  int32_t SetRecordingDevice(uint16_t) override { return -1; }
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType) override { return -1; }
  int32_t PlayoutIsAvailable(bool&) override { return -1; }
  int32_t InitPlayout() override { return -1; }
  bool PlayoutIsInitialized() const override { return false; }
  int32_t RecordingIsAvailable(bool&) override { return -1; }
  int32_t InitRecording() override { return -1; }
  bool RecordingIsInitialized() const override { return false; }
  int32_t StartPlayout() override { return -1; }
  int32_t StopPlayout() override { return 0; }
  bool Playing() const override { return false; }
  int32_t StartRecording() override { return -1; }
  int32_t StopRecording() override { return 0; }
  bool Recording() const override { return false; }
  int32_t InitSpeaker() override { return -1; }
  bool SpeakerIsInitialized() const override { return false; }
  int32_t InitMicrophone() override { return -1; }
  bool MicrophoneIsInitialized() const override { return false; }
  int32_t SpeakerVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool&) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool&) const override { return -1; }
  int32_t StereoPlayoutIsAvailable(bool&) override { return -1; }
  int32_t SetStereoPlayout(bool) override { return -1; }
  int32_t StereoPlayout(bool&) const override { return -1; }
  int32_t StereoRecordingIsAvailable(bool&) override { return -1; }
  int32_t SetStereoRecording(bool) override { return -1; }
  int32_t StereoRecording(bool&) const override { return -1; }
  int32_t PlayoutDelay(uint16_t&) const override { return -1; }
  void AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer>) override {}
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_DUMMY_H_
