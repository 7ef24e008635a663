#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_sender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr float kAlternativeGains[2] = {1.1f, 0.9f};
constexpr float kStartupGrowthTarget = 1.25f;
constexpr double kSimilarMinRttThreshold = 1.125;
constexpr int64_t kKbps = 1000;

uint32_t saturate32(uint64_t value) {
  return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(value);
}

// A single-precision byte product, truncated; saturates, never negative.
uint32_t scaleProduct(float product) {
  // NaN is not above 0 either.
  if (!(product > 0)) return 0;
  if (product >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(product);
}

// gain × bytes in single precision, truncated; saturates, never negative.
uint32_t scaleBytes(uint64_t bytes, float gain) {
  return scaleProduct(static_cast<float>(bytes) * gain);
}

// The bytes `rate` carries in `ms` (never negative, saturated).
uint64_t bytesIn(Bandwidth rate, int64_t ms) {
  if (ms <= 0 || rate.ToBitsPerSecond() <= 0) return 0;
  const int64_t bytes = rate.ToBytesPerPeriod(TimeDelta::FromMilliseconds(ms));
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

Bandwidth maxOf(Bandwidth a, Bandwidth b) { return a < b ? b : a; }
Bandwidth minOf(Bandwidth a, Bandwidth b) { return a < b ? a : b; }

}  // namespace

constexpr float BbrSender::kPacingGains[];

const char* BbrSender::ModeText(int32_t mode) {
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
      return "???";
  }
}

BbrSender::BbrSender(int64_t now, const RttStats* rtt_stats, const SentPacketMap* unacked_packets,
                     uint32_t initial_window_packets, uint32_t max_window_packets,
                     RandomGenerator* random, ConnectionStats* stats)
    : rtt_stats_(rtt_stats),
      unacked_packets_(unacked_packets),
      random_(random),
      stats_(stats),
      sampler_(unacked_packets, 10),
      max_bandwidth_(10, Bandwidth::Zero()),
      max_ack_height_(10, 0),
      congestion_window_(saturate32(uint64_t{initial_window_packets} * kDefaultTCPMSS)),
      initial_congestion_window_(congestion_window_),
      max_congestion_window_(saturate32(uint64_t{max_window_packets} * kDefaultTCPMSS)),
      recovery_window_(max_congestion_window_),
      early_episode_filter_(5, Bandwidth::Zero()),
      bandwidth_filter_a_(10, Bandwidth::Zero()),
      received_filter_(10, Bandwidth::Zero()),
      window_filter_(16, Bandwidth::Zero()) {
  if (stats_ != nullptr) {
    stats_->slowstart_count = 0;
    stats_->slowstart_start_time = 0;
  }
  loss_stat_.OnStat(&stat_);
  EnterStartupMode(now);
}

// ---- Derived quantities ----

int64_t BbrSender::InitialRttMs() const {
  return rtt_stats_ != nullptr ? rtt_stats_->initial_rtt_us() / 1000
                               : RttStats::kDefaultInitialRttUs / 1000;
}

int64_t BbrSender::SmoothedRtt() const {
  return rtt_stats_ != nullptr ? rtt_stats_->smoothed_rtt() : 0;
}

int64_t BbrSender::GetMinRtt() const { return min_rtt_ != 0 ? min_rtt_ : InitialRttMs(); }

float BbrSender::BdpBytes() const {
  const Bandwidth rate = BandwidthEstimate();
  const int64_t rtt = GetMinRtt();
  if (rate != bdp_rate_ || rtt != bdp_rtt_) {
    bdp_rate_ = rate;
    bdp_rtt_ = rtt;
    bdp_bytes_ = static_cast<float>(bytesIn(rate, rtt));
  }
  return bdp_bytes_;
}

inline uint32_t BbrSender::Bdp(float gain, bool fallback) const {
  const uint32_t bdp = scaleProduct(BdpBytes() * gain);
  if (bdp == 0 && fallback) return scaleBytes(initial_congestion_window_, gain);
  return bdp;
}

inline uint32_t BbrSender::GetTargetCongestionWindow(float gain) const {
  return std::max(Bdp(gain, true), min_congestion_window_);
}

inline uint32_t BbrSender::ProbeRttCongestionWindow() const {
  if (probe_rtt_based_on_bdp_) return GetTargetCongestionWindow(0.75f);
  return min_congestion_window_;
}

uint32_t BbrSender::BytesInFlight() const {
  return unacked_packets_ != nullptr ? unacked_packets_->bytes_in_flight() : own_bytes_in_flight_;
}

bool BbrSender::IsPipeSufficientlyFull() const {
  float gain = 1.1f;
  if (mode_ == kStartup) {
    gain = 1.5f;
  } else if (pacing_gain_ > 1) {
    gain = pacing_gain_;
  }
  return BytesInFlight() >= GetTargetCongestionWindow(gain);
}

float BbrSender::GainOfOffset(int32_t offset) const {
  if ((offset == 0 || offset == 1) && pending_state_ == 1) return kAlternativeGains[offset];
  return kPacingGains[offset];
}

// ---- Operations ----

bool BbrSender::ShouldSendProbingPacket() {
  if (pacing_gain_ <= 1) return false;
  return flexible_app_limited_ ? !IsPipeSufficientlyFull() : true;
}

void BbrSender::SetInitialCongestionWindowInPackets(uint32_t packets) {
  if (mode_ != kStartup) return;
  initial_congestion_window_ = saturate32(uint64_t{packets} * kDefaultTCPMSS);
  congestion_window_ = initial_congestion_window_;
}

