#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_EX_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_EX_H_

// The ear monitor: wraps the playout and recording FineAudioBuffer and mixes
// what is recorded, converted to the playout rate and channel count and
// scaled by the ear-monitor volume, into what is about to be played, so the
// user hears their own voice. The monitored audio is bounded to a number of
// 10 ms frames; older audio is dropped and counted.
//
// Thread: DeliverRecordedData on the recording thread (which alone owns the
// staging buffer, the blocks and the resampler), GetPlayoutData on the
// playout thread, set-up on the device worker. The ear-monitor lock guards the
// monitored audio, its limit, the formats and the statistics; resampling runs
// outside it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer.h"
#include "media_engine2/qovix/modules/audio_device/sample_buffer.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device_defines.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class FineAudioBufferEx {
 public:
  FineAudioBufferEx();
  ~FineAudioBufferEx();
  FineAudioBufferEx(const FineAudioBufferEx&) = delete;
  FineAudioBufferEx& operator=(const FineAudioBufferEx&) = delete;

  void SetPlayoutFineAudioBuffer(FineAudioBuffer* fine_buffer, int sample_rate, int channels);
  // Empties the monitored audio and recomputes its limit.
  void SetRecordFineAudioBuffer(FineAudioBuffer* fine_buffer, int sample_rate, int channels);
  // Forget a side's fine buffer (its driver is detaching and destroys it).
  void ClearPlayoutFineAudioBuffer();
  void ClearRecordFineAudioBuffer();

  void SetVolume(float volume) { volume_ = volume; }
  void Volume(float& volume) const { volume = volume_; }
  // Takes effect at the next SetRecordFineAudioBuffer.
  void SetMaxBufferedRecordedFrames(int frames);

  void GetPlayoutData(int16_t* destination, size_t n, int playout_delay_ms);
  void DeliverRecordedData(const int16_t* source, size_t n, int record_delay_ms);

  FineAudioBufferStats Statistics();
  // Blocks the resampler refused (never mixed).
  uint64_t ResampleFailures() const { return resample_failures_; }

 private:
  struct Formats {
    int playout_rate = 0;
    int playout_channels = 0;
    size_t playout_frames_10ms = 0;
    int record_rate = 0;
    int record_channels = 0;
    size_t record_frames_10ms = 0;
  };
  // Moves whole 10 ms blocks of staged audio, converted, to the ear-monitor
  // buffer.
  void ConvertStaged(const Formats& formats);
  void AppendMonitored(const int16_t* samples, size_t n, int from_channels, int to_channels);
  // Under the lock.
  void TrimLocked(size_t limit);
  int64_t StagedMsLocked(const Formats& formats) const;

  FineAudioBuffer* playout_fine_buffer_ = nullptr;
  FineAudioBuffer* record_fine_buffer_ = nullptr;
  Formats formats_;
  // Block sizes computed for `blocks_for_`.
  Formats blocks_for_;
  size_t record_samples_10ms_ = 0;
  size_t resampled_samples_10ms_ = 0;
  size_t converted_samples_10ms_ = 0;
  size_t max_buffered_samples_ = 0;
  int max_buffered_frames_ = 6;
  std::vector<int16_t> resampled_block_;
  std::vector<int16_t> converted_block_;
  std::vector<int16_t> channel_scratch_;
  SampleBuffer staging_;
  rtc::Mutex lock_;
  SampleBuffer monitored_;
  PushResampler<int16_t> resampler_;
  std::atomic<float> volume_{1.0f};
  uint64_t dropped_samples_ = 0;
  std::atomic<uint64_t> resample_failures_{0};
  int64_t oldest_capture_time_ms_ = 0;
  int64_t monitor_latency_ms_ = 0;
  int last_record_block_size_ = 0;
  int last_playout_request_size_ = 0;
  int64_t last_record_time_ms_ = 0;
  int record_burst_count_ = 0;
  int64_t last_playout_time_ms_ = 0;
  int playout_burst_count_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_EX_H_
