#include "media_engine2/webrtc/common_video/i420_buffer_pool.h"

#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

I420BufferPool::I420BufferPool() : I420BufferPool(false) {}

I420BufferPool::I420BufferPool(bool zero_initialize) : zero_initialize_(zero_initialize) {}

I420BufferPool::~I420BufferPool() = default;

rtc::scoped_refptr<I420Buffer> I420BufferPool::CreateBuffer(int width, int height) {
  rtc::ThreadOwnerGuard::Scope scope(&race_checker_);
  RTC_CHECK(!scope.RaceDetected());
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  if (buffer && zero_initialize_) {
    memset(buffer->MutableDataY(), 0, static_cast<size_t>(buffer->StrideY()) * height);
    memset(buffer->MutableDataU(), 0,
           (static_cast<size_t>(buffer->StrideU()) + buffer->StrideV()) * ((height + 1) / 2));
  }
  return buffer;
}

void I420BufferPool::release() {
  rtc::ThreadOwnerGuard::Scope scope(&race_checker_);
  RTC_CHECK(!scope.RaceDetected());
  buffers_.clear();
}

}  // namespace webrtc
