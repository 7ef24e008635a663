#include "media_engine2/webrtc/video/key_frame_request_limiter.h"

#include <algorithm>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/video/video_stream_encoder_interface.h"

namespace webrtc {

KeyFrameRequestLimiter::KeyFrameRequestLimiter(Clock* clock, const std::vector<uint32_t>& ssrcs,
                                               VideoStreamEncoderInterface* encoder)
    : clock_(clock),
      ssrcs_(ssrcs),
      encoder_(encoder),
      // At least one slot, so that an empty list still limits.
      last_request_ms_(std::max<size_t>(ssrcs.size(), 1), -1) {}

void KeyFrameRequestLimiter::OnIntraFrameRequest(uint32_t ssrc) {
  const auto it = std::find(ssrcs_.begin(), ssrcs_.end(), ssrc);
  const size_t index = it == ssrcs_.end() ? 0 : static_cast<size_t>(it - ssrcs_.begin());
  const int64_t now = clock_->TimeInMilliseconds();
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (last_request_ms_[index] != -1 &&
        now < last_request_ms_[index] + kMinKeyFrameRequestIntervalMs) {
      return;
    }
    last_request_ms_[index] = now;
  }
  if (encoder_ != nullptr) encoder_->OnKeyFrameRequest();
}

}  // namespace webrtc
