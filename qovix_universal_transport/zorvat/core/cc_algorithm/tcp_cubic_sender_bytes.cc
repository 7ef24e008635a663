#include "qovix_universal_transport/zorvat/core/cc_algorithm/tcp_cubic_sender_bytes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "absl/numeric/int128.h"

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();
// A quarter of the 24-bit packet-number space.
constexpr uint32_t kCutbackForgetDistance = 1u << 22;

// All callers pass single-precision values: compared in single precision
// (no float in (2^32 - 256, 2^32), so ">= 2^32" is ">= 2^32 - 1"), which
// keeps a widening conversion off the window's per-acknowledgement chain.
uint32_t SaturatedU32(float value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= 4294967296.0f) return kMaxU32;
  return static_cast<uint32_t>(value);
}

uint32_t SaturatedProduct(uint32_t packets, uint32_t bytes) {
  const uint64_t product = uint64_t{packets} * bytes;
  return product > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(product);
}

uint32_t SaturatedSum(uint32_t a, uint32_t b) { return a > kMaxU32 - b ? kMaxU32 : a + b; }

// The bytes a vector's elements take (the distance of its ends, no division).
template <typename T>
size_t BytesOf(const std::vector<T>& items) {
  return items.size() * sizeof(T);
}

// The window after a Reno or Cubic cut: w × ((N − 1) + 0.7) / N.
uint32_t BackedOff(uint32_t window, int32_t connections) {
  const float n = static_cast<float>(connections);
  return SaturatedU32(static_cast<float>(window) * ((n - 1) + 0.7f) / n);
}

// Cubic's alpha for its two emulated connections.
float CubicAlpha() {
  static const float kAlpha = [] {
    const float n = static_cast<float>(CubicBytes::kNumConnections);
    const float beta = ((n - 1) + 0.7f) / n;
    return 3 * n * n * (1 - beta) / (1 + beta);
  }();
  return kAlpha;
}

}  // namespace

// ---- HybridSlowStart ----

// The round ends with the acknowledgement of its last packet or of any sent
// after it, in the numbers' circular order: compared as plain integers, a
// round whose numbers crossed the wrap ended at its first acknowledgement or
// never. A round started before anything was sent ends at once.
void HybridSlowStart::OnPacketAcked(PacketNumber acked) {
  if (!end_packet_number_.IsInitialized() || acked >= end_packet_number_) started_ = false;
}

void HybridSlowStart::Restart() {
  started_ = false;
  hystart_found_ = 0;
}

void HybridSlowStart::StartReceiveRound(PacketNumber last_sent) {
  ZORVAT_LOG(kTransportLogInfo) << "Reset hybrid slow start @" << last_sent.ToString();
  end_packet_number_ = last_sent;
  rtt_sample_count_ = 0;
  current_min_rtt_ = 0;
  started_ = true;
}

bool HybridSlowStart::ShouldExitSlowStart(int64_t latest_rtt, int64_t min_rtt,
                                          uint32_t window_packets) {
  if (!started_) StartReceiveRound(last_sent_packet_number_);
  if (hystart_found_ != 0) return true;
  ++rtt_sample_count_;
  if (rtt_sample_count_ <= kSamplesPerRound &&
      (current_min_rtt_ == 0 || current_min_rtt_ > latest_rtt)) {
    current_min_rtt_ = latest_rtt;
  }
  if (rtt_sample_count_ == kSamplesPerRound) {
    const int64_t threshold = std::clamp<int64_t>(min_rtt / 8, kMinThresholdMs, kMaxThresholdMs);
    if (current_min_rtt_ > min_rtt + threshold) hystart_found_ = 1;
  }
  return window_packets >= kMinWindowPackets && hystart_found_ != 0;
}

// ---- RenoEstimateSteps ----