TimeDelta BbrSender::TimeUntilSend(int64_t /*now*/, uint32_t bytes_in_flight,
                                   bool has_retransmittable_data) {
  if (has_retransmittable_data && bytes_in_flight >= GetCongestionWindow()) {
    return TimeDelta::Infinite();
  }
  return TimeDelta::Zero();
}

Bandwidth BbrSender::PacingRate() const {
  if (!pacing_rate_.IsZero()) return pacing_rate_;
  Bandwidth rate = Bandwidth::FromBytesAndTimeDelta(initial_congestion_window_,
                                                    TimeDelta::FromMilliseconds(GetMinRtt())) *
                   high_gain_;
  if (HasFiniteMaxBitrate()) rate = minOf(rate, max_bitrate_ * 2.0f);
  return rate;
}

Bandwidth BbrSender::TargetSendingRate() const {
  if (HasFiniteMaxBitrate() && mode_ != kStartup &&
      smoothed_sending_rate_ < ScaleRounded(BandwidthEstimate(), 0.8f)) {
    return smoothed_sending_rate_;
  }
  return PacingRate();
}

uint32_t BbrSender::GetCongestionWindow() const {
  if (mode_ == kProbeRtt) return ProbeRttCongestionWindow();
  // A recovery window of 0 is one not computed yet: the window stands.
  if (InRecovery() && recovery_window_ != 0) return std::min(congestion_window_, recovery_window_);
  return congestion_window_;
}

std::string BbrSender::GetDebugState() const {
  std::string text;
  text += "Mode: ";
  text += ModeText(mode_);
  text += "\nMaximum bandwidth: " + std::to_string(BandwidthEstimate().ToBitsPerSecond());
  text += "\nRound trip counter: " + std::to_string(round_trip_count_);
  text += "\nGain cycle index: " + std::to_string(cycle_current_offset_);
  text += "\nCongestion window: " + std::to_string(congestion_window_) + " bytes";
  if (mode_ == kStartup) {
    text += "\n(startup) Bandwidth at last round: " +
            std::to_string(bandwidth_at_last_round_.ToBitsPerSecond());
    text += "\n(startup) Rounds without gain: " + std::to_string(rounds_without_bandwidth_gain_);
  }
  text += "\nMinimum RTT: " + std::to_string(min_rtt_);
  text += "\nMinimum RTT timestamp: " + std::to_string(min_rtt_timestamp_);
  text += "\nLast sample is app-limited: ";
  text += last_sample_is_app_limited_ ? "yes" : "no";
  return text;
}

void BbrSender::SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) {
  max_bitrate_ = max_bitrate;
  min_bitrate_ = min_bitrate;
  if (!HasFiniteMaxBitrate()) return;
  if (!is_at_full_bandwidth_) {
    // Never below the minimum window: a window of 0 would never send again.
    const uint32_t w =
        std::max(saturate32(bytesIn(max_bitrate_ * 2.0f, InitialRttMs())), min_congestion_window_);
    if (w < initial_congestion_window_) {
      initial_congestion_window_ = w;
      congestion_window_ = w;
    }
  }
  probe_rtt_based_on_bdp_ = false;
  probe_rtt_skipped_if_similar_rtt_ = false;
}

void BbrSender::OnSendingRateMeasured(Bandwidth rate) {
  measured_sending_rate_ = rate;
  if (smoothed_sending_rate_.IsZero()) {
    smoothed_sending_rate_ = rate;
  } else if (smoothed_sending_rate_ < rate) {
    smoothed_sending_rate_ = ScaleRounded(smoothed_sending_rate_, 0.7f) + ScaleRounded(rate, 0.3f);
  } else {
    smoothed_sending_rate_ =
        ScaleRounded(smoothed_sending_rate_, 0.85f) + ScaleRounded(rate, 0.15f);
  }
}

void BbrSender::SetPrivateFlags(int32_t flags) {
  private_flags_ = flags;
  ZORVAT_LOG(kTransportLogDebug) << "cc type 1 with priv flag " << flags;
}

void BbrSender::OnApplicationLimited(uint32_t bytes_in_flight) {
  if (bytes_in_flight >= GetCongestionWindow()) return;
  if (flexible_app_limited_ && IsPipeSufficientlyFull()) return;
  app_limited_since_last_probe_rtt_ = true;
  sampler_.OnAppLimited();
}

// ---- Modes ----

void BbrSender::EnterStartupMode(int64_t now) {
  if (stats_ != nullptr) {
    ++stats_->slowstart_count;
    if (stats_->slowstart_start_time != 0) {
      ZORVAT_LOG(kTransportLogFatal)
          << "Check failed: (stats_->slowstart_start_time) == (time::Time::Zero())"
          << ModeText(mode_);
    }
    stats_->slowstart_start_time = now;
  }
  mode_ = kStartup;
  pacing_gain_ = high_gain_;
  congestion_window_gain_ = high_cwnd_gain_;
  startup_entered_time_ = now;
}

void BbrSender::OnExitStartup(int64_t now) {
  ZORVAT_CHECK_EQ(mode_, kStartup);
  if (stats_ == nullptr) return;
  ZORVAT_CHECK_NE(stats_->slowstart_start_time, 0);
  if (now > stats_->slowstart_start_time) {
    stats_->slowstart_duration += now - stats_->slowstart_start_time;
  }
  stats_->slowstart_start_time = 0;
}

