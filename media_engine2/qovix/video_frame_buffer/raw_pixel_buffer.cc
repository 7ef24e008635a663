#include "media_engine2/qovix/video_frame_buffer/raw_pixel_buffer.h"

#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/rotate.h"
#include "libyuv/video_common.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"

namespace webrtc {

namespace {

constexpr int kNotPacked = -4;
constexpr int kInvalid = -2;

}  // namespace

size_t RawPixelBlockSize(int kind, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // In 64 bits, where no int figures can wrap.
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  const uint64_t even_w = (w + 1) & ~uint64_t{1};
  switch (kind) {
    case kRawPixelI420:
    case kRawPixelNV12:
    case kRawPixelNV21:
      return PictureBlockSize(w * h + even_w * ((h + 1) / 2));
    case kRawPixelI422:
      return PictureBlockSize(h * (w + even_w));
    case kRawPixelRGBA:
    case kRawPixelBGRA:
      return PictureBlockSize(4 * w * h);
    default:
      return 0;
  }
}

int64_t RawPixelFourCC(int kind) {
  switch (kind) {
    case kRawPixelI420:
      return libyuv::FOURCC_I420;
    case kRawPixelI422:
      return libyuv::FOURCC_I422;
    case kRawPixelNV12:
      return libyuv::FOURCC_NV12;
    case kRawPixelNV21:
      return libyuv::FOURCC_NV21;
    case kRawPixelRGBA:
      return libyuv::FOURCC_RGBA;
    case kRawPixelBGRA:
      return libyuv::FOURCC_BGRA;
    default:
      return -1;
  }
}

RawPixelBuffer::RawPixelBuffer(int kind, int width, int height)
    : kind_(kind), width_(width), height_(height) {
  const size_t size = RawPixelBlockSize(kind, width, height);
  // Large ones off the heap, as pictures are (see PictureBlockReserve).
  if (size > 0) {
    data_ = std::unique_ptr<uint8_t, PictureBlockDeleter>(
        PictureBlockReserve::Instance()->Allocate(size), PictureBlockDeleter{size});
  }
}

RawPixelBuffer::~RawPixelBuffer() = default;

int RawPixelBuffer::Release() const {
  if (!ref_count_.DecRef()) return 1;
  delete this;
  return 0;
}

rtc::scoped_refptr<I420BufferInterface> RawPixelBuffer::ToI420() {
  rtc::scoped_refptr<I420Buffer> out = I420Buffer::Create(width_, height_);
  if (!out || !data_) return nullptr;
  const int result = libyuv::ConvertToI420(
      data_.get(), size(), out->MutableDataY(), out->StrideY(), out->MutableDataU(), out->StrideU(),
      out->MutableDataV(), out->StrideV(), 0, 0, width_, height_, width_, height_, libyuv::kRotate0,
      static_cast<uint32_t>(RawPixelFourCC(kind_)));
  if (result != 0) return nullptr;
  return out;
}

int RawPixelBuffer::copyFrom(const rtc::scoped_refptr<I420Buffer>& source) {
  if (!source || !data_) return kInvalid;
  const size_t capacity = size();
  if (RawPixelBlockSize(kind_, source->width(), source->height()) > capacity) return kInvalid;
  width_ = source->width();
  height_ = source->height();
  return libyuv::ConvertFromI420(source->DataY(), source->StrideY(), source->DataU(),
                                 source->StrideU(), source->DataV(), source->StrideV(), data_.get(),
                                 0, width_, height_, static_cast<uint32_t>(RawPixelFourCC(kind_)));
}

bool RawPixelBuffer::reshape(int kind, int width, int height) {
  if (kind == 0 || kind == kRawPixelI420) return false;
  const size_t needed = RawPixelBlockSize(kind, width, height);
  // An unknown kind or empty shape has no block to fit.
  if (needed == 0 || needed > size()) return false;
  kind_ = kind;
  width_ = width;
  height_ = height;
  return true;
}

void RawPixelBuffer::ResetShape(int kind, int width, int height) {
  kind_ = kind;
  width_ = width;
  height_ = height;
}

I420RawPixelBuffer::I420RawPixelBuffer(rtc::scoped_refptr<I420Buffer> inner)
    : inner_(std::move(inner)) {}

I420RawPixelBuffer::~I420RawPixelBuffer() = default;

int I420RawPixelBuffer::Release() const {
  if (!ref_count_.DecRef()) return 1;
  delete this;
  return 0;
}

int I420RawPixelBuffer::copyFrom(const rtc::scoped_refptr<I420Buffer>& source) {
  if (!source) return kInvalid;
  const int chroma = (source->width() + 1) / 2;
  if (source->StrideY() != source->width() || source->StrideU() != chroma ||
      source->StrideV() != chroma) {
    return kNotPacked;
  }
  inner_ = source;
  return 0;
}

bool I420RawPixelBuffer::reshape(int kind, int width, int height) {
  if (kind != kRawPixelI420) return false;
  return inner_->ReshapePacked(width, height);
}

rtc::scoped_refptr<RawBuffer> createRawPixelBuffer(int kind, int width, int height) {
  if (kind == kRawPixelI420) {
    rtc::scoped_refptr<I420Buffer> inner = I420Buffer::Create(width, height);
    if (!inner) return nullptr;
    return rtc::scoped_refptr<RawBuffer>(new I420RawPixelBuffer(inner));
  }
  return FrameBufferPool::Instance()->createRaw(kind, width, height);
}

}  // namespace webrtc
