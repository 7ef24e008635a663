#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr2_sender.h"

#include <algorithm>
#include <cmath>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_model.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

// PROBE_RTT's exit timer starts once in flight is less than this above
// its target: the largest outgoing packet.
constexpr uint32_t kProbeRttSlack = 1452;

long long bps(Bandwidth bandwidth) { return static_cast<long long>(bandwidth.ToBitsPerSecond()); }

uint32_t saturate32(uint64_t value) {
  return value > kBbr2NotSet ? kBbr2NotSet : static_cast<uint32_t>(value);
}

// float(bytes) × gain, truncated; saturates, never negative.
uint32_t scaleBytes(uint64_t bytes, float gain) {
  const float product = static_cast<float>(bytes) * gain;
  if (std::isnan(product) || !(product > 0)) return 0;
  if (product >= 4294967295.0f) return kBbr2NotSet;
  return static_cast<uint32_t>(product);
}

}  // namespace

// ---- The network model ----

Bbr2NetworkModel::Bbr2NetworkModel(const Bbr2Params* params, int64_t min_rtt,
                                   int64_t min_rtt_timestamp, float cwnd_gain, float pacing_gain)
    : params_(params),
      sampler_(nullptr, params->ack_height_window_rounds),
      min_rtt_(min_rtt),
      min_rtt_timestamp_(min_rtt_timestamp),
      cwnd_gain_(cwnd_gain),
      pacing_gain_(pacing_gain) {}

void Bbr2NetworkModel::OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight,
                                    PacketNumber packet_number, uint32_t bytes,
                                    bool has_retransmittable_data) {
  if (last_sent_packet_.IsInitialized() && !(last_sent_packet_ < packet_number)) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "Check failed: !last_sent_packet_.IsInitialized() || last_sent_packet_ < packet_number";
  }
  last_sent_packet_ = packet_number;
  sampler_.OnPacketSent(sent_time, packet_number, bytes, bytes_in_flight, has_retransmittable_data);
}

void Bbr2NetworkModel::OnCongestionEventStart(int64_t event_time, const AckedPacketVector& acked,
                                              const LostPacketVector& lost,
                                              Bbr2CongestionEvent* event) {
  const uint64_t acked_before = sampler_.total_bytes_acked();
  const uint64_t lost_before = sampler_.total_bytes_lost();
  event->event_time = event_time;
  event->end_of_round_trip = false;
  if (!acked.empty()) {
    const PacketNumber last = acked.back().packet_number;
    if (!end_of_round_trip_.IsInitialized() || last > end_of_round_trip_) {
      ++round_trip_count_;
      end_of_round_trip_ = last_sent_packet_;
      event->end_of_round_trip = true;
    }
  }
  for (const AckedPacket& packet : acked) {
    const BandwidthSample sample =
        sampler_.OnPacketAcknowledged(event_time, packet.receive_time, packet.packet_number);
    if (!sample.state_at_send.is_valid) continue;
    event->last_sample_is_app_limited = sample.state_at_send.is_app_limited;
    // Below zero the clock stepped back: no time (as in BbrSender).
    if (sample.rtt > 0) event->sample_min_rtt = std::min(event->sample_min_rtt, sample.rtt);
    if (!sample.state_at_send.is_app_limited || sample.bandwidth > MaxBandwidth()) {
      event->sample_max_bandwidth = std::max(event->sample_max_bandwidth, sample.bandwidth);
    }
    bandwidth_latest_ = std::max(bandwidth_latest_, sample.bandwidth);
    const uint32_t inflight =
        saturate32(sampler_.total_bytes_acked() - sample.state_at_send.total_bytes_acked);
    inflight_latest_ = std::max(inflight_latest_, inflight);
    event->last_acked_packet = packet.packet_number;
    event->last_acked_sample = sample;
    event->last_acked_inflight = inflight;
  }
  if (event->sample_min_rtt < min_rtt_ || min_rtt_timestamp_ == 0) {
    // An event without a sample keeps the old minimum.
    if (event->sample_min_rtt != std::numeric_limits<int64_t>::max()) {
      min_rtt_ = event->sample_min_rtt;
      min_rtt_timestamp_ = event_time;
    }
  }
  if (!event->sample_max_bandwidth.IsZero()) {
    max_bandwidth_filter_[1] = std::max(max_bandwidth_filter_[1], event->sample_max_bandwidth);
  }
  for (const LostPacket& packet : lost) {
    const SendTimeState state = sampler_.OnPacketLost(packet.packet_number);
    if (state.is_valid) {
      event->last_lost_packet = packet.packet_number;
      event->last_lost_state = state;
    }
  }
  event->bytes_in_flight = BytesInFlight();
  event->bytes_acked = saturate32(sampler_.total_bytes_acked() - acked_before);
  event->bytes_lost = saturate32(sampler_.total_bytes_lost() - lost_before);
  bytes_lost_in_round_ = saturate32(uint64_t{bytes_lost_in_round_} + event->bytes_lost);
  sampler_.UpdateAckHeight(BandwidthEstimate(), static_cast<int64_t>(round_trip_count_));
  if (event->end_of_round_trip) AdaptLowerBounds(*event);
}

void Bbr2NetworkModel::AdaptLowerBounds(const Bbr2CongestionEvent& event) {
  if (!event.end_of_round_trip || event.is_probing_for_bandwidth || bytes_lost_in_round_ == 0) {
    return;
  }
  if (bandwidth_lo_.IsInfinite()) bandwidth_lo_ = MaxBandwidth();
  if (inflight_lo_ == kBbr2NotSet) inflight_lo_ = event.prior_cwnd;
  bandwidth_lo_ = std::max(bandwidth_latest_, ScaleRounded(bandwidth_lo_, 0.7f));
  ZORVAT_LOG(kTransportLogDebug) << "bandwidth_lo_ updated to "
                                 << static_cast<long long>(bandwidth_lo_.ToBitsPerSecond())
                                 << ", bandwidth_latest_ is "
                                 << static_cast<long long>(bandwidth_latest_.ToBitsPerSecond());
  const double cut = static_cast<double>(inflight_lo_) * static_cast<double>(0.7f);
  inflight_lo_ = std::max(inflight_latest_, static_cast<uint32_t>(cut));
}

