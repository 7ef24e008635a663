#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_WORKER_WRAPPER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_WORKER_WRAPPER_H_

// The platform layer the module installs on Android: it owns the Android
// device and its audio manager, both created, driven and destroyed on the
// worker "AudioDeviceWorker". Initialise, start and stop are posted without
// waiting (their flags change at once, on the caller's thread, and the flag
// queries answer from them); most configuration waits for the worker; a few
// simple queries run on the caller's thread.
//
// Thread: any caller thread; the device only ever runs on the worker, apart
// from the direct queries.

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

#include "media_engine2/webrtc/modules/audio_device/audio_device_forwarder.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_generic.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_task_runner.h"

namespace webrtc {

class AudioDeviceGenericWorkerWrapper
    : public AudioDeviceGenericForwarder<AudioDeviceGenericWorkerWrapper> {
 public:
  // What the creation task makes on the worker: the device and the object it
  // needs alive as long as it (the Android audio manager).
  struct Parts {
    std::shared_ptr<void> audio_manager;
    std::shared_ptr<AudioDeviceGeneric> device;
  };
  using DeviceFactory = std::function<Parts()>;

  // The Android Java audio device (layer 5), built on the worker.
  static Parts CreateAndroidDevice();

  // `runner` null: the process-wide runner. `factory` null: the Android device.
  explicit AudioDeviceGenericWorkerWrapper(std::shared_ptr<AudioDeviceTaskRunner> runner = nullptr,
                                           DeviceFactory factory = nullptr);
  ~AudioDeviceGenericWorkerWrapper() override;
  AudioDeviceGenericWorkerWrapper(const AudioDeviceGenericWorkerWrapper&) = delete;
  AudioDeviceGenericWorkerWrapper& operator=(const AudioDeviceGenericWorkerWrapper&) = delete;

  // False when the device could not be created (no runner, or the creation
  // task was refused); the wrapper must not be used then.
  bool valid() const { return device_ != nullptr; }

  // The simple queries and settings pass straight on, on the caller's
  // thread; the operations below do not.

  // Answered from the flags of what was asked.
  bool Initialized() const override;
  bool PlayoutIsInitialized() const override;
  bool RecordingIsInitialized() const override;
  bool Playing() const override;
  bool Recording() const override;
  bool AudioChatModeIsEnabled() const override;

  // Queued on the worker without waiting.
  int32_t InitPlayout() override;
  int32_t InitRecording() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  int32_t EnableAudioChatMode(bool enable) override;
  int32_t SetRecordParameters(const AudioDeviceParameters& params) override;

  // Run on the worker, waited for.
  InitStatus Init() override;
  int32_t Terminate() override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& max_volume) const override;
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;
  bool BuiltInAECIsAvailable() const override;
  bool BuiltInAGCIsAvailable() const override;
  bool BuiltInNSIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  int32_t EnableBuiltInAGC(bool enable) override;
  int32_t EnableBuiltInNS(bool enable) override;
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
  friend class AudioDeviceGenericForwarder<AudioDeviceGenericWorkerWrapper>;

  // The passed-on operations: on the caller's thread.
  template <typename Result, typename Call>
  Result Forward(const Call& call) const {
    return call(device_.get());
  }
  // Runs `call` with the device on the worker and waits: its result, or for
  // a refused task the refusal code (an int result) or the default value.
  template <typename Result, typename Call>
  Result OnWorker(int line, const Call& call) const {
    if constexpr (std::is_same_v<Result, int32_t>) {
      return Sync(line, [&call](AudioDeviceGeneric* device) { return call(device); });
    } else if constexpr (std::is_void_v<Result>) {
      Sync(line, [&call](AudioDeviceGeneric* device) {
        call(device);
        return 0;
      });
    } else {
      Result value{};
      Sync(line, [&call, &value](AudioDeviceGeneric* device) {
        value = call(device);
        return 0;
      });
      return value;
    }
  }
  // Runs `call` with the device on the worker and waits: its result or the
  // refusal code.
  int Sync(int line, std::function<int(AudioDeviceGeneric*)> call) const;
  // Queues `call` with the device: 0 or the refusal code.
  int Async(int line, const std::function<void(AudioDeviceGeneric*)>& call) const;

  std::shared_ptr<AudioDeviceTaskRunner> runner_;
  std::shared_ptr<AudioDeviceGeneric> device_;
  // Flags of what was asked, changed on the caller's thread.
  std::atomic<int32_t> recording_{0};
  std::atomic<int32_t> playing_{0};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> recording_initialized_{false};
  std::atomic<bool> playout_initialized_{false};
  std::atomic<bool> chat_mode_{false};
  std::shared_ptr<void> audio_manager_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_WORKER_WRAPPER_H_
