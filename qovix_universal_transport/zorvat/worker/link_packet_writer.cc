#include "qovix_universal_transport/zorvat/worker/link_packet_writer.h"

#include <vector>

#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/net_result.h"

namespace qovix {
namespace zorvat {

std::unique_ptr<LinkPacketWriter> LinkPacketWriter::Create(commons::ILinkFactory* factory,
                                                           LinkPacketWriterVisitor* visitor,
                                                           const commons::SocketAddress& peer) {
  if (factory == nullptr || peer.isEmpty()) return nullptr;
  std::unique_ptr<LinkPacketWriter> writer(new LinkPacketWriter(visitor, peer));
  writer->link_.reset(factory->createDatagramLink(writer.get(), 0, nullptr));
  if (writer->link_ == nullptr || !writer->link_->connect(peer)) return nullptr;
  return writer;
}

LinkPacketWriter::LinkPacketWriter(LinkPacketWriterVisitor* visitor,
                                   const commons::SocketAddress& peer)
    : visitor_(visitor), peer_(peer) {}

LinkPacketWriter::~LinkPacketWriter() {
  // Nothing written is left behind by a writer that goes inside a batch.
  SendHeld();
  if (link_ != nullptr) link_->setListener(nullptr);
}

const commons::SocketAddress& LinkPacketWriter::SelfAddress() {
  static const commons::SocketAddress* self = new commons::SocketAddress();
  return *self;
}

int LinkPacketWriter::SocketHandle() const {
  return link_ != nullptr ? link_->socketHandle() : commons::kNoSocketHandle;
}

bool LinkPacketWriter::WriteDatagram(const commons::SocketAddress& /*self*/,
                                     const commons::SocketAddress& peer,
                                     BufferSliceList&& datagram) {
  if (link_ == nullptr || peer != peer_) return false;
  if (batch_depth_ > 0) {
    const uint32_t length = datagram.total_length();
    if (length == 0) return false;
    if (held_.size() >= kMaxHeldDatagrams) SendHeld();
    datagram.AppendTo(&held_bytes_);
    commons::OutgoingDatagram held;
    held.length = length;
    held_.push_back(held);
    return true;
  }
  // One buffer kept for every datagram: no allocation per send.
  datagram.FlattenInto(&scratch_);
  if (scratch_.empty()) return false;
  return link_->sendData(scratch_.data(), static_cast<uint32_t>(scratch_.size())) ==
         commons::kNetOk;
}

void LinkPacketWriter::EndBatch() {
  if (batch_depth_ > 0 && --batch_depth_ == 0) SendHeld();
}

void LinkPacketWriter::SendHeld() {
  if (held_.empty()) return;
  if (link_ != nullptr) {
    const uint8_t* at = held_bytes_.data();
    for (commons::OutgoingDatagram& held : held_) {
      held.data = at;
      at += held.length;
    }
    // The packets are counted sent already; one the system refused is lost
    // to the transport as it is after a refused single send.
    link_->sendDataBatch(held_.data(), held_.size());
  }
  held_.clear();
  held_bytes_.clear();
}

void LinkPacketWriter::onLinkConnected(commons::ILink* /*link*/, bool connected) {
  if (visitor_ != nullptr) visitor_->OnWriterReady(connected);
}

void LinkPacketWriter::onLinkError(commons::ILink* /*link*/, int /*reason*/) {
  if (visitor_ != nullptr) visitor_->OnWriterError();
}

int LinkPacketWriter::onLinkData(commons::ILink* /*link*/, const uint8_t* data, uint32_t length) {
  // The builder may destroy this writer while it handles the datagram:
  // nothing of the writer is touched after the call.
  const int consumed = static_cast<int>(length);
  if (builder_ == nullptr || length == 0) return consumed;
  RefBufferSlice datagram = received_.Copy(data, length);
  if (datagram.empty()) return consumed;
  const commons::SocketAddress peer = peer_;
  builder_->ProcessDatagram(SelfAddress(), peer, datagram);
  return consumed;
}

}  // namespace zorvat
}  // namespace qovix