void Bbr2NetworkModel::OnCongestionEventFinish(PacketNumber least_unacked,
                                               const Bbr2CongestionEvent& event) {
  if (event.end_of_round_trip) {
    if (event.last_acked_sample.state_at_send.is_valid) {
      bandwidth_latest_ = event.last_acked_sample.bandwidth;
      inflight_latest_ = event.last_acked_inflight;
    }
    bytes_lost_in_round_ = 0;
  }
  sampler_.RemoveObsoletePackets(least_unacked);
}

Bandwidth Bbr2NetworkModel::MaxBandwidth() const {
  return std::max(max_bandwidth_filter_[0], max_bandwidth_filter_[1]);
}

Bandwidth Bbr2NetworkModel::BandwidthEstimate() const {
  return std::min(MaxBandwidth(), bandwidth_lo_);
}

uint32_t Bbr2NetworkModel::Bdp(Bandwidth bandwidth) const {
  if (min_rtt_ <= 0 || bandwidth.ToBitsPerSecond() <= 0) return 0;
  const int64_t bytes = bandwidth.ToBytesPerPeriod(TimeDelta::FromMilliseconds(min_rtt_));
  return bytes > 0 ? saturate32(static_cast<uint64_t>(bytes)) : 0;
}

uint32_t Bbr2NetworkModel::Bdp(Bandwidth bandwidth, float gain) const {
  return scaleBytes(Bdp(bandwidth), gain);
}

uint32_t Bbr2NetworkModel::inflight_hi_with_headroom() const {
  const uint32_t headroom = scaleBytes(inflight_hi_, params_->inflight_hi_headroom);
  return inflight_hi_ > headroom ? inflight_hi_ - headroom : 0;
}

uint32_t Bbr2NetworkModel::BytesInFlight(const SendTimeState& state) {
  ZORVAT_CHECK(state.is_valid);
  const uint64_t out = state.total_bytes_acked + state.total_bytes_lost;
  return state.total_bytes_sent > out ? saturate32(state.total_bytes_sent - out) : 0;
}

uint32_t Bbr2NetworkModel::BytesInFlight() const {
  const uint64_t out = sampler_.total_bytes_acked() + sampler_.total_bytes_lost();
  return sampler_.total_bytes_sent() > out ? saturate32(sampler_.total_bytes_sent() - out) : 0;
}

SendTimeState Bbr2NetworkModel::GetMostRecentSendState(const Bbr2CongestionEvent& event) const {
  if (!event.last_lost_packet.IsInitialized()) return event.last_acked_sample.state_at_send;
  if (event.last_acked_packet.IsInitialized()) {
    ZORVAT_CHECK_NE(event.last_acked_packet, event.last_lost_packet);
    if (!(event.last_lost_packet > event.last_acked_packet)) {
      return event.last_acked_sample.state_at_send;
    }
  }
  return event.last_lost_state;
}

bool Bbr2NetworkModel::IsInflightTooHigh(const Bbr2CongestionEvent& event) const {
  const SendTimeState state = GetMostRecentSendState(event);
  if (!state.is_valid) return false;
  const uint32_t inflight_at_send = BytesInFlight(state);
  ZORVAT_LOG(kTransportLogDebug) << "IsInflightTooHigh: bytes_lost_in_round:"
                                 << bytes_lost_in_round_ << ", lost_in_round_threshold:"
                                 << static_cast<double>(static_cast<float>(inflight_at_send) *
                                                        params_->loss_threshold);
  if (inflight_at_send == 0 || bytes_lost_in_round_ == 0) return false;
  return bytes_lost_in_round_ > scaleBytes(inflight_at_send, params_->loss_threshold);
}

bool Bbr2NetworkModel::IsCongestionWindowLimited(const Bbr2CongestionEvent& event) const {
  return uint64_t{event.bytes_in_flight} + event.bytes_acked + event.bytes_lost >= event.prior_cwnd;
}

bool Bbr2NetworkModel::MaybeExpireMinRtt(const Bbr2CongestionEvent& event) {
  if (event.event_time < min_rtt_timestamp_ + params_->probe_rtt_period) return false;
  if (event.sample_min_rtt == std::numeric_limits<int64_t>::max()) return false;
  ZORVAT_LOG(kTransportLogDebug) << "Replacing expired min rtt of " << min_rtt_ << " by "
                                 << event.sample_min_rtt << "  @ " << event.event_time;
  min_rtt_ = event.sample_min_rtt;
  min_rtt_timestamp_ = event.event_time;
  return true;
}

void Bbr2NetworkModel::RestartRound() {
  bytes_lost_in_round_ = 0;
  end_of_round_trip_ = last_sent_packet_;
}

void Bbr2NetworkModel::AdvanceMaxBandwidthFilter() {
  if (max_bandwidth_filter_[1].IsZero()) return;
  max_bandwidth_filter_[0] = max_bandwidth_filter_[1];
  max_bandwidth_filter_[1] = Bandwidth::Zero();
}

// ---- The sender ----

const char* Bbr2Sender::ModeText(int32_t mode) {
  switch (mode) {
    case kStartup:
      return "STARTUP";
    case kDrain:
      return "DRAIN";
    case kProbeBw:
      return "PROBE_BW";
    case kProbeRtt:
      return "PROBE_RTT";
    default:
      return "<Invalid Mode>";
  }
}

const char* Bbr2Sender::PhaseText(int32_t phase) {
  switch (phase) {
    case kProbeNotStarted:
      return "PROBE_NOT_STARTED";
    case kProbeUp:
      return "PROBE_UP";
    case kProbeDown:
      return "PROBE_DOWN";
    case kProbeCruise:
      return "PROBE_CRUISE";
    case kProbeRefill:
      return "PROBE_REFILL";
    default:
      return "<Invalid CyclePhase>";
  }
}

namespace {

Bbr2Params makeParams(uint32_t max_cwnd_in_packets) {
  Bbr2Params params;
  params.cwnd_limits.max = saturate32(uint64_t{max_cwnd_in_packets} * Bbr2Sender::kPacketBytes);
  return params;
}

}  // namespace

