#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_UDP_PACKET_WRITER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_UDP_PACKET_WRITER_H_

// The transport's UDP socket on an SDK worker: sends the transport's
// datagrams and hands every received one to the transport's dispatcher.
//
//   std::unique_ptr<UdpPacketWriter> writer =
//       CreateUdpPacketWriter(worker->ioEngine(), this, commons::makeSocketAddress("", 0));
//   if (writer == nullptr) return;             // no socket could be bound
//   writer->SetVisitor(dispatcher);
//   writer->WritePacket(peer, std::move(datagram));
//
// A writer exists with a bound socket or not at all; destroying it closes
// the socket. It keeps no queue: a send that fails is lost.

#include <cstdint>
#include <memory>
#include <utility>

#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/security/connection_key.h"
#include "qovix_universal_transport/zorvat/core/writer_adapter.h"
#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {
class NetworkEngine;
class UdpServer;
}  // namespace commons

namespace zorvat {

class UdpPacketWriter;

// Takes the received datagrams: the transport's dispatcher.
class DatagramVisitor {
 public:
  virtual ~DatagramVisitor() = default;
  // `local` names the writer's bound address, `peer` the sender.
  virtual void ProcessDatagram(UdpPacketWriter* writer, const ConnectionKey& local,
                               const ConnectionKey& peer, BufferSliceList&& datagram) = 0;
};

// The client that created the writer, told about its socket's failures;
// implemented by whoever makes a writer (the transport server and the
// benches: the SDK's own links send through the link layer's sockets).
class UdpPacketWriterOwner {
 public:
  virtual ~UdpPacketWriterOwner() = default;
  // A network result (net_result.h) of a failed receive.
  virtual void OnSocketError(int error) = 0;
};

// Thread: the worker whose engine made its socket; the socket reports there
// too.
class UdpPacketWriter : public DatagramWriter {
 public:
  ~UdpPacketWriter() override;
  UdpPacketWriter(const UdpPacketWriter&) = delete;
  UdpPacketWriter& operator=(const UdpPacketWriter&) = delete;

  // Not owned; null drops what arrives.
  void SetVisitor(DatagramVisitor* visitor) { visitor_ = visitor; }
  // Sends the list's bytes (last slice first) as one datagram; false when
  // the socket refused it.
  bool WritePacket(const SocketAddress& destination, BufferSliceList&& list);
  bool WriteBuffer(const SocketAddress& destination, const BufferSliceList& list);
  // A connection's writer adapter: the socket has one local address, so
  // `self` names it and only `peer` matters.
  bool WriteDatagram(const SocketAddress& /*self*/, const SocketAddress& peer,
                     BufferSliceList&& datagram) override {
    return WritePacket(peer, std::move(datagram));
  }

  // The socket's descriptor.
  int SocketNumber() const;
  // The address the socket is bound to, as the system reports it.
  const SocketAddress& local_address() const { return local_address_; }

 private:
  friend std::unique_ptr<UdpPacketWriter> CreateUdpPacketWriter(commons::NetworkEngine*,
                                                                UdpPacketWriterOwner*,
                                                                const SocketAddress&);
  UdpPacketWriter(commons::NetworkEngine* engine, UdpPacketWriterOwner* owner);
  bool Open(const SocketAddress& local);
  void OnDatagram(const SocketAddress& from, const uint8_t* data, uint32_t length);

  commons::NetworkEngine* engine_;
  UdpPacketWriterOwner* owner_;
  std::unique_ptr<commons::UdpServer> socket_;
  SocketAddress local_address_;
  ConnectionKey local_key_;
  DatagramVisitor* visitor_ = nullptr;
};

// A writer with a socket bound to `local` (port 0: any free port), or null
// when the engine or the owner is missing or the socket cannot be bound.
std::unique_ptr<UdpPacketWriter> CreateUdpPacketWriter(commons::NetworkEngine* engine,
                                                       UdpPacketWriterOwner* owner,
                                                       const SocketAddress& local);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_UDP_PACKET_WRITER_H_
