#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_TRANSPORT_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_TRANSPORT_IMPL_H_

// The object the audio device calls every 10 ms. Capture: device samples are
// brought to the send format, processed, metered and handed to every sending
// stream. Playout: the mixer's frame is processed as the render stream and
// brought to the device's rate.
//
// Thread: RecordedDataIsAvailable runs on the device's capture thread,
// NeedMorePlayData and PullRenderData on its playout thread (or a null
// poller's); the setters come from the worker thread. capture_lock_ covers the
// capture-side fields, render_lock_ the render hooks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/typing_detection.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/audio/audio_level.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioProcessing;

// What a sending stream takes from the capture road: one 10 ms frame at a
// time, at the rate and channel count the sending streams asked for.
class AudioSender {
 public:
  virtual void SendAudioData(std::unique_ptr<AudioFrame> audio_frame) = 0;
  // A frame to fill and hand to SendAudioData; a sender that keeps the
  // frames it is done with hands out one of those.
  virtual std::unique_ptr<AudioFrame> NewAudioFrame() { return std::make_unique<AudioFrame>(); }

 protected:
  virtual ~AudioSender() = default;
};

// May replace each processed capture frame (returns the frame to send on).
class RecordedFrameHook {
 public:
  virtual std::unique_ptr<AudioFrame> OnRecordedFrame(std::unique_ptr<AudioFrame> frame) = 0;

 protected:
  virtual ~RecordedFrameHook() = default;
};

// Sees each mixed playout frame (null while the mix is muted); a frame it
// returns is played instead of the mix.
class RenderFrameHook {
 public:
  virtual std::unique_ptr<AudioFrame> OnRenderFrame(size_t channels,
                                                    std::unique_ptr<AudioFrame> frame) = 0;

 protected:
  virtual ~RenderFrameHook() = default;
};

// Told when the rate audio arrives at differs from the rate it is wanted at.
class SampleRateObserver {
 public:
  virtual void OnSampleRateMismatch(int from_rate_hz, int to_rate_hz) = 0;

 protected:
  virtual ~SampleRateObserver() = default;
};

class AudioTransportImpl final : public AudioTransport {
 public:
  // `mixer` must be set; `audio_processing` may be null (no processing).
  AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing);
  AudioTransportImpl(const AudioTransportImpl&) = delete;
  AudioTransportImpl& operator=(const AudioTransportImpl&) = delete;
  ~AudioTransportImpl() override;

  int32_t RecordedDataIsAvailable(const void* audio_data, size_t number_of_frames,
                                  size_t bytes_per_sample, size_t number_of_channels,
                                  uint32_t sample_rate, uint32_t audio_delay_milliseconds,
                                  int32_t clock_drift, uint32_t volume, bool key_pressed,
                                  uint32_t& new_mic_volume) override;
  int32_t NeedMorePlayData(size_t nsamples, size_t bytes_per_sample, size_t number_of_channels,
                           uint32_t samples_per_sec, void* audio_samples, size_t& nsamples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;
  int SendChannelCount() const override;
  int SendSampleRate() const override;

  void UpdateSendingStreams(std::vector<AudioSender*> senders, int send_sample_rate_hz,
                            size_t send_num_channels);
  void SetStereoChannelSwapping(bool enable);
  void SetRecordedFrameHook(RecordedFrameHook* hook);
  void SetCaptureRateObserver(SampleRateObserver* observer);
  // The audio-track pipeline counts its users of processing: +1 or -1.
  void AdjustProcessingUsers(bool add);
  void SetRenderFrameHook(RenderFrameHook* hook);
  void SetRenderRateObserver(SampleRateObserver* observer);
  bool typing_noise_detected() const;
  const AudioLevel& input_level() const { return input_level_; }

 private:
  // Resamples `frame` to `target_rate_hz` into `destination`; the samples
  // written, or -1.
  int ResampleRender(const AudioFrame& frame, int target_rate_hz, int16_t* destination);

  mutable rtc::Mutex capture_lock_;
  std::vector<AudioSender*> sending_streams_;            // guarded by capture_lock_
  int send_sample_rate_hz_ = 48000;                      // guarded by capture_lock_
  size_t send_num_channels_ = 1;                         // guarded by capture_lock_
  bool typing_noise_detected_ = false;                   // guarded by capture_lock_
  bool swap_stereo_channels_ = false;                    // guarded by capture_lock_
  SampleRateObserver* capture_rate_observer_ = nullptr;  // guarded by capture_lock_
  PushResampler<int16_t> capture_resampler_;
  AudioLevel input_level_;
  TypingDetection typing_detection_;
  mutable rtc::Mutex render_lock_;
  AudioMixer* const mixer_;
  AudioFrame mixed_frame_;
  PushResampler<int16_t> render_resampler_;
  AudioProcessing* const audio_processing_;
  RecordedFrameHook* recorded_frame_hook_ = nullptr;    // guarded by capture_lock_
  bool processing_enabled_ = false;                     // guarded by capture_lock_
  int processing_users_ = 0;                            // guarded by capture_lock_
  RenderFrameHook* render_frame_hook_ = nullptr;        // guarded by render_lock_
  SampleRateObserver* render_rate_observer_ = nullptr;  // guarded by render_lock_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_TRANSPORT_IMPL_H_