Bbr2Sender::Bbr2Sender(int64_t now, const RttStats* rtt_stats, const SentPacketMap* unacked_packets,
                       uint32_t initial_cwnd_in_packets, uint32_t max_cwnd_in_packets,
                       RandomGenerator* random)
    : unacked_packets_(unacked_packets),
      random_(random),
      params_(makeParams(max_cwnd_in_packets)),
      model_params_(params_),
      model_(&model_params_,
             rtt_stats != nullptr ? rtt_stats->SmoothedOrInitialRtt()
                                  : RttStats::kDefaultInitialRttUs / 1000,
             rtt_stats != nullptr ? rtt_stats->last_update_time() : 0, 1.0f, params_.startup_gain),
      initial_cwnd_(model_params_.cwnd_limits.ApplyLimits(
          saturate32(uint64_t{initial_cwnd_in_packets} * kPacketBytes))),
      cwnd_(initial_cwnd_) {
  pacing_rate_ = ScaleRounded(
      Bandwidth::FromBytesAndTimeDelta(cwnd_, TimeDelta::FromMilliseconds(model_.MinRtt())),
      params_.startup_gain);
  ZORVAT_LOG(kTransportLogDebug) << this << " Initializing Bbr2Sender. mode:" << ModeText(mode_)
                                 << ", PacingRate:"
                                 << static_cast<long long>(pacing_rate_.ToBitsPerSecond())
                                 << ", Cwnd:" << cwnd_ << ", CwndLimits:"
                                 << "[" << model_params_.cwnd_limits.min << ", "
                                 << model_params_.cwnd_limits.max << "]"
                                 << "  @ " << now;
}

uint64_t Bbr2Sender::RandomValue() {
  uint64_t value = 0;
  if (random_ != nullptr) random_->RandBytes(&value, sizeof(value));
  return value;
}

uint32_t Bbr2Sender::GetTargetCongestionWindow(float gain) const {
  return std::max(model_.Bdp(model_.BandwidthEstimate(), gain), model_params_.cwnd_limits.min);
}

bool Bbr2Sender::IsPipeSufficientlyFull() const {
  float gain = 1.1f;
  if (mode_ == kStartup) {
    gain = 1.5f;
  } else if (model_.pacing_gain() > 1.0f) {
    gain = model_.pacing_gain();
  }
  return model_.BytesInFlight() >= GetTargetCongestionWindow(gain);
}

bool Bbr2Sender::ShouldSendProbingPacket() {
  if (mode_ == kDrain || mode_ == kProbeRtt) return false;
  if (mode_ == kProbeBw && cycle_.phase != kProbeUp && cycle_.phase != kProbeRefill) return false;
  if (!flexible_app_limited_) return true;
  const bool full = IsPipeSufficientlyFull();
  ZORVAT_LOG(kTransportLogDebug) << this << " CWND: " << cwnd_
                                 << ", inflight: " << model_.BytesInFlight()
                                 << ", pacing_rate: " << bps(pacing_rate_)
                                 << ", flexible_app_limited_: true, ShouldSendProbingPacket: "
                                 << !full;
  return !full;
}

void Bbr2Sender::SetInitialCongestionWindowInPackets(uint32_t packets) {
  if (mode_ != kStartup) return;
  cwnd_ = model_params_.cwnd_limits.ApplyLimits(saturate32(uint64_t{packets} * kPacketBytes));
}

TimeDelta Bbr2Sender::TimeUntilSend(int64_t /*now*/, uint32_t bytes_in_flight,
                                    bool has_retransmittable_data) {
  if (has_retransmittable_data && bytes_in_flight >= cwnd_) return TimeDelta::Infinite();
  return TimeDelta::Zero();
}

void Bbr2Sender::OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight,
                              PacketNumber packet_number, uint32_t bytes,
                              bool has_retransmittable_data) {
  ZORVAT_LOG(kTransportLogDebug) << this << " OnPacketSent: pkn:" << packet_number.ToString()
                                 << ", bytes:" << bytes << ", cwnd:" << cwnd_
                                 << ", inflight:" << uint64_t{model_.BytesInFlight()} + bytes
                                 << ", total_sent:" << model_.sampler().total_bytes_sent() + bytes
                                 << ", total_acked:" << model_.sampler().total_bytes_acked()
                                 << ", total_lost:" << model_.sampler().total_bytes_lost() << "  @ "
                                 << sent_time;
  model_.OnPacketSent(sent_time, bytes_in_flight, packet_number, bytes, has_retransmittable_data);
}

bool Bbr2Sender::IsProbingForBandwidth() const {
  switch (mode_) {
    case kStartup:
      return true;
    case kProbeBw:
      return cycle_.phase == kProbeUp || cycle_.phase == kProbeRefill;
    default:
      return false;
  }
}

CwndLimits Bbr2Sender::GetModeCwndLimits() const {
  switch (mode_) {
    case kProbeBw:
      if (cycle_.phase == kProbeCruise) {
        return CwndLimits::NoGreaterThan(
            std::min(model_.inflight_lo(), model_.inflight_hi_with_headroom()));
      }
      return CwndLimits::NoGreaterThan(std::min(model_.inflight_lo(), model_.inflight_hi()));
    case kProbeRtt:
      return CwndLimits::NoGreaterThan(
          std::min({model_.inflight_lo(), model_.inflight_hi_with_headroom(), InflightTarget()}));
    default:
      return CwndLimits::NoGreaterThan(model_.inflight_lo());
  }
}

