#include "qovix_universal_transport/zorvat/core/cc_feedback.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

CcFeedbackGenerator::CcFeedbackGenerator(const TransportServices* clock, CcFrameSink* sink,
                                         ConnectionStats* stats, bool enabled)
    : frame_sink_(sink),
      stats_(stats),
      time_base_(clock->NowMs()),
      last_feedback_sent_(time_base_),
      last_feedback_applied_(time_base_),
      enabled_(enabled) {}

void CcFeedbackGenerator::OnPacketReceived(int64_t now_ms, TransportPacket& packet) {
  if (!enabled_) return;
  receive_times_.Emplace(packet.packet_number(), now_ms - time_base_);
}

CcFrame CcFeedbackGenerator::BuildFrame(int64_t now_ms) {
  last_feedback_sent_ = now_ms;
  const auto feedback_time = static_cast<uint32_t>(now_ms - time_base_);
  last_built_feedback_time_ = feedback_time;
  // Every receive time travels in one frame only.
  PacketNumberMap<int64_t> times(-1);
  std::swap(times, receive_times_);
  CcFrame frame;
  frame.Build(stats_->CcValues(), feedback_time, times);
  return frame;
}

size_t CcFeedbackGenerator::PendingFrameSizeBound() const {
  size_t size = CcFrame::kFixedSize + 4 * stats_->CcValues().stream_rates.size();
  if (enabled_ && receive_times_.present_count() > 0)
    size += 2 * receive_times_.present_count() + 8;
  return size;
}

void CcFeedbackGenerator::OnTick(int64_t now_ms) {
  if (running_ && IsDue(now_ms, kTickMarginMs)) {
    last_feedback_sent_ = now_ms;
    if (frame_sink_ != nullptr) frame_sink_->OnCcFrame(BuildFrame(now_ms));
  }
  // Feedback that stopped arriving must not steer the send algorithm.
  if (now_ms > last_feedback_applied_ + 2 * feedback_interval_) stats_->ClearPeerValues();
}

bool CcFeedbackGenerator::ApplyFeedback(int64_t now_ms, const CcFrame& frame) {
  if (frame.feedback_time <= last_applied_feedback_time_) return false;
  frame.ApplyTo(*stats_);
  last_applied_feedback_time_ = frame.feedback_time;
  last_feedback_applied_ = now_ms;
  return true;
}

void CcFeedbackGenerator::OnFrameLost(int64_t now_ms, CcFrame&& frame) {
  if (frame_sink_ == nullptr || now_ms - last_feedback_sent_ > kResendWindowMs ||
      frame.feedback_time < last_built_feedback_time_) {
    return;
  }
  frame_sink_->OnCcFrame(std::move(frame));
}

ConnectionIdleTimer::ConnectionIdleTimer(IdleListener* listener, int64_t now_ms,
                                         uint64_t remote_timeout_ms, uint64_t ping_interval_ms)
    : listener_(listener),
      remote_timeout_(static_cast<int64_t>(
          std::min<uint64_t>(remote_timeout_ms, std::numeric_limits<int64_t>::max()))),
      ping_interval_(static_cast<int64_t>(
          std::min<uint64_t>(ping_interval_ms, std::numeric_limits<int64_t>::max()))),
      last_received_(now_ms),
      last_sent_(now_ms) {}

void ConnectionIdleTimer::OnTick(int64_t now_ms) {
  if (last_received_ <= 0 || last_sent_ <= 0) {
    last_received_ = now_ms;
    last_sent_ = now_ms;
    return;
  }
  if (ping_interval_ != 0 && now_ms - last_sent_ > ping_interval_) {
    last_sent_ = now_ms;
    listener_->OnKeepAlivePing();
  }
  if (remote_timeout_ != 0 && now_ms - last_received_ > remote_timeout_) {
    last_received_ = now_ms;
    listener_->OnRemoteTimeout();
  }
}

}  // namespace zorvat
}  // namespace qovix
