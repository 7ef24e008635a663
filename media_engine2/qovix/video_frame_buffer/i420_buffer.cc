#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"

#include <cstring>

#include "libyuv/planar_functions.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

std::unique_ptr<uint8_t, PictureBlockDeleter> I420Buffer::AllocateBlock(int width, int height,
                                                                        int stride_y, int stride_u,
                                                                        int stride_v) {
  RTC_CHECK_GT(width, 0);
  RTC_CHECK_GT(height, 0);
  RTC_CHECK_GE(stride_y, width);
  RTC_CHECK_GE(stride_u, (width + 1) / 2);
  RTC_CHECK_GE(stride_v, (width + 1) / 2);
  const size_t bytes = BlockSize(height, stride_y, stride_u, stride_v);
  // A picture whose bytes a size_t cannot hold gets no block.
  if (bytes == 0) return std::unique_ptr<uint8_t, PictureBlockDeleter>(nullptr, {0});
  return std::unique_ptr<uint8_t, PictureBlockDeleter>(
      PictureBlockReserve::Instance()->Allocate(bytes), PictureBlockDeleter{bytes});
}

size_t I420Buffer::residentBytes() const {
  return PictureBlockReserve::ResidentBytes(data_.get(), data_.get_deleter().bytes);
}

size_t I420Buffer::BlockSize(int height, int stride_y, int stride_u, int stride_v) {
  if (height < 0 || stride_y < 0 || stride_u < 0 || stride_v < 0) return 0;
  // In 64 bits, where no int figures can wrap.
  const uint64_t rows = static_cast<uint64_t>(height);
  return PictureBlockSize(static_cast<uint64_t>(stride_y) * rows +
                          (static_cast<uint64_t>(stride_u) + static_cast<uint64_t>(stride_v)) *
                              ((rows + 1) / 2));
}

I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
    : width_(width),
      height_(height),
      stride_y_(stride_y),
      stride_u_(stride_u),
      stride_v_(stride_v),
      data_(AllocateBlock(width, height, stride_y, stride_u, stride_v)) {}

I420Buffer::~I420Buffer() = default;

void I420Buffer::AddRef() const { ref_count_.IncRef(); }

int I420Buffer::Release() const {
  if (ref_count_.DecRef()) {
    delete this;
    return 0;
  }
  return 1;
}

bool I420Buffer::HasOneRef() const { return ref_count_.HasOneRef(); }

bool I420Buffer::ReshapePacked(int width, int height) {
  if (width < 0 || height < 0 || width > width_ || height > height_) return false;
  // A narrower packed picture never needs more bytes than the block holds:
  // its strides are at most the old ones only when they were packed too.
  const int chroma = (width + 1) / 2;
  if (BlockSize(height, width, chroma, chroma) >
      BlockSize(height_, stride_y_, stride_u_, stride_v_)) {
    return false;
  }
  width_ = width;
  height_ = height;
  stride_y_ = width;
  stride_u_ = chroma;
  stride_v_ = chroma;
  return true;
}

const uint8_t* I420Buffer::DataU() const {
  return data_.get() + static_cast<size_t>(stride_y_) * height_;
}