void Bbr2Sender::OnCongestionEvent(bool /*rtt_updated*/, uint32_t prior_in_flight,
                                   int64_t event_time, const AckedPacketVector& acked,
                                   const LostPacketVector& lost) {
  ZORVAT_LOG(kTransportLogDebug) << this
                                 << " OnCongestionEvent. prior_in_flight:" << prior_in_flight
                                 << " prior_cwnd:" << cwnd_ << "  @ " << event_time;
  Bbr2CongestionEvent event;
  event.prior_cwnd = cwnd_;
  event.is_probing_for_bandwidth = IsProbingForBandwidth();
  model_.OnCongestionEventStart(event_time, acked, lost, &event);

  int changes = 0;
  for (;;) {
    const Mode next = ModeCongestionEvent(prior_in_flight, lost, event);
    if (next == mode_) break;
    ZORVAT_LOG(kTransportLogDebug) << this << " Mode change:  " << ModeText(mode_) << " ==> "
                                   << ModeText(next) << "  @ " << event_time;
    mode_ = next;
    EnterMode(next, event);
    if (++changes >= kMaxModeChanges) {
      ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
          << "Exceeded max number of mode changes per congestion event.";
      break;
    }
  }

  UpdatePacingRate(event.bytes_acked);
  if (pacing_rate_.IsZero()) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal) << "Pacing rate must not be zero!";
  }
  AdaptMinimumCongestionWindow();
  UpdateCongestionWindow(event.bytes_acked);
  if (cwnd_ == 0)
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal) << "Congestion window must not be zero!";
  PacketNumber least_unacked;
  if (unacked_packets_ != nullptr) least_unacked = unacked_packets_->least_unacked();
  model_.OnCongestionEventFinish(least_unacked, event);
  last_sample_is_app_limited_ = event.last_sample_is_app_limited;
  ZORVAT_LOG(kTransportLogDebug)
      << this << " END CongestionEvent(acked size:" << acked.size() << ", lost:" << lost.size()
      << ") "
      << ", Mode:" << ModeText(mode_) << ", RttCount:" << model_.round_trip_count()
      << ", BytesInFlight:" << model_.BytesInFlight() << ", PacingRate:" << bps(pacing_rate_)
      << ", CWND:" << cwnd_ << ", PacingGain:" << static_cast<double>(model_.pacing_gain())
      << ", CwndGain:" << static_cast<double>(model_.cwnd_gain())
      << ", BandwidthEstimate(kbps):" << bps(model_.BandwidthEstimate()) / 1000
      << ", MinRTT(ms):" << model_.MinRtt() << ", BDP:" << model_.Bdp(model_.BandwidthEstimate())
      << ", BandwidthLatest(kbps):" << bps(model_.bandwidth_latest()) / 1000
      << ", BandwidthLow(kbps):" << bps(model_.bandwidth_lo()) / 1000
      << ", BandwidthHigh(kbps):" << bps(model_.MaxBandwidth()) / 1000
      << ", InflightLatest:" << model_.inflight_latest() << ", InflightLow:" << model_.inflight_lo()
      << ", InflightHigh:" << model_.inflight_hi()
      << ", TotalAcked:" << model_.sampler().total_bytes_acked()
      << ", TotalLost:" << model_.sampler().total_bytes_lost()
      << ", TotalSent:" << model_.sampler().total_bytes_sent() << "  @ " << event_time;
}

void Bbr2Sender::EnterMode(Mode mode, const Bbr2CongestionEvent& event) {
  switch (mode) {
    case kStartup:
      ZORVAT_LOG(kTransportLogFatal) << "Bbr2StartupMode::Enter should not be called";
      break;
    case kDrain:
      break;
    case kProbeBw:
      ProbeBwEnter(event);
      break;
    case kProbeRtt:
      model_.set_pacing_gain(1.0f);
      model_.set_cwnd_gain(1.0f);
      probe_rtt_exit_time_ = 0;
      break;
  }
}

Bbr2Sender::Mode Bbr2Sender::ModeCongestionEvent(uint32_t prior_in_flight,
                                                 const LostPacketVector& lost,
                                                 const Bbr2CongestionEvent& event) {
  switch (mode_) {
    case kStartup:
      CheckFullBandwidthReached(event);
      CheckExcessiveLosses(lost, event);
      model_.set_pacing_gain(params_.startup_gain);
      model_.set_cwnd_gain(params_.startup_gain);
      return startup_.full_bandwidth_reached ? kDrain : kStartup;
    case kDrain: {
      model_.set_pacing_gain(params_.drain_pacing_gain);
      if (!(model_.cwnd_gain() == params_.drain_cwnd_gain)) {
        ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
            << "Check failed: (model_->cwnd_gain()) == (Params().drain_cwnd_gain)";
      }
      model_.set_cwnd_gain(params_.drain_cwnd_gain);
      const uint32_t target = DrainTarget();
      const bool stay = event.bytes_in_flight > target;
      ZORVAT_LOG(kTransportLogDebug)
          << this
          << (stay ? " Staying in DRAIN. bytes_in_flight:" : " Exiting DRAIN. bytes_in_flight:")
          << event.bytes_in_flight << ", bdp:" << model_.Bdp(model_.MaxBandwidth())
          << ", drain_target:" << target << "  @ " << event.event_time;
      return stay ? kDrain : kProbeBw;
    }
    case kProbeBw:
      return ProbeBwCongestionEvent(prior_in_flight, event);
    case kProbeRtt: {
      if (probe_rtt_exit_time_ != 0) {
        return event.event_time > probe_rtt_exit_time_ ? kProbeBw : kProbeRtt;
      }
      const uint32_t f = event.bytes_in_flight;
      const uint32_t t = InflightTarget();
      const uint32_t floor = model_params_.cwnd_limits.min;
      const bool start = cap_probe_rtt_target_
                             ? (uint64_t{f} < uint64_t{t} + kProbeRttSlack || f <= floor)
                             : (f <= t || f <= floor);
      if (start) probe_rtt_exit_time_ = event.event_time + params_.probe_rtt_duration;
      return kProbeRtt;
    }
  }
  return mode_;
}

// ---- STARTUP, DRAIN, PROBE_RTT ----

