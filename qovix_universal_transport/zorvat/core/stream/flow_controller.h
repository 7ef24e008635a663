#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_FLOW_CONTROLLER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_FLOW_CONTROLLER_H_

// The window of one reliable stream. The receiving side grants offsets to
// the peer and moves them on (WindowUpdate) as the application consumes;
// the sending side keeps the peer's grant and holds back new frames beyond
// it. The receive window doubles, up to its limit, when updates come faster
// than every two round trips.
//
//   FlowController flow(owner, services, id, false, 16384, 16384, 16384, 16 << 20, true);
//   flow.AddBytesConsumed(n);     // may send a WindowUpdate through the owner
//
// Offsets are 64-bit and saturate instead of wrapping, so a peer's huge
// WindowUpdate cannot turn the window around.
// Thread: the session's thread.

#include <cstdint>
#include <string>

#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

class StreamOwner;
class TransportServices;

constexpr uint64_t kInitialStreamWindow = 16384;
constexpr uint32_t kStreamWindowLimit = 16 * 1024 * 1024;

class FlowController {
 public:
  FlowController(StreamOwner* owner, const TransportServices* clock, uint16_t id,
                 bool is_connection, uint64_t send_window_offset, uint64_t receive_window_offset,
                 uint32_t receive_window_size, uint32_t receive_window_size_limit, bool auto_tune);
  virtual ~FlowController() = default;

  virtual void EnsureWindowAtLeast(uint32_t n);

  void AddBytesConsumed(uint32_t n);
  bool UpdateHighestReceivedOffset(uint64_t offset);
  void AddBytesSent(uint32_t n);
  uint64_t SendWindowSize() const;
  bool IsBlocked(uint32_t n) const { return SendWindowSize() < n; }
  bool UpdateSendWindowOffset(uint64_t offset);

  uint64_t bytes_sent() const { return bytes_sent_; }
  uint64_t send_window_offset() const { return send_window_offset_; }
  uint64_t bytes_consumed() const { return bytes_consumed_; }
  uint64_t highest_received_offset() const { return highest_received_offset_; }
  uint64_t receive_window_offset() const { return receive_window_offset_; }
  uint32_t receive_window_size() const { return receive_window_size_; }

 private:
  TimeDelta Now() const;
  std::string Subject() const;
  void MaybeSendWindowUpdate();
  void MaybeIncreaseWindowSize();
  void SendWindowUpdate(uint64_t available);

  StreamOwner* const owner_;
  const TransportServices* const clock_;
  const uint16_t id_;
  const bool is_connection_;
  uint64_t bytes_sent_ = 0;
  uint64_t send_window_offset_;
  uint64_t bytes_consumed_ = 0;
  uint64_t highest_received_offset_ = 0;
  uint64_t receive_window_offset_;
  uint32_t receive_window_size_;
  const uint32_t receive_window_size_limit_;
  const bool auto_tune_;
  TimeDelta previous_update_time_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_STREAM_FLOW_CONTROLLER_H_
