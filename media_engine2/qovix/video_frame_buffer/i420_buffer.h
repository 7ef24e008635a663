#ifndef MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_I420_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_I420_BUFFER_H_

#include <cstdint>
#include <memory>

#include "media_engine2/qovix/video_frame_buffer/picture_block_reserve.h"
#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "media_engine2/webrtc/api/video/video_rotation.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/system_wrappers/source/aligned_malloc.h"

namespace webrtc {

// Planar 4:2:0 picture: Y, then U, then V in one 64-byte-aligned block. The
// block is not cleared on creation. Buffers for frames in flight come from the
// process-wide FrameBufferPool; a pooled buffer keeps the strides it was made
// with, so callers read the strides back from the buffer they get.
class I420Buffer : public I420BufferInterface {
 public:
  // From the pool, with default strides (w, (w + 1) / 2, (w + 1) / 2) or the
  // given ones; empty when the pool's memory limit leaves no room.
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height);
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height, int stride_y, int stride_u,
                                               int stride_v);
  // Allocated directly, outside the pool; the process stops when the system
  // has no memory for it.
  static rtc::scoped_refptr<I420Buffer> CreateUnpooled(int width, int height, int stride_y,
                                                       int stride_u, int stride_v);
  // The same, but empty when the system has no memory for it.
  static rtc::scoped_refptr<I420Buffer> TryCreateUnpooled(int width, int height, int stride_y,
                                                          int stride_u, int stride_v);

  // A new unpooled buffer with default strides holding a copy of the planes.
  static rtc::scoped_refptr<I420Buffer> Copy(int width, int height, const uint8_t* data_y,
                                             int stride_y, const uint8_t* data_u, int stride_u,
                                             const uint8_t* data_v, int stride_v);
  static rtc::scoped_refptr<I420Buffer> Copy(const I420BufferInterface& source);

  // A pooled buffer holding `src` turned clockwise by `rotation` (empty when
  // the pool refuses).
  static rtc::scoped_refptr<I420Buffer> Rotate(const I420BufferInterface& src,
                                               VideoRotation rotation);

  // Y 0, U and V 128 over the visible picture; stride padding is kept.
  static void FillBlack(I420Buffer* buffer);

  // Zeroes the whole block.
  void InitializeData();

  // Scales the crop rectangle of `src` into the whole of this buffer with a
  // box filter. Luma offsets are rounded down to even so that luma and
  // chroma start on the same 2x2 cell.
  void CropAndScaleFrom(const I420BufferInterface& src, int offset_x, int offset_y, int crop_width,
                        int crop_height);
  void ScaleFrom(const I420BufferInterface& src);

  void AddRef() const override;
  int Release() const override;
  bool HasOneRef() const;

  int width() const override { return width_; }
  int height() const override { return height_; }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }
  const uint8_t* DataY() const override { return data_.get(); }
  const uint8_t* DataU() const override;
  const uint8_t* DataV() const override;
  uint8_t* MutableDataY() { return data_.get(); }
  uint8_t* MutableDataU() { return const_cast<uint8_t*>(DataU()); }
  uint8_t* MutableDataV() { return const_cast<uint8_t*>(DataV()); }

  // Reinterprets the block as a packed picture of at most the current size
  // (strides w, (w + 1) / 2, (w + 1) / 2); false when it is larger.
  bool ReshapePacked(int width, int height);

  // The bytes of the block in memory now (PictureBlockReserve::ResidentBytes).
  size_t residentBytes() const;

  // stride_y * height + (stride_u + stride_v) * ((height + 1) / 2); 0 for a
  // negative figure or a size a size_t cannot hold (no block).
  static size_t BlockSize(int height, int stride_y, int stride_u, int stride_v);

 protected:
  I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v);
  ~I420Buffer() override;

 private:
  // The shape may shrink in place (ReshapePacked); the block never changes.
  int width_;
  int height_;
  int stride_y_;
  int stride_u_;
  int stride_v_;
  static std::unique_ptr<uint8_t, PictureBlockDeleter> AllocateBlock(int width, int height,
                                                                     int stride_y, int stride_u,
                                                                     int stride_v);
  // Null only in a buffer that TryCreateUnpooled gives up on.
  const std::unique_ptr<uint8_t, PictureBlockDeleter> data_;
  mutable rtc::RefCounter ref_count_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_I420_BUFFER_H_
