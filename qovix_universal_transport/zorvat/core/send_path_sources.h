#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SEND_PATH_SOURCES_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SEND_PATH_SOURCES_H_

// What the packet sender piggybacks, read from the connection's own parts:
// the acknowledgement bookkeeping's pending ACK and the feedback
// generator's due CC frame.
//
//   AckManagerSource acks(&received_packet_manager);
//   CcFeedbackSource feedback(&cc_feedback_generator);
//   PacketSender sender(&connection, services, &stats, &acks, &feedback, ...);
//
// Thread: the connection's thread owns both, with what they read.

#include <cstddef>
#include <cstdint>

#include "qovix_universal_transport/zorvat/core/cc_feedback.h"
#include "qovix_universal_transport/zorvat/core/packet_sender.h"
#include "qovix_universal_transport/zorvat/core/received_packet_manager.h"

namespace qovix {
namespace zorvat {

class AckManagerSource : public AckManagerInterface {
 public:
  explicit AckManagerSource(ReceivedPacketManager* manager) : manager_(manager) {}
  bool HasPendingAck() const override { return !manager_->to_ack().Empty(); }
  size_t PendingAckSize() const override {
    return AckFrame::EstimateSize(manager_->to_ack(), manager_->receive_times().present_count());
  }
  bool BuildAckFrame(int64_t now, AckFrame* frame) override {
    return manager_->BuildPiggybackAck(frame, now);
  }

 private:
  ReceivedPacketManager* manager_;
};

class CcFeedbackSource : public CcFeedbackInterface {
 public:
  explicit CcFeedbackSource(CcFeedbackGenerator* generator) : generator_(generator) {}
  bool HasFeedback(int64_t now) const override {
    return generator_->running() && generator_->IsDue(now, 0);
  }
  size_t FeedbackSize() const override { return generator_->PendingFrameSizeBound(); }
  CcFrame BuildFeedback(int64_t now) override { return generator_->BuildFrame(now); }

 private:
  CcFeedbackGenerator* generator_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SEND_PATH_SOURCES_H_
