#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_FILE_AUDIO_DEVICE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_FILE_AUDIO_DEVICE_H_

// A platform layer for machines without a sound card: the microphone plays a
// 16-bit PCM WAV file and the speaker writes what it is given to a WAV file,
// or only keeps it in memory. A thread of its own paces both sides in 10 ms
// blocks of real time, as a sound card's callbacks would.
//
//   FileAudioDeviceConfig config;
//   config.recordingFile = "tone.wav";
//   config.playoutFile = "heard.wav";
//   auto adm = AudioDeviceModuleImpl::CreateWithPlatformLayer(
//       std::make_unique<FileAudioDevice>(config));
//
// Thread: any; the pacing thread delivers to the audio device buffer while a
// side runs, and stopping a side waits for the block in progress.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_generic.h"
#include "media_engine2/webrtc/modules/audio_device/block_pacer.h"

namespace webrtc {

// Interleaved 16-bit PCM read from a WAV file.
struct WavPcm {
  int sampleRate = 0;
  size_t channels = 0;
  std::vector<int16_t> samples;
};

// Reads a RIFF/WAVE image of 16-bit PCM (format 1), one or two channels, at
// a rate of whole 10 ms blocks from 8 to 48 kHz. Chunks other than "fmt " and
// "data" are skipped; a data chunk longer than the image is cut to it. False
// for anything else, with `out` untouched.
bool parseWavPcm(const uint8_t* data, size_t size, WavPcm* out);

struct FileAudioDeviceConfig {
  // The WAV the microphone records, from its start each time recording
  // starts; empty records silence at `silenceSampleRate`, mono.
  std::string recordingFile;
  // At the end of the file: start again, or record silence.
  bool loopRecording = true;
  int silenceSampleRate = 48000;
  // The WAV that playout writes, made again each time playout starts;
  // empty keeps the samples in memory only.
  std::string playoutFile;
  int playoutSampleRate = 48000;
  // What playedSamples() keeps: the first this many seconds of a playout.
  int playedMemorySeconds = 60;
};

class FileAudioDevice : public AudioDeviceGeneric {
 public:
  explicit FileAudioDevice(FileAudioDeviceConfig config);
  ~FileAudioDevice() override;
  FileAudioDevice(const FileAudioDevice&) = delete;
  FileAudioDevice& operator=(const FileAudioDevice&) = delete;

  // What has played out since playout last started, interleaved (at most
  // playedMemorySeconds of it).
  std::vector<int16_t> playedSamples() const;
  size_t playoutChannels() const;

  // A failed read of the recording file fails Init().
  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audio_layer) const override;
  InitStatus Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override { return 1; }
  int16_t RecordingDevices() override { return 1; }
  int32_t PlayoutDeviceName(uint16_t index, char* name, char* guid) override;
  int32_t RecordingDeviceName(uint16_t index, char* name, char* guid) override;
  int32_t SetPlayoutDevice(uint16_t index) override { return index == 0 ? 0 : -1; }
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType) override { return 0; }
  int32_t SetRecordingDevice(uint16_t index) override { return index == 0 ? 0 : -1; }
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType) override { return 0; }

  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  // Playout fails to start when its file cannot be made.
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;

  int32_t InitSpeaker() override { return 0; }
  bool SpeakerIsInitialized() const override { return true; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return true; }

  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool&) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool&) const override { return -1; }

  // Stereo playout may be chosen before playout is set up; recording takes
  // the file's channels.
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;

  int32_t PlayoutDelay(uint16_t& delay_ms) const override;

  void AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer) override;

 private:
  void stopPacingIfIdle();
  // On the pacing thread, with the pacer's block lock held.
  void recordBlock();
  void playBlock();

  const FileAudioDeviceConfig config_;

  // GUARDED_BY(state_mutex_) for every member up to the blocks; never held
  // while the audio device buffer calls the engine.
  mutable std::mutex state_mutex_;
  std::shared_ptr<AudioDeviceBuffer> buffer_;
  bool initialized_ = false;
  WavPcm recording_;
  size_t read_position_ = 0;
  bool recording_initialized_ = false;
  bool recording_active_ = false;
  bool playout_initialized_ = false;
  bool playout_active_ = false;
  bool stereo_playout_ = false;
  std::unique_ptr<WavWriter> writer_;
  std::vector<int16_t> played_;
  std::vector<int16_t> block_;

  // The pacing thread's own.
  std::vector<int16_t> record_block_;
  std::vector<int16_t> play_block_;

  // Declared last: the pacing thread stops before the members it uses go.
  BlockPacer pacer_{[this] {
    recordBlock();
    playBlock();
  }};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_FILE_AUDIO_DEVICE_H_