void Bbr2Sender::CheckFullBandwidthReached(const Bbr2CongestionEvent& event) {
  if (startup_.full_bandwidth_reached) return;
  if (!event.end_of_round_trip || event.last_sample_is_app_limited) return;
  const Bandwidth threshold =
      ScaleRounded(startup_.full_bandwidth_baseline, params_.full_bw_threshold);
  if (model_.MaxBandwidth() >= threshold) {
    ZORVAT_LOG(kTransportLogDebug)
        << this << " CheckFullBandwidthReached at end of round. max_bandwidth:"
        << bps(model_.MaxBandwidth()) << ", threshold:" << bps(threshold) << " (Still growing)  @ "
        << event.event_time;
    startup_.full_bandwidth_baseline = model_.MaxBandwidth();
    startup_.rounds_without_bandwidth_growth = 0;
    return;
  }
  ++startup_.rounds_without_bandwidth_growth;
  startup_.full_bandwidth_reached =
      startup_.rounds_without_bandwidth_growth >= params_.full_bw_rounds;
  ZORVAT_LOG(kTransportLogDebug) << this
                                 << " CheckFullBandwidthReached at end of round. max_bandwidth:"
                                 << bps(model_.MaxBandwidth()) << ", threshold:" << bps(threshold)
                                 << " rounds_without_growth:"
                                 << startup_.rounds_without_bandwidth_growth
                                 << " full_bw_reached:" << startup_.full_bandwidth_reached << "  @ "
                                 << event.event_time;
}

void Bbr2Sender::CheckExcessiveLosses(const LostPacketVector& lost,
                                      const Bbr2CongestionEvent& event) {
  if (startup_.full_bandwidth_reached) return;
  if (!lost.empty()) ++startup_.loss_events_in_round;
  if (!event.end_of_round_trip) return;
  ZORVAT_LOG(kTransportLogDebug) << this
                                 << " CheckExcessiveLosses at end of round. loss_events_in_round_:"
                                 << static_cast<long long>(startup_.loss_events_in_round)
                                 << ", threshold:"
                                 << static_cast<long long>(params_.startup_full_loss_count)
                                 << "  @ " << event.event_time;
  if (startup_.loss_events_in_round >= params_.startup_full_loss_count &&
      model_.IsInflightTooHigh(event)) {
    const uint32_t bdp = model_.Bdp(model_.MaxBandwidth());
    ZORVAT_LOG(kTransportLogDebug) << this << " Exiting STARTUP due to loss. inflight_hi:" << bdp;
    model_.set_inflight_hi(bdp);
    startup_.full_bandwidth_reached = true;
  }
  startup_.loss_events_in_round = 0;
}

uint32_t Bbr2Sender::DrainTarget() const {
  return std::max(model_.Bdp(model_.MaxBandwidth()), model_params_.cwnd_limits.min);
}

uint32_t Bbr2Sender::InflightTarget() const {
  const uint32_t target = model_.Bdp(model_.MaxBandwidth(), params_.probe_rtt_inflight_fraction);
  return cap_probe_rtt_target_ ? std::min(target, model_params_.cwnd_limits.min) : target;
}

// ---- Rates and windows ----

void Bbr2Sender::UpdatePacingRate(uint32_t bytes_acked) {
  const Bandwidth estimate = model_.BandwidthEstimate();
  if (estimate.IsZero()) return;
  if (model_.sampler().total_bytes_acked() == bytes_acked) {
    pacing_rate_ =
        Bandwidth::FromBytesAndTimeDelta(cwnd_, TimeDelta::FromMilliseconds(model_.MinRtt()));
    return;
  }
  const Bandwidth target = ScaleRounded(estimate, model_.pacing_gain());
  if (startup_.full_bandwidth_reached || target > pacing_rate_) pacing_rate_ = target;
}

void Bbr2Sender::AdaptMinimumCongestionWindow() {
  const uint32_t bdp = model_.Bdp(model_.MaxBandwidth(), 1.0f);
  const uint32_t base = params_.cwnd_limits.min;
  if (uint64_t{std::max<uint32_t>(bdp, 2 * kPacketBytes)} < uint64_t{base} + 2 * kPacketBytes ||
      model_.MaxBandwidth() < Bandwidth::FromKBitsPerSecond(400)) {
    model_params_.cwnd_limits.min = base / 2;
  } else {
    model_params_.cwnd_limits.min = base;
  }
}

void Bbr2Sender::UpdateCongestionWindow(uint32_t bytes_acked) {
  uint64_t target = GetTargetCongestionWindow(model_.cwnd_gain());
  const uint32_t prior = cwnd_;
  uint64_t desired = prior;
  if (startup_.full_bandwidth_reached) {
    target += model_.sampler().max_ack_height();
    desired = std::min<uint64_t>(uint64_t{prior} + bytes_acked, target);
  } else if (prior < target || uint64_t{prior} < 2 * uint64_t{initial_cwnd_}) {
    desired = uint64_t{prior} + bytes_acked;
  }
  const uint32_t model_limited = GetModeCwndLimits().ApplyLimits(saturate32(desired));
  cwnd_ = model_params_.cwnd_limits.ApplyLimits(model_limited);
  ZORVAT_LOG(kTransportLogDebug) << this << " Updating CWND. target_cwnd:" << target
                                 << ", max_ack_height:" << model_.sampler().max_ack_height()
                                 << ", full_bw:" << startup_.full_bandwidth_reached
                                 << ", bytes_acked:" << bytes_acked
                                 << ", inflight_lo:" << model_.inflight_lo()
                                 << ", inflight_hi:" << model_.inflight_hi() << ". (prior_cwnd) "
                                 << prior << " => (desired_cwnd) " << desired
                                 << " => (model_limited_cwnd) " << model_limited
                                 << " => (final_cwnd) " << cwnd_;
}

