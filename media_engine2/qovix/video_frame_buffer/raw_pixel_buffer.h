#ifndef MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_RAW_PIXEL_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_RAW_PIXEL_BUFFER_H_

// Pixel blocks that video plug-ins read and write as one contiguous block in
// a pixel kind of their choice. Kind 1 (I420) wraps a pooled I420Buffer; the
// other kinds are pooled raw blocks. Both are native frame buffers whose
// ToI420 converts with libyuv, so their frames can enter the video pipeline.
//
// A buffer is written by the thread that holds it before it is handed on.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/picture_block_reserve.h"
#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/system_wrappers/source/aligned_malloc.h"

namespace webrtc {

enum RawPixelKind : int {
  kRawPixelI420 = 1,
  kRawPixelI422 = 2,
  kRawPixelNV12 = 3,
  kRawPixelNV21 = 4,
  kRawPixelRGBA = 5,
  kRawPixelBGRA = 6,
};

// Bytes of a w x h block of `kind`; 0 (no block) for an unknown kind, an
// empty shape or a size a size_t cannot hold.
size_t RawPixelBlockSize(int kind, int width, int height);
// The libyuv FourCC of the kind's name, or -1.
int64_t RawPixelFourCC(int kind);

// What a plug-in sees of either buffer.
class RawBuffer : public VideoFrameBuffer {
 public:
  Type type() const override { return Type::kNative; }
  virtual int kind() const = 0;
  int memoryType() const { return 0; }
  virtual size_t size() const = 0;
  virtual const uint8_t* data() const = 0;
  virtual uint8_t* mutableData() = 0;
  // Converts (raw kinds) or adopts (I420) a planar picture: 0, -2 for an
  // empty source or one that does not fit, -4 for an I420 source that is not
  // packed, or libyuv's error.
  virtual int copyFrom(const rtc::scoped_refptr<I420Buffer>& source) = 0;
  // Reinterprets the block in place; false when the new shape does not fit.
  virtual bool reshape(int kind, int width, int height) = 0;
  virtual bool HasOneRef() const = 0;
};

// Kinds 2-6: one aligned block.
class RawPixelBuffer : public RawBuffer {
 public:
  RawPixelBuffer(int kind, int width, int height);

  void AddRef() const override { ref_count_.IncRef(); }
  int Release() const override;
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }

  int width() const override { return width_; }
  int height() const override { return height_; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;
  int kind() const override { return kind_; }
  size_t size() const override { return RawPixelBlockSize(kind_, width_, height_); }
  const uint8_t* data() const override { return data_.get(); }
  uint8_t* mutableData() override { return data_.get(); }
  int copyFrom(const rtc::scoped_refptr<I420Buffer>& source) override;
  bool reshape(int kind, int width, int height) override;
  // The pool's reuse: back to the shape it was made with.
  void ResetShape(int kind, int width, int height);
  // The bytes of the block in memory now (PictureBlockReserve::ResidentBytes).
  size_t residentBytes() const {
    return PictureBlockReserve::ResidentBytes(data_.get(), data_.get_deleter().bytes);
  }

 protected:
  ~RawPixelBuffer() override;

 private:
  int kind_;
  int width_;
  int height_;
  std::unique_ptr<uint8_t, PictureBlockDeleter> data_;
  mutable rtc::RefCounter ref_count_;
};

// Kind 1: a pooled planar buffer, its Y plane first in one block.
class I420RawPixelBuffer : public RawBuffer {
 public:
  explicit I420RawPixelBuffer(rtc::scoped_refptr<I420Buffer> inner);

  void AddRef() const override { ref_count_.IncRef(); }
  int Release() const override;
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }

  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override { return inner_; }
  int kind() const override { return kRawPixelI420; }
  size_t size() const override { return RawPixelBlockSize(kRawPixelI420, width(), height()); }
  const uint8_t* data() const override { return inner_->DataY(); }
  uint8_t* mutableData() override { return inner_->MutableDataY(); }
  int copyFrom(const rtc::scoped_refptr<I420Buffer>& source) override;
  bool reshape(int kind, int width, int height) override;

 protected:
  ~I420RawPixelBuffer() override;

 private:
  rtc::scoped_refptr<I420Buffer> inner_;
  mutable rtc::RefCounter ref_count_;
};

// Kind 1 over I420Buffer::Create, kinds 2-6 from the process-wide pool;
// empty for another kind or when the pool refuses.
rtc::scoped_refptr<RawBuffer> createRawPixelBuffer(int kind, int width, int height);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_RAW_PIXEL_BUFFER_H_
