#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_buffer_checks.h"

#include <cstring>
#include <limits>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"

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
    // A picture one row high with an odd slice has no chroma row at all to
    // copy the missing one from.
    if (odd_slice && h / 2 == 0) return false;
    if (odd_slice) chroma_height = h / 2;
    const int64_t chroma_stride = s / 2;
    const int64_t v_offset = s * sh + chroma_stride * (sh / 2);
    end = v_offset + chroma_stride * (chroma_height - 1) + chroma_width;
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

void CopyDecodedPicture(int color_format, const DecodedPictureLayout& layout,
                        const uint8_t* picture, int width, int height, uint8_t* dst_y,
                        int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                        int dst_stride_v) {
  const int s = layout.stride;
  const int sh = layout.slice_height;
  const int chroma_width = (width + 1) / 2;
  if (color_format != kColorFormatYuv420Planar) {
    libyuv::NV12ToI420(picture, s, picture + static_cast<size_t>(s) * sh, s, dst_y, dst_stride_y,
                       dst_u, dst_stride_u, dst_v, dst_stride_v, width, height);
    return;
  }
  const int chroma_stride = s / 2;
  const uint8_t* u = picture + static_cast<size_t>(s) * sh;
  const uint8_t* v = u + static_cast<size_t>(chroma_stride) * (sh / 2);
  libyuv::CopyPlane(picture, s, dst_y, dst_stride_y, width, height);
  libyuv::CopyPlane(u, chroma_stride, dst_u, dst_stride_u, chroma_width, layout.chroma_height);
  libyuv::CopyPlane(v, chroma_stride, dst_v, dst_stride_v, chroma_width, layout.chroma_height);
  if (layout.duplicate_last_chroma_row) {
    const size_t last = static_cast<size_t>(layout.chroma_height);
    uint8_t* row_u = dst_u + static_cast<size_t>(dst_stride_u) * last;
    uint8_t* row_v = dst_v + static_cast<size_t>(dst_stride_v) * last;
    memcpy(row_u, row_u - dst_stride_u, static_cast<size_t>(chroma_width));
    memcpy(row_v, row_v - dst_stride_v, static_cast<size_t>(chroma_width));
  }
}

}  // namespace jni
}  // namespace webrtc