void BbrSender::EnterProbeBandwidthMode(int64_t now) {
  mode_ = kProbeBw;
  congestion_window_gain_ = congestion_window_gain_constant_;
  if (!HasFiniteMaxBitrate() || (private_flags_ & kFlagDoubleProbeBwGain) != 0) {
    congestion_window_gain_ = 2.0f;
  }
  uint64_t r = 0;
  if (random_ != nullptr) random_->RandBytes(&r, sizeof(r));
  // Offset 1 (the draining phase) never starts a cycle: it would follow a
  // drain with another.
  cycle_current_offset_ = static_cast<int32_t>(r % (kGainCycleLength - 1));
  if (cycle_current_offset_ != 0) ++cycle_current_offset_;
  last_cycle_start_ = now;
  pacing_gain_ = GainOfOffset(cycle_current_offset_);
}

inline void BbrSender::UpdateGainCyclePhase(int64_t now, uint32_t prior_in_flight,
                                            bool has_losses) {
  bool advance = now - last_cycle_start_ > GetMinRtt();
  if (pacing_gain_ > 1 && !has_losses) {
    advance = advance && prior_in_flight >= GetTargetCongestionWindow(pacing_gain_);
  }
  if (pacing_gain_ < 1) advance = advance || BytesInFlight() <= GetTargetCongestionWindow(1);
  if (!advance) return;
  cycle_current_offset_ = (cycle_current_offset_ + 1) % kGainCycleLength;
  last_cycle_start_ = now;
  pacing_gain_ = GainOfOffset(cycle_current_offset_);
}

void BbrSender::CheckIfFullBandwidthReached() {
  if (last_sample_is_app_limited_) return;
  if (BandwidthEstimate() >= ScaleRounded(bandwidth_at_last_round_, kStartupGrowthTarget)) {
    bandwidth_at_last_round_ = BandwidthEstimate();
    rounds_without_bandwidth_gain_ = 0;
    return;
  }
  ++rounds_without_bandwidth_gain_;
  if (rounds_without_bandwidth_gain_ >= num_startup_rtts_) {
    ZORVAT_CHECK(has_non_app_limited_sample_);
    is_at_full_bandwidth_ = true;
  }
}

inline void BbrSender::MaybeExitStartupOrDrain(int64_t now) {
  if (mode_ == kStartup && is_at_full_bandwidth_) {
    OnExitStartup(now);
    mode_ = kDrain;
    pacing_gain_ = drain_gain_;
    congestion_window_gain_ = high_cwnd_gain_;
  }
  if (mode_ == kDrain && BytesInFlight() <= GetTargetCongestionWindow(1)) {
    EnterProbeBandwidthMode(now);
  }
}

inline void BbrSender::MaybeEnterOrExitProbeRtt(int64_t now, bool round_start,
                                                bool min_rtt_expired) {
  if (min_rtt_expired && !exiting_quiescence_ && mode_ != kProbeRtt) {
    if (InSlowStart()) OnExitStartup(now);
    mode_ = kProbeRtt;
    pacing_gain_ = 1.0f;
    exit_probe_rtt_at_ = 0;
  }
  if (mode_ == kProbeRtt) {
    sampler_.OnAppLimited();
    if (exit_probe_rtt_at_ == 0) {
      if (BytesInFlight() < ProbeRttCongestionWindow() + kMaxOutgoingPacketSize) {
        exit_probe_rtt_at_ = now + kProbeRttTimeMs;
        probe_rtt_round_passed_ = false;
      }
    } else {
      if (round_start) probe_rtt_round_passed_ = true;
      if (now >= exit_probe_rtt_at_ && probe_rtt_round_passed_) {
        min_rtt_timestamp_ = now;
        if (is_at_full_bandwidth_) {
          EnterProbeBandwidthMode(now);
        } else {
          EnterStartupMode(now);
        }
      }
    }
  }
  exiting_quiescence_ = false;
}

// ---- Sends and events ----

void BbrSender::OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight,
                             PacketNumber packet_number, uint32_t bytes,
                             bool has_retransmittable_data) {
  if (stats_ != nullptr && InSlowStart()) {
    ++stats_->slowstart_packets_sent;
    stats_->slowstart_bytes_sent += bytes;
  }
  ack_burst_detector_.OnSend(sent_time);
  last_sent_packet_ = packet_number;
  if (bytes_in_flight == 0 && sampler_.is_app_limited()) exiting_quiescence_ = true;
  if (aggregation_epoch_start_time_ <= 0) aggregation_epoch_start_time_ = sent_time;
  sampler_.set_in_startup(mode_ == kStartup);
  sampler_.OnPacketSent(sent_time, packet_number, bytes, bytes_in_flight, has_retransmittable_data);
  loss_stat_.OnPacketSent(sent_time, bytes_in_flight, packet_number, bytes,
                          has_retransmittable_data);
  if (has_retransmittable_data) {
    own_bytes_in_flight_ = saturate32(uint64_t{bytes_in_flight} + bytes);
  }
}

void BbrSender::OnCongestionEvent(bool /*rtt_updated*/, uint32_t prior_in_flight,
                                  int64_t event_time, const AckedPacketVector& acked,
                                  const LostPacketVector& lost) {
  // Most events acknowledge one packet.
  uint64_t acked_total = acked.size() == 1 ? acked.front().bytes_acked : 0;
  if (acked.size() > 1) {
    for (const AckedPacket& packet : acked) acked_total += packet.bytes_acked;
  }
  uint64_t leaving = acked_total;
  for (const LostPacket& packet : lost) leaving += packet.bytes_lost;
  own_bytes_in_flight_ =
      prior_in_flight > leaving ? prior_in_flight - static_cast<uint32_t>(leaving) : 0;
  // One call of the core, so that it is inlined here. The merged list holds
  // the lost bytes as acknowledged ones: its total is everything leaving.
  static const LostPacketVector kNoLosses;
  const bool merged = PreProcess(prior_in_flight, event_time, acked, lost);
  CoreEvent(prior_in_flight, event_time, merged ? merged_ : acked, merged ? kNoLosses : lost,
            merged ? leaving : acked_total);
  PostProcess(event_time);
}

