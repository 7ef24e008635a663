#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_ANDROID_BUFFER_CHECKS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_ANDROID_BUFFER_CHECKS_H_

// Geometry checks of pixel buffers handed over by Java: every value comes
// from the application's Java layer and is checked before any byte is read.

#include <cstddef>
#include <cstdint>

namespace webrtc {
namespace videocapturemodule {

// Frames larger than this on a side are refused.
constexpr int32_t kMaxCaptureSide = 16384;

// One plane as Java describes it: `rows` rows of `row_width` samples, each
// sample `pixel_stride` bytes after the previous one, rows `stride` bytes
// apart, in a buffer of `capacity` bytes.
struct PlaneGeometry {
  int64_t capacity = 0;
  int32_t stride = 0;
  int32_t pixel_stride = 1;
  int32_t row_width = 0;
  int32_t rows = 0;
};

// The bytes a reader touches: up to the last sample of the last row (the
// last row need not be padded to the full stride). -1 for a geometry that
// is not sound (non-positive sizes, a row wider than its stride).
int64_t PlaneExtent(const PlaneGeometry& plane);
bool PlaneFits(const PlaneGeometry& plane);

// The size of a tightly packed I420 picture: width x height luma and two
// chroma planes of (width + 1) / 2 x (height + 1) / 2. 0 for a size outside
// 1..kMaxCaptureSide.
size_t I420PictureSize(int32_t width, int32_t height);

// The three planes of a Java I420 frame with the given geometry fit their
// buffers: luma with pixel stride 1, chroma with pixel stride 1 or 2 and a
// shared row stride.
bool I420PlanesFit(int32_t width, int32_t height, int64_t y_capacity, int32_t y_stride,
                   int64_t u_capacity, int64_t v_capacity, int32_t uv_stride,
                   int32_t uv_pixel_stride);

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_ANDROID_BUFFER_CHECKS_H_
