#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_SENDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_SENDER_H_

// The last step before the wire for one connection: decides whether a
// packet may go now (writer not blocked, send algorithm asks no delay),
// queues the ones that must wait and drives its send alarm from the
// algorithm's delay, numbers each packet, piggybacks pending control frames,
// an ACK and congestion feedback, seals it, reports it to the connection
// and writes it. While the connection processes acknowledgements or losses
// (a HoldScope exists) every packet waits in the queue.
//
//   PacketSender sender(&connection, services, &stats, &acks, &feedback, &control,
//                       initial_number, std::move(writer), &sent_map);
//   sender.set_send_algorithm(algorithm);
//   sender.SendPacket(std::move(packet));   // false: queued (or refused)
//   { PacketSender::HoldScope hold(&sender); ...process the ACK... }
//
// Numbering: the sender counts a 62-bit internal number that never wraps;
// the wire carries its low 24 bits and the packet is sealed with the whole
// number, so no nonce repeats under one key. A packet that fails to
// serialize gives its number back. Past 2^62 - 1 nothing more is sent.
// Thread: the connection's thread owns it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/cc_frame.h"
#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "qovix_universal_transport/zorvat/core/writer_adapter.h"

namespace qovix {
namespace zorvat {

class ControlFrameManager;
class SendAlgorithm;
class SentPacketMap;
class TransportServices;
struct ConnectionStats;

// Implemented by the connection.
class PacketSenderDelegate {
 public:
  virtual ~PacketSenderDelegate() = default;
  // Records the packet (statistics, send algorithm, sent-packet map, timer).
  virtual void OnPacketSent(int64_t send_time, std::unique_ptr<TransportPacket> packet) = 0;
  virtual void OnWriteBlocked() = 0;
  // Called only right after CanWrite(true) held, from the send alarm.
  virtual void OnCanWrite() = 0;
};

// What the sender reads of the connection's acknowledgement bookkeeping.
class AckManagerInterface {
 public:
  virtual ~AckManagerInterface() = default;
  virtual bool HasPendingAck() const = 0;
  virtual size_t PendingAckSize() const = 0;
  virtual bool BuildAckFrame(int64_t now, AckFrame* frame) = 0;
};

// What the sender reads of the congestion-feedback generator.
class CcFeedbackInterface {
 public:
  virtual ~CcFeedbackInterface() = default;
  virtual bool HasFeedback(int64_t now) const = 0;
  virtual size_t FeedbackSize() const = 0;
  virtual CcFrame BuildFeedback(int64_t now) = 0;
};

class PacketSender {
 public:
  static constexpr uint64_t kMaxInternalNumber = (uint64_t{1} << 62) - 1;
  // Room a packet must have left for another control frame to ride on it.
  static constexpr uint32_t kControlFrameRoom = 16;

  // Keeps the sender holding while it lives.
  class HoldScope {
   public:
    explicit HoldScope(PacketSender* sender) : sender_(sender) { sender_->holding_ = true; }
    ~HoldScope() { sender_->holding_ = false; }
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;

   private:
    PacketSender* sender_;
  };

  // Owns `writer`; the rest is borrowed, and `acks`, `feedback` and
  // `control` may be null.
  PacketSender(PacketSenderDelegate* delegate, TransportServices* services, ConnectionStats* stats,
               AckManagerInterface* acks, CcFeedbackInterface* feedback,
               ControlFrameManager* control, PacketNumber initial_number,
               std::unique_ptr<WriterAdapter> writer, const SentPacketMap* sent);
  PacketSender(const PacketSender&) = delete;
  PacketSender& operator=(const PacketSender&) = delete;
  ~PacketSender();

  bool SendPacket(std::unique_ptr<TransportPacket> packet);
  // Writes at once, without any check (PTO probes).
  bool SendNow(std::unique_ptr<TransportPacket> packet);
  // The empty check inline: every retransmittable packet asks it first.
  bool WriteQueuedPackets() { return queue_.empty() || DrainQueue(); }
  bool CanWrite(bool retransmittable) {
    int64_t now = 0;
    return CanWriteAt(retransmittable, &now);
  }
  void OnSendAlarm();
  void DropQueuedPackets() { queue_.clear(); }

  // Not owned; null lets every packet go.
  void set_send_algorithm(SendAlgorithm* algorithm) { algorithm_ = algorithm; }
  WriterAdapter* writer() { return writer_.get(); }
  size_t queued_packets() const { return queue_.size(); }
  bool holding() const { return holding_; }
  // The number of the next packet: internal, and as the wire carries it.
  uint64_t next_internal_number() const { return next_number_; }
  PacketNumber next_packet_number() const {
    return PacketNumber(static_cast<uint32_t>(next_number_ & PacketNumber::kMask));
  }
  const Alarm& send_alarm() const { return *send_alarm_; }

  static bool IsRetransmittable(TransportPacket& packet);

 private:
  // Writes queued packets while they may go; true once the queue is empty.
  bool DrainQueue();
  // CanWrite that also gives the clock it read, for the write that follows
  // at once (one read for both).
  bool CanWriteAt(bool retransmittable, int64_t* now);
  // `now`: the send time, read just before.
  bool WritePacket(std::unique_ptr<TransportPacket> packet, int64_t now);
  void Piggyback(TransportPacket& packet, int64_t now);

  PacketSenderDelegate* delegate_;
  TransportServices* clock_;
  std::unique_ptr<WriterAdapter> writer_;
  std::unique_ptr<Alarm> send_alarm_;
  SendAlgorithm* algorithm_ = nullptr;
  ConnectionStats* stats_;
  AckManagerInterface* acks_;
  CcFeedbackInterface* feedback_;
  ControlFrameManager* control_;
  const SentPacketMap* sent_;
  std::deque<std::unique_ptr<TransportPacket>> queue_;
  uint64_t next_number_;
  bool holding_ = false;
  // Each piggybacked ACK is built here; the packet hands back the storage
  // of a frame it kept (TransportPacket::TakeAckFrame).
  AckFrame piggyback_ack_;
  // Each sealed datagram is written in this buffer while the writer lets
  // the previous one go (see TransportPacket::SerializeAndEncrypt).
  RefBufferSlice image_spare_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_PACKET_SENDER_H_