uint32_t RenoEstimateSteps::Exact(uint32_t estimate, uint32_t acked) {
  const float value = static_cast<float>(estimate);
  return SaturatedU32(value + CubicAlpha() * static_cast<float>(kDefaultTCPMSS) *
                                  static_cast<float>(acked) / value);
}

// Below 2^23, where float(e) is exact and the sum's spacing u is at most
// 1/2, e + q rounds to e + (q rounded to a multiple of u, ties the same way
// for every integer e), so the growth is floor of that: it never rises as e
// rises while e + q stays within one power of two. A run is then every
// estimate between two of equal growth inside that power of two.
uint32_t RenoEstimateSteps::Miss(uint32_t estimate, uint32_t acked) {
  const uint32_t exact = Exact(estimate, acked);
  low_ = 0;
  count_ = 0;
  if (acked != acked_) {
    acked_ = acked;  // its run is looked for when it misses again
    return exact;
  }
  if (estimate >= kLimit || exact < estimate) return exact;
  const uint32_t step = exact - estimate;
  // The sum e + q stays below `top` (the power of two above the estimate)
  // for every e up to `highest`: q(e) <= q(estimate) < step + 1.5.
  uint32_t top = 1;
  while (top <= estimate) top <<= 1;
  if (top - estimate < step + 2) return exact;
  const uint32_t highest = top - step - 2;
  // Where the growth falls below `step`, q rounded is under step - u/2:
  // a guess, checked against the exact value below.
  uint32_t guess = highest;
  if (step > 0) {
    const double u = static_cast<double>(top) / (1 << 24);
    const double k = static_cast<double>(CubicAlpha() * static_cast<float>(kDefaultTCPMSS) *
                                         static_cast<float>(acked));
    const double edge = k / (static_cast<double>(step) - u / 2);
    if (edge < static_cast<double>(highest)) guess = static_cast<uint32_t>(edge);
  }
  if (guess < estimate) guess = estimate;
  if (Exact(guess, acked) - guess != step) {
    // Halve down to an estimate of the same growth (the estimate itself is one).
    uint32_t good = estimate;
    uint32_t bad = guess;
    while (bad - good > 1) {
      const uint32_t mid = good + (bad - good) / 2;
      (Exact(mid, acked) - mid == step ? good : bad) = mid;
    }
    guess = good;
  }
  low_ = estimate;
  count_ = guess - estimate + 1;
  step_ = step;
  return exact;
}

// ---- CubicBytes ----

void CubicBytes::ResetCubicState() {
  epoch_ = 0;
  last_update_time_ = 0;
  last_congestion_window_ = 0;
  last_max_congestion_window_ = 0;
  acked_bytes_count_ = 0;
  estimated_tcp_congestion_window_ = 0;
  origin_point_congestion_window_ = 0;
  time_to_origin_point_ = 0;
  last_target_congestion_window_ = 0;
  cached_time_ = kNoCachedTime;
}

uint32_t CubicBytes::CongestionWindowAfterPacketLoss(uint32_t window) {
  last_max_congestion_window_ = window < last_max_congestion_window_
                                    ? SaturatedU32(static_cast<float>(window) * kBeta)
                                    : window;
  epoch_ = 0;
  cached_time_ = kNoCachedTime;
  return BackedOff(window, num_connections_);
}

uint32_t CubicBytes::CongestionWindowAfterAck(uint32_t acked, uint32_t window, int64_t delay_min) {
  return CongestionWindowAfterAckAt(acked, window, delay_min,
                                    clock_ != nullptr ? clock_->NowMs() : 0);
}

namespace {

uint32_t SaturatedWindow(int64_t target) {
  return target <= 0 ? 0 : target >= kMaxU32 ? kMaxU32 : static_cast<uint32_t>(target);
}

}  // namespace

