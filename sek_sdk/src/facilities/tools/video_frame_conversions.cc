#include "sek_sdk/src/facilities/tools/video_frame_conversions.h"

#include <utility>

#include "libyuv/convert.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/common_video/webrtc_libyuv.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace util {
namespace {

constexpr int kI422PackingMode = 2;  // luma twice; chroma even rows, then odd

bool validDimension(int32_t value) { return value >= 1 && value <= kMaxPushedDimension; }

}  // namespace

int ExternalVideoFrame::toVideoFrame(const ExternalVideoFrame& frame, webrtc::VideoFrame* out) {
  if (frame.buffer == nullptr || out == nullptr || !validDimension(frame.stride) ||
      !validDimension(frame.height)) {
    commons::log(commons::kLogError,
                 "API call to push video frame : Invalid frame or frame`s buffer");
    return kConvertInvalidFrame;
  }
  if (frame.crop_left < 0 || frame.crop_top < 0 || frame.crop_right < 0 || frame.crop_bottom < 0 ||
      static_cast<int64_t>(frame.crop_top) + frame.crop_bottom >= frame.height ||
      static_cast<int64_t>(frame.crop_left) + frame.crop_right >= frame.stride) {
    commons::log(commons::kLogError, "API call to push video frame : Invalid crop info");
    return kConvertInvalidFrame;
  }
  const int64_t timestamp_us = rtc::ClockNowMicros();
  const int w = frame.stride;
  const int h = frame.height;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  const uint8_t* bytes = static_cast<const uint8_t*>(frame.buffer);
  const webrtc::VideoRotation rotation = webrtc::VideoRotationFromDegrees(frame.rotation);
  const int crop_w = w - frame.crop_left - frame.crop_right;
  const int crop_h = h - frame.crop_top - frame.crop_bottom;

  rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer;
  rtc::scoped_refptr<webrtc::I420Buffer> target;  // filled below
  switch (frame.format) {
    case kI420:
      // From the frame pool: a fresh buffer per push would fault in a
      // picture's worth of new pages on the application's thread each time.
      target = webrtc::I420Buffer::Create(w, h);
      buffer = target;
      break;
    case kNV21:
    case kNV12:
      target = webrtc::I420Buffer::Create(w, h);
      buffer = target;
      break;
    case kRGBA: {
      // A quarter turn swaps the converted crop's sides.
      const bool turned =
          rotation == webrtc::kVideoRotation_90 || rotation == webrtc::kVideoRotation_270;
      target =
          turned ? webrtc::I420Buffer::Create(crop_h, crop_w) : webrtc::I420Buffer::Create(w, h);
      buffer = target;
      break;
    }
    case kI422:
      buffer = webrtc::I422Buffer::CreateFromI422(w, h, bytes, w, bytes + w * h, cw,
                                                  bytes + w * h + cw * h, cw, kI422PackingMode);
      break;
    default:
      return kConvertUnsupportedFormat;
  }
  webrtc::VideoFrame converted(buffer, rotation, timestamp_us);
  if (frame.format == kI422) converted.set_is_fake_422(true);
  *out = std::move(converted);
  if (!out->video_frame_buffer()) {
    commons::log(commons::kLogInfo, "fail to get malloc a frame buffer");
    return kConvertNoBuffer;
  }

  if (frame.format == kI420) {
    libyuv::I420Copy(bytes, w, bytes + w * h, cw, bytes + w * h + cw * ch, cw,
                     target->MutableDataY(), target->StrideY(), target->MutableDataU(),
                     target->StrideU(), target->MutableDataV(), target->StrideV(), w, h);
  } else if (frame.format == kNV21 || frame.format == kNV12) {
    // NV21 is NV12 with V before U: swapping the destinations undoes it.
    uint8_t* dst_u = target->MutableDataU();
    uint8_t* dst_v = target->MutableDataV();
    if (frame.format == kNV21) std::swap(dst_u, dst_v);
    libyuv::NV12ToI420(bytes, w, bytes + w * h, w, target->MutableDataY(), target->StrideY(), dst_u,
                       target->StrideU(), dst_v, target->StrideV(), w, h);
  } else if (frame.format == kRGBA) {
    const int result = webrtc::ConvertVideoTypeToI420(
        bytes, static_cast<size_t>(w) * h * 4, target->MutableDataY(), target->StrideY(),
        target->MutableDataU(), target->StrideU(), target->MutableDataV(), target->StrideV(),
        frame.crop_left, frame.crop_top, w, h, crop_w, crop_h, rotation, webrtc::VideoType::kABGR);
    if (result < 0) return kConvertFailed;
  }
  return kConvertOk;
}

