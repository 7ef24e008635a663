#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_VIDEO_FRAME_CONVERSIONS_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_VIDEO_FRAME_CONVERSIONS_H_

// Conversions between the frame records applications and the kits hand to
// the SDK and the media engine's frames:
//
//   webrtc::VideoFrame frame(nullptr, webrtc::kVideoRotation_0, 0);
//   int result = ExternalVideoFrame::toVideoFrame(pushed, &frame);  // 0 or an error
//
// Stateless; any thread. The pushed planes are read, never kept.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/video/video_frame.h"

namespace qovix {
namespace util {

// Results of the conversions.
constexpr int kConvertOk = 0;
constexpr int kConvertFailed = -1;
constexpr int kConvertInvalidFrame = -2;
constexpr int kConvertUnsupportedFormat = -4;
constexpr int kConvertNoBuffer = -22;

// Largest stride or height accepted from an application.
constexpr int kMaxPushedDimension = 16384;

// A raw frame pushed by an application. `stride` (pixels) is the width.
struct ExternalVideoFrame {
  enum Format : int32_t {
    kI420 = 1,
    kNV21 = 3,
    kRGBA = 4,  // bytes R, G, B, A
    kNV12 = 8,
    kI422 = 16,
  };

  int32_t buffer_type = 0;  // not read here
  int32_t format = kI420;
  const void* buffer = nullptr;
  int32_t stride = 0;
  int32_t height = 0;
  int32_t crop_left = 0;  // pixels; applied to RGBA only
  int32_t crop_top = 0;
  int32_t crop_right = 0;
  int32_t crop_bottom = 0;
  int32_t rotation = 0;  // 0, 90, 180 or 270

  // Validates and converts `frame` into `out` (I420, or the 4:2:2-in-4:2:0
  // kind for I422), stamped with the monotonic clock. 0, -2 for an invalid
  // frame or crop, -4 for an unsupported format, -22 when no buffer could be
  // had, -1 when the RGBA conversion fails. The caller logs a non-zero result.
  static int toVideoFrame(const ExternalVideoFrame& frame, webrtc::VideoFrame* out);
};

// The streaming kit's I420 frame record.
struct StreamingKitVideoFrame {
  int32_t format = 1;  // only 1 (I420) is converted
  int32_t width = 0;
  int32_t height = 0;
  int32_t reserved[3] = {};
  const uint8_t* y_buffer = nullptr;  // stride width
  const uint8_t* u_buffer = nullptr;  // stride (width + 1) / 2
  const uint8_t* v_buffer = nullptr;
  int32_t rotation = 0;
  int64_t timestamp_ms = 0;
};

// The plane record an application's frame observer receives. The pointers
// stay valid while the engine frame holds its buffer.
struct ObserverVideoFrame {
  int32_t type = 1;  // 1 I420, 16 I422
  int32_t width = 0;
  int32_t height = 0;
  int32_t y_stride = 0;
  int32_t u_stride = 0;
  int32_t v_stride = 0;
  const uint8_t* y_buffer = nullptr;
  const uint8_t* u_buffer = nullptr;
  const uint8_t* v_buffer = nullptr;
  int32_t rotation = 0;
  int64_t render_time_ms = 0;
};

// 0, -4 for a format other than I420, -2 for null planes or a size that is
// not positive.
int convertStreamingKitFrame(const StreamingKitVideoFrame& frame, webrtc::VideoFrame* out);

// 0; -4 for a 4:2:2 frame or a native (not planar) buffer, which gets only
// its sizes, rotation and time (type 16 for 4:2:2); -2 without a buffer.
int describeVideoFrame(const webrtc::VideoFrame& frame, ObserverVideoFrame* out);

// The picture size of the first sequence parameter set of an Annex B access
// unit; false when none is found or it does not parse.
bool findH264FrameSize(const uint8_t* data, size_t length, int* width, int* height);

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_VIDEO_FRAME_CONVERSIONS_H_
