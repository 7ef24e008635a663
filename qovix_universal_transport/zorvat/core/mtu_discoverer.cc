#include "qovix_universal_transport/zorvat/core/mtu_discoverer.h"

#include <algorithm>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

void MtuDiscoverer::SetTarget(uint32_t target) {
  final_target_ = std::min(target, Limit());
  ZORVAT_LOG(kTransportLogDebug) << "set final MTU discover target: " << final_target_
                                 << ", current MTU: " << current_mtu_;
  packets_between_probes_ = kInitialPacketsBetweenProbes;
}

void MtuDiscoverer::set_max_packet_limit(uint32_t limit) {
  max_packet_limit_ = limit;
  final_target_ = std::min(final_target_, Limit());
}

bool MtuDiscoverer::set_current_mtu(uint32_t mtu) {
  if (mtu == 0 || mtu > Limit()) return false;
  current_mtu_ = mtu;
  return true;
}

void MtuDiscoverer::MaybeProbe(PacketNumber largest_sent) {
  if (done_ || final_target_ <= current_mtu_ || !largest_sent.IsInitialized() ||
      probe_count_ >= kMaxProbesPerSeries) {
    return;
  }
  if (!next_probe_at_.IsInitialized()) {
    next_probe_at_ = largest_sent + static_cast<int>(packets_between_probes_ + 1);
    return;
  }
  if (largest_sent < next_probe_at_) return;
  next_probe_at_ = largest_sent + static_cast<int>(packets_between_probes_ + 1);
  // Doubling stops well before the spacing could pass the serial range.
  if (packets_between_probes_ < (1u << 20)) packets_between_probes_ *= 2;
  ++probe_count_;
  SendProbe();
}

void MtuDiscoverer::SendProbe() {
  if (delegate_ == nullptr) return;
  uint32_t size = final_target_;
  if (current_mtu_ < final_target_) {
    const uint32_t step = std::max((final_target_ - current_mtu_) / 2, kMinProbeStep);
    size = std::min(current_mtu_ + step, kMaxMtu);
  }
  size = std::min(size, Limit());
  ZORVAT_LOG(kTransportLogDebug) << "Sending a path MTU discovery packet, probe count: "
                                 << probe_count_ << ", final target: " << final_target_
                                 << ", current target MTU: " << size
                                 << ", current MTU: " << current_mtu_;
  probe_target_ = size;
  delegate_->SendMtuProbe(size);
}

void MtuDiscoverer::OnPacketAcked(uint32_t packet_size) {
  // A size above what the path may carry is not adopted, whoever claims it.
  if (packet_size <= current_mtu_ || packet_size > Limit()) return;
  current_mtu_ = packet_size;
  probe_count_ = 0;
  lost_probe_count_ = 0;
  if (delegate_ != nullptr) delegate_->OnPathMtuIncreased(packet_size);
  if (current_mtu_ >= final_target_) {
    done_ = true;
    ZORVAT_LOG(kTransportLogDebug)
        << "MTU probe finish, already reach target MTU: " << current_mtu_;
  }
}

void MtuDiscoverer::OnPacketLost(uint32_t packet_size) {
  if (packet_size != probe_target_) return;
  ZORVAT_LOG(kTransportLogDebug) << "Mtu probe packet lost, size: " << packet_size;
  if (++lost_probe_count_ < kMaxLostProbes) return;
  ZORVAT_LOG(kTransportLogDebug) << "MTU probe finish, MTU: " << current_mtu_;
  done_ = true;
}

void MtuDiscoverer::Restart() {
  done_ = false;
  probe_count_ = 0;
  lost_probe_count_ = 0;
  packets_between_probes_ = kInitialPacketsBetweenProbes;
  ZORVAT_LOG(kTransportLogDebug) << "Restart MTU discover, final target: " << final_target_
                                 << ", current MTU: " << current_mtu_;
}

}  // namespace zorvat
}  // namespace qovix
