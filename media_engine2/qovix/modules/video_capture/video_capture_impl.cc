#include "media_engine2/qovix/modules/video_capture/video_capture_impl.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {
namespace videocapturemodule {

VideoCaptureImpl::VideoCaptureImpl() {
  requested_capability_.width = 640;
  requested_capability_.height = 480;
  requested_capability_.max_fps = 30;
  requested_capability_.video_type = VideoType::kI420;
  requested_capability_.interlaced = false;
}

VideoCaptureImpl::~VideoCaptureImpl() = default;

void VideoCaptureImpl::SetDeviceUniqueId(const char* id) {
  has_device_id_ = id != nullptr;
  device_unique_id_ = id != nullptr ? id : "";
}

void VideoCaptureImpl::RegisterFrameSink(const std::shared_ptr<VideoFrameSink>& sink) {
  if (!sink) return;
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  sinks_[sink.get()] = sink;
}

int32_t VideoCaptureImpl::DeregisterFrameSink(const VideoFrameSink* sink) {
  if (sink == nullptr) return 0;
  std::lock_guard<std::mutex> lock(sinks_mutex_);
  sinks_.erase(sink);
  return 0;
}

int32_t VideoCaptureImpl::StartCapture(const CaptureCapability& capability) {
  requested_capability_ = capability;
  return -1;
}

int32_t VideoCaptureImpl::StopCapture() { return -1; }
const char* VideoCaptureImpl::CurrentDeviceId() const {
  return has_device_id_ ? device_unique_id_.c_str() : nullptr;
}
bool VideoCaptureImpl::IsCapturing() { return false; }
int32_t VideoCaptureImpl::CurrentCapability(CaptureCapability* /*settings*/) { return -1; }

bool VideoCaptureImpl::SetRotationApplied(bool enable) {
  apply_rotation_ = enable;
  return true;
}

bool VideoCaptureImpl::RotationApplied() const { return apply_rotation_; }
bool VideoCaptureImpl::isZoomSupported() { return false; }
int32_t VideoCaptureImpl::setZoom(float /*zoom*/) { return -1; }
float VideoCaptureImpl::getMaxZoom() { return 0.0f; }
bool VideoCaptureImpl::isFocusSupported() { return false; }
int32_t VideoCaptureImpl::setFocus(float /*x*/, float /*y*/) { return -1; }
bool VideoCaptureImpl::isAutoFaceFocusSupported() { return false; }
int32_t VideoCaptureImpl::setAutoFaceFocus(bool /*enable*/) { return -1; }
int32_t VideoCaptureImpl::setFaceDetection(bool /*enable*/) { return -1; }

int32_t VideoCaptureImpl::DeliverCapturedFrame(const VideoFrame& frame) {
  std::vector<std::shared_ptr<VideoFrameSink>> live;
  {
    std::lock_guard<std::mutex> lock(sinks_mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end();) {
      std::shared_ptr<VideoFrameSink> sink = it->second.lock();
      if (sink && it->first != nullptr) {
        live.push_back(std::move(sink));
        ++it;
      } else {
        it = sinks_.erase(it);  // the sink is gone
      }
    }
  }
  for (const std::shared_ptr<VideoFrameSink>& sink : live) sink->OnFrame(frame);
  return 0;
}

int32_t VideoCaptureImpl::IncomingFrame(const uint8_t* frame, size_t length,
                                        const CaptureCapability& frame_info, int64_t capture_time,
                                        VideoRotation rotation) {
  const int64_t intake_ms = rtc::ClockNowMillis();
  char capture_time_text[24];
  snprintf(capture_time_text, sizeof(capture_time_text), "%" PRId64, capture_time);
  rtc::ScopedTraceEvent trace("webrtc", "VC::IncomingFrame", "capture_time", capture_time_text);

  const int32_t width = frame_info.width;
  const int32_t height = frame_info.height;
  const int32_t abs_height = std::abs(height);
  if (frame == nullptr || width <= 0 || height == 0 ||
      (frame_info.video_type != VideoType::kMJPEG &&
       CalcBufferSize(frame_info.video_type, width, abs_height) != length)) {
    RTC_LOG(LS_ERROR) << "Wrong incoming frame length.";
    return -1;
  }

  const bool apply_rotation = apply_rotation_;
  const bool swap_sides =
      apply_rotation && (rotation == kVideoRotation_90 || rotation == kVideoRotation_270);
  const int32_t target_width = swap_sides ? abs_height : width;
  const int32_t target_height = swap_sides ? width : abs_height;
  // Strides follow the target width, so a turned portrait frame fits.
  const int32_t chroma_stride = (target_width + 1) / 2;
  rtc::scoped_refptr<I420Buffer> buffer =
      I420Buffer::Create(target_width, target_height, target_width, chroma_stride, chroma_stride);
  if (!buffer) return -1;

  // libyuv takes the crop in the source's orientation and turns it into the
  // destination.
  const VideoRotation conversion_rotation = apply_rotation ? rotation : kVideoRotation_0;
  const int result = ConvertVideoTypeToI420(
      frame, length, buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
      buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), 0, 0, width, height, width,
      abs_height, conversion_rotation, frame_info.video_type);
  if (result < 0) {
    RTC_LOG(LS_ERROR) << "Failed to convert capture frame from type "
                      << static_cast<int>(frame_info.video_type) << "to I420.";
    return -1;
  }

  VideoFrame captured(buffer, 0, rtc::ClockNowMillis(),
                      apply_rotation ? kVideoRotation_0 : rotation);
  captured.set_ntp_time_ms(capture_time);
  captured.mutable_frame_path_times()[0] = intake_ms;
  DeliverCapturedFrame(captured);
  return 0;
}

}  // namespace videocapturemodule
}  // namespace webrtc