inline void CubicBytes::FillTarget(uint64_t cube_time) {
  cached_time_ = cube_time;
  const int64_t since_epoch = static_cast<int64_t>(cube_time - static_cast<uint64_t>(epoch_));
  // Up to here the elapsed ticks (1/1024 s) stay below 2^18, and so does the
  // time to the origin (the cube root of kCubeFactor × 2^32 is about
  // 199,240): the offset needs no clamp and its cube fits 64 bits.
  constexpr uint64_t kPlainSince = 256000;
  if (static_cast<uint64_t>(since_epoch) < kPlainSince) {
    const int64_t offset = int64_t{time_to_origin_point_} -
                           static_cast<int64_t>(static_cast<uint64_t>(since_epoch) * 1024 / 1000);
    const int64_t delta =
        ((kCubeScale * (offset * offset * offset)) >> kCubeShift) * kDefaultTCPMSS;
    cached_target_ = SaturatedWindow(int64_t{origin_point_congestion_window_} - delta);
    return;
  }
  const int64_t elapsed = (since_epoch * 1024) / 1000;
  // The cube stays inside 128 bits for any offset a clock can produce, and
  // the target saturates to the 32-bit window range. Offsets within about
  // 256 s (2^18 ticks) fit 64 bits and give the same result.
  const int64_t offset = std::clamp<int64_t>(int64_t{time_to_origin_point_} - elapsed,
                                             -(int64_t{1} << 30), int64_t{1} << 30);
  constexpr int64_t kNarrowOffset = int64_t{1} << 18;
  if (offset > -kNarrowOffset && offset < kNarrowOffset) {
    const int64_t delta =
        ((kCubeScale * (offset * offset * offset)) >> kCubeShift) * kDefaultTCPMSS;
    cached_target_ = SaturatedWindow(int64_t{origin_point_congestion_window_} - delta);
  } else {
    const absl::int128 cube = static_cast<absl::int128>(offset) * offset * offset;
    const absl::int128 delta = ((kCubeScale * cube) >> kCubeShift) * kDefaultTCPMSS;
    const absl::int128 target128 =
        static_cast<absl::int128>(origin_point_congestion_window_) - delta;
    cached_target_ = target128 <= 0         ? 0
                     : target128 >= kMaxU32 ? kMaxU32
                                            : static_cast<uint32_t>(target128);
  }
}

void CubicBytes::ComputeTarget(uint64_t cube_time) { FillTarget(cube_time); }

void CubicBytes::StartEpoch(uint32_t acked, uint32_t window, int64_t now) {
  epoch_ = now;
  cached_time_ = kNoCachedTime;
  acked_bytes_count_ = acked;
  estimated_tcp_congestion_window_ = window;
  if (window < last_max_congestion_window_) {
    time_to_origin_point_ = static_cast<uint32_t>(
        std::cbrt(static_cast<double>(kCubeFactor) * (last_max_congestion_window_ - window)));
    origin_point_congestion_window_ = last_max_congestion_window_;
  } else {
    time_to_origin_point_ = 0;
    origin_point_congestion_window_ = window;
  }
  if (info_lines_)
    ZORVAT_LOG(kTransportLogInfo) << "Start of epoch, estimated_tcp_congestion_window_: "
                                  << estimated_tcp_congestion_window_ << ", current: " << window;
}

void CubicBytes::LogTarget(uint32_t result) {
  ZORVAT_LOG(kTransportLogInfo) << "Target congestion_window: " << result;
}

