#include "qovix_universal_transport/zorvat/core/cc_algorithm/pcc_sender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr float kStartingTolerance = 0.3f;
constexpr float kProbingTolerance = 0.0f;
constexpr float kDecidedTolerance = 0.05f;
constexpr float kProbingStep = 0.05f;
constexpr uint32_t kNumIntervalGroupsInProbing = 2;
constexpr float kDecisionStep = 0.02f;
constexpr float kMaxDecisionStep = 0.1f;
constexpr double kMonitorDurationRtts = 1.5;
constexpr double kRttInflationLimit = 1.3;
constexpr uint32_t kUtilityPacketBytes = 1450;
constexpr float kLossTolerance = 0.05f;
constexpr float kCongestionWindowsInFlight = 2.5f;

// rate × factor, rounded to the nearest bit per second; saturates and
// never goes negative.
Bandwidth scaled(Bandwidth rate, float factor) {
  const double product = static_cast<double>(rate.ToBitsPerSecond()) * static_cast<double>(factor);
  if (!(product > 0)) return Bandwidth::Zero();
  if (product >= 9.2e18) return Bandwidth::Infinite();
  return Bandwidth::FromBitsPerSecond(std::llround(product));
}

float decisionStep(int32_t rounds) {
  return std::min(kDecisionStep * static_cast<float>(rounds), kMaxDecisionStep);
}

}  // namespace

float IntervalUtility(const MonitorInterval& interval) {
  const int64_t bps = interval.sending_rate.ToBitsPerSecond();
  const double packet_ms = bps > 0 ? kUtilityPacketBytes * 8000.0 / static_cast<double>(bps) : 0;
  const double duration =
      static_cast<double>(interval.last_sent_time - interval.first_sent_time) + packet_ms;
  // No span to divide by: the interval says nothing.
  if (!(duration > 0) || interval.bytes_sent == 0) return 0;
  const double ratio = interval.rtt_at_end > 0 ? static_cast<double>(interval.rtt_at_start) /
                                                     static_cast<double>(interval.rtt_at_end)
                                               : 1.0;
  const double tolerance = interval.rtt_tolerance_ratio;
  const double x =
      (ratio > 1.0 - tolerance && ratio < 1.0 + tolerance) ? 0.0 : -200.0 * (1.0 - ratio);
  const double rtt_factor = 1.0 - 1.0 / (std::exp(x) + 1.0);
  const float loss =
      static_cast<float>(interval.bytes_lost) / static_cast<float>(interval.bytes_sent);
  const float y = -1000.0f * (loss - kLossTolerance);
  const float loss_factor = 1.0f - 1.0f / (std::exp(y) + 1.0f);
  const float span = static_cast<float>(duration);
  return static_cast<float>(
             static_cast<double>(static_cast<float>(interval.bytes_acked) / span * loss_factor) *
             rtt_factor) -
         static_cast<float>(interval.bytes_lost) / span;
}

PccSender::PccSender(const RttStats* rtt_stats, const SentPacketMap* unacked_packet_map,
                     uint32_t initial_window_packets, uint32_t /*max_window_packets*/,
                     RandomGenerator* random)
    : rtt_stats_(rtt_stats),
      unacked_packet_map_(unacked_packet_map),
      random_(random),
      sampler_(unacked_packet_map, 6),
      max_bandwidth_(6, Bandwidth::Zero()) {
  const uint64_t bytes = uint64_t{initial_window_packets} * kDefaultTCPMSS;
  const int64_t rtt = InitialRttMs();
  if (rtt > 0) {
    sending_rate_ = Bandwidth::FromBytesAndTimeDelta(
        static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max())),
        TimeDelta::FromMilliseconds(rtt));
  }
}

int64_t PccSender::InitialRttMs() const {
  return rtt_stats_ != nullptr ? rtt_stats_->initial_rtt_us() / 1000 : 0;
}

float PccSender::Tolerance() const {
  switch (mode_) {
    case kStarting:
      return kStartingTolerance;
    case kProbing:
      return kProbingTolerance;
    case kDecided:
      return kDecidedTolerance;
  }
  return 0;
}

