#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_WEBRTC_LIBYUV_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_WEBRTC_LIBYUV_H_

// Raw frame utilities over libyuv: sizes and fourcc codes of pixel layouts,
// conversion to I420, NV12 scaling and frame dumps.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "media_engine2/webrtc/api/video/video_rotation.h"

namespace webrtc {

enum class VideoType {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kABGR = 4,
  kARGB = 5,
  kARGB4444 = 6,
  kRGB565 = 7,
  kARGB1555 = 8,
  kYUY2 = 9,
  kYV12 = 10,
  kUYVY = 11,
  kMJPEG = 12,
  kNV21 = 13,
  kNV12 = 14,
  kBGRA = 15,
  kRGBA = 16,
};

// Bytes of a w x h picture of `type`; 0 when the size does not follow from
// the dimensions (MJPEG, ABGR, RGBA, unknown types), SIZE_MAX when it is
// more than size_t holds (no sample is that long, so size checks refuse it).
size_t CalcBufferSize(VideoType type, int width, int height);
// The libyuv fourcc of `type`; -1 for kUnknown and values outside the enum.
int ConvertVideoType(VideoType type);

// Converts (and crops, rotates) a raw sample into I420 planes. -1 when the
// type has a size rule and the sample is smaller than CalcBufferSize;
// otherwise libyuv's result (0 on success).
int ConvertVideoTypeToI420(const uint8_t* sample, size_t sample_size, uint8_t* dst_y,
                           int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                           int dst_stride_v, int crop_x, int crop_y, int src_width, int src_height,
                           int crop_width, int crop_height, VideoRotation rotation,
                           VideoType video_type);

// NV12 to I420 with scaling; keeps its split chroma planes between frames of
// one size. Used by one thread at a time.
class NV12ToI420Scaler {
 public:
  NV12ToI420Scaler();
  ~NV12ToI420Scaler();

  void NV12ToI420Scale(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv,
                       int src_stride_uv, int src_width, int src_height, uint8_t* dst_y,
                       int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                       int dst_stride_v, int dst_width, int dst_height);

  size_t scratch_size() const { return tmp_uv_planes_.size(); }
  size_t scratch_capacity() const { return tmp_uv_planes_.capacity(); }

 private:
  std::vector<uint8_t> tmp_uv_planes_;
};

// Writes the visible rows of Y, U and V. 0, or -1 on a short write.
int PrintVideoFrame(const I420BufferInterface& frame, FILE* file);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_WEBRTC_LIBYUV_H_
