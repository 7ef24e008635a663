#include "qovix_universal_transport/zorvat/core/received_packet_manager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

// Whether the peer needs to hear about the packet: anything beyond ACK and
// PING frames.
bool NeedsAcknowledgement(TransportPacket& packet) {
  return !packet.stream_frames().empty() || !packet.close_frames().empty() ||
         !packet.cc_frames().empty() || !packet.control_frames().empty();
}

// round(factor × bits) through single precision, as the policy's thresholds
// are defined.
int64_t Scaled(float factor, int64_t bits_per_second) {
  return std::llround(factor * static_cast<float>(bits_per_second));
}

}  // namespace

ReceivedPacketManager::ReceivedPacketManager(TransportServices* services, AckFrameVisitor* visitor,
                                             bool ack_ack_enabled, int64_t delayed_ack_time_ms)
    : services_(services),
      ack_visitor_(visitor),
      delayed_ack_time_(delayed_ack_time_ms),
      time_base_(services->NowMs()),
      ack_ack_enabled_(ack_ack_enabled) {
  ack_alarm_ = services_->CreateAlarm([this] {
    SendAcks();
    if (ack_alarm_->IsSet()) ack_alarm_->Cancel();
  });
}

int64_t ReceivedPacketManager::Now() const { return services_->NowMs(); }

void ReceivedPacketManager::OnPacketReceived(int64_t now_ms, TransportPacket& packet) {
  if (RecordPacket(now_ms, packet)) AckRecorded(now_ms);
}

bool ReceivedPacketManager::RecordPacket(int64_t now_ms, TransportPacket& packet) {
  const PacketNumber pn = packet.packet_number();
  if (ack_ack_enabled_) {
    const PacketNumber least = packet.least_unacked();
    if (least.IsInitialized() && least < pn) {
      peer_least_unacked_ = least;
    } else {
      // The peer waits for nothing below this packet.
      peer_least_unacked_.Clear();
    }
  }
  if (!ack_floor_.IsInitialized() || pn < ack_floor_) ack_floor_ = pn;
  Trim();
  if (!NeedsAcknowledgement(packet)) return false;

  // Held numbers stay within one window of each other: a far number would
  // make the sets span what the frames cannot carry.
  if (!WithinWindow(pn) || !receive_times_.Emplace(pn, now_ms - time_base_)) return false;
  unacked_.Add(pn);
  to_ack_.Add(pn);
  last_receive_time_ = now_ms;
  return true;
}

void ReceivedPacketManager::AckRecorded(int64_t now_ms) {
  // A packet sent since the recording may have carried it all.
  if (to_ack_.Empty()) return;
  if (AckFrame::EstimatePairs(unacked_) >= kImmediatePairs) {
    ack_alarm_->Cancel();
    SendAcks();
  } else if (!ack_alarm_->IsSet()) {
    // No delay still waits for the datagrams already read with this one:
    // the alarm for this instant fires once they are handled, so one ACK
    // covers them all, or a reply to them carries it and none goes alone.
    ack_alarm_->Update(TimeDelta::FromMilliseconds(now_ms + delayed_ack_time_),
                       TimeDelta::FromMilliseconds(1));
  }
}

void ReceivedPacketManager::Trim() {
  if (ack_ack_enabled_ && peer_least_unacked_.IsInitialized() && ack_floor_.IsInitialized()) {
    // What the peer no longer waits for needs no repeating.
    const PacketNumber bound =
        (peer_least_unacked_ < ack_floor_ ? peer_least_unacked_ : ack_floor_) - 1;
    while (!receive_times_.empty() && receive_times_.first_packet() <= bound) {
      receive_times_.Remove(receive_times_.first_packet());
    }
    to_ack_.RemoveUpTo(bound + 1);
    unacked_.RemoveUpTo(bound + 1);
  }
  // In ack ack mode the caps hold whatever the peer reports, so a peer that
  // never lets the bound move cannot make the sets grow without end. Outside
  // it every frame empties what it covered, and the immediate ACK at
  // kImmediatePairs bounds what waits.
  if (!ack_ack_enabled_) return;
  while (receive_times_.present_count() > kMaxHeldTimes) {
    receive_times_.Remove(receive_times_.first_packet());
  }
  while (to_ack_.NumIntervals() > kMaxHeldIntervals) {
    const PacketNumber first_end = to_ack_.begin()->max();
    while (!unacked_.Empty() && unacked_.begin()->max() <= first_end) {
      unacked_.RemoveSmallestInterval();
    }
    to_ack_.RemoveSmallestInterval();
  }
}

bool ReceivedPacketManager::WithinWindow(PacketNumber pn) const {
  if (to_ack_.Empty()) return true;
  // Measured as distances, not by comparing: in serial arithmetic a number
  // far from the held ones can count as both below the smallest and above
  // the largest, and a comparison would then see a span of nothing. The
  // number fits when it lies less than a window above the smallest or below
  // the largest (the held span is already less than a window).
  const uint32_t above_min = pn - to_ack_.Min();
  const uint32_t below_max = to_ack_.Max() - pn;
  return above_min < receive_times_.window() || below_max < receive_times_.window();
}