inline uint32_t CubicBytes::AfterAck(uint32_t acked, uint32_t window, int64_t delay_min,
                                     int64_t now) {
  acked_bytes_count_ = SaturatedSum(acked_bytes_count_, acked);
  if (window == last_congestion_window_ && now - last_update_time_ <= kUpdateIntervalMs) {
    return std::max(estimated_tcp_congestion_window_, last_target_congestion_window_);
  }
  last_congestion_window_ = window;
  last_update_time_ = now;
  if (epoch_ <= 0) {
    StartEpoch(acked, window, now);
    ComputeTarget(CubeTime(now, delay_min));
    // Not kept: a non-positive epoch starts again at the next acknowledgement.
    if (epoch_ <= 0) cached_time_ = kNoCachedTime;
  } else {
    const uint64_t cube_time = CubeTime(now, delay_min);
    if (cube_time != cached_time_) ComputeTarget(cube_time);
  }
  const uint32_t target = cached_target_;
  const uint32_t estimate = estimated_tcp_congestion_window_;
  if (estimate == 0) {
    ZORVAT_CHECK_LT(0u, estimated_tcp_congestion_window_);
  } else {
    estimated_tcp_congestion_window_ = estimate_steps_.Next(estimate, acked_bytes_count_);
  }
  acked_bytes_count_ = 0;
  last_target_congestion_window_ = target;
  const uint32_t result = std::max(target, estimated_tcp_congestion_window_);
  if (info_lines_) LogTarget(result);
  return result;
}

void CubicBytes::PrepareTarget(int64_t now, int64_t delay_min) {
  const uint64_t cube_time = CubeTime(now, delay_min);
  if (cube_time != cached_time_ && epoch_ > 0) FillTarget(cube_time);
}

// The checks AfterAck makes for the epoch and the estimate are in the cache
// (kept only at a positive epoch) and the run (none holds estimate 0).
inline bool CubicBytes::KnownAfterAck(uint32_t acked, uint32_t window, int64_t delay_min,
                                      int64_t now, uint32_t* result) {
  if (window == last_congestion_window_ && now - last_update_time_ <= kUpdateIntervalMs) {
    acked_bytes_count_ = SaturatedSum(acked_bytes_count_, acked);
    *result = std::max(estimated_tcp_congestion_window_, last_target_congestion_window_);
    return true;
  }
  uint32_t grown;
  if (!estimate_steps_.Known(estimated_tcp_congestion_window_, uint64_t{acked_bytes_count_} + acked,
                             &grown)) {
    return false;
  }
  if (CubeTime(now, delay_min) != cached_time_) return false;
  last_congestion_window_ = window;
  last_update_time_ = now;
  acked_bytes_count_ = 0;
  estimated_tcp_congestion_window_ = grown;
  last_target_congestion_window_ = cached_target_;
  *result = std::max(cached_target_, grown);
  return true;
}

uint32_t CubicBytes::CongestionWindowAfterAckAt(uint32_t acked, uint32_t window, int64_t delay_min,
                                                int64_t now) {
  return AfterAck(acked, window, delay_min, now);
}

// ---- TcpCubicSenderBytes ----

TcpCubicSenderBytes::TcpCubicSenderBytes(TransportServices* clock, const RttStats* rtt_stats,
                                         bool reno, uint32_t initial_window_packets,
                                         uint32_t max_window_packets, ConnectionStats* stats)
    : clock_(clock),
      rtt_stats_(rtt_stats),
      stats_(stats),
      reno_(reno),
      cubic_(clock),
      congestion_window_(SaturatedProduct(initial_window_packets, kDefaultTCPMSS)),
      max_congestion_window_(SaturatedProduct(max_window_packets, kDefaultTCPMSS)),
      slowstart_threshold_(SaturatedProduct(max_window_packets, kDefaultTCPMSS)) {
  quiet_capable_ = !reno_ && clock_ != nullptr && rtt_stats_ != nullptr;
}

void TcpCubicSenderBytes::SetInitialCongestionWindowInPackets(uint32_t packets) {
  congestion_window_ = SaturatedProduct(packets, kDefaultTCPMSS);
  RefreshUsualReady();
}

