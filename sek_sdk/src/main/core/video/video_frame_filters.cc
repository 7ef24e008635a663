#include "sek_sdk/src/main/core/video/video_frame_filters.h"

#include <algorithm>
#include <utility>

#include "libyuv.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kZeroFpsIntervalNs = 100000;

std::atomic<JavaFrameRotationMaker> g_java_rotation_maker{nullptr};
std::atomic<IJavaFrameBuffers*> g_java_buffers{nullptr};

// The installed Java pixel work when `buffer` is Java's, else null.
IJavaFrameBuffers* javaBuffersFor(const webrtc::VideoFrameBuffer& buffer) {
  if (buffer.type() != webrtc::VideoFrameBuffer::Type::kNative) return nullptr;
  IJavaFrameBuffers* buffers = g_java_buffers.load();
  return buffers != nullptr && buffers->isJavaBuffer(buffer) ? buffers : nullptr;
}

std::unique_ptr<IJavaFrameRotation> makeJavaFrameRotation() {
  const JavaFrameRotationMaker maker = g_java_rotation_maker.load();
  return maker != nullptr ? maker() : nullptr;
}

bool isQuarterTurn(webrtc::VideoRotation rotation) {
  return rotation == webrtc::kVideoRotation_90 || rotation == webrtc::kVideoRotation_270;
}

// A new frame of `buffer` carrying what the filters keep of `in`.
webrtc::VideoFrame derivedFrame(const webrtc::VideoFrame& in,
                                const ::rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer,
                                webrtc::VideoRotation rotation, int64_t timestamp_us) {
  webrtc::VideoFrame out(buffer, rotation, timestamp_us);
  out.set_timestamp(in.timestamp());
  out.set_ntp_time_ms(in.ntp_time_ms());
  out.set_color_space(in.color_space());
  out.CopySideData(in);
  return out;
}

}  // namespace

void setJavaFrameRotationMaker(JavaFrameRotationMaker maker) { g_java_rotation_maker.store(maker); }

void setJavaFrameBuffers(IJavaFrameBuffers* buffers) { g_java_buffers.store(buffers); }

int64_t frameIntervalNs(int32_t fps) {
  if (fps <= 0) return kZeroFpsIntervalNs;
  return kNanosPerSecond / static_cast<int64_t>(fps);
}

void IVideoTrackFilter::setEnabled(bool enabled) {
  QOVIX_API_TRACE(this, "enable:%d", enabled ? 1 : 0);
  enabled_.store(enabled);
}

bool IVideoTrackFilter::isEnabled() {
  QOVIX_API_TRACE(this, nullptr);
  return enabled_.load();
}

// ---- VideoFrameAdapter ----

::rtc::scoped_refptr<VideoFrameAdapter> VideoFrameAdapter::create() {
  return ::rtc::scoped_refptr<VideoFrameAdapter>(new ::rtc::RefCountedObject<VideoFrameAdapter>());
}

VideoFrameAdapter::VideoFrameAdapter() : IVideoTrackFilter(true), adapter_(4) {
  commons::MutexLock lock(&mutex_);
  format_ = VideoFormat{640, 360, 15};
}

VideoFrameAdapter::~VideoFrameAdapter() = default;

void VideoFrameAdapter::setOutputFormat(const VideoFormat& format, bool fixed) {
  QOVIX_API_TRACE(this, "format:(width:%d, height:%d, fps:%d)", format.width, format.height,
                  format.fps);
  commons::MutexLock lock(&mutex_);
  fixed_ = fixed;
  format_ = format;
  cricket::OutputVideoFormat request;
  request.width = format.width;
  request.height = format.height;
  request.interval_ns = frameIntervalNs(format.fps);
  request.fourcc = 0;
  adapter_.RequestOutputFormat(request);
}

void VideoFrameAdapter::onSinkWantsChanged(const ::rtc::VideoSinkWants& wants) {
  absl::optional<int32_t> target;
  if (wants.target_pixel_count) target = static_cast<int32_t>(*wants.target_pixel_count);
  adapter_.SetResolutionAndRateLimits(target, static_cast<int32_t>(wants.max_pixel_count),
                                      static_cast<int32_t>(wants.max_framerate_fps));
}