const uint8_t* I420Buffer::DataV() const {
  return DataU() + static_cast<size_t>(stride_u_) * ((height_ + 1) / 2);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  return Create(width, height, width, (width + 1) / 2, (width + 1) / 2);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y, int stride_u,
                                                  int stride_v) {
  return FrameBufferPool::Instance()->createI420(width, height, stride_y, stride_u, stride_v);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::CreateUnpooled(int width, int height, int stride_y,
                                                          int stride_u, int stride_v) {
  rtc::scoped_refptr<I420Buffer> buffer =
      TryCreateUnpooled(width, height, stride_y, stride_u, stride_v);
  RTC_CHECK(buffer) << "out of memory for a " << width << "x" << height << " picture";
  return buffer;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::TryCreateUnpooled(int width, int height, int stride_y,
                                                             int stride_u, int stride_v) {
  rtc::scoped_refptr<I420Buffer> buffer(
      new I420Buffer(width, height, stride_y, stride_u, stride_v));
  return buffer->data_ ? buffer : nullptr;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(int width, int height, const uint8_t* data_y,
                                                int stride_y, const uint8_t* data_u, int stride_u,
                                                const uint8_t* data_v, int stride_v) {
  rtc::scoped_refptr<I420Buffer> buffer =
      CreateUnpooled(width, height, width, (width + 1) / 2, (width + 1) / 2);
  RTC_CHECK(0 == libyuv::I420Copy(data_y, stride_y, data_u, stride_u, data_v, stride_v,
                                  buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                                  buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(),
                                  width, height));
  return buffer;
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(const I420BufferInterface& source) {
  return Copy(source.width(), source.height(), source.DataY(), source.StrideY(), source.DataU(),
              source.StrideU(), source.DataV(), source.StrideV());
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Rotate(const I420BufferInterface& src,
                                                  VideoRotation rotation) {
  RTC_CHECK(src.DataY());
  RTC_CHECK(src.DataU());
  RTC_CHECK(src.DataV());
  const bool swap = rotation == kVideoRotation_90 || rotation == kVideoRotation_270;
  rtc::scoped_refptr<I420Buffer> buffer =
      swap ? Create(src.height(), src.width()) : Create(src.width(), src.height());
  if (!buffer) return nullptr;  // the pool is out of room: the caller drops the frame
  RTC_CHECK(0 == libyuv::I420Rotate(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(),
                                    src.DataV(), src.StrideV(), buffer->MutableDataY(),
                                    buffer->StrideY(), buffer->MutableDataU(), buffer->StrideU(),
                                    buffer->MutableDataV(), buffer->StrideV(), src.width(),
                                    src.height(), static_cast<libyuv::RotationMode>(rotation)));
  return buffer;
}

void I420Buffer::InitializeData() {
  memset(data_.get(), 0, BlockSize(height_, stride_y_, stride_u_, stride_v_));
}

void I420Buffer::FillBlack(I420Buffer* buffer) {
  RTC_CHECK(libyuv::I420Rect(buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                             buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), 0, 0,
                             buffer->width(), buffer->height(), 0, 128, 128) == 0);
}

void I420Buffer::CropAndScaleFrom(const I420BufferInterface& src, int offset_x, int offset_y,
                                  int crop_width, int crop_height) {
  RTC_CHECK_LE(crop_width, src.width());
  RTC_CHECK_LE(crop_height, src.height());
  RTC_CHECK_LE(crop_width + offset_x, src.width());
  RTC_CHECK_LE(crop_height + offset_y, src.height());
  RTC_CHECK_GE(offset_x, 0);
  RTC_CHECK_GE(offset_y, 0);

  const int uv_offset_x = offset_x / 2;
  const int uv_offset_y = offset_y / 2;
  offset_x = uv_offset_x * 2;
  offset_y = uv_offset_y * 2;

  const uint8_t* y_plane = src.DataY() + static_cast<size_t>(src.StrideY()) * offset_y + offset_x;
  const uint8_t* u_plane =
      src.DataU() + static_cast<size_t>(src.StrideU()) * uv_offset_y + uv_offset_x;
  const uint8_t* v_plane =
      src.DataV() + static_cast<size_t>(src.StrideV()) * uv_offset_y + uv_offset_x;
  libyuv::I420Scale(y_plane, src.StrideY(), u_plane, src.StrideU(), v_plane, src.StrideV(),
                    crop_width, crop_height, MutableDataY(), StrideY(), MutableDataU(), StrideU(),
                    MutableDataV(), StrideV(), width(), height(), libyuv::kFilterBox);
}

void I420Buffer::ScaleFrom(const I420BufferInterface& src) {
  CropAndScaleFrom(src, 0, 0, src.width(), src.height());
}

}  // namespace webrtc
