#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_I420_BUFFER_POOL_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_I420_BUFFER_POOL_H_

// Common video pieces: the I420 buffer pool (this header), the incoming
// stream's render queue (incoming_video_stream.h, video_render_frames.h) and
// the libyuv glue (webrtc_libyuv.h). The H.264 and H.265 parameter-set parsers
// are in h264/ and h265/.

#include <list>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/race_checker.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

// A decoder's source of output buffers. Pooling itself is done by the
// process-wide FrameBufferPool; this adds zero-filling for decoders that need
// clean buffers. Used by one decoder thread at a time.
class I420BufferPool {
 public:
  I420BufferPool();
  explicit I420BufferPool(bool zero_initialize);
  ~I420BufferPool();

  // Empty when the frame buffer pool refuses.
  rtc::scoped_refptr<I420Buffer> CreateBuffer(int width, int height);
  // Drops every buffer this pool still holds.
  void release();

 private:
  rtc::ThreadOwnerGuard race_checker_;
  std::list<rtc::scoped_refptr<I420Buffer>> buffers_;
  const bool zero_initialize_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_I420_BUFFER_POOL_H_
