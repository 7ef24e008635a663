#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_WRITER_ADAPTER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_WRITER_ADAPTER_H_

// The packet writer of one established connection: binds the shared UDP
// socket's writer to the connection's two addresses, so that the packet
// sender writes serialized packets without knowing about addresses, and
// carries the peer address that a migration replaces.
//
//   auto adapter = std::make_unique<WriterAdapter>(udp_writer, self, peer);
//   adapter->WritePacket(std::move(datagram));
//   adapter->SetPeerAddress(new_peer);     // after a migration
//   adapter->BeginBatch(); ...write several... adapter->EndBatch();
//
// The socket keeps no queue, so the adapter never reports itself blocked;
// tests put writers that do block in its place.
// Thread: the connection's thread owns it.

#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace zorvat {

// What a socket offers the adapter (the worker's UDP packet writer).
class DatagramWriter {
 public:
  virtual ~DatagramWriter() = default;
  // False when the datagram could not be handed to the socket.
  virtual bool WriteDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                             BufferSliceList&& datagram) = 0;
  // Datagrams written from BeginBatch() until its EndBatch() may be held and
  // leave together at that end, in as few system calls as the socket takes.
  // Batches nest: only the outermost end sends, and nothing is held past
  // it. A writer that cannot batch sends each datagram when written.
  virtual void BeginBatch() {}
  virtual void EndBatch() {}
};

class WriterAdapter {
 public:
  // `writer` is not owned and may be null: then every packet is refused.
  WriterAdapter(DatagramWriter* writer, const commons::SocketAddress& self,
                const commons::SocketAddress& peer)
      : writer_(writer), self_(self), peer_(peer) {}
  WriterAdapter(const WriterAdapter&) = delete;
  WriterAdapter& operator=(const WriterAdapter&) = delete;
  virtual ~WriterAdapter() = default;

  virtual bool WritePacket(BufferSliceList&& datagram) {
    return writer_ != nullptr && writer_->WriteDatagram(self_, peer_, std::move(datagram));
  }
  virtual void BeginBatch() {
    if (writer_ != nullptr) writer_->BeginBatch();
  }
  virtual void EndBatch() {
    if (writer_ != nullptr) writer_->EndBatch();
  }
  virtual const commons::SocketAddress& PeerAddress() const { return peer_; }
  virtual const commons::SocketAddress& SelfAddress() const { return self_; }
  virtual bool IsWriteBlocked() const { return false; }
  virtual void SetPeerAddress(const commons::SocketAddress& peer) { peer_ = peer; }

 private:
  DatagramWriter* writer_;
  commons::SocketAddress self_;
  commons::SocketAddress peer_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_WRITER_ADAPTER_H_
