#include "media_engine2/webrtc/api/video/video_frame_buffer.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

rtc::scoped_refptr<I420BufferInterface> VideoFrameBuffer::GetI420() {
  RTC_CHECK(type() == Type::kI420 || type() == Type::kI422Fake);
  return static_cast<I420BufferInterface*>(this);
}

rtc::scoped_refptr<const I420BufferInterface> VideoFrameBuffer::GetI420() const {
  RTC_CHECK(type() == Type::kI420 || type() == Type::kI422Fake);
  return static_cast<const I420BufferInterface*>(this);
}

rtc::scoped_refptr<I420BufferInterface> I420BufferInterface::ToI420() { return this; }

}  // namespace webrtc