std::string Bbr2Sender::GetDebugState() const {
  auto bps = [](Bandwidth b) { return std::to_string(b.ToBitsPerSecond()); };
  std::string text;
  text += std::string("mode: ") + ModeText(mode_) + "\n";
  text += "round_trip_count: " + std::to_string(model_.round_trip_count()) + "\n";
  text += "bandwidth_hi ~ lo ~ est: " + bps(model_.MaxBandwidth()) + " ~ " +
          bps(model_.bandwidth_lo()) + " ~ " + bps(model_.BandwidthEstimate()) + "\n";
  text += "min_rtt: " + std::to_string(model_.MinRtt()) + "\n";
  text += "min_rtt_timestamp: " + std::to_string(model_.MinRttTimestamp()) + "\n";
  text += "congestion_window: " + std::to_string(cwnd_) + "\n";
  text += "pacing_rate: " + bps(pacing_rate_) + "\n";
  text += std::string("last_sample_is_app_limited: ") + (last_sample_is_app_limited_ ? "1" : "0") +
          "\n";
  switch (mode_) {
    case kStartup:
      text += std::string("[STARTUP] full_bandwidth_reached: ") +
              (startup_.full_bandwidth_reached ? "1" : "0") + "\n";
      text += "[STARTUP] full_bandwidth_baseline: " + bps(startup_.full_bandwidth_baseline) + "\n";
      text += "[STARTUP] round_trips_without_bandwidth_growth: " +
              std::to_string(startup_.rounds_without_bandwidth_growth) + "\n";
      break;
    case kDrain:
      text += "[DRAIN] drain_target: " + std::to_string(DrainTarget()) + "\n";
      break;
    case kProbeBw:
      text += std::string("[PROBE_BW] phase: ") + PhaseText(cycle_.phase) + "\n";
      text += "[PROBE_BW] cycle_start_time: " + std::to_string(cycle_.cycle_start_time) + "\n";
      text += "[PROBE_BW] phase_start_time: " + std::to_string(cycle_.phase_start_time) + "\n";
      break;
    case kProbeRtt:
      text += "[PROBE_RTT] inflight_target: " + std::to_string(InflightTarget()) + "\n";
      text += "[PROBE_RTT] exit_time: " + std::to_string(probe_rtt_exit_time_) + "\n";
      break;
  }
  return text;
}

// ---- PROBE_BW ----

void Bbr2Sender::ProbeBwEnter(const Bbr2CongestionEvent& event) {
  if (cycle_.phase == kProbeNotStarted) {
    EnterProbeDown(false, false, event);
    return;
  }
  if (cycle_.phase != kProbeCruise && cycle_.phase != kProbeRefill) {
    ZORVAT_LOG(kTransportLogFatal) << "Check failed: cycle_.phase == CyclePhase::PROBE_CRUISE || "
                                      "cycle_.phase == CyclePhase::PROBE_REFILL";
  }
  cycle_.cycle_start_time = event.event_time;
  if (cycle_.phase == kProbeRefill) {
    EnterProbeRefill(cycle_.probe_up_rounds, event);
  } else if (cycle_.phase == kProbeCruise) {
    EnterProbeCruise(event);
  }
}

Bbr2Sender::Mode Bbr2Sender::ProbeBwCongestionEvent(uint32_t prior_in_flight,
                                                    const Bbr2CongestionEvent& event) {
  ZORVAT_CHECK_NE(cycle_.phase, kProbeNotStarted);
  if (event.end_of_round_trip) {
    if (cycle_.cycle_start_time != event.event_time) ++cycle_.rounds_since_probe;
    if (cycle_.phase_start_time != event.event_time) ++cycle_.rounds_in_phase;
  }
  switch (cycle_.phase) {
    case kProbeUp:
      UpdateProbeUp(prior_in_flight, event);
      break;
    case kProbeDown:
      UpdateProbeDown(prior_in_flight, event);
      // The PROBE_RTT check needs a mutable model; the event is as it was.
      if (cycle_.phase != kProbeDown && model_.MaybeExpireMinRtt(event)) return kProbeRtt;
      break;
    case kProbeCruise:
      UpdateProbeCruise(event);
      break;
    case kProbeRefill:
      UpdateProbeRefill(event);
      break;
    default:
      break;
  }
  float gain = params_.cruise_pacing_gain;
  if (cycle_.phase == kProbeUp) {
    gain = params_.probe_up_pacing_gain;
  } else if (cycle_.phase == kProbeDown) {
    gain = params_.probe_down_pacing_gain;
  }
  model_.set_pacing_gain(gain);
  model_.set_cwnd_gain(params_.probe_bw_cwnd_gain);
  return kProbeBw;
}

void Bbr2Sender::EnterProbeDown(bool probed_too_high, bool stopped_risky_probe,
                                const Bbr2CongestionEvent& event) {
  ZORVAT_LOG(kTransportLogDebug) << this << " Phase change: " << PhaseText(cycle_.phase) << " ==> "
                                 << "PROBE_DOWN"
                                 << " after " << event.event_time - cycle_.phase_start_time
                                 << ", or " << cycle_.rounds_in_phase
                                 << " rounds. probed_too_high:" << probed_too_high
                                 << ", stopped_risky_probe:" << stopped_risky_probe << "  @ "
                                 << event.event_time;
  last_cycle_probed_too_high_ = probed_too_high;
  last_cycle_stopped_risky_probe_ = stopped_risky_probe;
  cycle_.cycle_start_time = event.event_time;
  cycle_.phase_start_time = event.event_time;
  cycle_.phase = kProbeDown;
  cycle_.rounds_in_phase = 0;
  cycle_.rounds_since_probe = RandomValue() % params_.probe_max_rand_rounds;
  cycle_.probe_wait_time =
      params_.probe_base_duration +
      static_cast<int64_t>(RandomValue() % static_cast<uint64_t>(params_.probe_max_rand_duration));
  cycle_.probe_up_bytes = kBbr2NotSet;
  cycle_.has_advanced_max_bw = false;
  model_.RestartRound();
}

void Bbr2Sender::EnterProbeCruise(const Bbr2CongestionEvent& event) {
  if (cycle_.phase == kProbeDown) ExitProbeDown();
  ZORVAT_LOG(kTransportLogDebug) << this << " Phase change: " << PhaseText(cycle_.phase)
                                 << " ==> PROBE_CRUISE after "
                                 << event.event_time - cycle_.phase_start_time << ", or "
                                 << cycle_.rounds_in_phase << " rounds.  @ " << event.event_time;
  cycle_.phase = kProbeCruise;
  cycle_.rounds_in_phase = 0;
  cycle_.phase_start_time = event.event_time;
  cycle_.is_sample_from_probing = false;
}

