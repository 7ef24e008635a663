// Decoded pictures as a MediaCodec decoder describes them: the input picks
// the colour format, picture size, stride, slice height, offset, reported
// size and the buffer's capacity. Whatever the check accepts is copied out
// of a buffer of exactly that capacity the way the decoder copies it, so a
// check that lets a short buffer through shows up as a read past the end.
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_buffer_checks.h"

namespace {

int32_t read32(const uint8_t* data) {
  uint32_t value = 0;
  std::memcpy(&value, data, sizeof(value));
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 29) return 0;
  const int color_format = data[0] % 2 == 0 ? 19 : 21;
  const int32_t width = read32(data + 1);
  const int32_t height = read32(data + 5);
  const int32_t stride = read32(data + 9);
  const int32_t slice_height = read32(data + 13);
  const int32_t offset = read32(data + 17);
  const int32_t reported = read32(data + 21);
  const int64_t capacity = read32(data + 25);
  webrtc::jni::DecodedPictureLayout layout;
  if (!webrtc::jni::ComputeDecodedPictureLayout(color_format, width, height, stride, slice_height,
                                                offset, reported, capacity, &layout)) {
    return 0;
  }
  // Real copies only for sizes a fuzzer can afford.
  constexpr int64_t kLimit = 1 << 22;
  if (capacity > kLimit || static_cast<int64_t>(width) * height > kLimit) return 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
  const uint8_t* picture = buffer.data() + offset;
  const int s = layout.stride;
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(width) * height);
  std::vector<uint8_t> u(static_cast<size_t>(chroma_width) * chroma_height);
  std::vector<uint8_t> v(u.size());
  if (color_format == 19) {
    const int cs = s / 2;
    const uint8_t* pu = picture + static_cast<size_t>(s) * layout.slice_height;
    const uint8_t* pv = pu + static_cast<size_t>(cs) * (layout.slice_height / 2);
    libyuv::CopyPlane(picture, s, y.data(), width, width, height);
    libyuv::CopyPlane(pu, cs, u.data(), chroma_width, chroma_width, layout.chroma_height);
    libyuv::CopyPlane(pv, cs, v.data(), chroma_width, chroma_width, layout.chroma_height);
  } else {
    libyuv::NV12ToI420(picture, s, picture + static_cast<size_t>(s) * layout.slice_height, s,
                       y.data(), width, u.data(), chroma_width, v.data(), chroma_width, width,
                       height);
  }
  return 0;
}
