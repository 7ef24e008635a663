#include "qovix_universal_transport/zorvat/worker/udp_packet_writer.h"

#include <sys/socket.h>

#include <utility>
#include <vector>

#include "sek_sdk/src/utils/net/net_result.h"
#include "sek_sdk/src/utils/net/socket/udp_server.h"

namespace qovix {
namespace zorvat {

UdpPacketWriter::UdpPacketWriter(commons::NetworkEngine* engine, UdpPacketWriterOwner* owner)
    : engine_(engine), owner_(owner) {}

UdpPacketWriter::~UdpPacketWriter() {
  if (socket_ != nullptr) socket_->close();
}

bool UdpPacketWriter::Open(const SocketAddress& local) {
  socket_ = std::make_unique<commons::UdpServer>(
      engine_,
      [this](commons::UdpServer*, const SocketAddress& from, const uint8_t* data, uint32_t length) {
        OnDatagram(from, data, length);
        return true;
      },
      [this](commons::UdpServer*, int error) { owner_->OnSocketError(error); });
  const int family = local.isIpv6() ? AF_INET6 : AF_INET;
  if (!socket_->open(family, commons::sockaddrToIpText(local), local.port(), 1)) return false;
  // The key of our side names the address the system bound, not the one
  // asked for (which may hold port 0 or the wildcard).
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  if (getsockname(socket_->socketHandle(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return false;
  }
  local_address_ = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), length);
  local_key_ = ConnectionKey::FromSocketAddress(local_address_);
  return true;
}

bool UdpPacketWriter::WritePacket(const SocketAddress& destination, BufferSliceList&& list) {
  // Taken: the slices are released here, whatever the send's outcome.
  const bool sent = WriteBuffer(destination, list);
  list.Clear();
  return sent;
}

bool UdpPacketWriter::WriteBuffer(const SocketAddress& destination, const BufferSliceList& list) {
  if (socket_ == nullptr || !socket_->isOpen()) return false;
  if (list.count() == 1) {
    // One slice is already contiguous: no copy.
    const RefBufferSlice& slice = list.slice(0);
    return socket_->sendTo(destination, slice.data(), slice.length()) == commons::kNetOk;
  }
  const std::vector<uint8_t> bytes = list.Flatten();
  return socket_->sendTo(destination, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
         commons::kNetOk;
}

int UdpPacketWriter::SocketNumber() const {
  return socket_ != nullptr ? socket_->socketHandle() : -1;
}

void UdpPacketWriter::OnDatagram(const SocketAddress& from, const uint8_t* data, uint32_t length) {
  if (visitor_ == nullptr) return;
  visitor_->ProcessDatagram(this, local_key_, ConnectionKey::FromSocketAddress(from),
                            BufferSliceList(data, length));
}

std::unique_ptr<UdpPacketWriter> CreateUdpPacketWriter(commons::NetworkEngine* engine,
                                                       UdpPacketWriterOwner* owner,
                                                       const SocketAddress& local) {
  if (engine == nullptr || owner == nullptr) return nullptr;
  std::unique_ptr<UdpPacketWriter> writer(new UdpPacketWriter(engine, owner));
  if (!writer->Open(local)) return nullptr;
  return writer;
}

}  // namespace zorvat
}  // namespace qovix