inline void BbrSender::CoreEvent(uint32_t prior_in_flight, int64_t event_time,
                                 const AckedPacketVector& acked, const LostPacketVector& lost,
                                 uint64_t acked_total) {
  const uint64_t bytes_acked_before = sampler_.total_bytes_acked();
  uint64_t lost_total = 0;
  for (const LostPacket& packet : lost) {
    lost_total += packet.bytes_lost;
    sampler_.OnPacketLost(packet.packet_number);
    if (mode_ == kStartup && stats_ != nullptr) {
      ++stats_->slowstart_packets_lost;
      stats_->slowstart_bytes_lost += packet.bytes_lost;
    }
  }
  const uint32_t bytes_lost = saturate32(lost_total);

  bool round_start = false;
  bool min_rtt_expired = false;
  uint32_t excess = 0;
  if (!acked.empty()) {
    const PacketNumber last = acked.back().packet_number;
    if (!current_round_trip_end_.IsInitialized() || last > current_round_trip_end_) {
      ++round_trip_count_;
      current_round_trip_end_ = last_sent_packet_;
      if (stats_ != nullptr && InSlowStart()) ++stats_->slowstart_num_rtts;
      round_start = true;
    }
    min_rtt_expired = UpdateBandwidthAndMinRtt(event_time, acked, acked_total);

    if (loss_differentiator_.RandomLoss()) {
      recovery_state_ = kNotInRecovery;
    } else {
      if (!lost.empty()) end_recovery_at_ = last_sent_packet_;
      switch (recovery_state_) {
        case kNotInRecovery:
          if (!lost.empty()) {
            recovery_state_ = kConservation;
            recovery_window_ = 0;
            current_round_trip_end_ = last_sent_packet_;
          }
          break;
        case kConservation:
        case kGrowth:
          if (recovery_state_ == kConservation && round_start) recovery_state_ = kGrowth;
          if (recovery_state_ == kGrowth && lost.empty() && last > end_recovery_at_) {
            recovery_state_ = kNotInRecovery;
          }
          break;
      }
    }

    uint64_t a = sampler_.total_bytes_acked() - bytes_acked_before;
    if (loss_differentiator_.RandomLossMajority()) a += bytes_lost;
    const uint64_t expected =
        bytesIn(BandwidthEstimate(), event_time - aggregation_epoch_start_time_);
    if (expected < aggregation_epoch_bytes_) {
      aggregation_epoch_bytes_ = saturate32(aggregation_epoch_bytes_ + a);
      excess = saturate32(aggregation_epoch_bytes_ - expected);
      max_ack_height_.Update(excess, static_cast<int64_t>(round_trip_count_));
    } else {
      aggregation_epoch_bytes_ = saturate32(a);
      aggregation_epoch_start_time_ = event_time;
    }
  }

  if (mode_ == kProbeBw) UpdateGainCyclePhase(event_time, prior_in_flight, !lost.empty());

  if (!is_at_full_bandwidth_) {
    if (round_start) {
      CheckIfFullBandwidthReached();
    } else if (HasFiniteMaxBitrate() && round_trip_count_ > 1 && rtt_stats_ != nullptr) {
      const int64_t initial = InitialRttMs();
      const int64_t minimum = rtt_stats_->min_rtt();
      const int64_t base = minimum >= 0 && minimum < initial ? minimum : initial;
      if (base + 350 < rtt_stats_->smoothed_rtt()) {
        is_at_full_bandwidth_ = true;
        ZORVAT_LOG(kTransportLogDebug)
            << "burst rtt at the beginning, quit ss, sm rtt " << rtt_stats_->smoothed_rtt()
            << ", init rtt " << initial << ", min rtt " << minimum;
      }
    }
  }
  MaybeExitStartupOrDrain(event_time);
  MaybeEnterOrExitProbeRtt(event_time, round_start, min_rtt_expired);

  const uint32_t b = saturate32(sampler_.total_bytes_acked() - bytes_acked_before);
  CalculatePacingRate();
  CalculateCongestionWindow(b);
  CalculateRecoveryWindow(b, bytes_lost);
  if (unacked_packets_ != nullptr)
    sampler_.RemoveObsoletePackets(unacked_packets_->least_unacked());
}

