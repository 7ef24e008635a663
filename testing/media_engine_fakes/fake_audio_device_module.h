#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_AUDIO_DEVICE_MODULE_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_AUDIO_DEVICE_MODULE_H_

// A recording fake of the audio device module: every operation is journaled
// with its arguments and answers `result` (or the state fields below);
// start and stop switch `playing` and `recording`. Made through
// rtc::RefCountedObject:
//
//   auto adm = rtc::scoped_refptr<FakeAudioDeviceModule>(
//       new rtc::RefCountedObject<FakeAudioDeviceModule>());
//   adm->max_mic_volume = 100;

#include <atomic>
#include <cstdint>

#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "testing/media_engine_fakes/fake_journal.h"

namespace qovix {
namespace testing {

// NOLINTBEGIN(readability-identifier-naming): the media engine's names.
class FakeAudioDeviceModule : public webrtc::AudioDeviceModule, public FakeJournal {
 public:
  int32_t ActiveAudioLayer(AudioLayer* audio_layer) const override {
    if (audio_layer != nullptr) *audio_layer = layer;
    return 0;
  }
  int32_t RegisterAudioCallback(webrtc::AudioTransport* audio_callback) override {
    Record("RegisterAudioCallback", audio_callback != nullptr);
    callback.store(audio_callback);
    return result;
  }
  int32_t Init() override { return Op("Init"); }
  int32_t Terminate() override { return Op("Terminate"); }
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return static_cast<int16_t>(Op("PlayoutDevices")); }
  int16_t RecordingDevices() override { return static_cast<int16_t>(Op("RecordingDevices")); }
  int32_t PlayoutDeviceName(uint16_t index, char*, char*) override {
    return Op("PlayoutDeviceName", index);
  }
  int32_t RecordingDeviceName(uint16_t index, char*, char*) override {
    return Op("RecordingDeviceName", index);
  }
  int32_t SetPlayoutDevice(uint16_t index) override { return Op("SetPlayoutDevice", index); }
  int32_t SetPlayoutDevice(WindowsDeviceType device) override {
    return Op("SetPlayoutDevice", static_cast<int>(device));
  }
  int32_t SetRecordingDevice(uint16_t index) override { return Op("SetRecordingDevice", index); }
  int32_t SetRecordingDevice(WindowsDeviceType device) override {
    return Op("SetRecordingDevice", static_cast<int>(device));
  }
  int32_t PlayoutIsAvailable(bool* available) override {
    if (available != nullptr) *available = true;
    return Op("PlayoutIsAvailable");
  }
  int32_t InitPlayout() override { return Op("InitPlayout"); }
  bool PlayoutIsInitialized() const override { return true; }
  int32_t RecordingIsAvailable(bool* available) override {
    if (available != nullptr) *available = true;
    return Op("RecordingIsAvailable");
  }
  int32_t InitRecording() override { return Op("InitRecording"); }
  bool RecordingIsInitialized() const override { return true; }
  int32_t StartPlayout() override {
    playing.store(true);
    return Op("StartPlayout");
  }
  int32_t StopPlayout() override {
    playing.store(false);
    return Op("StopPlayout");
  }
  bool Playing() const override { return playing.load(); }
  int32_t StartRecording() override {
    recording.store(true);
    return Op("StartRecording");
  }
  int32_t StopRecording() override {
    recording.store(false);
    return Op("StopRecording");
  }
  bool Recording() const override { return recording.load(); }
  int32_t InitSpeaker() override { return Op("InitSpeaker"); }
  bool SpeakerIsInitialized() const override { return true; }
  int32_t InitMicrophone() override { return Op("InitMicrophone"); }
  bool MicrophoneIsInitialized() const override { return true; }
  int32_t SpeakerVolumeIsAvailable(bool*) override { return Op("SpeakerVolumeIsAvailable"); }
  int32_t SetSpeakerVolume(uint32_t volume) override { return Op("SetSpeakerVolume", volume); }
  int32_t SpeakerVolume(uint32_t*) const override { return result; }
  int32_t MaxSpeakerVolume(uint32_t*) const override { return result; }
  int32_t MinSpeakerVolume(uint32_t*) const override { return result; }
  int32_t MicrophoneVolumeIsAvailable(bool*) override { return Op("MicrophoneVolumeIsAvailable"); }
  int32_t SetMicrophoneVolume(uint32_t volume) override {
    mic_volume.store(volume);
    return Op("SetMicrophoneVolume", volume);
  }
  int32_t MicrophoneVolume(uint32_t* volume) const override {
    if (volume != nullptr) *volume = mic_volume.load();
    mic_volume_reads.fetch_add(1);
    return result;
  }
  int32_t MaxMicrophoneVolume(uint32_t* max_volume) const override {
    if (max_volume != nullptr) *max_volume = max_mic_volume.load();
    return result;
  }
  int32_t MinMicrophoneVolume(uint32_t*) const override { return result; }
  int32_t SpeakerMuteIsAvailable(bool*) override { return Op("SpeakerMuteIsAvailable"); }
  int32_t SetSpeakerMute(bool enable) override { return Op("SetSpeakerMute", enable); }
  int32_t SpeakerMute(bool*) const override { return result; }
  int32_t MicrophoneMuteIsAvailable(bool*) override { return Op("MicrophoneMuteIsAvailable"); }
  int32_t SetMicrophoneMute(bool enable) override { return Op("SetMicrophoneMute", enable); }
  int32_t MicrophoneMute(bool*) const override { return result; }
  int32_t StereoPlayoutIsAvailable(bool*) const override { return result; }
  int32_t SetStereoPlayout(bool enable) override { return Op("SetStereoPlayout", enable); }
  int32_t StereoPlayout(bool*) const override { return result; }
  int32_t StereoRecordingIsAvailable(bool*) const override { return result; }
  int32_t SetStereoRecording(bool enable) override { return Op("SetStereoRecording", enable); }
  int32_t StereoRecording(bool*) const override { return result; }
  int32_t PlayoutDelay(uint16_t* delay_ms) const override {
    if (delay_ms != nullptr) *delay_ms = 42;
    return result;
  }
  bool BuiltInAECIsAvailable() const override { return true; }
  bool BuiltInAGCIsAvailable() const override { return true; }
  bool BuiltInNSIsAvailable() const override { return true; }
  int32_t EnableBuiltInAEC(bool enable) override { return Op("EnableBuiltInAEC", enable); }
  int32_t EnableBuiltInAGC(bool enable) override { return Op("EnableBuiltInAGC", enable); }
  int32_t EnableBuiltInNS(bool enable) override { return Op("EnableBuiltInNS", enable); }
  int32_t EnableAudioChatMode(bool enable) override { return Op("EnableAudioChatMode", enable); }
  bool AudioChatModeIsEnabled() const override { return chat_mode.load(); }
  int32_t SetRecordParameters(const webrtc::AudioDeviceParameters&) override {
    return Op("SetRecordParameters");
  }
  int32_t SetPlayoutParameters(const webrtc::AudioDeviceParameters&) override {
    return Op("SetPlayoutParameters");
  }
  int32_t EnableEarMonitor(bool enable) override { return Op("EnableEarMonitor", enable); }
  int32_t SetEarMonitorVolume(float volume) override { return Op("SetEarMonitorVolume", volume); }
  int32_t GetEarMonitorVolume(float*) override { return Op("GetEarMonitorVolume"); }
  int32_t GetPlayoutAudioParameters(webrtc::AudioParameters*) const override { return result; }
  int32_t GetRecordAudioParameters(webrtc::AudioParameters*) const override { return result; }
  webrtc::FineAudioBufferStats GetFineAudioBufferStats() const override {
    webrtc::FineAudioBufferStats stats;
    stats.playout_sample_rate = 44100;
    return stats;
  }

  int32_t result = 7;
  AudioLayer layer = kAndroidJavaAudio;
  std::atomic<bool> playing{false};
  std::atomic<bool> recording{false};
  std::atomic<bool> chat_mode{true};
  mutable std::atomic<uint32_t> mic_volume{0};
  std::atomic<uint32_t> max_mic_volume{255};
  mutable std::atomic<int> mic_volume_reads{0};
  std::atomic<webrtc::AudioTransport*> callback{nullptr};

 private:
  template <typename... Args>
  int32_t Op(const char* name, const Args&... args) {
    Record(name, args...);
    return result;
  }
};
// NOLINTEND(readability-identifier-naming)

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_AUDIO_DEVICE_MODULE_H_
