#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"

#include <cstring>
#include <limits>

#include "libyuv/planar_functions.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

namespace {

// dst = a / 2 + b / 2, each half truncated.
void AverageRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width) {
  for (int i = 0; i < width; ++i) dst[i] = static_cast<uint8_t>((a[i] >> 1) + (b[i] >> 1));
}

// Chroma of the double-height picture: the even source rows, then the odd
// ones. With an odd source height the last row repeats the last source row.
void SplitChromaRows(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                     int chroma_width, int height) {
  const int half = height / 2;
  for (int i = 0; i < half; ++i) {
    memcpy(dst + static_cast<size_t>(i) * dst_stride, src + static_cast<size_t>(2 * i) * src_stride,
           chroma_width);
    memcpy(dst + static_cast<size_t>(half + i) * dst_stride,
           src + static_cast<size_t>(2 * i + 1) * src_stride, chroma_width);
  }
  if (height % 2 != 0) {
    memcpy(dst + static_cast<size_t>(height - 1) * dst_stride,
           src + static_cast<size_t>(height - 1) * src_stride, chroma_width);
  }
}

}  // namespace

rtc::scoped_refptr<I422Buffer> I422Buffer::CreateUnpooled(int width, int height) {
  rtc::scoped_refptr<I422Buffer> buffer = TryCreateUnpooled(width, height);
  RTC_CHECK(buffer) << "out of memory for a " << width << "x" << height << " picture";
  return buffer;
}

rtc::scoped_refptr<I422Buffer> I422Buffer::TryCreateUnpooled(int width, int height) {
  rtc::scoped_refptr<I422Buffer> buffer(
      new I422Buffer(width, height, width, (width + 1) / 2, (width + 1) / 2));
  return buffer->DataY() != nullptr ? buffer : nullptr;
}

rtc::scoped_refptr<I422Buffer> I422Buffer::CreateFromI422(int width, int height,
                                                          const uint8_t* data_y, int stride_y,
                                                          const uint8_t* data_u, int stride_u,
                                                          const uint8_t* data_v, int stride_v,
                                                          int mode) {
  if (data_y == nullptr || data_u == nullptr || data_v == nullptr) return nullptr;
  if (stride_y != width || mode < 0 || mode > 3 || width <= 0 || height <= 0) return nullptr;
  // The double-height picture's rows must fit an int.
  if (height > std::numeric_limits<int>::max() / 2) return nullptr;
  const int chroma_width = (width + 1) / 2;
  if (stride_u < chroma_width || stride_v < chroma_width) return nullptr;

  rtc::scoped_refptr<I422Buffer> buffer =
      mode == 3 ? FrameBufferPool::Instance()->createI422(width, 2 * height)
                : CreateUnpooled(width, 2 * height);
  if (!buffer) return nullptr;

  uint8_t* y = buffer->MutableDataY();
  uint8_t* u = buffer->MutableDataU();
  uint8_t* v = buffer->MutableDataV();
  const int dst_stride_y = buffer->StrideY();
  const int dst_stride_u = buffer->StrideU();
  const int dst_stride_v = buffer->StrideV();
  auto y_row = [&](int row) { return y + static_cast<size_t>(row) * dst_stride_y; };
  auto src_y_row = [&](int row) { return data_y + static_cast<size_t>(row) * stride_y; };

  switch (mode) {
    case 0:
      for (int i = 0; i + 1 < height; ++i) {
        memcpy(y_row(2 * i), src_y_row(i), width);
        AverageRows(src_y_row(i), src_y_row(i + 1), y_row(2 * i + 1), width);
      }
      memcpy(y_row(2 * height - 2), src_y_row(height - 1), width);
      memcpy(y_row(2 * height - 1), src_y_row(height - 1), width);
      break;
    case 1:
      libyuv::CopyPlane(data_y, stride_y, y, dst_stride_y, width, height);
      libyuv::SetPlane(y_row(height), dst_stride_y, width, height, 0);
      break;
    case 2:
      libyuv::CopyPlane(data_y, stride_y, y, dst_stride_y, width, height);
      libyuv::CopyPlane(data_y, stride_y, y_row(height), dst_stride_y, width, height);
      break;
    case 3:
      // Top half: row f, columns 2i and 2i + 1 take U / 2 + V / 2 of the even
      // source chroma row f / 2 (the first rows of the split chroma below).
      for (int f = 0; f < height; ++f) {
        const int chroma_row = 2 * (f / 2) < height ? 2 * (f / 2) : height - 1;
        const uint8_t* su = data_u + static_cast<size_t>(chroma_row) * stride_u;
        const uint8_t* sv = data_v + static_cast<size_t>(chroma_row) * stride_v;
        uint8_t* dst = y_row(f);
        for (int i = 0; i < chroma_width; ++i) {
          const uint8_t value = static_cast<uint8_t>((su[i] >> 1) + (sv[i] >> 1));
          dst[2 * i] = value;
          if (2 * i + 1 < width) dst[2 * i + 1] = value;
        }
      }
      libyuv::CopyPlane(data_y, stride_y, y_row(height), dst_stride_y, width, height);
      break;
  }

  if (mode <= 1) {
    libyuv::CopyPlane(data_u, stride_u, u, dst_stride_u, chroma_width, height);
    libyuv::CopyPlane(data_v, stride_v, v, dst_stride_v, chroma_width, height);
  } else {
    SplitChromaRows(data_u, stride_u, u, dst_stride_u, chroma_width, height);
    SplitChromaRows(data_v, stride_v, v, dst_stride_v, chroma_width, height);
  }
  return buffer;
}

}  // namespace webrtc