void Bbr2Sender::EnterProbeRefill(uint64_t probe_up_rounds, const Bbr2CongestionEvent& event) {
  if (cycle_.phase == kProbeDown) ExitProbeDown();
  ZORVAT_LOG(kTransportLogDebug) << this << " Phase change: " << PhaseText(cycle_.phase)
                                 << " ==> PROBE_REFILL after "
                                 << event.event_time - cycle_.phase_start_time << ", or "
                                 << cycle_.rounds_in_phase
                                 << " rounds. probe_up_rounds:" << probe_up_rounds << "  @ "
                                 << event.event_time;
  cycle_.phase = kProbeRefill;
  cycle_.rounds_in_phase = 0;
  cycle_.phase_start_time = event.event_time;
  cycle_.is_sample_from_probing = false;
  last_cycle_stopped_risky_probe_ = false;
  model_.clear_bandwidth_lo();
  model_.clear_inflight_lo();
  cycle_.probe_up_rounds = probe_up_rounds;
  cycle_.probe_up_acked = 0;
  model_.RestartRound();
}

void Bbr2Sender::EnterProbeUp(const Bbr2CongestionEvent& event) {
  ZORVAT_CHECK_EQ(cycle_.phase, kProbeRefill);
  ZORVAT_LOG(kTransportLogDebug) << this << " Phase change: " << PhaseText(cycle_.phase)
                                 << " ==> PROBE_UP after "
                                 << event.event_time - cycle_.phase_start_time << ", or "
                                 << cycle_.rounds_in_phase << " rounds.  @ " << event.event_time;
  cycle_.phase = kProbeUp;
  cycle_.rounds_in_phase = 0;
  cycle_.phase_start_time = event.event_time;
  cycle_.is_sample_from_probing = true;
  RaiseInflightHighSlope();
  model_.RestartRound();
}

void Bbr2Sender::ExitProbeDown() {
  ZORVAT_CHECK_EQ(cycle_.phase, kProbeDown);
  if (cycle_.has_advanced_max_bw) return;
  ZORVAT_LOG(kTransportLogDebug) << this << " " << PhaseText(cycle_.phase)
                                 << ": Advancing max bw filter at end of cycle.";
  model_.AdvanceMaxBandwidthFilter();
  cycle_.has_advanced_max_bw = true;
}

void Bbr2Sender::UpdateProbeDown(uint32_t prior_in_flight, const Bbr2CongestionEvent& event) {
  if (cycle_.rounds_in_phase == 1 && event.end_of_round_trip) {
    cycle_.is_sample_from_probing = false;
    if (!event.last_sample_is_app_limited) {
      ZORVAT_LOG(kTransportLogDebug) << this << " " << PhaseText(cycle_.phase)
                                     << ": Advancing max bw filter after one round in PROBE_DOWN.";
      model_.AdvanceMaxBandwidthFilter();
      cycle_.has_advanced_max_bw = true;
    }
    if (last_cycle_stopped_risky_probe_ && !last_cycle_probed_too_high_) {
      EnterProbeRefill(0, event);
      return;
    }
  }
  MaybeAdaptUpperBounds(event);
  if (HasCycleLasted(cycle_.probe_wait_time, event) || IsTimeToProbeForRenoCoexistence(1.0)) {
    EnterProbeRefill(0, event);
    return;
  }
  const int64_t fifth = std::llround(static_cast<double>(cycle_.probe_wait_time) * 0.2);
  if (HasCycleLasted(fifth, event) || IsTimeToProbeForRenoCoexistence(0.2)) {
    ZORVAT_LOG(kTransportLogDebug)
        << this << " " << PhaseText(cycle_.phase) << ": Proportional time based PROBE_DOWN exit";
    EnterProbeCruise(event);
    return;
  }
  const uint32_t headroom = model_.inflight_hi_with_headroom();
  ZORVAT_LOG(kTransportLogDebug) << this << " " << PhaseText(cycle_.phase)
                                 << ": Checking if have enough inflight headroom. prior_in_flight:"
                                 << prior_in_flight << ", inflight_with_headroom:" << headroom;
  if (prior_in_flight > headroom) return;
  const uint32_t bdp = model_.Bdp(model_.MaxBandwidth());
  ZORVAT_LOG(kTransportLogDebug) << this << " " << PhaseText(cycle_.phase)
                                 << ": Checking if drained to target. prior_in_flight:"
                                 << prior_in_flight << ", bdp:" << bdp;
  if (prior_in_flight < bdp) EnterProbeCruise(event);
}

void Bbr2Sender::UpdateProbeCruise(const Bbr2CongestionEvent& event) {
  MaybeAdaptUpperBounds(event);
  if (HasCycleLasted(cycle_.probe_wait_time, event) || IsTimeToProbeForRenoCoexistence(1.0)) {
    EnterProbeRefill(0, event);
  }
}

void Bbr2Sender::UpdateProbeRefill(const Bbr2CongestionEvent& event) {
  MaybeAdaptUpperBounds(event);
  if (cycle_.rounds_in_phase > 0 && event.end_of_round_trip) EnterProbeUp(event);
}

void Bbr2Sender::UpdateProbeUp(uint32_t prior_in_flight, const Bbr2CongestionEvent& event) {
  if (MaybeAdaptUpperBounds(event) == kAdaptedProbedTooHigh) {
    EnterProbeDown(true, false, event);
    return;
  }
  ProbeInflightHighUpward(event);
  if (last_cycle_probed_too_high_ && prior_in_flight >= model_.inflight_hi()) {
    ZORVAT_LOG(kTransportLogDebug)
        << this << " " << PhaseText(cycle_.phase)
        << ": Probe is too risky. last_cycle_probed_too_high_:" << last_cycle_probed_too_high_
        << ", prior_in_flight:" << prior_in_flight << ", inflight_hi:" << model_.inflight_hi();
    EnterProbeDown(false, true, event);
    return;
  }
  if (cycle_.rounds_in_phase == 0) return;
  // 1.25 BDP and two packets, truncated to whole bytes.
  const uint32_t threshold = scaleBytes(
      1, static_cast<float>(model_.Bdp(model_.MaxBandwidth())) * params_.probe_inflight_gain +
             2920.0f);
  const bool is_queuing = prior_in_flight >= threshold;
  ZORVAT_LOG(kTransportLogDebug) << this << " " << PhaseText(cycle_.phase)
                                 << ": Checking if building up a queue. prior_in_flight:"
                                 << prior_in_flight << ", threshold:" << threshold
                                 << ", is_queuing:" << is_queuing
                                 << ", max_bw:" << bps(model_.MaxBandwidth())
                                 << ", min_rtt:" << model_.MinRtt();
  if (is_queuing) EnterProbeDown(false, false, event);
}

