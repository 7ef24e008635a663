#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_LINK_PACKET_WRITER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_LINK_PACKET_WRITER_H_

// The transport's datagrams over a datagram link of the link factory, so
// that they take the same road as the SDK's other UDP traffic (shared
// sockets, the UDP cloud proxy). One writer talks to one peer.
//
//   std::unique_ptr<LinkPacketWriter> writer =
//       LinkPacketWriter::Create(link_factory, this, peer);
//   writer->SetBuilder(builder);      // received datagrams go there
//   // OnWriterReady(true) once the link is up
//
// Unlike UdpPacketWriter it binds no socket of its own. Within a batch
// (BeginBatch .. EndBatch) datagrams are held and leave together at its
// end through the link's batch send.

#include <cstdint>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/writer_adapter.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"

namespace qovix {
namespace commons {
class ILinkFactory;
}  // namespace commons

namespace zorvat {

class SessionBuilder;

// Thread: the link factory's worker calls it.
class LinkPacketWriterVisitor {
 public:
  virtual ~LinkPacketWriterVisitor() = default;
  // The datagram link is usable (true) or could not be set up (false).
  virtual void OnWriterReady(bool ok) = 0;
  // The datagram link failed; nothing more arrives.
  virtual void OnWriterError() = 0;
};

// Thread: the link factory's worker; its link reports there.
class LinkPacketWriter : public DatagramWriter, public commons::ILinkListener {
 public:
  // Datagrams a batch holds at most; one more sends what is held first.
  static constexpr size_t kMaxHeldDatagrams = 64;
  // Received datagrams are copied into blocks of this size (several
  // datagrams to a block; one above a quarter of it gets its own buffer).
  static constexpr uint32_t kReceiveBlockBytes = 8192;

  // Null when the factory makes no datagram link or it cannot be connected.
  static std::unique_ptr<LinkPacketWriter> Create(commons::ILinkFactory* factory,
                                                  LinkPacketWriterVisitor* visitor,
                                                  const commons::SocketAddress& peer);
  ~LinkPacketWriter() override;
  LinkPacketWriter(const LinkPacketWriter&) = delete;
  LinkPacketWriter& operator=(const LinkPacketWriter&) = delete;

  // Not owned; null drops what arrives.
  void SetBuilder(SessionBuilder* builder) { builder_ = builder; }
  // Not owned; null silences the writer's notifications.
  void SetVisitor(LinkPacketWriterVisitor* visitor) { visitor_ = visitor; }
  // The datagram link's socket descriptor, kNoSocketHandle without one.
  int SocketHandle() const;
  commons::ILink* link() const { return link_.get(); }
  // The local address handed to the transport for this writer. The link
  // hides its socket's address; the transport only needs it to stay the same.
  static const commons::SocketAddress& SelfAddress();

  // DatagramWriter: only datagrams to the writer's peer leave.
  bool WriteDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                     BufferSliceList&& datagram) override;
  void BeginBatch() override { ++batch_depth_; }
  void EndBatch() override;
  // Datagrams held for the end of the open batch.
  size_t held_datagrams() const { return held_.size(); }

  // ILinkListener.
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  // Each call is one datagram; it goes to the builder whole.
  int onLinkData(commons::ILink* link, const uint8_t* data, uint32_t length) override;
  void onLinkPacket(commons::ILink*, commons::Unpacker&, uint16_t, uint16_t) override {}

 private:
  LinkPacketWriter(LinkPacketWriterVisitor* visitor, const commons::SocketAddress& peer);

  LinkPacketWriterVisitor* visitor_;
  commons::SocketAddress peer_;
  SessionBuilder* builder_ = nullptr;
  commons::LinkPtr link_;
  std::vector<uint8_t> scratch_;
  // The link's receive buffer is read again at its next read: each datagram
  // is copied out before the transport keeps slices of it.
  RefBufferArena received_{kReceiveBlockBytes};
  int batch_depth_ = 0;
  // The held datagrams' bytes back to back, and each one's length (its
  // bytes are pointed at when they are sent).
  std::vector<uint8_t> held_bytes_;
  std::vector<commons::OutgoingDatagram> held_;

  void SendHeld();
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_LINK_PACKET_WRITER_H_
