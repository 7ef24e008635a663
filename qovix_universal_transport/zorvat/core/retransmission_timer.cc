#include "qovix_universal_transport/zorvat/core/retransmission_timer.h"

#include <algorithm>
#include <cmath>

#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

RetransmissionTimer::RetransmissionTimer(RetransmissionTimerDelegate* delegate,
                                         TransportServices* services, int64_t initial_rtt_ms,
                                         ConnectionStats* stats, SentPacketMap* sent)
    : delegate_(delegate), services_(services), sent_(sent), stats_(stats) {
  static_cast<void>(stats_);
  static_cast<void>(send_algorithm_);
  if (initial_rtt_ms != 0) {
    rtt_stats_.SetInitialRtt(initial_rtt_ms);
  } else {
    rtt_stats_.set_initial_rtt_us(1000);
  }
}

int64_t RetransmissionTimer::GetPtoDelay() const {
  if (!pto_enabled_) ZORVAT_LOG(kTransportLogFatal) << "Check failed: pto_enabled_";
  const int64_t base = rtt_stats_.SmoothedOrInitialRtt();
  const int64_t deviation = rtt_stats_.mean_deviation();
  int64_t delay = base + (deviation > kMinPtoDeviationMs - 1 ? deviation : kMinPtoDeviationMs);
  delay = std::max(delay, rtt_stats_.latest_rtt());
  // The cap also keeps the product far from overflow however long the
  // back-off grows.
  const double scaled = static_cast<double>(pto_backoff_) * static_cast<double>(delay);
  if (scaled >= static_cast<double>(kMaxPtoDelayMs)) return kMaxPtoDelayMs;
  return std::min<int64_t>(std::llround(scaled), kMaxPtoDelayMs);
}

int64_t RetransmissionTimer::GetRetransmissionTime() const {
  if (sent_->bytes_in_flight() == 0 || pending_probe_count_ != 0) return 0;
  return GetRetransmissionTimeAt(services_->NowMs());
}

int64_t RetransmissionTimer::GetRetransmissionTimeAt(int64_t now) const {
  if (sent_->bytes_in_flight() == 0 || pending_probe_count_ != 0) return 0;
  const int64_t loss_time = loss_detector_->GetLossTime();
  if (loss_time == 0 && pto_enabled_) {
    return std::max(now + kMinDeadlineLeadMs,
                    sent_->last_retransmittable_sent_time() + GetPtoDelay());
  }
  return std::max(now + kMinDeadlineLeadMs, loss_time);
}

void RetransmissionTimer::OnPacketSent(bool has_retransmittable_frames) {
  if (pending_probe_count_ > 0) --pending_probe_count_;
  if (!has_retransmittable_frames) return;
  UpdateOnSend(GetRetransmissionTime());
}

void RetransmissionTimer::OnPacketSent(bool has_retransmittable_frames, int64_t now) {
  if (pending_probe_count_ > 0) --pending_probe_count_;
  if (!has_retransmittable_frames) return;
  UpdateOnSend(GetRetransmissionTimeAt(now));
}

void RetransmissionTimer::UpdateOnSend(int64_t deadline) {
  retransmission_time_ = deadline;
  ZORVAT_LOG(kTransportLogDebug) << "retransmission_time_ update on packet sent, mode: "
                                 << ModeName()
                                 << ", delay: " << static_cast<long long>(GetPtoDelay())
                                 << ", time: " << static_cast<long long>(retransmission_time_);
}

bool RetransmissionTimer::OnAckFrames(int64_t ack_time, const std::vector<AckFrame>& frames) {
  bool sampled = false;
  for (const AckFrame& frame : frames) {
    if (frame.packets_.Empty()) continue;
    const SentPacketEntry* entry = sent_->GetEntry(frame.packets_.Max());
    if (entry == nullptr) continue;
    rtt_stats_.AddRttSample(ack_time - entry->sent_time, frame.ack_delay_, ack_time);
    sampled = true;
  }
  retransmission_time_ = GetRetransmissionTimeAt(ack_time);
  if (retransmission_time_ > 0) {
    ZORVAT_LOG(kTransportLogDebug)
        << "retransmission_time_ update on ack frame, mode: " << ModeName()
        << ", delay: " << static_cast<long long>(GetPtoDelay())
        << ", time: " << static_cast<long long>(retransmission_time_);
  }
  if (sampled) ResetPtoBackoff();
  return sampled;
}

void RetransmissionTimer::OnAlarm() {
  const int64_t now = services_->NowMs();
  if (retransmission_time_ <= 0 || now <= retransmission_time_) return;
  ZORVAT_LOG(kTransportLogDebug) << "retransmission_timeout_, on timeout, time: "
                                 << static_cast<long long>(retransmission_time_)
                                 << ", now: " << static_cast<long long>(now);
  retransmission_time_ = 0;
  OnRetransmissionTimeout();
}

void RetransmissionTimer::OnRetransmissionTimeout() {
  if (sent_->bytes_in_flight() == 0) {
    retransmission_time_ = 0;
    return;
  }
  const int64_t now = services_->NowMs();
  ZORVAT_LOG(kTransportLogDebug) << "OnRetransmissionTimeout, mode: " << ModeName()
                                 << ", delay: " << static_cast<long long>(GetPtoDelay())
                                 << ", time: " << static_cast<long long>(GetRetransmissionTime())
                                 << ", now: " << static_cast<long long>(now)
                                 << ", consecutive rto count: " << consecutive_pto_count_;
  if (!InLossMode()) {
    ++consecutive_pto_count_;
    pto_backoff_ *= kPtoBackoffFactor;
    pending_probe_count_ = probe_packet_count_;
    delegate_->OnPtoTimeout(now, consecutive_pto_count_, probe_packet_count_);
  } else {
    delegate_->OnLossDetectionTimeout(now);
  }
  if (retransmission_time_ <= 0) retransmission_time_ = GetRetransmissionTime();
}

}  // namespace zorvat
}  // namespace qovix