void TcpCubicSenderBytes::OnPacketSent(int64_t /*sent_time*/, uint32_t /*bytes_in_flight*/,
                                       PacketNumber packet_number, uint32_t /*bytes*/,
                                       bool has_retransmittable_data) {
  if (InSlowStart() && stats_ != nullptr) ++stats_->slowstart_packets_sent;
  if (!has_retransmittable_data) return;
  largest_sent_packet_number_ = packet_number;
  // A cut a quarter of the number space behind the newest packet is long
  // over (nothing sent before it can still be in flight). Kept, it would
  // read as ahead of every number once they travel half the space, putting
  // the sender back in recovery and ignoring its losses with none seen.
  if (largest_sent_at_last_cutback_.IsInitialized() &&
      packet_number - largest_sent_at_last_cutback_ >= kCutbackForgetDistance) {
    largest_sent_at_last_cutback_.Clear();
  }
  hybrid_slow_start_.OnPacketSent(packet_number);
}

inline void TcpCubicSenderBytes::RefreshLogGate(int64_t now) {
  event_now_ = now;
  if (TransportLogFilter() != log_gate_filter_) AskLogGate();
}

void TcpCubicSenderBytes::AskLogGate() {
  // Read before the answers: a change in between leaves the older word
  // here, and the next event asks again.
  log_gate_filter_ = TransportLogFilter();
  const bool on = IsTransportCheckLogEnabled();
  info_lines_ = on && TransportShouldLog(kTransportLogInfo);
  debug_lines_ = on && TransportShouldLog(kTransportLogDebug);
  cubic_.set_info_lines(info_lines_);
  quiet_cubic_ = quiet_capable_ && !info_lines_ && !debug_lines_;
  RefreshUsualReady();
}

void TcpCubicSenderBytes::ResetAckLimit() {
  constexpr uint32_t kAhead = 0x7FFFFE;  // the largest distance that reads as newer
  const uint32_t largest = largest_acked_packet_number_.value();
  if (!largest_acked_packet_number_.IsInitialized()) {
    ack_limit_ = 0;
  } else if (!largest_sent_at_last_cutback_.IsInitialized()) {
    ack_limit_ = largest + kAhead;
  } else {
    // Past the cut by `past`: a number up to kAhead - past ahead is past it too.
    const uint32_t past = largest_acked_packet_number_ - largest_sent_at_last_cutback_;
    ack_limit_ = past >= 1 && past <= kAhead ? largest + (kAhead - past) : 0;
  }
}

inline void TcpCubicSenderBytes::OnEventPastSlowStart(bool rtt_updated, uint32_t prior_in_flight,
                                                      int64_t event_time,
                                                      const AckedPacketVector& acked,
                                                      const LostPacketVector& lost) {
  // The usual event of a quiet Cubic sender past slow start: one
  // acknowledgement, no loss (one test for both). It takes OnPacketAcked's
  // steps with the checks that cannot fail here left out, on state kept from
  // the previous events (UsualAck).
  if (((BytesOf(acked) ^ sizeof(AckedPacket)) | BytesOf(lost)) != 0) {
    OnOtherEvent(rtt_updated, prior_in_flight, event_time, acked, lost);
    return;
  }
  const AckedPacket& packet = acked.front();
  const int64_t now = clock_->NowMs();
  if (TransportLogFilter() != log_gate_filter_) {
    AskLogGate();
    if (!quiet_cubic_) {
      OnUsualAckLoud(packet, prior_in_flight, now);
      return;
    }
  }
  if (now != prepared_time_) OnNewTime(now);
  // The prepared time is now's: read from the object, so that nothing but
  // the arguments is kept across the calls.
  UsualAck(packet, prior_in_flight, prepared_time_);
}

void TcpCubicSenderBytes::OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight,
                                            int64_t event_time, const AckedPacketVector& acked,
                                            const LostPacketVector& lost) {
  // A sender that cannot take the usual event (in slow start, with log lines
  // on, or Reno) sends every event the long way at once, before anything is
  // saved.
  if (usual_blocked_) {
    OnOtherEvent(rtt_updated, prior_in_flight, event_time, acked, lost);
    return;
  }
  OnEventPastSlowStart(rtt_updated, prior_in_flight, event_time, acked, lost);
}

