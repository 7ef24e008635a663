#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qovix {
namespace zorvat {

PacingSender::PacingSender(std::unique_ptr<SendAlgorithm> sender, TimeDelta alarm_granularity,
                           uint32_t initial_burst_size)
    : sender_(std::move(sender)),
      scales_rates_(sender_->GetCongestionControlType() == kBBRv1),
      alarm_granularity_(alarm_granularity),
      initial_burst_size_(initial_burst_size),
      burst_tokens_(initial_burst_size) {}

Bandwidth PacingSender::Scaled(Bandwidth rate) const {
  if (!scales_rates_ || rate.IsInfinite()) return rate;
  const float product = static_cast<float>(rate.ToBitsPerSecond()) * kBbrRateScale;
  // Below 2^63 since the scale is below 1. Rounded to nearest, ties to even,
  // as nearbyint does, without the library call: a float of 2^23 or more is
  // whole, and below that adding 2^23 rounds away the fraction.
  float whole = product;
  if (product > 0 && product < 8388608.0f) {
    whole = (product + 8388608.0f) - 8388608.0f;
  } else if (!(product > 0)) {
    whole = std::nearbyint(product);
  }
  return Bandwidth::FromBitsPerSecond(static_cast<int64_t>(whole));
}

void PacingSender::SetInitialCongestionWindowInPackets(uint32_t packets) {
  sender_->SetInitialCongestionWindowInPackets(packets);
}
void PacingSender::SetConfiguredBandwidth(Bandwidth bandwidth) {
  sender_->SetConfiguredBandwidth(bandwidth);
}
void PacingSender::OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t event_time,
                                     const AckedPacketVector& acked, const LostPacketVector& lost) {
  sender_->OnCongestionEvent(rtt_updated, prior_in_flight, event_time, acked, lost);
}
void PacingSender::OnRetransmissionTimeout(bool packets_retransmitted) {
  sender_->OnRetransmissionTimeout(packets_retransmitted);
}
Bandwidth PacingSender::PacingRate() const { return Scaled(sender_->PacingRate()); }
Bandwidth PacingSender::TargetSendingRate() const { return Scaled(sender_->TargetSendingRate()); }
Bandwidth PacingSender::BandwidthEstimate() const { return Scaled(sender_->BandwidthEstimate()); }
uint32_t PacingSender::GetCongestionWindow() const { return sender_->GetCongestionWindow(); }
bool PacingSender::InSlowStart() const { return sender_->InSlowStart(); }
bool PacingSender::InRecovery() const { return sender_->InRecovery(); }
uint32_t PacingSender::GetSlowStartThreshold() const { return sender_->GetSlowStartThreshold(); }
CongestionControlType PacingSender::GetCongestionControlType() const {
  return sender_->GetCongestionControlType();
}
void PacingSender::SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) {
  max_bitrate_ = max_bitrate;
  sender_->SetBitrateConstraints(min_bitrate, max_bitrate);
}
void PacingSender::OnSendingRateMeasured(Bandwidth rate) { sender_->OnSendingRateMeasured(rate); }
void PacingSender::OnPendingData(int64_t now, uint32_t pending_bytes) {
  sender_->OnPendingData(now, pending_bytes);
}
bool PacingSender::IsPendingDataDelayed() const { return sender_->IsPendingDataDelayed(); }
void PacingSender::SetPrivateFlags(int32_t flags) { sender_->SetPrivateFlags(flags); }

void PacingSender::OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight,
                                PacketNumber packet_number, uint32_t bytes,
                                bool has_retransmittable_data) {
  if (!was_last_send_delayed_ &&
      (bytes_in_flight == 0 ||
       (sent_time > ideal_next_packet_send_time_ + kLateSendMs && !sender_->InSlowStart()))) {
    sender_->OnApplicationLimited(bytes_in_flight);
  }
  sender_->OnPacketSent(sent_time, bytes_in_flight, packet_number, bytes, has_retransmittable_data);
  if (!has_retransmittable_data) return;
  if (bytes_in_flight == 0) {
    if (max_bitrate_.IsInfinite()) {
      burst_tokens_ = std::min(initial_burst_size_, GetCongestionWindow() / kBurstPacketBytes);
    } else {
      last_delayed_packet_sent_time_ = 0;
    }
    pacing_delay_remainder_ = 0;
  }
  if (burst_tokens_ > 0) {
    --burst_tokens_;
    was_last_send_delayed_ = false;
    last_delayed_packet_sent_time_ = 0;
    ideal_next_packet_send_time_ = 0;
    return;
  }
  // The wrapped rate and the packet size mostly stay from one send to the
  // next: the scaled rate and the delay are computed only when either moves.
  const Bandwidth wrapped_rate = sender_->PacingRate();
  if (!divided_ || wrapped_rate != divided_rate_ || bytes != divided_bytes_) {
    divided_ = true;
    divided_rate_ = wrapped_rate;
    divided_bytes_ = bytes;
    const int64_t rate = Scaled(wrapped_rate).ToBitsPerSecond();
    divided_paced_ = rate > 0;
    // One division: bytes × 8000 is below 2^53 and the quotient's distance
    // below the next whole number is at least 1 / rate, far more than half
    // a unit in its last place, so the truncated double is the integer
    // quotient.
    const double exact =
        rate > 0 ? static_cast<double>(bytes) * 8 * 1000.0 / static_cast<double>(rate) : 0;
    divided_whole_ = static_cast<int64_t>(exact);
    divided_fraction_ = static_cast<float>(exact) - static_cast<float>(divided_whole_);
  }
  int64_t delay = 0;
  if (divided_paced_) {
    delay = divided_whole_;
    pacing_delay_remainder_ += divided_fraction_;
    if (pacing_delay_remainder_ >= 1.0f) {
      ++delay;
      pacing_delay_remainder_ -= 1.0f;
    }
  } else {
    // No rate to pace at: the packet goes unpaced.
    ++unpaced_packets_;
  }
  if (was_last_send_delayed_) {
    ideal_next_packet_send_time_ += delay;
    const bool application_limited =
        last_delayed_packet_sent_time_ > 0 && sent_time > last_delayed_packet_sent_time_ + delay;
    const bool making_up = ideal_next_packet_send_time_ <= sent_time;
    if (making_up && !application_limited) {
      last_delayed_packet_sent_time_ = sent_time;
    } else {
      was_last_send_delayed_ = false;
      last_delayed_packet_sent_time_ = 0;
    }
  } else {
    ideal_next_packet_send_time_ =
        std::max(ideal_next_packet_send_time_ + delay, sent_time + delay);
  }
}

TimeDelta PacingSender::TimeUntilSend(int64_t now, uint32_t bytes_in_flight,
                                      bool has_retransmittable_data) {
  const TimeDelta wrapped = sender_->TimeUntilSend(now, bytes_in_flight, has_retransmittable_data);
  if (bytes_in_flight == 0 || burst_tokens_ > 0) return wrapped;
  if (!wrapped.IsZero()) return wrapped;
  if (!has_retransmittable_data) return TimeDelta::Zero();
  if (now + alarm_granularity_.ToMilliseconds() < ideal_next_packet_send_time_) {
    was_last_send_delayed_ = true;
    return TimeDelta::FromMilliseconds(ideal_next_packet_send_time_ - now);
  }
  return TimeDelta::Zero();
}

}  // namespace zorvat
}  // namespace qovix
