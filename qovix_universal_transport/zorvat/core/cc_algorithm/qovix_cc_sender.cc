#include "qovix_universal_transport/zorvat/core/cc_algorithm/qovix_cc_sender.h"

#include <algorithm>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

Bandwidth validated(Bandwidth value, int64_t default_kbps) {
  if (value.IsInfinite() || value.IsZero()) {
    ZORVAT_LOG(kTransportLogInfo) << "Invalid bandwidth";
    return Bandwidth::FromKBitsPerSecond(default_kbps);
  }
  return value;
}

Bandwidth kbps(int64_t k) { return Bandwidth::FromKBitsPerSecond(std::max<int64_t>(k, 0)); }

}  // namespace

QovixCCSender::QovixCCSender(int64_t now)
    : estimator_(3, kMinKbps, kMaxKbps, kDefaultKbps, now),
      configured_bandwidth_(Bandwidth::FromKBitsPerSecond(kDefaultKbps)),
      min_bitrate_(Bandwidth::FromKBitsPerSecond(kMinKbps)),
      max_bitrate_(Bandwidth::FromKBitsPerSecond(kMaxKbps)) {
  ZORVAT_LOG(kTransportLogInfo) << "QovixCCSender";
}

void QovixCCSender::SetInitialCongestionWindowInPackets(uint32_t packets) {
  ZORVAT_LOG(kTransportLogDebug) << "SetInitialCongestionWindowInPackets"
                                 << " congestion_window = " << packets;
}

void QovixCCSender::SetConfiguredBandwidth(Bandwidth bandwidth) {
  configured_bandwidth_ = validated(bandwidth, kMaxKbps);
  estimator_.SetBitrates(min_bitrate_.ToKBitsPerSecond(), max_bitrate_.ToKBitsPerSecond(),
                         configured_bandwidth_.ToKBitsPerSecond());
}

void QovixCCSender::SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) {
  min_bitrate_ = validated(min_bitrate, kMinKbps);
  max_bitrate_ = validated(max_bitrate, kMaxKbps);
  if (target_bitrate_kbps_ == kDefaultKbps) {
    target_bitrate_kbps_ = configured_bandwidth_.ToKBitsPerSecond() / 2;
  }
  estimator_.SetBitrates(min_bitrate_.ToKBitsPerSecond(), max_bitrate_.ToKBitsPerSecond(),
                         configured_bandwidth_.ToKBitsPerSecond());
}

Bandwidth QovixCCSender::PacingRate() const {
  const float k = static_cast<float>(target_bitrate_kbps_) * 2.5f;
  return kbps(k >= 9.2e15f ? static_cast<int64_t>(9.2e15) : static_cast<int64_t>(k));
}

Bandwidth QovixCCSender::TargetSendingRate() const {
  return kbps(std::min<int64_t>(last_send_bandwidth_, target_bitrate_kbps_));
}

Bandwidth QovixCCSender::BandwidthEstimate() const { return kbps(target_bitrate_kbps_); }

void QovixCCSender::OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight,
                                 PacketNumber packet_number, uint32_t bytes,
                                 bool has_retransmittable_data) {
  loss_stat_.OnPacketSent(sent_time, bytes_in_flight, packet_number, bytes,
                          has_retransmittable_data);
  if (!has_retransmittable_data) return;
  send_times_[packet_number.value()] = sent_time;
  while (!send_times_.empty() && (send_times_.size() > kMaxSendTimes ||
                                  sent_time - send_times_.begin()->second > kMaxSendTimeAgeMs)) {
    send_times_.erase(send_times_.begin());
  }
  MaybeTriggerOnNetworkChanged(sent_time);
}

void QovixCCSender::OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight,
                                      int64_t event_time, const AckedPacketVector& acked,
                                      const LostPacketVector& lost) {
  if (loss_stat_.OnCongestionEvent(rtt_updated, prior_in_flight, event_time, acked, lost)) {
    LossStatOutput out;
    loss_stat_.OnStat(&out);
    estimator_.SetPacketStat(out.accum_indicator, out.loss_rate, out.bandwidth);
    last_send_bandwidth_ = out.bandwidth;
  }
  bool sampled = false;
  for (auto it = acked.rbegin(); it != acked.rend(); ++it) {
    auto found = send_times_.find(it->packet_number.value());
    if (found == send_times_.end()) continue;
    const int64_t sent = found->second;
    send_times_.erase(found);
    if (sampled) continue;
    // On the low 32 bits of both clocks, as the peer-facing code keeps them.
    const int32_t sample =
        static_cast<int32_t>(static_cast<uint32_t>(event_time) - static_cast<uint32_t>(sent));
    estimator_.OnRttSample(sample < 0 ? 0 : sample);
    sampled = sample >= 0;
  }
  MaybeTriggerOnNetworkChanged(event_time);
}

void QovixCCSender::MaybeTriggerOnNetworkChanged(int64_t now) {
  if (!estimator_.TimeToUpdateUserBwEst(now)) return;
  estimator_.CheckUserBandwidth(now);
  int64_t target = 0;
  if (estimator_.GetTargetBitrate(&target)) {
    target_bitrate_kbps_ = target;
    ZORVAT_LOG(kTransportLogDebug) << "MaybeTriggerOnNetworkChanged"
                                   << ", target_bitrate_kbps_ = " << target;
  }
}

}  // namespace zorvat
}  // namespace qovix