bool ReceivedPacketManager::BuildAck(int64_t now_ms, AckFrame* out, PacketNumber lower,
                                     PacketNumber upper) {
  if (to_ack_.Empty() || out == nullptr || receive_times_.present_count() == 0) return false;
  if (now_ms <= 0) now_ms = Now();
  const int64_t ack_delay = std::max<int64_t>(0, now_ms - last_receive_time_);
  // Built in place, in whatever storage `out` holds.
  out->Build(ack_delay, to_ack_, receive_times_, lower, upper);
  if (out->packets_.Empty()) return false;
  const PacketNumber lo = out->packets_.Min();
  const PacketNumber hi = out->packets_.Max() + 1;
  ack_floor_ = hi;
  unacked_.Remove(lo, hi);
  // Every receive time travels once.
  receive_times_.RemoveRange(lo, hi);
  if (!ack_ack_enabled_) to_ack_.Remove(lo, hi);
  return true;
}

void ReceivedPacketManager::SendAcks() {
  // Every ACK is built in the one frame object: the collector hands back
  // the storage of a frame its packet kept, so a steady exchange allocates
  // no frame. Taken out while in use, so that a send from inside the
  // visitor builds in its own.
  AckFrame frame = std::move(sending_);
  PacketNumber lower;
  while (BuildAck(Now(), &frame, lower, PacketNumber())) {
    lower = frame.packets_.Max() + 1;
    if (ack_visitor_ != nullptr) ack_visitor_->OnAckFrame(std::move(frame));
  }
  sending_ = std::move(frame);
}

bool ReceivedPacketManager::BuildPiggybackAck(AckFrame* out, int64_t now_ms) {
  if (to_ack_.Empty()) return false;
  return BuildAck(now_ms, out, PacketNumber(), to_ack_.Max() + 1);
}

void ReceivedPacketManager::SetAckAckEnabled(bool enabled) {
  const bool was = ack_ack_enabled_;
  ack_ack_enabled_ = enabled;
  if (was && !enabled) SendAcks();
  // What was held outside the mode may pass its caps: they hold from now.
  if (!was && enabled) Trim();
}

AckPolicy::AckPolicy(ReceivedPacketManager* manager, const ConnectionStats* stats,
                     const RttReader* rtt, int64_t now_ms)
    : manager_(manager), stats_(stats), rtt_stats_(rtt), last_update_(now_ms) {}

bool AckPolicy::SendAlgorithmState() const {
  return send_algorithm_ != nullptr && send_algorithm_->AckPolicyState();
}

void AckPolicy::OnTick(int64_t now_ms) {
  if (now_ms < last_update_ + kEvaluationPeriodMs) return;
  const int64_t delay = DelayedAckTime(now_ms);
  if (delay != manager_->delayed_ack_time()) manager_->set_delayed_ack_time(delay);
  const bool ack_ack = AckAckWanted(now_ms);
  if (ack_ack != manager_->ack_ack_enabled()) manager_->SetAckAckEnabled(ack_ack);
  last_update_ = now_ms;
}

int64_t AckPolicy::DelayedAckTime(int64_t now_ms) {
  const int64_t z = default_ack_time_;
  const bool state = SendAlgorithmState();
  const bool recent_raise = last_raise_time_ >= 1 && last_raise_time_ + kRaiseHoldMs >= now_ms;
  // Few packets each way: acknowledge every one at once.
  if (stats_->sent_packets_per_second <= 34 && stats_->received_packets_per_second < 500 &&
      !recent_raise) {
    return 0;
  }
  const int64_t srtt = rtt_stats_->SmoothedRttMs();
  const bool active =
      (srtt >= 0 && (srtt - rtt_stats_->MinRttMs() >= 100 || state)) || recent_raise;
  if (!active) return z;
  const int64_t sent = stats_->rates[ConnectionStats::kSentTotal].ToBitsPerSecond();
  const int64_t acks = stats_->rates[ConnectionStats::kSentAck].ToBitsPerSecond();
  const bool low = (!state && acks < Scaled(0.05f, sent)) || acks < Scaled(0.01f, sent);
  if (low && !recent_raise) return z;
  last_raise_time_ = now_ms;
  const int64_t cap = z < 10 ? 20 : 2 * z;
  return std::max(z, std::min(cap, Scaled(0.1f, srtt)));
}

bool AckPolicy::AckAckWanted(int64_t now_ms) const {
  const int64_t srtt = rtt_stats_->SmoothedRttMs();
  if (srtt <= 0) return true;
  const bool loss_seen = (stats_->loss_base_packets.value_or(0) != 0 &&
                          stats_->loss_rate.has_value() && *stats_->loss_rate > 0) ||
                         (last_loss_time_ >= 1 && now_ms - last_loss_time_ <= 999);
  if (!loss_seen) return false;
  const int64_t sent = stats_->rates[ConnectionStats::kSentTotal].ToBitsPerSecond();
  const int64_t acks = stats_->rates[ConnectionStats::kSentAck].ToBitsPerSecond();
  if (stats_->sent_packets_per_second < 10 || acks < Scaled(0.2f, sent)) return true;
  return send_algorithm_ != nullptr &&
         send_algorithm_->BandwidthEstimate().ToBitsPerSecond() > Scaled(1.2f, sent);
}

}  // namespace zorvat
}  // namespace qovix
