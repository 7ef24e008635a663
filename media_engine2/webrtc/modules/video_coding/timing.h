#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_TIMING_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_TIMING_H_

// The receive-side playout clock of one video stream: when a frame with a
// given RTP timestamp is rendered, how long the decoder may still wait for it
// and which total delay the stream aims at. Built from the timestamp
// extrapolator, the decode-time filter, the jitter delay the frame buffer sets
// and the configured render and playout delays.
//
// Thread: any; one recursive lock guards everything; the decoding thread, the
// frame buffer and configuration calls come from different threads.

#include <cstdint>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_timing.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class RtpTimestampExtrapolator;
class VCMCodecTimer;

class VCMTiming {
 public:
  static constexpr int kDefaultRenderDelayMs = 10;
  static constexpr int kDefaultMaxPlayoutDelayMs = 10000;

  // With `master_timing` null this object owns a new extrapolator started at
  // the clock's time; otherwise it shares the master's, which must outlive it.
  explicit VCMTiming(Clock* clock, VCMTiming* master_timing = nullptr);
  virtual ~VCMTiming();
  VCMTiming(const VCMTiming&) = delete;
  VCMTiming& operator=(const VCMTiming&) = delete;

  // Delays back to their start values; the maximum playout delay, the last
  // decode time, the decoded-frame count and the timing frame info stay.
  void Reset();

  void set_render_delay(int render_delay_ms);
  void set_min_playout_delay(int min_playout_delay_ms);
  void set_max_playout_delay(int max_playout_delay_ms);
  int min_playout_delay();
  int max_playout_delay();

  void SetJitterDelay(int required_delay_ms);
  // Moves the current delay towards the target by how late the decode
  // finished against the time allowed for it.
  void UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);
  void StopDecodeTimer(uint32_t time_stamp, int32_t decode_time_ms, int64_t now_ms,
                       int64_t render_time_ms);
  void IncomingTimestamp(uint32_t time_stamp, int64_t last_packet_time_ms);

  // 0 when both playout-delay limits are 0: render at once.
  virtual int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const;
  virtual int64_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;
  int TargetVideoDelay() const;
  // Fills the eight values; false until a frame was decoded.
  virtual bool GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms,
                          int* target_delay_ms, int* jitter_buffer_ms, int* min_playout_delay_ms,
                          int* max_playout_delay_ms, int* render_delay_ms) const;

  void SetTimingFrameInfo(const TimingFrameInfo& info);
  absl::optional<TimingFrameInfo> GetTimingFrameInfo();

 private:
  int RequiredDecodeTimeMs() const;
  int TargetDelayInternal() const;

  mutable rtc::Mutex mutex_;
  Clock* const clock_;
  const bool master_;
  RtpTimestampExtrapolator* ts_extrapolator_;
  std::unique_ptr<VCMCodecTimer> codec_timer_;
  int render_delay_ms_ = kDefaultRenderDelayMs;
  int min_playout_delay_ms_ = 0;
  int max_playout_delay_ms_ = kDefaultMaxPlayoutDelayMs;
  int jitter_delay_ms_ = 0;
  int current_delay_ms_ = 0;
  int last_decode_ms_ = 0;
  absl::optional<TimingFrameInfo> timing_frame_info_;
  uint32_t num_decoded_frames_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_TIMING_H_