inline bool BbrSender::UpdateBandwidthAndMinRtt(int64_t event_time, const AckedPacketVector& acked,
                                                uint64_t acked_total) {
  int64_t sample_min_rtt = kInfiniteSpan;
  const uint32_t acked_bytes = saturate32(acked_total);
  for (const AckedPacket& packet : acked) {
    const BandwidthSample sample =
        sampler_.OnPacketAcknowledged(event_time, packet.receive_time, packet.packet_number);
    if (!sample.state_at_send.is_valid) continue;
    last_sample_is_app_limited_ = sample.state_at_send.is_app_limited;
    has_non_app_limited_sample_ |= !sample.state_at_send.is_app_limited;
    // Below zero the clock stepped back between the send and the
    // acknowledgement: no time, and a minimum RTT below zero made the
    // pacing rate negative.
    if (sample.rtt > 0) sample_min_rtt = std::min(sample_min_rtt, sample.rtt);
    ModelSample(event_time, sample, acked_bytes);
  }

  // Low rates get the smaller minimum window, so that a slow link is not
  // held at four packets of queue.
  const uint32_t p = std::max(Bdp(1.0f, false), kMinWindowLow);
  const Bandwidth estimate = BandwidthEstimate();
  if (p <= 8759 &&
      (HasFiniteMaxBitrate() || estimate < Bandwidth::FromBitsPerSecond(800 * kKbps))) {
    min_congestion_window_ = kMinWindowLow;
  } else if (estimate < Bandwidth::FromBitsPerSecond(400 * kKbps)) {
    min_congestion_window_ = kMinWindowLow;
  } else {
    min_congestion_window_ = kMinWindow;
  }

  if ((mode_ == kProbeBw || mode_ == kProbeRtt) && !compensated_received_rate_.IsInfinite() &&
      estimate < compensated_margin_.Of(compensated_received_rate_, 1.1f)) {
    below_marker_time_ = event_time;
  }

  if (sample_min_rtt == kInfiniteSpan) return false;
  min_rtt_since_last_probe_rtt_ = std::min(min_rtt_since_last_probe_rtt_, sample_min_rtt);
  bool expired = min_rtt_ != 0 && event_time > min_rtt_timestamp_ + kMinRttExpiryMs;
  if (expired || sample_min_rtt < min_rtt_ || min_rtt_ == 0) {
    ZORVAT_LOG(kTransportLogDebug)
        << "Min RTT updated, old value: " << min_rtt_ << ", new value: " << sample_min_rtt
        << ", current time: " << event_time;
    const bool extended = probe_rtt_skipped_if_similar_rtt_ && app_limited_since_last_probe_rtt_ &&
                          min_rtt_since_last_probe_rtt_ <=
                              std::llround(kSimilarMinRttThreshold * static_cast<double>(min_rtt_));
    if (expired && extended) {
      expired = false;
    } else {
      min_rtt_ = sample_min_rtt;
    }
    min_rtt_timestamp_ = event_time;
    min_rtt_since_last_probe_rtt_ = kInfiniteSpan;
    app_limited_since_last_probe_rtt_ = false;
  }
  ZORVAT_CHECK(min_rtt_ != 0);
  return expired;
}

inline void BbrSender::CalculatePacingRate() {
  const Bandwidth estimate = BandwidthEstimate();
  if (estimate.IsZero()) return;
  const Bandwidth target = pacing_target_.Of(estimate, pacing_gain_);
  if (is_at_full_bandwidth_) {
    pacing_rate_ = target;
    return;
  }
  const int64_t rtt_min = rtt_stats_ != nullptr ? rtt_stats_->min_rtt() : 0;
  if (pacing_rate_.IsZero() && rtt_min > 0) {
    pacing_rate_ = Bandwidth::FromBytesAndTimeDelta(initial_congestion_window_,
                                                    TimeDelta::FromMilliseconds(rtt_min));
    if (HasFiniteMaxBitrate()) pacing_rate_ = minOf(pacing_rate_, max_bitrate_ * 2.0f);
    return;
  }
  pacing_rate_ = maxOf(pacing_rate_, target);
}

inline void BbrSender::CalculateCongestionWindow(uint32_t bytes_acked) {
  if (mode_ == kProbeRtt) return;
  float gain = congestion_window_gain_;
  if (loss_differentiator_.RandomLossMajority() && mode_ == kProbeBw &&
      (loss_differentiator_.random_history & 1) != 0 && smoothed_loss_ > 0.55f &&
      stat_.loss_rate > 0.3f) {
    gain *= 2;
  }
  uint64_t target = GetTargetCongestionWindow(gain);
  if (is_at_full_bandwidth_) {
    target += max_ack_height_.GetBest();
    congestion_window_ =
        saturate32(std::min<uint64_t>(target, uint64_t{congestion_window_} + bytes_acked));
  } else if (congestion_window_ < target ||
             sampler_.total_bytes_acked() < initial_congestion_window_) {
    congestion_window_ = saturate32(uint64_t{congestion_window_} + bytes_acked);
  }
  congestion_window_ =
      std::min(max_congestion_window_, std::max(congestion_window_, min_congestion_window_));
}

inline void BbrSender::CalculateRecoveryWindow(uint32_t bytes_acked, uint32_t bytes_lost) {
  if (recovery_state_ == kNotInRecovery || loss_differentiator_.RandomLoss()) return;
  const uint64_t floor = uint64_t{BytesInFlight()} + bytes_acked;
  if (recovery_window_ == 0) {
    recovery_window_ = std::max(min_congestion_window_, saturate32(floor));
    return;
  }
  uint64_t w = bytes_lost > recovery_window_ ? kDefaultTCPMSS : recovery_window_ - bytes_lost;
  if (recovery_state_ == kGrowth) w += bytes_acked;
  w = std::max(w, floor);
  recovery_window_ = std::max(min_congestion_window_, saturate32(w));
}

// ---- The model around the samples ----

void BbrSender::UpdateFilter(WindowedMaxFilter<Bandwidth>* filter, Bandwidth value) const {
  filter->Update(value, static_cast<int64_t>(round_trip_count_));
}

void BbrSender::ResetFilter(WindowedMaxFilter<Bandwidth>* filter, Bandwidth value) const {
  filter->Reset(value, static_cast<int64_t>(round_trip_count_));
}