// ---- The interval queue ----

void PccSender::AddInterval(Bandwidth rate, bool useful, float tolerance, int64_t rtt) {
  MonitorInterval interval;
  interval.sending_rate = rate;
  interval.is_useful = useful;
  interval.rtt_tolerance_ratio = tolerance;
  interval.rtt_at_start = rtt;
  interval.rtt_at_end = rtt;
  if (useful) ++num_useful_intervals_;
  intervals_.push_back(interval);
}

void PccSender::QueuePacketSent(int64_t sent_time, PacketNumber packet_number, uint32_t bytes) {
  if (intervals_.empty()) {
    ZORVAT_LOG(kTransportLogFatal) << "OnPacketSent called with empty queue.";
    return;
  }
  MonitorInterval& newest = intervals_.back();
  if (newest.bytes_sent == 0) {
    newest.first_sent_time = sent_time;
    newest.first_packet_number = packet_number;
  }
  newest.last_sent_time = sent_time;
  newest.last_packet_number = packet_number;
  newest.bytes_sent += bytes;
}

void PccSender::QueueCongestionEvent(const AckedPacketVector& acked, const LostPacketVector& lost,
                                     int64_t rtt) {
  num_available_intervals_ = 0;
  if (num_useful_intervals_ == 0) return;
  bool invalid_round = false;
  for (MonitorInterval& interval : intervals_) {
    if (!interval.is_useful) continue;
    if (interval.IsComplete()) {
      ++num_available_intervals_;
      continue;
    }
    for (const LostPacket& packet : lost) {
      if (interval.Contains(packet.packet_number)) interval.bytes_lost += packet.bytes_lost;
    }
    for (const AckedPacket& packet : acked) {
      if (!interval.Contains(packet.packet_number)) continue;
      if (interval.bytes_acked == 0) interval.rtt_at_start = rtt;
      interval.bytes_acked += packet.bytes_acked;
    }
    if (interval.IsComplete()) {
      interval.rtt_at_end = rtt;
      if (interval.first_sent_time == interval.last_sent_time) {
        invalid_round = true;
        break;
      }
      ++num_available_intervals_;
    }
  }
  if (!invalid_round) {
    if (num_available_intervals_ < num_useful_intervals_) return;
    std::vector<const MonitorInterval*> useful;
    for (const MonitorInterval& interval : intervals_) {
      if (interval.is_useful) useful.push_back(&interval);
    }
    OnUtilitiesReady(useful);
  }
  // The round is over: its useful intervals go.
  while (num_useful_intervals_ > 0 && !intervals_.empty()) {
    if (intervals_.front().is_useful) --num_useful_intervals_;
    intervals_.pop_front();
  }
  num_available_intervals_ = 0;
}

void PccSender::ClearIntervals() {
  intervals_.clear();
  num_useful_intervals_ = 0;
  num_available_intervals_ = 0;
}

// ---- The sender ----

void PccSender::OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight,
                             PacketNumber packet_number, uint32_t bytes,
                             bool has_retransmittable_data) {
  last_sent_packet_ = packet_number;
  if (!has_retransmittable_data) return;
  const int64_t latest_rtt = rtt_stats_ != nullptr ? rtt_stats_->latest_rtt() : 0;
  const bool start_interval =
      intervals_.empty() ||
      (latest_rtt != 0 && (num_useful_intervals_ == 0 ||
                           sent_time - intervals_.back().first_sent_time > monitor_duration_));
  if (start_interval) {
    PrepareProbingRate();
    const int64_t min_rtt = rtt_stats_ != nullptr ? rtt_stats_->min_rtt() : 0;
    monitor_duration_ = std::llround(kMonitorDurationRtts * static_cast<double>(min_rtt));
    const bool useful = NextIntervalIsUseful();
    AddInterval(useful ? sending_rate_ : NonUsefulIntervalRate(), useful, Tolerance(),
                rtt_stats_ != nullptr ? rtt_stats_->smoothed_rtt() : 0);
  }
  QueuePacketSent(sent_time, packet_number, bytes);
  sampler_.OnPacketSent(sent_time, packet_number, bytes, bytes_in_flight, true);
}

