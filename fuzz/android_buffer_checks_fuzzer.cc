// Pixel buffers as Java hands them to the capture natives: the input picks
// the frame size, the strides, the chroma pixel stride and how many bytes
// each plane's buffer holds. Whatever the check accepts is converted from
// buffers of exactly those sizes, so a check that lets a short buffer
// through shows up as a read past the end.
#include <libyuv/convert.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media_engine2/qovix/modules/video_capture/android/android_buffer_checks.h"

namespace {

int32_t read32(const uint8_t* data) {
  uint32_t value = 0;
  std::memcpy(&value, data, sizeof(value));
  return static_cast<int32_t>(value);
}

void require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using webrtc::videocapturemodule::I420PictureSize;
  using webrtc::videocapturemodule::I420PlanesFit;
  if (size < 32) return 0;
  const int32_t width = read32(data);
  const int32_t height = read32(data + 4);
  const int32_t y_stride = read32(data + 8);
  const int32_t uv_stride = read32(data + 12);
  const int32_t pixel_stride = read32(data + 16);
  const int64_t y_capacity = read32(data + 20);
  const int64_t u_capacity = read32(data + 24);
  const int64_t v_capacity = read32(data + 28);
  if (!I420PlanesFit(width, height, y_capacity, y_stride, u_capacity, v_capacity, uv_stride,
                     pixel_stride)) {
    return 0;
  }
  const size_t picture = I420PictureSize(width, height);
  require(picture > 0);
  // Real conversions only for sizes a fuzzer can afford.
  constexpr int64_t kLimit = 1 << 22;
  if (y_capacity > kLimit || u_capacity > kLimit || v_capacity > kLimit ||
      picture > static_cast<size_t>(kLimit)) {
    return 0;
  }
  std::vector<uint8_t> y(static_cast<size_t>(y_capacity), 16);
  std::vector<uint8_t> u(static_cast<size_t>(u_capacity), 128);
  std::vector<uint8_t> v(static_cast<size_t>(v_capacity), 128);
  std::vector<uint8_t> out(picture);
  const int chroma_width = (width + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma = static_cast<size_t>(chroma_width) * static_cast<size_t>((height + 1) / 2);
  require(libyuv::Android420ToI420(y.data(), y_stride, u.data(), uv_stride, v.data(), uv_stride,
                                   pixel_stride, out.data(), width, out.data() + luma, chroma_width,
                                   out.data() + luma + chroma, chroma_width, width, height) == 0);
  return 0;
}
