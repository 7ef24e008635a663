#ifndef TESTING_VIDEO_FAKE_ENCODED_FRAME_H_
#define TESTING_VIDEO_FAKE_ENCODED_FRAME_H_

// A complete encoded frame with the key, references and times a test sets,
// for the frame buffer without packets behind it.

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"

namespace qovix {
namespace testing {

class FakeEncodedFrame : public webrtc::EncodedFrame {
 public:
  int64_t ReceivedTime() const override { return received_time_ms; }
  int64_t RenderTime() const override { return render_time_ms; }
  bool delayed_by_retransmission() const override { return retransmitted; }
  int32_t FrameNumber() const override { return frame_number; }

  int64_t received_time_ms = 0;
  bool retransmitted = false;
  int32_t frame_number = -1;
};

// Picture `picture_id` on `layer` referencing `references` (at most 5).
inline std::unique_ptr<FakeEncodedFrame> makeFakeFrame(int64_t picture_id, uint8_t layer,
                                                       std::initializer_list<int64_t> references,
                                                       uint32_t rtp_timestamp,
                                                       int64_t received_time_ms,
                                                       uint32_t size = 1000) {
  auto frame = std::make_unique<FakeEncodedFrame>();
  frame->id.picture_id = picture_id;
  frame->id.spatial_layer = layer;
  for (int64_t reference : references) {
    if (frame->num_references == webrtc::EncodedFrame::kMaxFrameReferences) break;
    frame->references[frame->num_references++] = reference;
  }
  frame->rtp_timestamp = rtp_timestamp;
  frame->received_time_ms = received_time_ms;
  frame->receive_start_ms = received_time_ms;
  frame->_length = size;
  return frame;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_FAKE_ENCODED_FRAME_H_
