#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_KEY_FRAME_REQUEST_LIMITER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_KEY_FRAME_REQUEST_LIMITER_H_

// Passes key-frame requests from the RTCP receivers of a send stream to its
// encoder at most once per 300 ms per SSRC, so that a burst of picture-loss
// reports yields one key frame. An SSRC that is not configured shares the
// first SSRC's timer.
//
// Thread: requests arrive on the RTCP threads; the lock guards the times
// only and the encoder is called without it.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtt_stats.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class VideoStreamEncoderInterface;

class KeyFrameRequestLimiter : public IntraFrameObserver {
 public:
  static constexpr int64_t kMinKeyFrameRequestIntervalMs = 300;

  KeyFrameRequestLimiter(Clock* clock, const std::vector<uint32_t>& ssrcs,
                         VideoStreamEncoderInterface* encoder);

  void OnIntraFrameRequest(uint32_t ssrc) override;

 private:
  Clock* const clock_;
  const std::vector<uint32_t> ssrcs_;
  VideoStreamEncoderInterface* const encoder_;
  rtc::Mutex lock_;
  std::vector<int64_t> last_request_ms_;  // under lock_, one per SSRC
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_KEY_FRAME_REQUEST_LIMITER_H_
