#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_COLLECTOR_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_COLLECTOR_H_

// Fills the data packet under construction of one connection with frames
// and hands each finished packet to the connection (which passes it to the
// packet sender). It flushes when the next frame would not fit, after a
// frame marked end-of-batch, after every frame with a flush delay of 0, and
// otherwise when its flush alarm fires. It also builds padding packets of an
// exact size and stand-alone PTO probes.
//
//   PacketCollector collector(services, &crypters, &connection, &stats,
//                             kDefaultMaxPacketSize, std::nullopt, 0);
//   collector.AddStreamFrame(std::move(frame));
//   collector.SendPadding(1200);               // one 1200-byte packet
//
// Thread: the connection's thread owns it.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/received_packet_manager.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {

struct ConnectionStats;
class TransportServices;

// Implemented by the connection.
class PacketCollectorDelegate {
 public:
  virtual ~PacketCollectorDelegate() = default;
  virtual bool WritePacket(std::unique_ptr<TransportPacket> packet) = 0;
};

class PacketCollector : public AckFrameVisitor {
 public:
  // Padding data of one frame is capped at the largest buffer slice.
  static constexpr uint32_t kMaxPaddingData = kMaxRefBufferSliceLength;

  // Nothing is owned but the alarm made from `services`. `delegate` may be
  // null: finished packets are then dropped.
  PacketCollector(TransportServices* services, const CrypterPair* crypters,
                  PacketCollectorDelegate* delegate, ConnectionStats* stats, uint32_t packet_size,
                  std::optional<uint64_t> connection_id, int64_t flush_delay_ms);
  PacketCollector(const PacketCollector&) = delete;
  PacketCollector& operator=(const PacketCollector&) = delete;
  ~PacketCollector() override;

  bool AddStreamFrame(const StreamFrame& frame);
  bool AddStreamFrames(const std::vector<StreamFrame>& frames);
  bool SendAck(AckFrame frame) { return AddAck(frame); }
  // The manager's frame object is left holding the storage of a frame the
  // packet kept, for the manager to build its next ACK in.
  void OnAckFrame(AckFrame&& frame) override { AddAck(frame); }
  // Flushes first when `bytes` more would not fit; the flush's result, or
  // false when none was needed.
  bool EnsureRoom(uint32_t bytes);
  bool Flush();
  void ScheduleFlush();
  // One packet of exactly `size` bytes (at least 26) holding one padding
  // frame; what was collected before is flushed first.
  bool SendPadding(uint32_t size);
  // A separate packet holding one padding frame of `bytes` data bytes.
  std::unique_ptr<TransportPacket> BuildProbePacket(uint32_t bytes) const;

  TransportPacket& current_packet() { return *packet_; }
  uint32_t packet_size() const { return packet_size_; }
  // Applies to the next new packet, and to the current one while it is empty.
  void set_packet_size(uint32_t size);
  const Alarm& flush_alarm() const { return *flush_alarm_; }
  // Takes back a sent packet the connection is done with (acknowledged or
  // lost): its frames are let go at once and the object, with its frame
  // lists' storage, serves as a later packet. At most kMaxSparePackets wait.
  void Recycle(std::unique_ptr<TransportPacket> packet);
  // Called on the connection's tick: keeps as many spares as packets were
  // started since the last call (at least kSparePackets) and frees the
  // rest, so a busy sender reuses a whole round of acknowledged packets and
  // a quiet one holds a few only.
  void TrimSpares();
  size_t spare_packets() const { return spare_packets_.size(); }

  // One acknowledgement often covers dozens of small packets (audio), and a
  // delayed one hundreds of full ones: a few spares only would leave most
  // packets newly allocated.
  static constexpr size_t kSparePackets = 64;
  static constexpr size_t kMaxSparePackets = 2048;

 private:
  std::unique_ptr<TransportPacket> NewPacket() const;
  // NewPacket from a recycled object when there is one.
  std::unique_ptr<TransportPacket> NextPacket();
  bool Fits(size_t frame_size) const;
  void CountStreamBytes(const StreamFrame& frame);
  // Adds the frame to the current packet (TakeAckFrame) and flushes.
  bool AddAck(AckFrame& frame);
  static StreamFrame PaddingFrame(uint32_t bytes);

  std::unique_ptr<Alarm> flush_alarm_;
  TransportServices* clock_;
  const CrypterPair* crypters_;
  PacketCollectorDelegate* delegate_;
  ConnectionStats* stats_;
  uint32_t packet_size_;
  std::unique_ptr<TransportPacket> packet_;
  std::vector<std::unique_ptr<TransportPacket>> spare_packets_;
  // Packets started since the last TrimSpares.
  size_t started_ = 0;
  std::optional<uint64_t> connection_id_;
  int64_t flush_delay_ms_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_COLLECTOR_H_
