#include "media_engine2/webrtc/modules/congestion_controller/rtp/transport_feedback_adapter.h"

#include <algorithm>
#include <cstdlib>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

// Calls visit(sequence_number, delta_us) for each received packet in order.
template <typename Visit>
void ForEachReceived(const rtcp::TransportFeedback& feedback, Visit&& visit) {
  for (const auto& packet : feedback.GetReceivedPackets()) {
    visit(packet.sequence_number(), int64_t{packet.delta_us()});
  }
}

template <typename Visit>
void ForEachReceived(const rtcp::TransportFeedbackView& feedback, Visit&& visit) {
  feedback.ForEachReceivedPacket([&visit](uint16_t sequence_number, int16_t delta_ticks, uint8_t) {
    visit(sequence_number, int64_t{delta_ticks} * rtcp::TransportFeedback::kDeltaScaleFactor);
  });
}

}  // namespace

constexpr int64_t TransportFeedbackAdapter::kSendTimeHistoryWindowMs;

TransportFeedbackAdapter::TransportFeedbackAdapter(const Clock* clock)
    : send_time_history_(clock, kSendTimeHistoryWindowMs), clock_(clock) {}

TransportFeedbackAdapter::~TransportFeedbackAdapter() = default;

void TransportFeedbackAdapter::RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) {
  rtc::ScopedMutexLock lock(&observers_lock_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void TransportFeedbackAdapter::DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) {
  rtc::ScopedMutexLock lock(&observers_lock_);
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it != observers_.end()) observers_.erase(it);
}

void TransportFeedbackAdapter::AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                                         const PacedPacketInfo& pacing_info) {
  {
    rtc::ScopedMutexLock lock(&lock_);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    send_time_history_.AddAndRemoveOld(PacketFeedback(now_ms, sequence_number,
                                                      static_cast<uint32_t>(length), local_net_id_,
                                                      remote_net_id_, pacing_info));
  }
  rtc::ScopedMutexLock lock(&observers_lock_);
  for (PacketFeedbackObserver* observer : observers_) {
    observer->OnPacketAdded(ssrc, sequence_number);
  }
}

void TransportFeedbackAdapter::OnSentPacket(uint16_t sequence_number, int64_t send_time_ms) {
  rtc::ScopedMutexLock lock(&lock_);
  send_time_history_.OnSentPacket(sequence_number, send_time_ms);
}

absl::optional<PacketFeedback> TransportFeedbackAdapter::GetPacket(uint16_t sequence_number) const {
  rtc::ScopedMutexLock lock(&lock_);
  return send_time_history_.GetPacket(sequence_number);
}

void TransportFeedbackAdapter::SetNetworkIds(uint16_t local_id, uint16_t remote_id) {
  rtc::ScopedMutexLock lock(&lock_);
  local_net_id_ = local_id;
  remote_net_id_ = remote_id;
}

size_t TransportFeedbackAdapter::GetOutstandingData() const {
  rtc::ScopedMutexLock lock(&lock_);
  return send_time_history_.GetOutstandingBytes(local_net_id_, remote_net_id_);
}

template <typename Feedback>
std::vector<PacketFeedback> TransportFeedbackAdapter::GetPacketFeedbackVector(
    const Feedback& feedback) {
  const int64_t timestamp_us = feedback.GetBaseTimeUs();
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&lock_);
  // The first feedback's base time maps to now; later ones move the offset
  // by their base-time difference, which wraps every 2^24 x 64 ms.
  if (!has_last_timestamp_) {
    current_offset_ms_ = now_ms;
  } else {
    int64_t delta = timestamp_us - last_timestamp_us_;
    constexpr int64_t kWrap = rtcp::TransportFeedback::kTimeWrapPeriodUs;
    if (std::llabs(delta - kWrap) < std::llabs(delta)) {
      delta -= kWrap;
    } else if (std::llabs(delta + kWrap) < std::llabs(delta)) {
      delta += kWrap;
    }
    current_offset_ms_ += delta / 1000;
  }
  last_timestamp_us_ = timestamp_us;
  has_last_timestamp_ = true;

  std::vector<PacketFeedback> packet_feedback_vector;
  if (feedback.GetPacketStatusCount() == 0) {
    RTC_LOG(LS_INFO) << "Empty transport feedback packet received.";
    return packet_feedback_vector;
  }
  packet_feedback_vector.reserve(feedback.GetPacketStatusCount());

  size_t failed_lookups = 0;
  int64_t offset_us = 0;
  uint16_t sequence_number = feedback.GetBaseSequence();
  auto add = [&](PacketFeedback* packet_feedback, bool remove) {
    if (!send_time_history_.GetFeedback(packet_feedback, remove)) {
      ++failed_lookups;
    } else if (packet_feedback->local_net_id == local_net_id_ &&
               packet_feedback->remote_net_id == remote_net_id_) {
      // Packets sent on an earlier route say nothing about this one.
      packet_feedback_vector.push_back(*packet_feedback);
    }
  };
  ForEachReceived(feedback, [&](uint16_t received_sequence_number, int64_t delta_us) {
    // The packets before this one were lost.
    for (; sequence_number != received_sequence_number; ++sequence_number) {
      PacketFeedback lost;
      lost.sequence_number = sequence_number;
      add(&lost, false);
    }
    offset_us += delta_us;
    PacketFeedback received;
    received.arrival_time_ms = current_offset_ms_ + offset_us / 1000;
    received.sequence_number = received_sequence_number;
    add(&received, true);
    ++sequence_number;
  });
  if (failed_lookups > 0) {
    RTC_LOG(LS_WARNING) << "Failed to lookup send time for " << failed_lookups << " packet"
                        << (failed_lookups > 1 ? "s" : "") << ". Send time history too small?";
  }
  return packet_feedback_vector;
}

void TransportFeedbackAdapter::OnTransportFeedback(const rtcp::TransportFeedback& feedback) {
  Publish(GetPacketFeedbackVector(feedback));
}

void TransportFeedbackAdapter::OnTransportFeedbackView(
    const rtcp::TransportFeedbackView& feedback) {
  Publish(GetPacketFeedbackVector(feedback));
}

void TransportFeedbackAdapter::Publish(const std::vector<PacketFeedback>& feedback_vector) {
  {
    rtc::ScopedMutexLock lock(&lock_);
    last_packet_feedback_vector_ = feedback_vector;
  }
  rtc::ScopedMutexLock lock(&observers_lock_);
  for (PacketFeedbackObserver* observer : observers_) {
    observer->OnPacketFeedbackVector(feedback_vector);
  }
}

std::vector<PacketFeedback> TransportFeedbackAdapter::GetTransportFeedbackVector() const {
  rtc::ScopedMutexLock lock(&lock_);
  return last_packet_feedback_vector_;
}

}  // namespace webrtc
