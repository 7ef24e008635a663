#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"

namespace qovix {
namespace rtc {

using commons::Packer;
using commons::Unpacker;

int KemEmbeddedMessagePacket::embed(const commons::PackableMessage& message) {
  Packer packer;
  int result = message.pack(packer);
  payload = result == 0 ? packer.packed() : std::string();
  return result;
}

void KemPeerTimedPacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(sequence).putUint16(time).putString(payload);
}

void KemPeerTimedPacket::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(sequence).get(time).get(payload);
}

void KemDataStreamPacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(streamWord).putUint32(sequence);
  out.putUint32(sendTime).putString(payload);
}

void KemDataStreamPacket::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(streamWord).get(sequence).get(sendTime).get(payload);
}

uint16_t kemDataStreamUri(int32_t stream_word) {
  return stream_word < 0 ? kKemDataStreamNegativePacketUri : kKemDataStreamPacketUri;
}

bool kemDataStreamWordAccepted(uint16_t uri, uint16_t stream_word) {
  if (uri == kKemDataStreamNegativePacketUri) return true;
  uint16_t stream = stream_word & 0x3FFF;
  return (stream_word & 0x2000) != 0 || (stream >= 1 && stream <= 6);
}

void KemDataStreamResendPacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(streamWord).putUint32(sequence);
  out.putUint32(sendTime).putString(payload).putUint32(requestWord);
}

void KemDataStreamResendPacket::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(streamWord).get(sequence).get(sendTime).get(payload).get(requestWord);
}

void KemDataStreamResendRequest::marshalBody(Packer& out) const {
  out.putUint32(firstWord).putUint32(secondWord).putUint32(thirdWord).putUint16(streamWord);
  out.putVector(sequences).putUint32(requestWord);
}

void KemDataStreamResendRequest::unmarshalBody(Unpacker& in) {
  in.get(firstWord).get(secondWord).get(thirdWord).get(streamWord).get(sequences).get(requestWord);
}

void KemDataStreamStatePacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(streamWord).putUint32(sequence);
  out.putUint32(sendTime).putUint32(stateWord);
}

void KemDataStreamStatePacket::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(streamWord).get(sequence).get(sendTime).get(stateWord);
}

}  // namespace rtc
}  // namespace qovix