void TcpCubicSenderBytes::OnNewTime(int64_t now) {
  prepared_time_ = now;
  // The cube for this time, before the acknowledgement may need it: the
  // cache holds what the window update would compute.
  cubic_.PrepareTarget(now, rtt_stats_->min_rtt());
}

void TcpCubicSenderBytes::OnUsualAckLoud(const AckedPacket& packet, uint32_t prior_in_flight,
                                         int64_t now) {
  // OnOtherEvent's steps for this event outside slow start.
  event_now_ = now;
  OnPacketAcked(packet.packet_number, packet.bytes_acked, prior_in_flight);
  ResetAckLimit();
  RefreshUsualReady();
}

inline void TcpCubicSenderBytes::UsualAck(const AckedPacket& packet, uint32_t prior_in_flight,
                                          int64_t now) {
  const uint32_t number = packet.packet_number.value();
  if (number <= largest_acked_packet_number_.value() || number > ack_limit_) {
    OnUsualAckLong(packet, prior_in_flight, now);
    return;
  }
  largest_acked_packet_number_ = packet.packet_number;
  const uint32_t window = congestion_window_;
  // Not limited by the window (IsCwndLimited outside slow start).
  if (uint64_t{prior_in_flight} + kMaxBurstBytes < window) return;
  if (window >= max_congestion_window_) {
    LogMaxWindow();
    return;
  }
  uint32_t grown;
  if (!cubic_.KnownAfterAck(packet.bytes_acked, window, rtt_stats_->min_rtt(), now, &grown)) {
    GrowWindow(packet.bytes_acked, window, now, packet.packet_number);
    return;
  }
  congestion_window_ = std::min(max_congestion_window_, grown);
  if (InSlowStart()) {
    hybrid_slow_start_.OnPacketAcked(packet.packet_number);
    usual_blocked_ = true;
  }
}

void TcpCubicSenderBytes::OnUsualAckLong(const AckedPacket& packet, uint32_t prior_in_flight,
                                         int64_t now) {
  OnUsualAck(packet, prior_in_flight, now);
  ResetAckLimit();
  RefreshUsualReady();
}

void TcpCubicSenderBytes::GrowWindow(uint32_t bytes, uint32_t window, int64_t now,
                                     PacketNumber number) {
  congestion_window_ =
      std::min(max_congestion_window_, cubic_.AfterAck(bytes, window, rtt_stats_->min_rtt(), now));
  if (InSlowStart()) hybrid_slow_start_.OnPacketAcked(number);
  RefreshUsualReady();
}

inline void TcpCubicSenderBytes::OnUsualAck(const AckedPacket& packet, uint32_t prior_in_flight,
                                            int64_t now) {
  const PacketNumber number = packet.packet_number;
  if (!largest_acked_packet_number_.IsInitialized() || number > largest_acked_packet_number_) {
    largest_acked_packet_number_ = number;
  }
  if (InRecovery()) return;
  const uint32_t window = congestion_window_;
  // IsCwndLimited outside slow start.
  if (prior_in_flight < window && window - prior_in_flight > kMaxBurstBytes) return;
  if (window >= max_congestion_window_) {
    LogMaxWindow();
    return;
  }
  congestion_window_ =
      std::min(max_congestion_window_,
               cubic_.AfterAck(packet.bytes_acked, window, rtt_stats_->min_rtt(), now));
  if (InSlowStart()) hybrid_slow_start_.OnPacketAcked(number);
}

void TcpCubicSenderBytes::OnOtherEvent(bool rtt_updated, uint32_t prior_in_flight,
                                       int64_t /*event_time*/, const AckedPacketVector& acked,
                                       const LostPacketVector& lost) {
  RefreshLogGate(clock_ != nullptr ? clock_->NowMs() : 0);
  if (rtt_updated && InSlowStart() && rtt_stats_ != nullptr &&
      hybrid_slow_start_.ShouldExitSlowStart(rtt_stats_->latest_rtt(), rtt_stats_->min_rtt(),
                                             GetCongestionWindow() / kDefaultTCPMSS)) {
    slowstart_threshold_ = congestion_window_;
  }
  for (const LostPacket& packet : lost) OnPacketLost(packet.packet_number, packet.bytes_lost);
  for (const AckedPacket& packet : acked) {
    OnPacketAcked(packet.packet_number, packet.bytes_acked, prior_in_flight);
  }
  // Set again by the next usual event that goes the long way.
  ack_limit_ = 0;
  RefreshUsualReady();
}