int convertStreamingKitFrame(const StreamingKitVideoFrame& frame, webrtc::VideoFrame* out) {
  if (frame.format != 1) return kConvertUnsupportedFormat;
  if (out == nullptr || frame.y_buffer == nullptr || frame.u_buffer == nullptr ||
      frame.v_buffer == nullptr || frame.width <= 0 || frame.height <= 0) {
    return kConvertInvalidFrame;
  }
  const int chroma_stride = (frame.width + 1) / 2;
  rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::Copy(frame.width, frame.height, frame.y_buffer, frame.width,
                               frame.u_buffer, chroma_stride, frame.v_buffer, chroma_stride);
  *out = webrtc::VideoFrame(buffer, webrtc::VideoRotationFromDegrees(frame.rotation),
                            frame.timestamp_ms * 1000);
  return kConvertOk;
}

int describeVideoFrame(const webrtc::VideoFrame& frame, ObserverVideoFrame* out) {
  if (out == nullptr) return kConvertInvalidFrame;
  const rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  out->width = frame.width();
  out->height = frame.height();
  out->rotation = static_cast<int32_t>(frame.rotation());
  out->render_time_ms = frame.timestamp_us() / 1000;
  if (!buffer) return kConvertInvalidFrame;
  const bool fake_422 = buffer->type() == webrtc::VideoFrameBuffer::Type::kI422Fake;
  out->type = fake_422 ? 16 : 1;
  // A native buffer has no planes to point at: its I420 conversion would be
  // freed before the observer reads it.
  if (fake_422 || buffer->type() != webrtc::VideoFrameBuffer::Type::kI420) {
    return kConvertUnsupportedFormat;
  }
  const rtc::scoped_refptr<webrtc::I420BufferInterface> planes = buffer->GetI420();
  out->y_stride = planes->StrideY();
  out->u_stride = planes->StrideU();
  out->v_stride = planes->StrideV();
  out->y_buffer = planes->DataY();
  out->u_buffer = planes->DataU();
  out->v_buffer = planes->DataV();
  return kConvertOk;
}

bool findH264FrameSize(const uint8_t* data, size_t length, int* width, int* height) {
  if (data == nullptr || length <= 5) return false;
  size_t sps_start = 0;
  bool has_start = false;
  size_t sps_end = length;
  size_t i = 0;
  while (i < length - 5) {
    if (data[i] != 0 || data[i + 1] != 0) {
      ++i;
      continue;
    }
    size_t header = 0;
    if (data[i + 2] == 1) {
      header = 3;
    } else if (data[i + 2] == 0 && data[i + 3] == 1) {
      header = 4;
    }
    if (header == 0) {
      ++i;
      continue;
    }
    if (has_start) {
      sps_end = i;
      break;
    }
    if ((data[i + header] & 0x1F) == 7) {
      sps_start = i + header + 1;
      has_start = true;
    }
    i += header;
  }
  if (!has_start || sps_end <= sps_start) return false;
  const absl::optional<webrtc::SpsParser::SpsState> sps =
      webrtc::SpsParser::ParseSps(data + sps_start, sps_end - sps_start);
  if (!sps || sps->width == 0) return false;
  if (width != nullptr) *width = static_cast<int>(sps->width);
  if (height != nullptr) *height = static_cast<int>(sps->height);
  return true;
}

}  // namespace util
}  // namespace qovix
