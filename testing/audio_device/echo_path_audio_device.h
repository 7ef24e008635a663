#ifndef TESTING_AUDIO_DEVICE_ECHO_PATH_AUDIO_DEVICE_H_
#define TESTING_AUDIO_DEVICE_ECHO_PATH_AUDIO_DEVICE_H_

// A sound card stand-in with an acoustic echo path: its microphone records
// what its speaker played `delayMs` earlier, scaled by `echoGain`, plus a
// steady white noise the test may switch on, as a phone held on the table
// would. It reports its latency to the engine (half as playout delay, half
// as recording delay), as a real device does. Both sides run at 48 kHz mono
// on one pacing thread in 10 ms blocks of real time: each block first plays,
// then records, so the echo delay is exact in samples whatever the load.
//
//   EchoPathConfig config;
//   config.delayMs = 80;
//   auto device = std::make_unique<EchoPathAudioDevice>(config);
//   auto adm = AudioDeviceModuleImpl::CreateWithPlatformLayer(std::move(device));
//
// Thread: any; the pacing thread calls the audio device buffer while a side
// runs, and stopping a side waits for the block in progress.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "media_engine2/webrtc/modules/audio_device/audio_device_dummy.h"
#include "media_engine2/webrtc/modules/audio_device/block_pacer.h"

namespace qovix {
namespace testing {

struct EchoPathConfig {
  // 10 ms steps; what the microphone hears of the speaker, and when.
  int delayMs = 80;
  double echoGain = 0.5;
};

class EchoPathAudioDevice : public webrtc::AudioDeviceDummy {
 public:
  static constexpr int kRate = 48000;
  static constexpr size_t kBlockSamples = kRate / 100;

  explicit EchoPathAudioDevice(EchoPathConfig config);
  ~EchoPathAudioDevice() override;
  EchoPathAudioDevice(const EchoPathAudioDevice&) = delete;
  EchoPathAudioDevice& operator=(const EchoPathAudioDevice&) = delete;

  // The RMS of the noise added to each recorded sample (0: none).
  void setNoiseRms(double rms) { noise_rms_.store(rms); }
  // Blocks played and recorded so far.
  uint64_t playedBlocks() const { return played_blocks_.load(); }
  uint64_t recordedBlocks() const { return recorded_blocks_.load(); }

  int32_t ActiveAudioLayer(webrtc::AudioDeviceModule::AudioLayer& layer) const override;
  webrtc::InitStatus Init() override;
  int32_t Terminate() override;
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return 1; }
  int16_t RecordingDevices() override { return 1; }
  int32_t PlayoutDeviceName(uint16_t index, char* name, char* guid) override;
  int32_t RecordingDeviceName(uint16_t index, char* name, char* guid) override;
  int32_t SetPlayoutDevice(uint16_t index) override { return index == 0 ? 0 : -1; }
  int32_t SetPlayoutDevice(webrtc::AudioDeviceModule::WindowsDeviceType) override { return 0; }
  int32_t SetRecordingDevice(uint16_t index) override { return index == 0 ? 0 : -1; }
  int32_t SetRecordingDevice(webrtc::AudioDeviceModule::WindowsDeviceType) override { return 0; }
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
  int32_t InitSpeaker() override { return 0; }
  bool SpeakerIsInitialized() const override { return true; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return true; }
  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override { return enable ? -1 : 0; }
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override { return enable ? -1 : 0; }
  int32_t StereoRecording(bool& enabled) const override;
  int32_t PlayoutDelay(uint16_t& delay_ms) const override;
  void AttachAudioBuffer(std::shared_ptr<webrtc::AudioDeviceBuffer> buffer) override;

 private:
  void stopIfIdle();
  void runBlock();

  const EchoPathConfig config_;
  const size_t delay_samples_;

  // The members up to the pacing thread's are guarded by state_mutex_,
  // which is never held while the buffer calls the engine.
  mutable std::mutex state_mutex_;
  std::shared_ptr<webrtc::AudioDeviceBuffer> buffer_;
  bool playout_initialized_ = false;
  bool playing_ = false;
  bool recording_initialized_ = false;
  bool recording_ = false;

  // The pacing thread's own: the played history (the echo path's delay
  // line) and the noise.
  std::deque<int16_t> history_;
  std::vector<int16_t> block_;
  std::mt19937 noise_engine_{12345};
  std::atomic<double> noise_rms_{0.0};
  std::atomic<uint64_t> played_blocks_{0};
  std::atomic<uint64_t> recorded_blocks_{0};

  // Declared last: the pacing thread stops before the members it uses go.
  webrtc::BlockPacer pacer_{[this] { runBlock(); }};
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_DEVICE_ECHO_PATH_AUDIO_DEVICE_H_
