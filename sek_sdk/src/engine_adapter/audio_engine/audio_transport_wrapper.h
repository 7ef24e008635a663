#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_TRANSPORT_WRAPPER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_TRANSPORT_WRAPPER_H_

// The one audio callback of the audio device. Recorded 10 ms blocks go
// through the record-origin dump and the recorded-frame processor
// ("pre_apm_proc") to the recording callback (the media engine's audio
// transport), with the microphone level driven through the device when
// analog level control is on. Playout blocks are mixed by the playback
// mixers, resampled to the device's rate, scaled by the playout gain and
// widened to the device's channels. As a mixer source the wrapper pulls the
// remote audio from the media engine's transport and shows it to the
// playout observers.
//
//   auto atw = std::make_shared<AudioTransportWrapper>(record_stats, playout_stats);
//   atw->addTransport(engine_transport);
//   atw->setPlaybackMixer(mixer);
//   adm->RegisterAudioCallback(atw.get());
//
// Thread: RecordedDataIsAvailable runs on the device's recording thread,
// NeedMorePlayData on its playout thread (or the worker of the device-less
// pump), GetAudioFrameWithInfo on the thread that mixes. Wiring, volumes and
// dumps come from SDK workers. The audio threads never wait for them and
// allocate nothing: the sets are skipped for a block while they change, the
// device and processing module are atomic shared pointers, and a dump block
// that meets a worker in the dump slot is dropped and counted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_callback_set.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_dump.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/facilities/tools/audio_tools.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/errors/status.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

// A playback mixer: mixes its sources into 10 ms frames on the playout
// thread.
class IPlaybackMixer : public IAudioSourceMixer {
 public:
  virtual void mix(size_t channels, webrtc::AudioFrame* frame) = 0;

 protected:
  ~IPlaybackMixer() override = default;
};

// Sees the remote audio each time a playback mixer pulls it; implemented by
// whoever watches the wrapper's playout (the application's frame observer
// hears the played audio through the connection's tap instead).
class IPlayoutObserver {
 public:
  virtual void onPlayout(size_t channels, int sample_rate, const int16_t* samples,
                         size_t sample_count, int64_t elapsed_time_ms) = 0;

 protected:
  virtual ~IPlayoutObserver() = default;
};

struct AudioTransportStats {
  uint32_t recordFrequencyKhz = 0;
  uint32_t playbackFrequencyKhz = 0;
  int32_t outputRoute = 0;
  int32_t admType = 0;
  int32_t recordingResampleCount = 0;
  int32_t playoutResampleCount = 0;
  uint64_t playbackMixedTotalDelayMs = 0;
  uint64_t playedTotalAudioFrames = 0;
  uint64_t recordedAudioFramesPer20ms = 0;
  uint64_t playedAudioFramesPer20ms = 0;
};