bool PccSender::NextIntervalIsUseful() const {
  if (rtt_stats_ == nullptr || rtt_stats_->smoothed_rtt() == 0) {
    if (mode_ != kStarting) ZORVAT_LOG(kTransportLogFatal) << "";
    return false;
  }
  return num_useful_intervals_ < (mode_ == kProbing ? 2 * kNumIntervalGroupsInProbing : 1u);
}

Bandwidth PccSender::NonUsefulIntervalRate() const {
  switch (mode_) {
    case kStarting:
      return scaled(sending_rate_, 0.5f);
    case kProbing:
      return scaled(sending_rate_, 1.0f - kProbingStep);
    case kDecided:
      if (rate_change_direction_ == 1) return sending_rate_;
      return scaled(sending_rate_, 1.0f / (1.0f + decisionStep(rounds_)));
  }
  return sending_rate_;
}

void PccSender::PrepareProbingRate() {
  if (mode_ != kProbing) return;
  const uint32_t full = 2 * kNumIntervalGroupsInProbing;
  if (num_useful_intervals_ == full && !intervals_.empty() && !intervals_.back().is_useful) return;
  if (num_useful_intervals_ > 0) {
    RestoreCentralSendingRate();
    if (num_useful_intervals_ == full) return;
  }
  if (num_useful_intervals_ % 2 == 1) {
    rate_change_direction_ = 1 - rate_change_direction_;
  } else {
    uint8_t bytes[8] = {};
    if (random_ != nullptr) random_->RandBytes(bytes, sizeof(bytes));
    rate_change_direction_ = (bytes[0] & 1) == 0 ? 1 : 0;
  }
  sending_rate_ = scaled(sending_rate_,
                         rate_change_direction_ == 1 ? 1.0f - kProbingStep : 1.0f + kProbingStep);
}

void PccSender::RestoreCentralSendingRate() {
  switch (mode_) {
    case kStarting:
      ZORVAT_LOG(kTransportLogFatal) << "Attempt to set probing rate while in STARTING";
      return;
    case kProbing:
      if (intervals_.empty() || !intervals_.back().is_useful) return;
      sending_rate_ =
          scaled(sending_rate_, rate_change_direction_ == 1 ? 1.0f / (1.0f - kProbingStep)
                                                            : 1.0f / (1.0f + kProbingStep));
      return;
    case kDecided: {
      const float step = decisionStep(rounds_);
      sending_rate_ = scaled(
          sending_rate_, rate_change_direction_ == 1 ? 1.0f / (1.0f - step) : 1.0f / (1.0f + step));
      return;
    }
  }
}

void PccSender::OnCongestionEvent(bool /*rtt_updated*/, uint32_t /*prior_in_flight*/,
                                  int64_t event_time, const AckedPacketVector& acked,
                                  const LostPacketVector& lost) {
  SampleBandwidth(event_time, acked, lost);
  const int64_t latest_rtt = rtt_stats_ != nullptr ? rtt_stats_->latest_rtt() : 0;
  const int64_t smoothed_rtt = rtt_stats_ != nullptr ? rtt_stats_->smoothed_rtt() : 0;
  if (!initial_rate_adjusted_) {
    initial_rate_adjusted_ = true;
    const int64_t initial_rtt = InitialRttMs();
    if (latest_rtt > 0 && latest_rtt < initial_rtt) {
      sending_rate_ =
          scaled(sending_rate_, static_cast<float>(initial_rtt) / static_cast<float>(latest_rtt));
    }
  }
  if (mode_ == kStarting && !intervals_.empty() && intervals_.front().rtt_at_start != 0 &&
      latest_rtt > smoothed_rtt &&
      std::llround(kRttInflationLimit * static_cast<double>(intervals_.back().rtt_at_start)) <
          smoothed_rtt) {
    ClearIntervals();
    StartProbing();
    return;
  }
  QueueCongestionEvent(acked, lost, smoothed_rtt);
}