Bbr2Sender::AdaptUpperBoundsResult Bbr2Sender::MaybeAdaptUpperBounds(
    const Bbr2CongestionEvent& event) {
  const SendTimeState state = model_.GetMostRecentSendState(event);
  if (!state.is_valid) {
    ZORVAT_LOG(kTransportLogDebug)
        << this << " " << PhaseText(cycle_.phase) << ": NOT_ADAPTED_INVALID_SAMPLE";
    return kNotAdaptedInvalidSample;
  }
  if (model_.IsInflightTooHigh(event)) {
    if (!cycle_.is_sample_from_probing) return kAdaptedOk;
    cycle_.is_sample_from_probing = false;
    if (!state.is_app_limited) model_.set_inflight_hi(Bbr2NetworkModel::BytesInFlight(state));
    ZORVAT_LOG(kTransportLogDebug)
        << this << " " << PhaseText(cycle_.phase) << ": ADAPTED_PROBED_TOO_HIGH";
    return kAdaptedProbedTooHigh;
  }
  if (model_.inflight_hi() == kBbr2NotSet) {
    ZORVAT_LOG(kTransportLogDebug)
        << this << " " << PhaseText(cycle_.phase) << ": NOT_ADAPTED_INFLIGHT_HIGH_NOT_SET";
    return kNotAdaptedInflightHighNotSet;
  }
  const uint32_t inflight_at_send = Bbr2NetworkModel::BytesInFlight(state);
  if (inflight_at_send > model_.inflight_hi()) {
    ZORVAT_LOG(kTransportLogDebug)
        << this << " " << PhaseText(cycle_.phase)
        << ": Adapting inflight_hi from inflight_at_send. inflight_at_send:" << inflight_at_send
        << ", old inflight_hi:" << model_.inflight_hi();
    model_.set_inflight_hi(inflight_at_send);
  }
  return kAdaptedOk;
}

void Bbr2Sender::RaiseInflightHighSlope() {
  const uint64_t growth = uint64_t{1} << std::min(cycle_.probe_up_rounds, kMaxProbeUpRounds);
  cycle_.probe_up_rounds = std::min(cycle_.probe_up_rounds + 1, kMaxProbeUpRounds);
  cycle_.probe_up_bytes = std::max<uint32_t>(static_cast<uint32_t>(cwnd_ / growth), kPacketBytes);
  ZORVAT_LOG(kTransportLogDebug) << this << " Rasing inflight_hi slope. probe_up_rounds:"
                                 << cycle_.probe_up_rounds
                                 << ", probe_up_bytes:" << cycle_.probe_up_bytes;
}

void Bbr2Sender::ProbeInflightHighUpward(const Bbr2CongestionEvent& event) {
  if (!model_.IsCongestionWindowLimited(event)) {
    ZORVAT_LOG(kTransportLogDebug) << this << " Rasing inflight_hi early return: Not cwnd limited.";
    return;
  }
  cycle_.probe_up_acked = saturate32(uint64_t{cycle_.probe_up_acked} + event.bytes_acked);
  if (cycle_.probe_up_bytes != 0 && cycle_.probe_up_acked >= cycle_.probe_up_bytes) {
    const uint32_t delta = cycle_.probe_up_acked / cycle_.probe_up_bytes;
    cycle_.probe_up_acked %= cycle_.probe_up_bytes;
    const uint32_t raised =
        saturate32(uint64_t{model_.inflight_hi()} + uint64_t{delta} * kPacketBytes);
    ZORVAT_LOG(kTransportLogDebug)
        << this << " Rasing inflight_hi from " << model_.inflight_hi() << " to " << raised
        << ". probe_up_bytes:" << cycle_.probe_up_bytes << ", delta:" << delta
        << ", (new)probe_up_acked:" << cycle_.probe_up_acked;
    model_.set_inflight_hi(raised);
  }
  if (event.end_of_round_trip) RaiseInflightHighSlope();
}

bool Bbr2Sender::HasCycleLasted(int64_t duration, const Bbr2CongestionEvent& event) const {
  const int64_t elapsed = event.event_time - cycle_.cycle_start_time;
  const bool lasted = elapsed > duration;
  ZORVAT_LOG(kTransportLogDebug) << this << " " << PhaseText(cycle_.phase)
                                 << ": HasCycleLasted=" << lasted << ". elapsed:" << elapsed
                                 << ", duration:" << duration;
  return lasted;
}

bool Bbr2Sender::IsTimeToProbeForRenoCoexistence(double probe_wait_fraction) const {
  uint64_t rounds = params_.probe_max_rounds;
  if (params_.probe_reno_gain > 0) {
    const uint32_t inflight = std::min(model_.Bdp(model_.BandwidthEstimate()), cwnd_);
    const double reno =
        static_cast<double>(static_cast<float>(inflight) * params_.probe_reno_gain / 1460.0f);
    rounds = std::min<uint64_t>(rounds, static_cast<uint64_t>(reno));
  }
  const bool result = static_cast<double>(cycle_.rounds_since_probe) >=
                      static_cast<double>(rounds) * probe_wait_fraction;
  ZORVAT_LOG(kTransportLogDebug) << this << " " << PhaseText(cycle_.phase)
                                 << ": IsTimeToProbeForRenoCoexistence=" << result
                                 << ". rounds_since_probe:" << cycle_.rounds_since_probe
                                 << ", rounds:" << rounds
                                 << ", probe_wait_fraction:" << probe_wait_fraction;
  return result;
}

}  // namespace zorvat
}  // namespace qovix