VideoFormat VideoFrameAdapter::outputFormat() const {
  commons::MutexLock lock(&mutex_);
  return format_;
}

bool VideoFrameAdapter::adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) {
  if (!isEnabledQuiet()) {
    out = in;
    return true;
  }
  const int64_t capture_us = ::rtc::ClockNowMicros();
  const int64_t timestamp_us = aligner_.AlignTimestamp(capture_us, ::rtc::ClockNowMicros());
  const ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = in.video_frame_buffer();
  if (!buffer || buffer->type() == webrtc::VideoFrameBuffer::Type::kI422Fake) {
    out = in;
    return true;
  }
  const int frame_width = buffer->width();
  const int frame_height = buffer->height();
  bool rotated = false;
  bool keep = false;
  int32_t cropped_width = 0;
  int32_t cropped_height = 0;
  int32_t out_width = 0;
  int32_t out_height = 0;
  {
    // Only the size decision runs under the lock; scaling is done after.
    commons::MutexLock lock(&mutex_);
    int32_t in_width = frame_width;
    int32_t in_height = frame_height;
    if (fixed_ && format_.width > 0 && format_.height > 0) {
      if (isQuarterTurn(in.rotation())) {
        std::swap(in_width, in_height);
        rotated = true;
      }
      // Cut a box of the requested orientation out of a frame of the other
      // one, so that the fixed output is not a squeezed picture.
      const bool landscape_request = format_.height < format_.width;
      const bool landscape_input = in_height < in_width;
      const double ratio = static_cast<double>(format_.width) / format_.height;
      if (landscape_request && !landscape_input) {
        in_width = std::min(in_width, format_.width);
        in_height = static_cast<int32_t>(in_width / ratio);
      } else if (!landscape_request && landscape_input) {
        in_height = std::min(in_height, format_.height);
        in_width = static_cast<int32_t>(ratio * in_height);
      }
    }
    keep = adapter_.DecideFrameSize(in_width, in_height, timestamp_us * 1000, &cropped_width,
                                    &cropped_height, &out_width, &out_height);
    if (fixed_ && format_.width > 0 && format_.height > 0) {
      out_width = format_.width;
      out_height = format_.height;
    }
  }
  if (!keep || cropped_width <= 0 || cropped_height <= 0 || out_width <= 0 || out_height <= 0) {
    return false;
  }
  int x = ((rotated ? frame_height : frame_width) - cropped_width) / 2;
  int y = ((rotated ? frame_width : frame_height) - cropped_height) / 2;
  if (rotated) {
    std::swap(cropped_width, cropped_height);
    std::swap(out_width, out_height);
    std::swap(x, y);
  }
  // A crop larger than the frame (a fixed size above the capture size) is
  // taken whole and scaled up.
  if (x < 0 || y < 0) {
    x = std::max(x, 0);
    y = std::max(y, 0);
    cropped_width = std::min(cropped_width, frame_width);
    cropped_height = std::min(cropped_height, frame_height);
  }
  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> output;
  if (out_width == frame_width && out_height == frame_height) {
    output = buffer;
  } else if (IJavaFrameBuffers* java = javaBuffersFor(*buffer)) {
    // A frame without a buffer would stop the chain further on: a thread
    // off the VM drops it instead.
    output =
        java->cropAndScale(*buffer, x, y, cropped_width, cropped_height, out_width, out_height);
    if (!output) return false;
  } else {
    ::rtc::scoped_refptr<webrtc::I420BufferInterface> source = buffer->ToI420();
    if (!source) return false;
    ::rtc::scoped_refptr<webrtc::I420Buffer> scaled =
        webrtc::I420Buffer::Create(out_width, out_height);
    if (!scaled) return false;
    scaled->CropAndScaleFrom(*source, x, y, cropped_width, cropped_height);
    output = scaled;
  }
  out = derivedFrame(in, output, in.rotation(), timestamp_us);
  return true;
}

// ---- VideoFrameRotator ----

::rtc::scoped_refptr<VideoFrameRotator> VideoFrameRotator::create() {
  return ::rtc::scoped_refptr<VideoFrameRotator>(new ::rtc::RefCountedObject<VideoFrameRotator>());
}

