#ifndef MEDIA_ENGINE2_WEBRTC_CALL_ENCODED_FRAME_OBSERVER_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_ENCODED_FRAME_OBSERVER_H_

// The send stream's post-encode callback: sees every encoded image before it
// goes to the RTP side. The stream's owner implements it (an application's
// hook; the SDK's own streams set none).

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/video/encoded_image.h"

namespace webrtc {

class EncodedFrameObserver {
 public:
  // Valid only during the call.
  struct Frame {
    const uint8_t* data = nullptr;
    size_t length = 0;
    FrameType frame_type = kVideoFrameDelta;
    size_t simulcast_index = 0;
    uint32_t rtp_timestamp = 0;
  };

  // The encoder's thread.
  virtual void EncodedFrameCallback(const Frame& frame) = 0;

 protected:
  virtual ~EncodedFrameObserver() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_ENCODED_FRAME_OBSERVER_H_
