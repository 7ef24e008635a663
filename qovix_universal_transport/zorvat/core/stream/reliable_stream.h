#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_RELIABLE_STREAM_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_RELIABLE_STREAM_H_

// The ordered, lossless stream: messages cut into frames that carry a
// sequence and the stream offset of their first byte, resent until
// acknowledged, limited by a flow controller, reassembled in order on the
// other side and closed after a Finish exchange.
//
// A peer cannot make the receiver buffer without bound: a frame whose end
// passes the granted window, or whose place lies 8096 frames or more ahead
// of the next one to deliver, closes the stream with
// kFlowControlSentTooMuchData and its data is dropped. The sender keeps to
// the same bounds (window, and fewer than 8096 frames held).
// Thread: the session's thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"

namespace qovix {
namespace zorvat {

constexpr uint32_t kReliableSendCacheBytes = 1024 * 1024;

class ReliableStream : public TransportStream {
 public:
  ReliableStream(uint16_t id, StreamOwner* owner, std::unique_ptr<StreamFramer> framer,
                 uint16_t kind, std::vector<uint8_t> meta, const TransportServices* clock,
                 int32_t writer_type);

  bool closed() const { return closed_; }
  bool head_ready() const { return head_ready_; }
  uint64_t bytes_received() const { return bytes_received_; }
  size_t buffered_slots() const { return reassembly_.size(); }
  uint32_t expected() const { return expected_; }

 protected:
  void ConfigureWriter() override;
  void OnTick(TimeDelta now) override;
  void OnFrameReceived(uint32_t sequence, const StreamFrame& frame) override;
  void OnFrameAcked(uint32_t sequence, const StreamFrame& frame, uint64_t arg,
                    TimeDelta ack_time) override;
  void Close(int32_t error, uint16_t code, const std::string& detail) override;
  void OnFinish(uint64_t offset) override;
  int WriteFrame(const RefBufferSlice& data, uint8_t flags, uint8_t reserved) override;
  bool ReadFrames(std::vector<RefBufferSlice>* out, uint32_t max_bytes) override;

 private:
  struct Slot {
    bool present = false;
    RefBufferSlice message;
  };
  void Deliver();
  void MaybeDeliver();
  void TrySendFinish();
  bool PeerDone() const;
  void RunCompletion();
  void Abort(const std::string& detail);

  std::deque<Slot> reassembly_;
  uint32_t expected_ = 0;
  uint64_t bytes_received_ = 0;
  bool head_ready_ = false;
  bool established_ = false;
  bool finish_sent_ = false;
  bool closed_ = false;
  uint64_t bytes_written_ = 0;
  bool send_finished_ = false;
  std::optional<uint64_t> finish_offset_;
  bool peer_finished_ = false;
  std::optional<uint64_t> peer_final_offset_;
  std::function<void()> completion_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_RELIABLE_STREAM_H_
