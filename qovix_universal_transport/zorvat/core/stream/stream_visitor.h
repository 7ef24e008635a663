#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_VISITOR_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_VISITOR_H_

// The application's statistics view of a stream, and what a stream's frame
// writer reports back to its stream.
// Thread: the session's thread calls both.

#include <cstdint>

#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

// Implemented by a stream's user that wants to follow its frames (set
// through StreamHandle::SetVisitor); the SDK's media relay reads its
// statistics from the session instead.
class StreamVisitor {
 public:
  virtual ~StreamVisitor() = default;
  // frame_size is the encoded size of the STREAM frame.
  virtual void OnFrameSent(uint32_t frame_size, bool first_transmission, bool retransmission) = 0;
  virtual void OnFrameLost(uint32_t frame_size) = 0;
  // accepted is false for duplicates, stale and undecodable frames.
  virtual void OnFrameReceived(uint32_t frame_size, bool accepted) = 0;
  // The bytes waiting to be sent changed by `delta`.
  virtual void OnBufferedBytesChanged(int32_t delta) = 0;
};

class FrameWriterCallbacks {
 public:
  virtual ~FrameWriterCallbacks() = default;
  virtual void OnWriterFrameSent(uint32_t sequence, const StreamFrame& frame) = 0;
  virtual void OnWriterFrameAcked(uint32_t sequence, const StreamFrame& frame, uint64_t arg,
                                  TimeDelta ack_time) = 0;
  // Answers whether the frame is to be sent again.
  virtual bool OnWriterFrameLost(uint32_t sequence, const StreamFrame& frame) = 0;
  virtual void OnWriterBufferedBytesChanged(int32_t delta) = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_VISITOR_H_