void PccSender::SampleBandwidth(int64_t event_time, const AckedPacketVector& acked,
                                const LostPacketVector& lost) {
  if (!acked.empty() && acked.back().packet_number > current_round_trip_end_) {
    ++round_trip_count_;
    current_round_trip_end_ = last_sent_packet_;
  }
  for (const AckedPacket& packet : acked) {
    if (packet.bytes_acked == 0) continue;
    const BandwidthSample sample =
        sampler_.OnPacketAcknowledged(event_time, packet.receive_time, packet.packet_number);
    if (!sample.state_at_send.is_app_limited || sample.bandwidth > BandwidthEstimate()) {
      max_bandwidth_.Update(sample.bandwidth, static_cast<int64_t>(round_trip_count_));
    }
  }
  for (const LostPacket& packet : lost) sampler_.OnPacketLost(packet.packet_number);
  if (unacked_packet_map_ != nullptr) {
    sampler_.RemoveObsoletePackets(unacked_packet_map_->least_unacked());
  }
}

void PccSender::OnUtilitiesReady(const std::vector<const MonitorInterval*>& useful) {
  std::vector<UtilityInfo> utility_info;
  utility_info.reserve(useful.size());
  for (const MonitorInterval* interval : useful) {
    utility_info.push_back(UtilityInfo{interval->sending_rate, IntervalUtility(*interval)});
  }
  const std::vector<UtilityInfo>& info = utility_info;
  switch (mode_) {
    case kStarting:
      ZORVAT_CHECK_EQ(1u, utility_info.size());
      if (!info.empty() && info[0].utility > latest_utility_) {
        sending_rate_ = scaled(sending_rate_, 2.0f);
        latest_utility_ = info[0].utility;
        ++rounds_;
      } else {
        StartProbing();
      }
      return;
    case kProbing: {
      // Both pairs must favour the same direction.
      bool agree = info.size() >= 2 * kNumIntervalGroupsInProbing;
      bool increase[2] = {false, false};
      for (uint32_t pair = 0; agree && pair < 2; ++pair) {
        const UtilityInfo& a = info[2 * pair];
        const UtilityInfo& b = info[2 * pair + 1];
        const UtilityInfo& winner = a.utility > b.utility ? a : b;
        const UtilityInfo& other = a.utility > b.utility ? b : a;
        increase[pair] = winner.sending_rate > other.sending_rate;
      }
      agree = agree && increase[0] == increase[1];
      if (agree) {
        ZORVAT_CHECK_EQ(2 * kNumIntervalGroupsInProbing, utility_info.size());
        const UtilityInfo& a = info[0];
        const UtilityInfo& b = info[1];
        const bool first_wins = a.utility > b.utility;
        const UtilityInfo& winner = first_wins ? a : b;
        const UtilityInfo& other = first_wins ? b : a;
        rate_change_direction_ = (winner.sending_rate < other.sending_rate ||
                                  (first_wins && winner.sending_rate == other.sending_rate))
                                     ? 1
                                     : 0;
        latest_utility_ = std::max(info[2].utility, info[3].utility);
        ApplyDecision();
      } else {
        StartProbing();
      }
      return;
    }
    case kDecided:
      ZORVAT_CHECK_EQ(1u, utility_info.size());
      if (!info.empty() && info[0].utility > latest_utility_) {
        ++rounds_;
        const float step = decisionStep(rounds_);
        sending_rate_ =
            scaled(sending_rate_, rate_change_direction_ == 0 ? 1.0f + step : 1.0f - step);
        latest_utility_ = info[0].utility;
      } else {
        StartProbing();
      }
      return;
  }
}

