#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_

// The Android audio device: the audio manager, the playout and recording
// drivers over Java, and the ear monitor; each device operation goes to the
// part that owns it. Operations Android does not serve are refused with -1
// and an error line.
//
// Thread: created, driven and destroyed on the device worker
// ("AudioDeviceWorker"); the worker wrapper calls the simple queries on its
// callers' threads.

#include <memory>

#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer_ex.h"
#include "media_engine2/webrtc/modules/audio_device/android/audio_manager.h"
#include "media_engine2/webrtc/modules/audio_device/android/audio_record_jni.h"
#include "media_engine2/webrtc/modules/audio_device/android/audio_track_jni.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_generic.h"

namespace webrtc {

class AudioDeviceTemplate : public AudioDeviceGeneric {
 public:
  AudioDeviceTemplate(AudioDeviceModule::AudioLayer audio_layer,
                      std::shared_ptr<AudioManager> audio_manager);
  ~AudioDeviceTemplate() override;

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audio_layer) const override;
  InitStatus Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char* name, char* guid) override;
  int32_t RecordingDeviceName(uint16_t index, char* name, char* guid) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) override;
  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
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
  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& max_volume) const override;
  int32_t MinSpeakerVolume(uint32_t& min_volume) const override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& max_volume) const override;
  int32_t MinMicrophoneVolume(uint32_t& min_volume) const override;
  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;
  int32_t PlayoutDelay(uint16_t& delay_ms) const override;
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
  int32_t GetEarMonitorVolume(float& volume) override;
  int32_t SetMaxBufferRecordFramesInEarMonitor(int32_t frames) override;
  int32_t GetPlayoutAudioParameters(AudioParameters& params) const override;
  int32_t GetRecordAudioParameters(AudioParameters& params) const override;
  FineAudioBufferStats GetFineAudioBufferStats() const override;
  void AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer) override;

 private:
  const AudioDeviceModule::AudioLayer audio_layer_;
  std::unique_ptr<FineAudioBufferEx> ear_monitor_;
  std::shared_ptr<AudioManager> audio_manager_;
  std::unique_ptr<AudioTrackJni> output_;
  std::unique_ptr<AudioRecordJni> input_;
  bool initialized_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_