inline bool BbrSender::PreProcess(uint32_t prior_in_flight, int64_t event_time,
                                  const AckedPacketVector& acked, const LostPacketVector& lost) {
  ack_burst_detector_.OnEvent(prior_in_flight, congestion_window_, event_time);

  // Loss smoothing, from the connection's measured loss when it has one.
  // Plain values, not optionals: gcc -O3 flags those as maybe-uninitialized.
  const bool has_s = stats_ != nullptr && stats_->loss_rate.has_value();
  const float s = has_s ? stats_->loss_rate.value_or(0.0f) : 0.0f;
  bool smooth = false;
  float x = 0;
  if (event_time > last_loss_update_time_ + 500) {
    x = has_s ? s : stat_.loss_rate;
    smooth = true;
  } else if (has_s && s != last_loss_value_) {
    x = s;
    smooth = true;
  }
  if (smooth && std::isfinite(x)) {
    const double old = smoothed_loss_;
    smoothed_loss_ = static_cast<float>(x >= old ? 0.2 * x + 0.8 * old : (x + 7 * old) / 8);
    if (loss_differentiator_.LikelyCongestion()) {
      loss_compensation_gain_ = 1.0f;
      ZORVAT_LOG(kTransportLogDebug)
          << "Maybe congestion loss: " << static_cast<double>(smoothed_loss_);
    } else if (smoothed_loss_ >= 0 && smoothed_loss_ < 1) {
      loss_compensation_gain_ = 1.0f / (1.0f - smoothed_loss_);
    }
    last_loss_value_ = x;
    last_loss_update_time_ = event_time;
  }

  if (loss_stat_.OnCongestionEvent(false, prior_in_flight, event_time, acked, lost)) {
    loss_stat_.OnStat(&stat_);
    stat_.accum_indicator = -stat_.accum_indicator;
    const int64_t srtt = SmoothedRtt();
    const double stable_s =
        rtt_stable_since_ > 0 ? static_cast<double>(event_time - rtt_stable_since_) / 1000 : 0;
    LossDifferentiator& d = loss_differentiator_;
    if (stable_s > 8 || (static_cast<float>(GetMinRtt()) > d.min_srtt + 80 && stable_s > 1)) {
      ZORVAT_LOG(kTransportLogDebug)
          << "Seems delay changed, Reset Min rtt from " << static_cast<double>(d.min_srtt) << " to "
          << srtt << ", accum " << stat_.accum_indicator << ", stable time " << stable_s
          << ", local min " << GetMinRtt();
      rtt_stable_since_ = 0;
      d.min_delay = static_cast<float>(stat_.accum_indicator);
      d.delay_above_min = -1;
      d.min_srtt = static_cast<float>(srtt);
    }
    int32_t sending_kbps = 0;
    if (stats_ != nullptr) {
      const int64_t kbps = stats_->rates[ConnectionStats::kSentTotal].ToKBitsPerSecond();
      sending_kbps = static_cast<int32_t>(
          std::min<int64_t>(std::max<int64_t>(kbps, 0), std::numeric_limits<int32_t>::max()));
    }
    LossPeriod period;
    period.loss = stat_.loss_rate;
    period.burst = stat_.max_burst_loss;
    period.srtt = static_cast<float>(srtt);
    period.delay = static_cast<float>(stat_.accum_indicator);
    period.most_burst_loss_count = stat_.most_burst_loss_count;
    period.packets = stat_.total_pkts;
    period.rate = std::max(stat_.bandwidth, sending_kbps);
    d.Step(period);
  } else {
    const float srtt = static_cast<float>(SmoothedRtt());
    if (srtt < loss_differentiator_.min_srtt || loss_differentiator_.min_srtt < 0) {
      loss_differentiator_.min_srtt = srtt;
    }
  }

  if (!loss_differentiator_.RandomLossMajority()) return false;
  // Random losses pass as deliveries: one list in packet-number order, an
  // acknowledged packet before a lost one of the same number.
  merged_.clear();
  size_t i = 0;
  size_t j = 0;
  while (i < acked.size() || j < lost.size()) {
    if (j >= lost.size() || (i < acked.size() && acked[i].packet_number <= lost[j].packet_number)) {
      merged_.push_back(acked[i++]);
    } else {
      merged_.push_back(
          AckedPacket{lost[j].packet_number, lost[j].bytes_lost, kInfiniteReceiveTime, -1});
      ++j;
    }
  }
  return true;
}

inline void BbrSender::PostProcess(int64_t event_time) {
  const int64_t srtt = SmoothedRtt();
  // The smoothed RTT mostly stays from one event to the next.
  if (srtt != stable_srtt_) {
    stable_srtt_ = srtt;
    stable_threshold_ =
        std::max<int64_t>(5, static_cast<int64_t>(0.04 * static_cast<double>(srtt)));
  }
  const int64_t threshold = stable_threshold_;
  const int64_t deviation = rtt_stats_ != nullptr ? rtt_stats_->mean_deviation() : 0;
  if (deviation <= threshold) {
    if (rtt_stable_since_ == 0) rtt_stable_since_ = event_time;
  } else {
    rtt_stable_since_ = 0;
  }
}

inline bool BbrSender::TrustsLowSample() const {
  const float above = loss_differentiator_.delay_above_min;
  if (above >= 0 && above <= 15 && (stat_.loss_rate < 0.05f || loss_differentiator_.RandomLoss())) {
    return stats_ != nullptr && stats_->uplink_jitter.p95.has_value() &&
           stats_->uplink_jitter.p95.value_or(0) > 20;
  }
  return true;
}