void PccSender::StartProbing() {
  switch (mode_) {
    case kStarting:
      sending_rate_ = scaled(sending_rate_, 0.5f);
      if (!BandwidthEstimate().IsZero()) {
        sending_rate_ = std::min(scaled(BandwidthEstimate(), 0.95f), sending_rate_);
      }
      mode_ = kProbing;
      rounds_ = 1;
      return;
    case kProbing:
      RestoreCentralSendingRate();
      ++rounds_;
      return;
    case kDecided:
      RestoreCentralSendingRate();
      mode_ = kProbing;
      rounds_ = 1;
      return;
  }
}

void PccSender::ApplyDecision() {
  if (mode_ != kProbing && TransportShouldLog(kTransportLogFatal)) {
    TransportLogf(kTransportLogFatal, "%s", "Check failed: (PROBING) == (mode_)");
  }
  if (rate_change_direction_ == 0) {
    sending_rate_ = scaled(scaled(sending_rate_, 1.0f + kProbingStep), 1.0f + kDecisionStep);
  } else {
    sending_rate_ = scaled(scaled(sending_rate_, 1.0f - kProbingStep), 1.0f - kDecisionStep);
  }
  mode_ = kDecided;
  rounds_ = 1;
}

TimeDelta PccSender::TimeUntilSend(int64_t /*now*/, uint32_t bytes_in_flight,
                                   bool has_retransmittable_data) {
  const int64_t min_rtt = rtt_stats_ != nullptr ? rtt_stats_->min_rtt() : 0;
  const int64_t deviation = rtt_stats_ != nullptr ? rtt_stats_->mean_deviation() : 0;
  if (has_retransmittable_data && min_rtt >= deviation &&
      static_cast<float>(bytes_in_flight) >=
          kCongestionWindowsInFlight * static_cast<float>(GetCongestionWindow())) {
    return TimeDelta::Infinite();
  }
  return TimeDelta::Zero();
}

Bandwidth PccSender::PacingRate() const {
  return intervals_.empty() ? sending_rate_ : intervals_.back().sending_rate;
}

uint32_t PccSender::GetCongestionWindow() const {
  int64_t rtt = rtt_stats_ != nullptr ? rtt_stats_->min_rtt() : 0;
  if (rtt == 0) rtt = InitialRttMs();
  const int64_t bytes = sending_rate_.ToBytesPerPeriod(TimeDelta::FromMilliseconds(rtt));
  return static_cast<uint32_t>(std::clamp<int64_t>(bytes, 0, std::numeric_limits<uint32_t>::max()));
}

void PccSender::OnApplicationLimited(uint32_t bytes_in_flight) {
  if (bytes_in_flight < GetCongestionWindow()) sampler_.OnAppLimited();
}

std::string PccSender::GetDebugState() const {
  if (intervals_.empty()) return "pcc??";
  const MonitorInterval& newest = intervals_.back();
  std::ostringstream out;
  out << "Mode: " << static_cast<int32_t>(mode_) << "\n";
  out << "Sending rate: " << newest.sending_rate.ToBitsPerSecond() << "\n";
  if (rtt_stats_ != nullptr) {
    out << "Latest rtt: " << rtt_stats_->latest_rtt() << "\n";
    out << "Smoothed rtt: " << rtt_stats_->smoothed_rtt() << "\n";
    out << "Rtt deviation: " << rtt_stats_->mean_deviation() << "\n";
  }
  out << "Monitor useful: " << (newest.is_useful ? "yes" : "no") << "\n";
  out << "Monitor packet sent time: " << newest.first_sent_time << " -> " << newest.last_sent_time
      << "\n";
  out << "Monitor packet number: " << newest.first_packet_number.ToString() << " -> "
      << newest.last_packet_number.ToString() << "\n";
  out << "Monitor bytes: " << newest.bytes_sent << " (sent), " << newest.bytes_acked << " (acked), "
      << newest.bytes_lost << " (lost)\n";
  out << "Monitor rtt change: " << newest.rtt_at_start << " -> " << newest.rtt_at_end << "\n";
  out << "Latest utility: " << latest_utility_ << "\n";
  out << "Bandwidth sample: " << BandwidthEstimate().ToBitsPerSecond() << "\n";
  return out.str();
}

}  // namespace zorvat
}  // namespace qovix
