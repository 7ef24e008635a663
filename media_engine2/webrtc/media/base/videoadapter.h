#ifndef MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_VIDEOADAPTER_H_
#define MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_VIDEOADAPTER_H_

#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace cricket {

// A frame format a consumer asks for. `fourcc` is carried, not used.
struct OutputVideoFormat {
  int32_t width = 0;
  int32_t height = 0;
  int64_t interval_ns = 0;  // frame interval
  uint32_t fourcc = 0;
};

// Decides, frame by frame, whether a frame passes (maximum frame rate) and to
// which size it is cropped (requested aspect) and scaled (pixel-count limits,
// in steps of 3/4 and 1/2).
// Thread: the producing thread brings frames, the controlling thread
// requests; one recursive mutex serialises them.
class VideoAdapter {
 public:
  VideoAdapter();
  // Output sizes are multiples of `required_resolution_alignment`.
  explicit VideoAdapter(int32_t required_resolution_alignment);
  virtual ~VideoAdapter();
  VideoAdapter(const VideoAdapter&) = delete;
  VideoAdapter& operator=(const VideoAdapter&) = delete;

  // True keeps the frame and writes the crop (centred by the caller) and
  // output sizes; false drops it and writes nothing.
  bool DecideFrameSize(int32_t in_width, int32_t in_height, int64_t in_timestamp_ns,
                       int32_t* cropped_width, int32_t* cropped_height, int32_t* out_width,
                       int32_t* out_height);

  // A present format limits pixels, frame interval and aspect; the frame-rate
  // gate restarts at the next frame.
  void RequestOutputFormat(const absl::optional<OutputVideoFormat>& format);

  // The target defaults to `max_pixel_count` when absent.
  void SetResolutionAndRateLimits(const absl::optional<int32_t>& target_pixel_count,
                                  int32_t max_pixel_count, int32_t max_framerate_fps);

  // Counters, for statistics and tests.
  int32_t frames_in() const;
  int32_t frames_out() const;
  int32_t frames_scaled() const;
  int32_t adaptation_changes() const;

 private:
  bool KeepFrame(int64_t in_timestamp_ns);

  int32_t frames_in_ = 0;
  int32_t frames_out_ = 0;
  int32_t frames_scaled_ = 0;
  int32_t adaptation_changes_ = 0;
  int32_t previous_width_ = 0;
  int32_t previous_height_ = 0;
  const int32_t required_resolution_alignment_;
  absl::optional<int64_t> next_frame_timestamp_ns_;
  // Width and height stay swapped once a frame of the other orientation
  // swapped them, until the next request.
  absl::optional<OutputVideoFormat> requested_format_;
  int32_t resolution_request_target_pixel_count_;
  int32_t resolution_request_max_pixel_count_;
  int32_t max_framerate_request_;
  mutable rtc::Mutex mutex_;
};

}  // namespace cricket

#endif  // MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_VIDEOADAPTER_H_