void TcpCubicSenderBytes::OnPacketLost(PacketNumber packet_number, uint32_t bytes) {
  if (largest_sent_at_last_cutback_.IsInitialized() &&
      !(packet_number > largest_sent_at_last_cutback_)) {
    if (last_cutback_exited_slowstart_ && stats_ != nullptr) {
      ++stats_->slowstart_packets_lost;
      stats_->slowstart_bytes_lost += bytes;
    }
    ZORVAT_LOG(kTransportLogDebug)
        << "Ignoring loss for largest_missing:" << packet_number.ToString()
        << " because it was sent prior to the last CWND cutback. largest_sent_at_last_cutback_: "
        << largest_sent_at_last_cutback_.ToString();
    return;
  }
  const bool slow_start = InSlowStart();
  if (stats_ != nullptr) {
    ++stats_->tcp_loss_events;
    if (slow_start) ++stats_->slowstart_packets_lost;
  }
  last_cutback_exited_slowstart_ = slow_start;
  const uint32_t cut = reno_ ? BackedOff(congestion_window_, num_connections_)
                             : cubic_.CongestionWindowAfterPacketLoss(congestion_window_);
  congestion_window_ = std::max(cut, min_congestion_window_);
  slowstart_threshold_ = congestion_window_;
  largest_sent_at_last_cutback_ = largest_sent_packet_number_;
  num_acked_packets_ = 0;
  ZORVAT_LOG(kTransportLogInfo) << "Incoming loss; congestion window: " << congestion_window_
                                << " slowstart threshold: " << slowstart_threshold_;
}

// From a cut until a packet sent after it is acknowledged.
bool TcpCubicSenderBytes::InRecovery() const {
  return largest_sent_at_last_cutback_.IsInitialized() &&
         !(largest_acked_packet_number_.IsInitialized() &&
           largest_acked_packet_number_ > largest_sent_at_last_cutback_);
}

void TcpCubicSenderBytes::OnPacketAcked(PacketNumber packet_number, uint32_t bytes,
                                        uint32_t prior_in_flight) {
  if (!largest_acked_packet_number_.IsInitialized() ||
      packet_number > largest_acked_packet_number_) {
    largest_acked_packet_number_ = packet_number;
  }
  if (InRecovery()) return;
  MaybeIncreaseCwnd(bytes, prior_in_flight);
  if (InSlowStart()) hybrid_slow_start_.OnPacketAcked(packet_number);
}

bool TcpCubicSenderBytes::IsCwndLimited(uint32_t bytes_in_flight) const {
  const uint32_t window = GetCongestionWindow();
  if (bytes_in_flight >= window) return true;
  const uint32_t available = window - bytes_in_flight;
  const bool slow_start_limited = InSlowStart() && bytes_in_flight > window / 2;
  if (available <= kMaxBurstBytes || slow_start_limited) {
    if (debug_lines_) LogLimited(slow_start_limited, available);
    return true;
  }
  return false;
}

void TcpCubicSenderBytes::LogLimited(bool slow_start_limited, uint32_t available) {
  ZORVAT_LOG(kTransportLogDebug) << "slow_start_limited: " << (slow_start_limited ? 1 : 0)
                                 << ", available_bytes: " << available;
}

