#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_QP_PARSER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_QP_PARSER_H_

// The quantiser of a received VP8 or VP9 frame, read from its header before
// decoding; and the receiver's periodic due-time timer.

#include <cstdint>

#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"

namespace webrtc {

class Clock;

// Stateless.
class QpParser {
 public:
  // True with `*qp` set for a VP8 or VP9 frame whose header parses; other
  // codecs, and empty or truncated frames, leave `*qp` alone.
  bool Parse(const VCMEncodedFrame& frame, int* qp);
};

// Thread: the receiver's process thread.
class VCMProcessTimer {
 public:
  VCMProcessTimer(int64_t period_ms, Clock* clock);
  // Milliseconds until the work is due, 0 when it is.
  int64_t TimeUntilProcess() const;
  void Processed();

 private:
  Clock* const clock_;
  const int64_t period_ms_;
  int64_t latest_ms_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_QP_PARSER_H_