VideoFrameRotator::VideoFrameRotator()
    : IVideoTrackFilter(true), java_peer_(makeJavaFrameRotation()) {}
VideoFrameRotator::~VideoFrameRotator() = default;

void VideoFrameRotator::setOutputFormat(const VideoFormat& format, bool fixed) {
  QOVIX_API_TRACE(this, "format:(width:%d, height:%d, fps:%d, fixed:%d)", format.width,
                  format.height, format.fps, fixed ? 1 : 0);
  if (fixed) rotation_applied_.store(true);
}

void VideoFrameRotator::onSinkWantsChanged(const ::rtc::VideoSinkWants& wants) {
  QOVIX_API_TRACE(this, "rotation applied:%d", wants.rotation_applied ? 1 : 0);
  if (wants.rotation_applied) rotation_applied_.store(true);
}

bool VideoFrameRotator::adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) {
  const ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = in.video_frame_buffer();
  if (!isEnabledQuiet() || !rotation_applied_.load() || in.rotation() == webrtc::kVideoRotation_0 ||
      !buffer) {
    out = in;
    return true;
  }
  if (java_peer_ != nullptr) {
    webrtc::VideoFrame turned = in;
    if (!java_peer_->rotate(in, &turned) || !turned.video_frame_buffer()) return false;
    out = derivedFrame(in, turned.video_frame_buffer(), turned.rotation(), in.timestamp_us());
    return true;
  }
  ::rtc::scoped_refptr<webrtc::I420BufferInterface> source = buffer->ToI420();
  if (!source) return false;
  ::rtc::scoped_refptr<webrtc::I420Buffer> upright =
      webrtc::I420Buffer::Rotate(*source, in.rotation());
  if (!upright) return false;
  out = derivedFrame(in, upright, webrtc::kVideoRotation_0, in.timestamp_us());
  return true;
}

// ---- VideoFrameMirror ----

::rtc::scoped_refptr<VideoFrameMirror> VideoFrameMirror::create() {
  return ::rtc::scoped_refptr<VideoFrameMirror>(new ::rtc::RefCountedObject<VideoFrameMirror>());
}

VideoFrameMirror::VideoFrameMirror() : IVideoTrackFilter(false) {}
VideoFrameMirror::~VideoFrameMirror() = default;

bool VideoFrameMirror::adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) {
  const ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = in.video_frame_buffer();
  if (!isEnabledQuiet() || !buffer) {
    out = in;
    return true;
  }
  if (IJavaFrameBuffers* java = javaBuffersFor(*buffer)) {
    ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> mirrored =
        java->mirror(*buffer, static_cast<int>(in.rotation()));
    if (!mirrored) return false;
    out = derivedFrame(in, mirrored, in.rotation(), in.timestamp_us());
    return true;
  }
  ::rtc::scoped_refptr<webrtc::I420BufferInterface> source = buffer->ToI420();
  if (!source) return false;
  const int width = source->width();
  const int height = source->height();
  ::rtc::scoped_refptr<webrtc::I420Buffer> flipped = webrtc::I420Buffer::Create(width, height);
  if (!flipped) return false;
  if (isQuarterTurn(in.rotation())) {
    // The picture is shown turned a quarter: its rows become columns, so a
    // left-right mirror on screen is an upside-down copy here.
    libyuv::I420Copy(source->DataY(), source->StrideY(), source->DataU(), source->StrideU(),
                     source->DataV(), source->StrideV(), flipped->MutableDataY(),
                     flipped->StrideY(), flipped->MutableDataU(), flipped->StrideU(),
                     flipped->MutableDataV(), flipped->StrideV(), width, -height);
  } else {
    libyuv::I420Mirror(source->DataY(), source->StrideY(), source->DataU(), source->StrideU(),
                       source->DataV(), source->StrideV(), flipped->MutableDataY(),
                       flipped->StrideY(), flipped->MutableDataU(), flipped->StrideU(),
                       flipped->MutableDataV(), flipped->StrideV(), width, height);
  }
  out = derivedFrame(in, flipped, in.rotation(), in.timestamp_us());
  return true;
}

}  // namespace rtc
}  // namespace qovix
