#include "media_engine2/webrtc/modules/video_coding/qp_parser.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/video_coding/utility/vp8_header_parser.h"
#include "media_engine2/webrtc/modules/video_coding/utility/vp9_uncompressed_header_parser.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

bool QpParser::Parse(const VCMEncodedFrame& frame, int* qp) {
  // Only the encoded bytes are the frame: the buffer's capacity beyond them
  // holds nothing the parsers may read.
  if (frame.buffer == nullptr || frame._length == 0) return false;
  int parsed = -1;
  bool ok;
  switch (frame.codec_specific.codecType) {
    case kVideoCodecVP8:
      ok = parseVp8Qp(frame.buffer, frame._length, &parsed);
      break;
    case kVideoCodecVP9:
      ok = parseVp9Qp(frame.buffer, frame._length, &parsed);
      break;
    default:
      return false;
  }
  if (ok) *qp = parsed;
  return ok;
}

VCMProcessTimer::VCMProcessTimer(int64_t period_ms, Clock* clock)
    : clock_(clock), period_ms_(period_ms), latest_ms_(clock->TimeInMilliseconds()) {}

int64_t VCMProcessTimer::TimeUntilProcess() const {
  return std::max<int64_t>(0, latest_ms_ + period_ms_ - clock_->TimeInMilliseconds());
}

void VCMProcessTimer::Processed() { latest_ms_ = clock_->TimeInMilliseconds(); }

}  // namespace webrtc
