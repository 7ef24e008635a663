#include "media_engine2/webrtc/media/base/videoadapter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace cricket {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

struct Fraction {
  int32_t numerator;
  int32_t denominator;
};

// The next smaller step of the 3/4, 1/2, 3/8, 1/4, ... series.
void NextScale(Fraction* f) {
  if (f->denominator % 2 == 0 && f->numerator % 3 == 0) {
    f->numerator /= 3;
    f->denominator /= 2;
  } else {
    f->numerator *= 3;
    f->denominator *= 4;
  }
}

// The scale whose output pixel count is closest to `target` without going
// above `max_pixels`.
Fraction FindScale(int64_t input_pixels, int64_t target, int64_t max_pixels) {
  if (input_pixels <= target) return Fraction{1, 1};
  Fraction best{1, 1};
  int64_t best_distance = input_pixels > max_pixels ? INT_MAX : std::llabs(input_pixels - target);
  Fraction current{1, 1};
  while (true) {
    NextScale(&current);
    const int64_t output_pixels = input_pixels * current.numerator * current.numerator /
                                  (static_cast<int64_t>(current.denominator) * current.denominator);
    const int64_t distance = std::llabs(target - output_pixels);
    if (output_pixels <= max_pixels && distance < best_distance) {
      best = current;
      best_distance = distance;
    }
    if (output_pixels <= target) return best;
  }
}

// Rounded up to a multiple of `alignment`, or down when that passes `limit`.
int32_t AlignSize(int32_t size, int32_t limit, int32_t alignment) {
  const int32_t up = (size + alignment - 1) / alignment * alignment;
  return up > limit ? limit / alignment * alignment : up;
}

}  // namespace

VideoAdapter::VideoAdapter() : VideoAdapter(1) {}

VideoAdapter::VideoAdapter(int32_t required_resolution_alignment)
    : required_resolution_alignment_(required_resolution_alignment),
      resolution_request_target_pixel_count_(INT_MAX),
      resolution_request_max_pixel_count_(INT_MAX),
      max_framerate_request_(INT_MAX) {}

VideoAdapter::~VideoAdapter() = default;

bool VideoAdapter::KeepFrame(int64_t in_timestamp_ns) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (max_framerate_request_ <= 0) return false;
  const int64_t requested_interval = requested_format_ ? requested_format_->interval_ns : 0;
  const int64_t interval = std::max(requested_interval, kNanosPerSecond / max_framerate_request_);
  if (interval <= 0) return true;
  if (next_frame_timestamp_ns_ &&
      std::llabs(*next_frame_timestamp_ns_ - in_timestamp_ns) < 2 * interval) {
    if (*next_frame_timestamp_ns_ - in_timestamp_ns > 0) return false;  // too early
    *next_frame_timestamp_ns_ += interval;
    return true;
  }
  // First frame, or a jump in time: restart the gate half an interval ahead.
  next_frame_timestamp_ns_ = in_timestamp_ns + interval / 2;
  return true;
}

bool VideoAdapter::DecideFrameSize(int32_t in_width, int32_t in_height, int64_t in_timestamp_ns,
                                   int32_t* cropped_width, int32_t* cropped_height,
                                   int32_t* out_width, int32_t* out_height) {
  rtc::ScopedMutexLock lock(&mutex_);
  ++frames_in_;
  int64_t max_pixels = resolution_request_max_pixel_count_;
  if (requested_format_) {
    max_pixels = std::min<int64_t>(
        max_pixels, static_cast<int64_t>(requested_format_->width) * requested_format_->height);
  }
  const int64_t target = std::min<int64_t>(resolution_request_target_pixel_count_, max_pixels);
  const int64_t requested_interval = requested_format_ ? requested_format_->interval_ns : 0;

  if (max_pixels <= 0 || !KeepFrame(in_timestamp_ns)) {
    if ((frames_in_ - frames_out_) % 90 == 0) {
      RTC_LOG(LS_INFO) << "VAdapt Drop Frame: scaled " << frames_scaled_ << " / out " << frames_out_
                       << " / in " << frames_in_ << " Changes: " << adaptation_changes_
                       << " Input: " << in_width << "x" << in_height
                       << " timestamp: " << in_timestamp_ns << " Output: i" << requested_interval;
    }
    return false;
  }

  // Crop to the requested aspect ratio, in the input's orientation.
  int32_t crop_w = in_width;
  int32_t crop_h = in_height;
  if (requested_format_ && requested_format_->width != 0 && requested_format_->height != 0) {
    OutputVideoFormat& f = *requested_format_;
    if (in_width != in_height && (in_width > in_height) != (f.width > f.height)) {
      std::swap(f.width, f.height);
    }
    const float aspect = static_cast<float>(f.width) / static_cast<float>(f.height);
    crop_w = std::min(in_width, static_cast<int32_t>(in_height * aspect));
    crop_h = std::min(in_height, static_cast<int32_t>(in_width / aspect));
  }

  const Fraction scale = FindScale(static_cast<int64_t>(crop_w) * crop_h, target, max_pixels);
  const int32_t alignment = required_resolution_alignment_ * scale.denominator;
  crop_w = AlignSize(crop_w, in_width, alignment);
  crop_h = AlignSize(crop_h, in_height, alignment);

  int32_t w = crop_w / scale.denominator * scale.numerator;
  int32_t h = crop_h / scale.denominator * scale.numerator;
  if (requested_format_) {
    const int64_t requested_pixels =
        static_cast<int64_t>(requested_format_->width) * requested_format_->height;
    if (requested_pixels >= 1 && requested_pixels <= max_pixels && requested_pixels <= target &&
        requested_format_->width <= crop_w && requested_format_->height <= crop_h) {
      w = requested_format_->width;
      h = requested_format_->height;
    }
  }

  ++frames_out_;
  if (scale.numerator != scale.denominator) ++frames_scaled_;
  if (previous_width_ != 0 && (previous_width_ != w || previous_height_ != h)) {
    ++adaptation_changes_;
    RTC_LOG(LS_INFO) << "Frame size changed: scaled " << frames_scaled_ << " / out " << frames_out_
                     << " / in " << frames_in_ << " Changes: " << adaptation_changes_
                     << " Input: " << in_width << "x" << in_height << " Scale: " << scale.numerator
                     << "/" << scale.denominator << " Output: " << w << "x" << h << " i"
                     << requested_interval;
  }
  previous_width_ = w;
  previous_height_ = h;
  *cropped_width = crop_w;
  *cropped_height = crop_h;
  *out_width = w;
  *out_height = h;
  return true;
}

void VideoAdapter::RequestOutputFormat(const absl::optional<OutputVideoFormat>& format) {
  rtc::ScopedMutexLock lock(&mutex_);
  requested_format_ = format;
  next_frame_timestamp_ns_.reset();
}

void VideoAdapter::SetResolutionAndRateLimits(const absl::optional<int32_t>& target_pixel_count,
                                              int32_t max_pixel_count, int32_t max_framerate_fps) {
  rtc::ScopedMutexLock lock(&mutex_);
  resolution_request_max_pixel_count_ = max_pixel_count;
  resolution_request_target_pixel_count_ = target_pixel_count.value_or(max_pixel_count);
  max_framerate_request_ = max_framerate_fps;
}

int32_t VideoAdapter::frames_in() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return frames_in_;
}
int32_t VideoAdapter::frames_out() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return frames_out_;
}
int32_t VideoAdapter::frames_scaled() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return frames_scaled_;
}
int32_t VideoAdapter::adaptation_changes() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return adaptation_changes_;
}

}  // namespace cricket
