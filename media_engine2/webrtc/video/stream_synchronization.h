#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_STREAM_SYNCHRONIZATION_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_STREAM_SYNCHRONIZATION_H_

// Lip sync of one received video stream with one received audio stream.
// StreamSynchronization filters how much later video arrives than audio for
// the same capture time and turns it into playout-delay targets that move by
// at most 80 ms per step, giving extra delay to only one stream at a time.
// StreamSyncModule runs it once a second on the call's process thread over
// the two streams' sync sources.
//
//   StreamSyncModule sync(&video_stream);
//   process_thread->AddModule(&sync, RTC_FROM_HERE);
//   sync.SetAudioSyncSource(&audio_stream);
//
// Thread: Process on the process thread, SetAudioSyncSource on the call's
// worker thread, GetStreamSyncOffset on the render path. One lock guards the
// sources, the filter and the measurements; the sources are called with it
// held and must not call back into the module.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/call/sync_source.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/system_wrappers/source/rtp_to_ntp_estimator.h"

namespace webrtc {

class StreamSynchronization {
 public:
  struct Measurements {
    RtpToNtpEstimator rtp_to_ntp;
    int64_t latest_receive_time_ms = 0;
    uint32_t latest_timestamp = 0;
  };

  static constexpr int kFilterLength = 4;
  static constexpr int kMinDeltaMs = 30;
  static constexpr int kMaxChangeMs = 80;
  static constexpr int kMaxDeltaDelayMs = 10000;
  static constexpr int kMaxDelayMs = 10000;

  StreamSynchronization(int video_stream_id, int audio_stream_id);

  // Video receive time minus audio receive time, less the same difference of
  // their capture times; false when either clock cannot be mapped yet (no
  // sender report or a clock rate of 0) or the result is beyond 10 s.
  static bool ComputeRelativeDelay(const Measurements& audio_measurement,
                                   const Measurements& video_measurement, int* relative_delay_ms);
  // True when the targets changed.
  bool ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                     int* total_audio_delay_target_ms, int* total_video_delay_target_ms);

  int extra_video_delay_ms() const { return extra_video_delay_ms_; }
  int extra_audio_delay_ms() const { return extra_audio_delay_ms_; }

 private:
  int extra_video_delay_ms_ = 0;
  int last_video_delay_ms_ = 0;
  int extra_audio_delay_ms_ = 0;
  int last_audio_delay_ms_ = 0;
  const int video_stream_id_;
  const int audio_stream_id_;
  const int base_target_delay_ms_ = 0;
  int avg_diff_ms_ = 0;
};

// Feeds one stream's sync info into its measurement; false when the info has
// no sender report or the estimator refuses it.
bool UpdateSyncMeasurements(const SyncInfo& info, StreamSynchronization::Measurements* measurement);

// Owned by the video receive stream; runs on the process thread.
class StreamSyncModule : public ProcessModule {
 public:
  static constexpr int64_t kSyncIntervalMs = 1000;

  // `video_source` is not owned and outlives the module.
  explicit StreamSyncModule(SyncSource* video_source);
  ~StreamSyncModule() override;
  StreamSyncModule(const StreamSyncModule&) = delete;
  StreamSyncModule& operator=(const StreamSyncModule&) = delete;

  // Null unpairs. Pairing with a new source restarts the filter.
  void SetAudioSyncSource(SyncSource* audio_source);

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // The audio-video offset of a frame about to be rendered, and the video
  // clock in kHz; false without an audio source or clock mappings.
  bool GetStreamSyncOffset(uint32_t rtp_timestamp, int64_t render_time_ms,
                           int64_t* stream_offset_ms, double* estimated_freq_khz);

 private:
  SyncSource* const video_source_;
  rtc::Mutex lock_;
  // Guarded by lock_.
  SyncSource* audio_source_ = nullptr;
  std::unique_ptr<StreamSynchronization> sync_;
  StreamSynchronization::Measurements audio_measurement_;
  StreamSynchronization::Measurements video_measurement_;
  // Process thread only.
  int64_t last_sync_time_ns_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_STREAM_SYNCHRONIZATION_H_
