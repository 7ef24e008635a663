// Decoded pictures as a MediaCodec decoder describes them: the input picks
// the colour format, picture size, stride, slice height, offset, reported
// size and the buffer's capacity. Whatever the check accepts is copied out
// of a buffer of exactly that capacity by the decoder's own copy, so a
// check that lets a short buffer through shows up as a read past the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_buffer_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 29) return 0;
  qovix::fuzzing::FuzzReader in(data, size);
  const int color_format = in.read(1) % 2 == 0 ? 19 : 21;
  const auto width = static_cast<int32_t>(in.read(4));
  const auto height = static_cast<int32_t>(in.read(4));
  const auto stride = static_cast<int32_t>(in.read(4));
  const auto slice_height = static_cast<int32_t>(in.read(4));
  const auto offset = static_cast<int32_t>(in.read(4));
  const auto reported = static_cast<int32_t>(in.read(4));
  const int64_t capacity = static_cast<int32_t>(in.read(4));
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
  const int chroma_width = (width + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(width) * height);
  std::vector<uint8_t> u(static_cast<size_t>(chroma_width) * ((height + 1) / 2));
  std::vector<uint8_t> v(u.size());
  webrtc::jni::CopyDecodedPicture(color_format, layout, picture, width, height, y.data(), width,
                                  u.data(), chroma_width, v.data(), chroma_width);
  return 0;
}
