#ifndef MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_I422_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_I422_BUFFER_H_

#include <cstdint>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"

namespace webrtc {

// A 4:2:2 picture of w x h carried as a 4:2:0 picture of w x 2h (kind
// kI422Fake), so that every 4:2:0 consumer can take it. Same layout as
// I420Buffer; the frame that carries it is marked is_fake_422.
class I422Buffer : public I420Buffer {
 public:
  // How the 4:2:2 rows are packed into the double-height picture:
  //   0: luma rows interleaved with their averages, chroma unchanged;
  //   1: luma on top, zero rows below, chroma unchanged;
  //   2: luma twice; chroma even rows first, then odd rows;
  //   3: a chroma picture on top, luma below; chroma as in 2 (pooled target).
  // Empty when a plane is null, stride_y differs from width, the mode is not
  // 0-3, or (mode 3) the pool refuses.
  static rtc::scoped_refptr<I422Buffer> CreateFromI422(int width, int height, const uint8_t* data_y,
                                                       int stride_y, const uint8_t* data_u,
                                                       int stride_u, const uint8_t* data_v,
                                                       int stride_v, int mode);
  // Allocated directly, outside the pool, with default strides; the process
  // stops when the system has no memory for it.
  static rtc::scoped_refptr<I422Buffer> CreateUnpooled(int width, int height);
  // The same, but empty when the system has no memory for it.
  static rtc::scoped_refptr<I422Buffer> TryCreateUnpooled(int width, int height);

  Type type() const override { return Type::kI422Fake; }

 protected:
  I422Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
      : I420Buffer(width, height, stride_y, stride_u, stride_v) {}
  ~I422Buffer() override = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_I422_BUFFER_H_
