#include "qovix_universal_transport/zorvat/core/stream/flow_controller.h"

#include <algorithm>
#include <limits>

#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t Remaining(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

FlowController::FlowController(StreamOwner* owner, const TransportServices* clock, uint16_t id,
                               bool is_connection, uint64_t send_window_offset,
                               uint64_t receive_window_offset, uint32_t receive_window_size,
                               uint32_t receive_window_size_limit, bool auto_tune)
    : owner_(owner),
      clock_(clock),
      id_(id),
      is_connection_(is_connection),
      send_window_offset_(send_window_offset),
      receive_window_offset_(receive_window_offset),
      receive_window_size_(receive_window_size),
      receive_window_size_limit_(receive_window_size_limit),
      auto_tune_(auto_tune) {
  ZORVAT_CHECK_LE(receive_window_size_, receive_window_size_limit_);
  ZORVAT_LOG(kTransportLogDebug) << "Created flow controller for " << Subject()
                                 << ", initial RWND offset: " << receive_window_offset_
                                 << ", max RWND: " << receive_window_size_
                                 << ", max RWND: " << receive_window_size_limit_
                                 << ", SWND offset: " << send_window_offset_;
}

TimeDelta FlowController::Now() const {
  return TimeDelta::FromMilliseconds(clock_ != nullptr ? clock_->NowMs() : 0);
}

std::string FlowController::Subject() const {
  return is_connection_ ? std::string("connection") : "stream " + std::to_string(id_);
}

void FlowController::AddBytesConsumed(uint32_t n) {
  bytes_consumed_ = SaturatingAdd(bytes_consumed_, n);
  ZORVAT_LOG(kTransportLogDebug) << Subject() << " consumed " << bytes_consumed_ << " bytes.";
  MaybeSendWindowUpdate();
}

void FlowController::MaybeSendWindowUpdate() {
  if (previous_update_time_ <= TimeDelta::Zero()) previous_update_time_ = Now();
  const uint64_t available = Remaining(receive_window_offset_, bytes_consumed_);
  const uint32_t threshold = receive_window_size_ / 2;
  if (available < threshold) {
    MaybeIncreaseWindowSize();
    SendWindowUpdate(available);
    return;
  }
  ZORVAT_LOG(kTransportLogDebug) << "Not sending WindowUpdate for " << Subject()
                                 << ", available window: " << available
                                 << " >= threshold: " << threshold;
}

void FlowController::MaybeIncreaseWindowSize() {
  const TimeDelta previous = previous_update_time_;
  const TimeDelta now = Now();
  previous_update_time_ = now;
  if (previous <= TimeDelta::Zero()) {
    ZORVAT_LOG(kTransportLogDebug) << "first window update for " << Subject();
    return;
  }
  if (!auto_tune_) return;
  const TimeDelta rtt = owner_ != nullptr ? owner_->RoundTripTime() : TimeDelta::Zero();
  if (rtt.IsZero()) {
    ZORVAT_LOG(kTransportLogDebug) << "rtt zero for " << Subject();
    return;
  }
  const TimeDelta elapsed = now - previous;
  if (elapsed >= rtt + rtt) return;
  const uint32_t old = receive_window_size_;
  receive_window_size_ =
      static_cast<uint32_t>(std::min<uint64_t>(receive_window_size_limit_, uint64_t{old} * 2));
  if (receive_window_size_ > old) {
    ZORVAT_LOG(kTransportLogDebug)
        << "New max window increase for " << Subject() << " after " << elapsed.ToMilliseconds()
        << "ms, and RTT is " << rtt.ToMilliseconds() << "ms. max wndw: " << receive_window_size_;
  } else {
    ZORVAT_LOG(kTransportLogInfo) << "Max window at limit for " << Subject() << " after "
                                  << elapsed.ToMilliseconds() << "ms, and RTT is "
                                  << rtt.ToMilliseconds()
                                  << "ms. Limit size: " << receive_window_size_;
  }
}

void FlowController::SendWindowUpdate(uint64_t available) {
  // The new offset is bytes_consumed + the window (available is what is
  // left of the old grant).
  receive_window_offset_ =
      SaturatingAdd(receive_window_offset_, Remaining(receive_window_size_, available));
  receive_window_offset_ =
      std::max(receive_window_offset_, SaturatingAdd(bytes_consumed_, receive_window_size_));
  ZORVAT_LOG(kTransportLogDebug) << "Sending WindowUpdate frame for " << Subject()
                                 << ", consumed bytes: " << bytes_consumed_
                                 << ", available window: " << available
                                 << ", and threshold: " << receive_window_size_ / 2
                                 << ", and receive window size: " << receive_window_size_
                                 << ". New receive window offset is: " << receive_window_offset_;
  if (owner_ != nullptr) owner_->SendWindowUpdate(id_, receive_window_offset_);
}

bool FlowController::UpdateHighestReceivedOffset(uint64_t offset) {
  if (offset <= highest_received_offset_) return false;
  ZORVAT_LOG(kTransportLogDebug) << Subject() << " highest byte offset increased from "
                                 << highest_received_offset_ << " to " << offset;
  highest_received_offset_ = offset;
  return true;
}

void FlowController::AddBytesSent(uint32_t n) {
  if (SaturatingAdd(bytes_sent_, n) > send_window_offset_) {
    ZORVAT_LOG(kTransportLogDebug) << Subject() << " Trying to send an extra " << n
                                   << " bytes, when bytes_sent = " << bytes_sent_
                                   << ", and send_window_offset_ = " << send_window_offset_;
  }
  bytes_sent_ = SaturatingAdd(bytes_sent_, n);
  ZORVAT_LOG(kTransportLogDebug) << Subject() << " sent " << bytes_sent_ << " bytes.";
}

uint64_t FlowController::SendWindowSize() const {
  return Remaining(send_window_offset_, bytes_sent_);
}

bool FlowController::UpdateSendWindowOffset(uint64_t offset) {
  if (offset <= send_window_offset_) return false;
  ZORVAT_LOG(kTransportLogDebug) << "UpdateSendWindowOffset for " << Subject()
                                 << " with new offset " << offset
                                 << " current offset: " << send_window_offset_
                                 << " bytes_sent: " << bytes_sent_;
  send_window_offset_ = offset;
  return true;
}

void FlowController::EnsureWindowAtLeast(uint32_t n) {
  if (receive_window_size_limit_ >= n) return;
  receive_window_size_ = static_cast<uint32_t>(
      std::min<uint64_t>(receive_window_size_limit_, uint64_t{receive_window_size_} * 2));
  SendWindowUpdate(Remaining(receive_window_offset_, bytes_consumed_));
}

}  // namespace zorvat
}  // namespace qovix