inline Bandwidth BbrSender::Limit(GrowthLimiter* limiter, int64_t now, Bandwidth x,
                                  Bandwidth reference) {
  bool limiting = pending_state_ > 0 && reference < x &&
                  (mode_ == kProbeBw || mode_ == kProbeRtt) &&
                  (private_flags_ & kFlagNoGrowthLimiter) == 0;
  if (limiting && smoothed_transfer_time_ > 300 && transfer_time_ > 400 &&
      !(HasFiniteMaxBitrate() && loss_differentiator_.RandomLossMajority())) {
    limiting = false;
  }
  // Only a running limit asks about losses (most samples are not limited).
  if (!limiting) return limiter->Apply(now, x, reference, false, false);
  const bool with_losses =
      smoothed_loss_ >= 0.05f && (stats_ == nullptr || !stats_->loss_rate.has_value() ||
                                  stats_->loss_rate.value_or(0.0f) > 0.05f);
  return limiter->Apply(now, x, reference, true, with_losses);
}

inline void BbrSender::ModelSample(int64_t now, const BandwidthSample& sample,
                                   uint32_t acked_bytes) {
  const Bandwidth b = sample.bandwidth;
  const Bandwidth rv = sample.received_bandwidth;
  const Bandwidth wn = sample.window_bandwidth;
  const bool app_limited = sample.state_at_send.is_app_limited;
  const Bandwidth h = max_bandwidth_.GetBest();
  const Bandwidth r = received_filter_.GetBest();
  const Bandwidth c = window_filter_.GetBest();
  const Bandwidth g = compensated_received_rate_;
  const bool burst = ack_burst_detector_.state() == AckBurstDetector::kBurst;
  const int64_t srtt = SmoothedRtt();
  const int64_t rtt_min = rtt_stats_ != nullptr ? rtt_stats_->min_rtt() : 0;

  // 1. Whether a sample below the estimate may still enter the filter is
  // asked where it matters (TrustsLowSample).

  // 2. Countdowns restart after an application-limited sample or in a burst.
  const bool restart = app_limited || burst;
  if (restart) {
    window_countdown_ = 2;
    received_countdown_ = 1;
    sample_countdown_ = 1;
  } else {
    if (window_countdown_ >= 0 && !wn.IsZero()) --window_countdown_;
    if (received_countdown_ >= 0 && !rv.IsZero()) --received_countdown_;
    if (sample_countdown_ >= 0 && !b.IsZero()) --sample_countdown_;
  }

  // 3. Peaks seen below the estimates while counting down.
  if ((window_countdown_ >= 1 || restart) && wn < c && window_peak_ < wn) window_peak_ = wn;
  if (received_countdown_ > 0 && rv < r && received_peak_ < rv) received_peak_ = rv;
  if (sample_countdown_ > 0 && b < h && sample_peak_ < b) sample_peak_ = b;

  // 4. The window rate.
  if (!wn.IsZero()) {
    if (window_countdown_ < 1) {
      UpdateFilter(&window_filter_, wn);
      if (window_filter_.GetBest() < window_peak_) ResetFilter(&window_filter_, window_peak_);
    } else if (burst && wn >= c) {
      UpdateFilter(&window_filter_, c);
    } else if (wn >= c) {
      UpdateFilter(&window_filter_, wn);
    }
  }

  // 5. The receive rate.
  if (!rv.IsZero()) {
    Bandwidth x;
    if (received_countdown_ == 0 && rv < received_peak_) {
      x = received_peak_;
    } else if (burst && rv >= r) {
      x = r;
    } else if (app_limited && rv < r) {
      x = rtt_min >= 0 && srtt < rtt_min + 100 ? r : Bandwidth::Zero();
    } else if (received_countdown_ > 0) {
      x = rv < r ? Bandwidth::Zero() : rv;
    } else {
      x = rv;
    }
    if (!x.IsZero()) {
      x = Limit(&received_limiter_, now, x, r);
      if (!c.IsZero() && mode_ != kStartup) x = minOf(x, window_margin_.Of(c, 1.1f));
      UpdateFilter(&received_filter_, x);
      const Bandwidth best = received_filter_.GetBest();
      if (!best.IsZero()) {
        compensated_received_rate_ = compensated_.Of(best, loss_compensation_gain_);
      }
    }
  }

  // 6. The sample candidate.
  bool has_v = true;
  Bandwidth v;
  if (sample_countdown_ == 0 && b < sample_peak_) {
    v = sample_peak_;
  } else if (mode_ != kStartup && b > h && burst) {
    has_v = false;
  } else if (app_limited && b < h) {
    has_v = rtt_min >= 0 && srtt < rtt_min + 80;
    v = h;
  } else {
    v = b;
  }

  // 7. Floor, caps, limit, filters.
  if (has_v) {
    v = maxOf(v, Bandwidth::FromBitsPerSecond(50 * kKbps));
    if (!min_bitrate_.IsInfinite()) v = maxOf(v, min_bitrate_floor_.Of(min_bitrate_, 0.2f));
    const bool caps = ((startup_entered_time_ != 0 && now - startup_entered_time_ > 3200) ||
                       loss_differentiator_.RandomLossMajority()) &&
                      mode_ != kStartup && (private_flags_ & kFlagNoLossCaps) == 0;
    if (caps) {
      if (smoothed_loss_ > 0.05f && pending_state_ > 0 && g < v) {
        v = g;
      } else if (!g.IsInfinite() && !g.IsZero()) {
        const Bandwidth cap = compensated_cap_.Of(g, 1.35f);
        if (cap < v &&
            (now - below_marker_time_ < 6000 || (private_flags_ & kFlagLateLargeSamples) == 0)) {
          v = cap;
        }
      }
    }
    v = Limit(&sample_limiter_, now, v, h);
    UpdateFilter(&bandwidth_filter_a_, v);
    if (v >= h || TrustsLowSample()) {
      UpdateFilter(&max_bandwidth_, v);
      if (max_bandwidth_.GetBest() + Bandwidth::FromBitsPerSecond(100 * kKbps) <
          bandwidth_filter_a_.GetBest()) {
        ResetFilter(&max_bandwidth_, bandwidth_filter_a_.GetBest());
      }
    }
  }

  // 8. A finished countdown forgets its peak.
  if (window_countdown_ == 0) window_peak_ = Bandwidth::Zero();
  if (received_countdown_ == 0) received_peak_ = Bandwidth::Zero();
  if (sample_countdown_ == 0) sample_peak_ = Bandwidth::Zero();

  EarlyCongestionDetection(now, acked_bytes, b);
}

