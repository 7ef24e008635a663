#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_WRITER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_WRITER_H_

// Receive side of decode feedback: turns the frame buffer's arrival reports
// into payloads of 8 to 16 bytes that tell the sender, per frame id, whether
// the frame was buffered with an unbroken reference chain.
//
// Payload (big-endian): N (1 byte, 1..64 newly covered ids), F (4 bytes, the
// first of them), ceil((N + 7) / 8) bytes of flags (the N new ones, then the
// 7 ids before F newest first, MSB first), the age in ms (2 bytes, low 16
// bits) from the receive time of frame F + N - 1 to the building.
//
// Used by the receive stream's decoding thread only; no lock.

#include <cstdint>
#include <vector>

namespace webrtc {

class VideoDecodeFbWriter {
 public:
  static constexpr int kMaxNewFrames = 64;
  static constexpr int kHistoryFrames = 7;

  VideoDecodeFbWriter();

  // Every call yields a payload; ids skipped since the last call go out as 0.
  // An id at or below the last one, or more than 64 above it, restarts the
  // window (N = 1, empty history).
  std::vector<uint8_t> Build(int32_t frame_id, bool continuous, int32_t age_ms);

 private:
  bool started_ = false;
  uint32_t last_id_ = 0;
  uint8_t history_[kHistoryFrames] = {};  // oldest first
  uint8_t pending_[kMaxNewFrames] = {};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VDF_VIDEO_DECODE_FB_WRITER_H_
