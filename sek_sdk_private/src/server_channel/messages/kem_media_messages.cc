#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"

namespace qovix {
namespace rtc {

using commons::Packer;
using commons::Unpacker;

void KemAudioPacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).put(audio);
}

void KemAudioPacket::unmarshalBody(Unpacker& in) { in.get(cid).get(uid).get(audio); }

void KemAudioBundlePacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(groupWord).putUint16(messageSequence);
  out.putUint16(sendTime).putUint8(flags);
  if (!putKemCount(out, packets.size())) return;
  for (const KemAudioRecord& packet : packets) out.put(packet);
}

void KemAudioBundlePacket::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(groupWord).get(messageSequence).get(sendTime).get(flags);
  uint16_t count = in.getUint16();
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    KemAudioRecord packet;
    packet.unmarshal(in);
    if (in.ok()) packets.push_back(std::move(packet));
  }
}

void KemAudioResendRequest::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(peerUid);
  putUint16Set(out, sequences);
  out.putUint32(time);
}

void KemAudioResendRequest::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(peerUid);
  getUint16Set(in, sequences).get(time);
}

void KemAudioResendNotification::marshalBody(Packer& out) const {
  out.putUint32(firstWord).putUint32(secondWord).putUint32(thirdWord);
  putUint16Set(out, sequences);
}

void KemAudioResendNotification::unmarshalBody(Unpacker& in) {
  in.get(firstWord).get(secondWord).get(thirdWord);
  getUint16Set(in, sequences);
}

void KemResentAudioEntry::marshal(Packer& out) const { out.putUint32(key).putString(record); }

void KemResentAudioEntry::unmarshal(Unpacker& in) { in.get(key).get(record); }

void KemAudioResendResponse::marshalBody(Packer& out) const { out.putVector(entries); }

void KemAudioResendResponse::unmarshalBody(Unpacker& in) { in.get(entries); }

bool readResentAudioRecord(const std::string& record, KemAudioPacket* packet) {
  bool read = false;
  int used =
      commons::readFrame(reinterpret_cast<const uint8_t*>(record.data()), record.size(),
                         [&](Unpacker& in, uint16_t, uint16_t) { read = packet->unmarshal(in); });
  return used > 0 && read;
}

void KemVideoHeaderPacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(sequence).putUint16(secondWord);
  out.put(header).putString(payload);
}

void KemVideoHeaderPacket::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(sequence).get(secondWord).get(header).get(payload);
}

void KemVideoResendResponse::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(sequence).putUint16(secondWord);
  out.putUint32(requestWord).put(header).putString(payload);
}

void KemVideoResendResponse::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(sequence).get(secondWord).get(requestWord).get(header).get(payload);
}

KemVideoHeader KemVideoStreamPacket::videoHeader() const {
  int type = kemVideoStreamTypeOfUri(uri());
  return kemVideoHeaderFromStreamFlags(word, flags, static_cast<uint8_t>(type < 0 ? 0 : type));
}

void KemVideoStreamPacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(sequence).putUint16(secondWord);
  out.putString(payload).putUint32(word).putUint8(flags);
}

void KemVideoStreamPacket::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(sequence).get(secondWord).get(payload).get(word).get(flags);
}

int kemVideoStreamTypeOfUri(uint16_t uri) {
  switch (uri) {
    case kKemVideoStream0PacketUri:
      return 0;
    case kKemVideoStream1PacketUri:
      return 1;
    case kKemVideoStream2PacketUri:
      return 2;
    default:
      return -1;
  }
}

KemVideoHeader kemVideoHeaderFromStreamFlags(uint32_t word, uint8_t flags, uint8_t stream_type) {
  KemVideoHeader header;
  header.word0 = word;
  uint8_t high = 0;
  if (!(flags & KemVideoStreamPacket::kFlagHighNibbleZero) &&
      (flags & KemVideoStreamPacket::kFlagHighNibbleTwo)) {
    high = 2;
  }
  header.setNibbles(high, stream_type);
  header.byte1 = (flags & KemVideoStreamPacket::kFlagByte1One) ? 1 : 3;
  return header;
}

void KemVideoResendRequest::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(peerUid);
  putUint16Set(out, sequences);
  out.putUint32(requestWord).putUint8(byte);
}

void KemVideoResendRequest::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(peerUid);
  getUint16Set(in, sequences).get(requestWord).get(byte);
}

void KemFourWordMessage::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(peerUid).putUint32(streamType);
}

void KemFourWordMessage::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(peerUid).get(streamType);
}

void KemVideoRtcpFeedbackPacket::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(peerUid).putUint16(type).putUint8Vector(feedback);
}

void KemVideoRtcpFeedbackPacket::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(peerUid).get(type).get(feedback);
}

}  // namespace rtc
}  // namespace qovix
