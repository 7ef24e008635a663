#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_MTU_DISCOVERER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_MTU_DISCOVERER_H_

// Raises a connection's packet size from 1000 bytes towards a target of at
// most 1450 bytes with padded probes of growing size, adopting the size of
// any acknowledged packet larger than the current one. Probes are spaced by
// a packet count that doubles per probe; a series sends at most three, and
// discovery ends at the target or after three losses of one probe size.
//
//   MtuDiscoverer mtu(&connection);
//   mtu.SetTarget(1450);
//   mtu.MaybeProbe(largest_sent);              // whenever the connection may write
//   mtu.OnPacketAcked(size);                   // for every acknowledged packet
//
// Neither a probe nor an adopted size ever exceeds 1450 bytes or the
// writer's limit (set_max_packet_limit).
// Thread: the connection's thread owns it.

#include <cstdint>

#include "qovix_universal_transport/zorvat/core/packet_number.h"

namespace qovix {
namespace zorvat {

// Implemented by the connection.
class MtuDiscovererDelegate {
 public:
  virtual ~MtuDiscovererDelegate() = default;
  // Sends one padded packet of exactly `size` bytes.
  virtual void SendMtuProbe(uint32_t size) = 0;
  // Adopts `size` as the connection's packet size.
  virtual void OnPathMtuIncreased(uint32_t size) = 0;
};

class MtuDiscoverer {
 public:
  static constexpr uint32_t kMaxMtu = 1450;
  static constexpr uint32_t kInitialMtu = 1000;
  static constexpr uint32_t kInitialPacketsBetweenProbes = 50;
  static constexpr uint32_t kMinProbeStep = 50;
  static constexpr uint32_t kMaxProbesPerSeries = 3;
  static constexpr uint32_t kMaxLostProbes = 3;

  explicit MtuDiscoverer(MtuDiscovererDelegate* delegate) : delegate_(delegate) {}

  void SetTarget(uint32_t target);
  void MaybeProbe(PacketNumber largest_sent);
  void OnPacketAcked(uint32_t packet_size);
  void OnPacketLost(uint32_t packet_size);
  void Restart();

  // The largest datagram the writer can carry; lowers every bound above it.
  void set_max_packet_limit(uint32_t limit);
  // A size the connection's options set; refused above the bounds.
  bool set_current_mtu(uint32_t mtu);

  uint32_t current_mtu() const { return current_mtu_; }
  uint32_t final_target() const { return final_target_; }
  uint32_t probe_target() const { return probe_target_; }
  uint32_t probe_count() const { return probe_count_; }
  uint32_t lost_probe_count() const { return lost_probe_count_; }
  uint32_t packets_between_probes() const { return packets_between_probes_; }
  PacketNumber next_probe_at() const { return next_probe_at_; }
  bool done() const { return done_; }

 private:
  uint32_t Limit() const { return max_packet_limit_ < kMaxMtu ? max_packet_limit_ : kMaxMtu; }
  void SendProbe();

  MtuDiscovererDelegate* delegate_;
  uint32_t probe_count_ = 0;
  uint32_t lost_probe_count_ = 0;
  uint32_t current_mtu_ = kInitialMtu;
  uint32_t probe_target_ = 0;
  uint32_t final_target_ = kMaxMtu;
  uint32_t packets_between_probes_ = kInitialPacketsBetweenProbes;
  PacketNumber next_probe_at_;
  bool done_ = false;
  uint32_t max_packet_limit_ = kMaxMtu;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_MTU_DISCOVERER_H_
