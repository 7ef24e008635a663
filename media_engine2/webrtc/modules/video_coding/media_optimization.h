#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_MEDIA_OPTIMIZATION_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_MEDIA_OPTIMIZATION_H_

// The video sender's rate side: clamps the target bitrate to the codec's
// maximum, measures the rate at which frames arrive for encoding and drives
// the frame dropper.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/modules/video_coding/utility/frame_dropper.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;

// Thread: the encoder queue (DropFrame, UpdateWithEncodedData) and the
// rate-update thread (SetTargetRates, InputFrameRate) share it.
class MediaOptimization {
 public:
  static constexpr int kFrameCountHistorySize = 90;
  // Frame times older than this do not count towards the incoming rate.
  static constexpr int64_t kFrameHistoryWindowMs = 2000;

  explicit MediaOptimization(Clock* clock);
  ~MediaOptimization();
  MediaOptimization(const MediaOptimization&) = delete;
  MediaOptimization& operator=(const MediaOptimization&) = delete;

  void Reset();
  void SetEncodingData(int32_t max_bit_rate_bps, uint32_t target_bitrate_bps,
                       uint32_t max_frame_rate);
  // Answers the target clamped to the maximum bitrate (when one is set).
  uint32_t SetTargetRates(uint32_t target_bitrate_bps);
  void EnableFrameDropper(bool enable);
  // Records an incoming frame and answers whether to skip encoding it.
  bool DropFrame();
  uint32_t InputFrameRate();
  void UpdateWithEncodedData(size_t encoded_length, FrameType frame_type);

 private:
  void UpdateIncomingFrameRate();
  void ProcessIncomingFrameRate(int64_t now_ms);
  uint32_t InputFrameRateInternal();

  rtc::Mutex mutex_;
  Clock* const clock_;
  // GUARDED_BY(mutex_) for every member below.
  int32_t max_bit_rate_ = 0;   // bps, 0: none
  float user_frame_rate_ = 0;  // the codec's maximum frame rate
  std::unique_ptr<FrameDropper> frame_dropper_;
  float incoming_frame_rate_ = 0;                         // 0: no estimate yet
  int64_t incoming_frame_times_[kFrameCountHistorySize];  // ms, newest first, -1 empty
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_MEDIA_OPTIMIZATION_H_