void TcpCubicSenderBytes::LogGrowth(const char* mode, bool with_count) const {
  if (with_count) {
    ZORVAT_LOG(kTransportLogInfo) << mode << "; congestion window: " << congestion_window_
                                  << " slowstart threshold: " << slowstart_threshold_
                                  << " congestion window count: " << num_acked_packets_;
  } else {
    ZORVAT_LOG(kTransportLogInfo) << mode << "; congestion window: " << congestion_window_
                                  << " slowstart threshold: " << slowstart_threshold_;
  }
}

void TcpCubicSenderBytes::LogMaxWindow() const {
  ZORVAT_LOG(kTransportLogInfo) << "max window reached: " << max_congestion_window_;
}

// Called only outside recovery (OnPacketAcked returns before it).
void TcpCubicSenderBytes::MaybeIncreaseCwnd(uint32_t bytes, uint32_t prior_in_flight) {
  if (!IsCwndLimited(prior_in_flight)) return;
  if (congestion_window_ >= max_congestion_window_) {
    LogMaxWindow();
    return;
  }
  if (InSlowStart()) {
    congestion_window_ = SaturatedSum(congestion_window_, kDefaultTCPMSS);
    if (info_lines_) LogGrowth("Slow start", false);
    return;
  }
  if (reno_) {
    ++num_acked_packets_;
    if (num_acked_packets_ * static_cast<uint64_t>(num_connections_) >=
        congestion_window_ / kDefaultTCPMSS) {
      congestion_window_ = SaturatedSum(congestion_window_, kDefaultTCPMSS);
      num_acked_packets_ = 0;
    }
    if (info_lines_) LogGrowth("Reno", true);
    return;
  }
  const int64_t min_rtt = rtt_stats_ != nullptr ? rtt_stats_->min_rtt() : 0;
  congestion_window_ = std::min(max_congestion_window_,
                                cubic_.AfterAck(bytes, congestion_window_, min_rtt, event_now_));
  if (info_lines_) LogGrowth("Cubic", false);
}

void TcpCubicSenderBytes::OnRetransmissionTimeout(bool packets_retransmitted) {
  largest_sent_at_last_cutback_.Clear();
  if (!packets_retransmitted) return;
  hybrid_slow_start_.Restart();
  cubic_.ResetCubicState();
  slowstart_threshold_ = congestion_window_ / 2;
  congestion_window_ = min_congestion_window_;
  RefreshUsualReady();
}

TimeDelta TcpCubicSenderBytes::TimeUntilSend(int64_t /*now*/, uint32_t bytes_in_flight,
                                             bool has_retransmittable_data) {
  if (!has_retransmittable_data) return TimeDelta::Zero();
  if (bytes_in_flight >= GetCongestionWindow()) return TimeDelta::Infinite();
  return TimeDelta::Zero();
}

Bandwidth TcpCubicSenderBytes::PacingRate() const {
  int64_t rtt = rtt_stats_ != nullptr ? rtt_stats_->smoothed_rtt() : 0;
  if (rtt == 0 && rtt_stats_ != nullptr) rtt = rtt_stats_->initial_rtt_us() / 1000;
  if (rtt <= 0) return Bandwidth::Zero();
  const Bandwidth rate =
      Bandwidth::FromBytesAndTimeDelta(GetCongestionWindow(), TimeDelta::FromMilliseconds(rtt));
  const float gain = InSlowStart() ? 2.0f : 1.25f;
  const float product = static_cast<float>(rate.ToBitsPerSecond()) * gain;
  if (product >= 9.2e18f) return Bandwidth::Infinite();
  return Bandwidth::FromBitsPerSecond(static_cast<int64_t>(std::nearbyint(product)));
}

Bandwidth TcpCubicSenderBytes::BandwidthEstimate() const {
  const int64_t rtt = rtt_stats_ != nullptr ? rtt_stats_->smoothed_rtt() : 0;
  if (rtt <= 0) return Bandwidth::Zero();
  return Bandwidth::FromBytesAndTimeDelta(GetCongestionWindow(), TimeDelta::FromMilliseconds(rtt));
}

}  // namespace zorvat
}  // namespace qovix
