#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_OWNER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_OWNER_H_

// What a stream, its writer and its flow controller need of the session that
// owns them. The session implements it; tests use a recording fake
// (testing/transport/fake_stream_owner.h).
// Thread: the session's thread calls it.

#include <cstdint>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

// Answers of the owner's send operations.
enum StreamSendResult : int {
  kStreamSendOk = 0,
  kStreamSendBlocked = 2,
};

// Results of TransportStream::Write, shared by every stream and writer.
enum StreamWriteResult : int {
  kStreamWriteOk = 0,        // queued, and a frame went to the session
  kStreamWriteQueued = 2,    // queued; it goes out later
  kStreamWriteNoRoom = 3,    // refused: no room in the send cache or window
  kStreamWriteFinished = 4,  // refused: the send side is finished
  kStreamWriteRejected = 5,  // refused: the framer could not frame it
};

// Error values of a stream close.
enum StreamCloseError : int32_t {
  kStreamNoError = 0,
  // The peer sent data beyond the window granted to it, or so far ahead of
  // what was delivered that it cannot be buffered.
  kFlowControlSentTooMuchData = 3,
};

// Close code a stream's handle sends when the application destroys it.
constexpr uint16_t kStreamCloseDestroyed = 2;

class StreamOwner {
 public:
  virtual ~StreamOwner() = default;
  // One STREAM frame: kStreamSendOk or kStreamSendBlocked.
  virtual int SendStreamFrame(const StreamFrame& frame) = 0;
  // Frames sent together, oldest first: kStreamSendOk or kStreamSendBlocked.
  virtual int SendStreamFrames(const std::vector<StreamFrame>& frames) = 0;
  // True while SendStreamFrame refuses every frame without looking at its
  // data (only its stream id counts): a writer may then hand it a frame
  // without data instead of lending the frame's slices for nothing.
  virtual bool RefusesStreamFrames() const { return false; }
  virtual void SendWindowUpdate(uint16_t stream_id, uint64_t offset) = 0;
  virtual void SendFinish(uint16_t stream_id, uint64_t offset) = 0;
  // Tag 1 = retransmission limit.
  virtual void SendOption(uint16_t stream_id, const TagValueMap& options) = 0;
  virtual void CloseStream(uint16_t stream_id, int32_t error, uint16_t code,
                           const std::string& detail) = 0;
  // Connection-level accounting of bytes the application consumed.
  virtual void AddConsumedBytes(uint32_t bytes) = 0;
  virtual void ReportHandshake(uint16_t stream_id, TimeDelta network_delay,
                               TimeDelta write_delay) = 0;
  virtual void SetStreamPriority(uint16_t stream_id, uint8_t priority) = 0;
  // Largest STREAM frame the session sends now, its encoding included.
  virtual uint32_t MaxStreamFrameLength() const = 0;
  virtual TimeDelta RoundTripTime() const = 0;
  virtual const ConnectionStats& GetConnectionStats() const = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_STREAM_OWNER_H_
