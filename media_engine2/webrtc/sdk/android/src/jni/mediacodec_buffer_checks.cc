#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_buffer_checks.h"

#include <limits>

namespace webrtc {
namespace jni {

namespace {
constexpr int kColorFormatYuv420Planar = 19;
constexpr int kMaxDimension = 65535;
constexpr int kMaxStride = 1 << 20;
}  // namespace

bool ComputeDecodedPictureLayout(int color_format, int width, int height, int stride,
                                 int slice_height, int offset, int size, int64_t capacity,
                                 DecodedPictureLayout* layout) {
  if (width <= 0 || height <= 0 || stride < width || slice_height < height || offset < 0 ||
      size < 0 || capacity < 0) {
    return false;
  }
  // Sizes no codec produces are refused before any product can overflow.
  if (width > kMaxDimension || height > kMaxDimension || stride > kMaxStride ||
      slice_height > kMaxStride) {
    return false;
  }
  const int64_t w = width;
  const int64_t h = height;
  int64_t s = stride;
  const int64_t sh = slice_height;
  // Some codecs report a stride that does not fit the size they hand over;
  // with no slice padding the size tells the real stride.
  if (size < s * h * 3 / 2 && sh == h && s > w) s = static_cast<int64_t>(size) * 2 / (h * 3);
  if (s < w) return false;
  const int64_t chroma_width = (w + 1) / 2;
  int64_t chroma_height = (h + 1) / 2;
  int64_t end = 0;
  if (color_format == kColorFormatYuv420Planar) {
    if (s % 2 != 0) return false;
    const bool odd_slice = sh % 2 != 0;
    // An odd slice height is only understood when it is the picture height:
    // the missing chroma row is then made from the one above.
    if (odd_slice && h != sh) return false;
    if (odd_slice) chroma_height = h / 2;
    const int64_t chroma_stride = s / 2;
    const int64_t v_offset = s * sh + chroma_stride * (sh / 2);
    end = chroma_height > 0 ? v_offset + chroma_stride * (chroma_height - 1) + chroma_width
                            : s * (h - 1) + w;
    layout->duplicate_last_chroma_row = odd_slice;
  } else {
    end = s * sh + s * (chroma_height - 1) + chroma_width * 2;
    layout->duplicate_last_chroma_row = false;
  }
  if (end > std::numeric_limits<int32_t>::max() || offset > capacity || end > capacity - offset) {
    return false;
  }
  layout->stride = static_cast<int>(s);
  layout->slice_height = slice_height;
  layout->chroma_height = static_cast<int>(chroma_height);
  layout->bytes_needed = static_cast<size_t>(end);
  return true;
}

}  // namespace jni
}  // namespace webrtc