class AudioTransportWrapper : public webrtc::AudioTransport,
                              public IAudioTransportWrapper,
                              public IAudioMixerSource {
 public:
  static constexpr int kOk = 0;
  static constexpr int kDefaultPreferredRate = 48000;

  // Either statistic may be null.
  AudioTransportWrapper(::rtc::scoped_refptr<util::ResampleStatistic> record_statistic,
                        ::rtc::scoped_refptr<util::ResampleStatistic> playout_statistic);
  ~AudioTransportWrapper() override;
  AudioTransportWrapper(const AudioTransportWrapper&) = delete;
  AudioTransportWrapper& operator=(const AudioTransportWrapper&) = delete;

  // The media engine's names.
  // NOLINTBEGIN(readability-identifier-naming)
  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t total_delay_ms, int32_t clock_drift,
                                  uint32_t current_mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override;
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
                           uint32_t sample_rate, void* audio_samples, size_t& samples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;
  int SendChannelCount() const override { return 0; }
  int SendSampleRate() const override { return 0; }

  // 0 normal, 2 error (no transport, or its pull failed).
  int GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override;
  int Ssrc() const override { return source_id_; }
  // The rate reported since the last read (48000 when none), then forgets it.
  int PreferredSampleRate() const override;
  // NOLINTEND(readability-identifier-naming)

  static constexpr int kSourceError = 2;

  // Kept only when positive and none is waiting to be read.
  void setPreferredSampleRate(int sample_rate_hz);
  int playoutSampleRate() const { return playout_sample_rate_.load(); }

  // Counted: the first registration sets it, the last withdrawal (null)
  // clears it.
  void setAudioDevice(webrtc::AudioDeviceModule* device);
  void setAudioProcessing(webrtc::AudioProcessing* processing);
  void addTransport(webrtc::AudioTransport* transport);
  void removeTransport(webrtc::AudioTransport* transport);
  // Counted; null withdraws one registration.
  void setPlaybackMixer(IPlaybackMixer* mixer);

  void setRecordingCallback(webrtc::AudioTransport* callback) override;
  void setRecordedFrameProcessor(IAudioFrameProcessor* processor) override;
  // Keeps `processor` running on the record path while nothing else is set
  // there (a dump of its point needs frames); null lets go.
  void holdRecordedFrameProcessor(IAudioFrameProcessor* processor);
  // Remote audio as a source of the playback mixers, counted per consumer.
  void startLocalPlayback() override;
  void stopLocalPlayback() override;
  // Capture gain of the processing module in percent, 0..400.
  int setCaptureGain(int volume) override;
  int getCaptureGain(int* volume) override;

  void addPlayoutObserver(IPlayoutObserver* observer);
  void removePlayoutObserver(IPlayoutObserver* observer);
  void enableAnalogLevelControl(bool enable) { analog_level_control_.store(enable); }
  bool analogLevelControl() const { return analog_level_control_.load(); }
  // Percent, clamped to 0..100.
  int setPlayoutVolume(int volume);
  int getPlayoutVolume(int* volume);
  // While off the record path does nothing.
  void setPublished(bool published) { published_.store(published); }
  bool published() const { return published_.load(); }
  void setOutputRoute(int32_t route) { output_route_.store(route); }

  // A 10 ms pump on `worker` that keeps the playout path running without a
  // device; 0, also when it runs already; -1 without a worker or timer.
  int startDevicelessPlayout(const std::shared_ptr<commons::BaseWorker>& worker, int sample_rate,
                             int channels);

  // kErrInvalidState when one runs already (the caller keeps `*dump`) or,
  // for a stop, when none runs; kErrFailed without a dump.
  Status startRecordOriginDump(std::unique_ptr<IAudioDump>* dump);
  Status stopRecordOriginDump();
  Status startPlayedDump(std::unique_ptr<IAudioDump>* dump);
  Status stopPlayedDump();
  Status startPlaybackMixerDump(std::unique_ptr<IAudioDump>* dump);
  Status stopPlaybackMixerDump();

  AudioTransportStats stats() const;
  uint32_t microphoneLevel() const { return mic_level_.load(); }

 private:
  using DeviceRef = std::shared_ptr<const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>>;
  using ProcessingRef = std::shared_ptr<const ::rtc::scoped_refptr<webrtc::AudioProcessing>>;

  Status startDump(AudioDumpSlot* slot, std::unique_ptr<IAudioDump>* dump, const char* kind);
  Status stopDump(AudioDumpSlot* slot, const char* kind);
  void addWrapperToMixers();
  void removeWrapperFromMixers();
  void adjustAnalogLevel(uint32_t new_level);

  const ::rtc::scoped_refptr<util::ResampleStatistic> record_statistic_;
  const ::rtc::scoped_refptr<util::ResampleStatistic> playout_statistic_;
  const int source_id_;

  // Statistics.
  std::atomic<uint32_t> record_rate_khz_{0};
  std::atomic<uint32_t> pulled_rate_khz_{0};
  std::atomic<int32_t> output_route_{0};
  std::atomic<int32_t> adm_type_{0};
  std::atomic<int32_t> record_resample_count_{0};
  std::atomic<int32_t> playout_resample_count_{0};
  std::atomic<uint64_t> playout_ms_{0};
  std::atomic<uint64_t> playout_calls_{0};
  std::atomic<uint64_t> record_calls_{0};

  AudioCallbackSet<webrtc::AudioTransport> transports_;
  AudioCallbackSet<webrtc::AudioTransport> recording_callbacks_;
  AudioCallbackSet<IAudioFrameProcessor> processors_;
  // What the tracks set and what a dump holds; the set one wins. Workers
  // only (the audio thread walks processors_).
  commons::Mutex processor_mutex_;
  IAudioFrameProcessor* set_processor_ GUARDED_BY(processor_mutex_) = nullptr;
  IAudioFrameProcessor* held_processor_ GUARDED_BY(processor_mutex_) = nullptr;
  AudioCallbackSet<IPlaybackMixer> mixers_;
  AudioCallbackSet<IPlayoutObserver, 8> playout_observers_;
  std::atomic<int> mixer_registrations_{0};
  std::atomic<int> playout_consumers_{0};

  mutable std::atomic<int> preferred_rate_{0};
  std::atomic<size_t> playout_channels_{2};
  std::atomic<int> playout_sample_rate_{0};
  std::atomic<bool> analog_level_control_{false};
  std::atomic<uint32_t> mic_level_{0};
  std::atomic<float> playout_gain_{1.0f};
  std::atomic<bool> published_{true};

  DeviceRef device_;  // atomic access only
  std::atomic<int> device_registrations_{0};
  ProcessingRef processing_;  // atomic access only
  std::atomic<int> processing_registrations_{0};

  AudioDumpSlot record_origin_dump_;
  AudioDumpSlot played_dump_;
  AudioDumpSlot playback_mixer_dump_;

  // Recording thread only.
  webrtc::AudioFrame record_frame_;
  // Playout thread only.
  webrtc::PushResampler<int16_t> playout_resampler_;

  // Device-less pump; worker side.
  commons::Mutex pump_mutex_;
  std::shared_ptr<webrtc::AudioDeviceBuffer> pump_buffer_ GUARDED_BY(pump_mutex_);
  commons::IoTimerPtr pump_timer_ GUARDED_BY(pump_mutex_);
  std::weak_ptr<commons::BaseWorker> pump_worker_ GUARDED_BY(pump_mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_TRANSPORT_WRAPPER_H_
