#include "media_engine2/qovix/modules/video_capture/android/android_buffer_checks.h"

namespace webrtc {
namespace videocapturemodule {

int64_t PlaneExtent(const PlaneGeometry& plane) {
  if (plane.stride <= 0 || plane.pixel_stride <= 0 || plane.row_width <= 0 || plane.rows <= 0) {
    return -1;
  }
  // All factors are below 2^31, so the products stay within 64 bits.
  const int64_t row_bytes = static_cast<int64_t>(plane.row_width - 1) * plane.pixel_stride + 1;
  if (row_bytes > plane.stride) return -1;
  return static_cast<int64_t>(plane.stride) * (plane.rows - 1) + row_bytes;
}

bool PlaneFits(const PlaneGeometry& plane) {
  const int64_t extent = PlaneExtent(plane);
  return extent > 0 && plane.capacity >= extent;
}

size_t I420PictureSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kMaxCaptureSide || height > kMaxCaptureSide) return 0;
  const size_t chroma =
      static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
  return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * chroma;
}

bool I420PlanesFit(int32_t width, int32_t height, int64_t y_capacity, int32_t y_stride,
                   int64_t u_capacity, int64_t v_capacity, int32_t uv_stride,
                   int32_t uv_pixel_stride) {
  if (I420PictureSize(width, height) == 0) return false;
  if (uv_pixel_stride != 1 && uv_pixel_stride != 2) return false;
  const int32_t chroma_width = (width + 1) / 2;
  const int32_t chroma_height = (height + 1) / 2;
  const PlaneGeometry y{y_capacity, y_stride, 1, width, height};
  const PlaneGeometry u{u_capacity, uv_stride, uv_pixel_stride, chroma_width, chroma_height};
  const PlaneGeometry v{v_capacity, uv_stride, uv_pixel_stride, chroma_width, chroma_height};
  return PlaneFits(y) && PlaneFits(u) && PlaneFits(v);
}

}  // namespace videocapturemodule
}  // namespace webrtc
