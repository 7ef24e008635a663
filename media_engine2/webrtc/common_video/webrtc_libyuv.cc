#include "media_engine2/webrtc/common_video/webrtc_libyuv.h"

#include <cstdint>
#include <limits>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "libyuv/video_common.h"

namespace webrtc {

size_t CalcBufferSize(VideoType type, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // In 64 bits: a 32-bit size_t would wrap for a large frame and let a short
  // sample pass the size checks.
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  const uint64_t half_w = (w + 1) / 2;
  const uint64_t half_h = (h + 1) / 2;
  uint64_t bytes = 0;
  switch (type) {
    case VideoType::kI420:
    case VideoType::kIYUV:
    case VideoType::kYV12:
    case VideoType::kNV12:
    case VideoType::kNV21:
      bytes = w * h + 2 * half_w * half_h;
      break;
    case VideoType::kARGB4444:
    case VideoType::kRGB565:
    case VideoType::kARGB1555:
    case VideoType::kYUY2:
    case VideoType::kUYVY:
      bytes = 2 * w * h;
      break;
    case VideoType::kRGB24:
      bytes = 3 * w * h;
      break;
    case VideoType::kBGRA:
    case VideoType::kARGB:
      bytes = 4 * w * h;
      break;
    default:
      return 0;
  }
  return bytes > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                    : static_cast<size_t>(bytes);
}

int ConvertVideoType(VideoType type) {
  switch (type) {
    case VideoType::kI420:
      return libyuv::FOURCC_I420;
    case VideoType::kIYUV:  // same as VideoType::kYV12
    case VideoType::kYV12:
      return libyuv::FOURCC_YV12;
    case VideoType::kRGB24:
      return libyuv::FOURCC_24BG;
    case VideoType::kABGR:
      return libyuv::FOURCC_ABGR;
    case VideoType::kRGB565:
      return libyuv::FOURCC_RGBP;
    case VideoType::kYUY2:
      return libyuv::FOURCC_YUY2;
    case VideoType::kUYVY:
      return libyuv::FOURCC_UYVY;
    case VideoType::kMJPEG:
      return libyuv::FOURCC_MJPG;
    case VideoType::kNV21:
      return libyuv::FOURCC_NV21;
    case VideoType::kNV12:
      return libyuv::FOURCC_NV12;
    case VideoType::kARGB:
      return libyuv::FOURCC_ARGB;
    case VideoType::kBGRA:
      return libyuv::FOURCC_BGRA;
    case VideoType::kARGB4444:
      return libyuv::FOURCC_R444;
    case VideoType::kARGB1555:
      return libyuv::FOURCC_RGBO;
    case VideoType::kRGBA:
      return libyuv::FOURCC_RGBA;
    default:
      return -1;
  }
}

int ConvertVideoTypeToI420(const uint8_t* sample, size_t sample_size, uint8_t* dst_y,
                           int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                           int dst_stride_v, int crop_x, int crop_y, int src_width, int src_height,
                           int crop_width, int crop_height, VideoRotation rotation,
                           VideoType video_type) {
  // libyuv trusts the sample size; a short sample from an application or a
  // camera would be read past its end.
  const size_t needed =
      CalcBufferSize(video_type, src_width, src_height < 0 ? -src_height : src_height);
  if (needed != 0 && sample_size < needed) return -1;
  return libyuv::ConvertToI420(sample, sample_size, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v,
                               dst_stride_v, crop_x, crop_y, src_width, src_height, crop_width,
                               crop_height, static_cast<libyuv::RotationMode>(rotation),
                               static_cast<uint32_t>(ConvertVideoType(video_type)));
}

NV12ToI420Scaler::NV12ToI420Scaler() = default;
NV12ToI420Scaler::~NV12ToI420Scaler() = default;

void NV12ToI420Scaler::NV12ToI420Scale(const uint8_t* src_y, int src_stride_y,
                                       const uint8_t* src_uv, int src_stride_uv, int src_width,
                                       int src_height, uint8_t* dst_y, int dst_stride_y,
                                       uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                                       int dst_stride_v, int dst_width, int dst_height) {
  if (src_width == dst_width && src_height == dst_height) {
    std::vector<uint8_t>().swap(tmp_uv_planes_);  // give the memory back
    libyuv::NV12ToI420(src_y, src_stride_y, src_uv, src_stride_uv, dst_y, dst_stride_y, dst_u,
                       dst_stride_u, dst_v, dst_stride_v, src_width, src_height);
    return;
  }
  const int src_uv_width = (src_width + 1) / 2;
  const int src_uv_height = (src_height + 1) / 2;
  const size_t plane_size = static_cast<size_t>(src_uv_width) * src_uv_height;
  tmp_uv_planes_.resize(2 * plane_size);
  tmp_uv_planes_.shrink_to_fit();
  uint8_t* const src_u = tmp_uv_planes_.data();
  uint8_t* const src_v = src_u + plane_size;
  libyuv::SplitUVPlane(src_uv, src_stride_uv, src_u, src_uv_width, src_v, src_uv_width,
                       src_uv_width, src_uv_height);
  libyuv::I420Scale(src_y, src_stride_y, src_u, src_uv_width, src_v, src_uv_width, src_width,
                    src_height, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v,
                    dst_width, dst_height, libyuv::kFilterBox);
}

int PrintVideoFrame(const I420BufferInterface& frame, FILE* file) {
  const int width = frame.width();
  const int height = frame.height();
  const int chroma_width = frame.ChromaWidth();
  const int chroma_height = frame.ChromaHeight();
  struct Plane {
    const uint8_t* data;
    int stride;
    int width;
    int height;
  };
  const Plane planes[] = {{frame.DataY(), frame.StrideY(), width, height},
                          {frame.DataU(), frame.StrideU(), chroma_width, chroma_height},
                          {frame.DataV(), frame.StrideV(), chroma_width, chroma_height}};
  for (const Plane& plane : planes) {
    const uint8_t* row = plane.data;
    for (int y = 0; y < plane.height; ++y) {
      if (fwrite(row, 1, plane.width, file) != static_cast<size_t>(plane.width)) return -1;
      row += plane.stride;
    }
  }
  return 0;
}

}  // namespace webrtc