void BbrSender::ResetEarlyEpisode() {
  early_episode_start_ = 0;
  early_episode_samples_ = 0;
  ResetFilter(&early_episode_filter_, Bandwidth::Zero());
}

inline void BbrSender::EarlyCongestionDetection(int64_t now, uint32_t acked_bytes,
                                                Bandwidth sample) {
  if (!((mode_ == kDrain || mode_ == kProbeBw) && is_at_full_bandwidth_)) return;
  const uint32_t w = GetCongestionWindow();
  const uint32_t f = BytesInFlight();
  const uint32_t room = f < w ? w - f : 0;
  const float wf = static_cast<float>(w);
  const bool suspicious = (room <= 2920 && static_cast<float>(room) < 0.2f * wf) ||
                          (room < acked_bytes && static_cast<float>(room) < 0.25f * wf);
  const Bandwidth h = max_bandwidth_.GetBest();
  const int64_t srtt = SmoothedRtt();
  if (!(suspicious && sample < ScaleRounded(h, 0.4f) && srtt != 0 && srtt > GetMinRtt() + 120)) {
    // Mostly reset already: a filter whose best is zero takes its next
    // sample as a reset one does, whatever else it holds.
    if (early_episode_start_ != 0 || early_episode_samples_ != 0 ||
        !early_episode_filter_.GetBest().IsZero()) {
      ResetEarlyEpisode();
    }
    return;
  }
  bool count = true;
  if (early_episode_start_ == 0) {
    early_episode_start_ = now;
  } else if (!(now - early_episode_start_ <= 800 || loss_differentiator_.delay_above_min <= 100 ||
               early_episode_samples_ <= 20)) {
    count = false;
  }
  if (count) {
    if (early_episode_filter_.GetBest() < sample) UpdateFilter(&early_episode_filter_, sample);
    ++early_episode_samples_;
    return;
  }
  const Bandwidth n = early_episode_filter_.GetBest();
  ZORVAT_LOG(kTransportLogDebug) << "Early detect congestion. bwe from " << h.ToKBitsPerSecond()
                                 << " set to " << n.ToKBitsPerSecond();
  ResetFilter(&max_bandwidth_, n);
  ResetFilter(&bandwidth_filter_a_, n);
  if (n < received_filter_.GetBest()) ResetFilter(&received_filter_, n);
  if (n < window_filter_.GetBest()) ResetFilter(&window_filter_, n);
  ResetEarlyEpisode();
}

void BbrSender::OnPendingData(int64_t now, uint32_t pending_bytes) {
  const int64_t bps = BandwidthEstimate().ToBitsPerSecond();
  transfer_time_ = bps > 0 ? static_cast<int64_t>(static_cast<double>(pending_bytes) * 8000.0 /
                                                  static_cast<double>(bps))
                           : 0;
  if (now - last_pending_data_time_ > 10 || smoothed_transfer_time_ + 15 < transfer_time_) {
    const double old = static_cast<double>(smoothed_transfer_time_);
    const double fresh = static_cast<double>(transfer_time_);
    smoothed_transfer_time_ = old < fresh ? RoundHalfAway(0.5 * old) + RoundHalfAway(0.5 * fresh)
                                          : RoundHalfAway(0.98 * old) + RoundHalfAway(0.02 * fresh);
  }
  const Bandwidth h = max_bandwidth_.GetBest();
  const bool rtt_high = SmoothedRtt() > GetMinRtt() + 40;
  const bool below_max = HasFiniteMaxBitrate() && h < max_bitrate_;
  const bool has_jitter = stats_ != nullptr && stats_->uplink_jitter.p95.has_value();
  const int32_t jitter = has_jitter ? stats_->uplink_jitter.p95.value_or(0) : 0;
  const bool calm = loss_differentiator_.delay_above_min <= 20 && (!has_jitter || jitter <= 50);
  const bool has_loss = stats_ != nullptr && stats_->loss_rate.has_value();
  const float loss = has_loss ? stats_->loss_rate.value_or(0.0f) : 0.0f;
  const bool lossy = stat_.loss_rate > 0.05f || (has_loss && loss >= 0.08f);
  if (smoothed_transfer_time_ >= 41 && (rtt_high || below_max) && mode_ != kStartup && !calm) {
    pending_since_ = now;
    pending_state_ = 1;
  } else if (pending_since_ > 0) {
    if ((!lossy && pending_since_ < now - 2000) ||
        (lossy && pending_since_ < now - 3000 && smoothed_transfer_time_ < 30)) {
      pending_since_ = 0;
      pending_state_ = 0;
    } else if (pending_since_ < now - 1000) {
      pending_state_ = 2;
    }
  }
  last_pending_data_time_ = now;
}

}  // namespace zorvat
}  // namespace qovix
