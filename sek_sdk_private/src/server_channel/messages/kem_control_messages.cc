#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"

namespace qovix {
namespace rtc {

using commons::Packer;
using commons::Unpacker;

void KemBandwidthSample::marshal(Packer& out) const {
  for (uint16_t value : values) out.putUint16(value);
  out.putUint8(lossLevel).putUint16(raiseBitrate).putUint16(lowerBitrate);
}

void KemBandwidthSample::unmarshal(Unpacker& in) {
  for (uint16_t& value : values) in.get(value);
  in.get(lossLevel).get(raiseBitrate).get(lowerBitrate);
}

void KemBandwidthReportNotification::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint8(flag).putVector(samples);
}

void KemBandwidthReportNotification::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(flag).get(samples);
}

void KemUserStreamInfo::marshal(Packer& out) const {
  out.putUint32(uid).putUint32(streamType).putUint64(value);
}

void KemUserStreamInfo::unmarshal(Unpacker& in) { in.get(uid).get(streamType).get(value); }

void KemUsersStreamInfoResponse::marshalBody(Packer& out) const { out.putVector(users); }

void KemUsersStreamInfoResponse::unmarshalBody(Unpacker& in) { in.get(users); }

void KemSwitchVideoStreamResponse::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(word).putUint16(shortValue).putUint32(code);
  out.putUint8(byteValue);
}

void KemSwitchVideoStreamResponse::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(word).get(shortValue).get(code).get(byteValue);
}

void KemChangeClientRoleResponse::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(sequence).putUint16(role).putUint32(code);
}

void KemChangeClientRoleResponse::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(sequence).get(role).get(code);
}

void KemServerNotification::marshalBody(Packer& out) const { out.putUint32(code).putMap(details); }

void KemServerNotification::unmarshalBody(Unpacker& in) { in.get(code).get(details); }

void KemConnectionResetNotification::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(value).putUint32(reason).putMap(details);
}

void KemConnectionResetNotification::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(value).get(reason).get(details);
}

}  // namespace rtc
}  // namespace qovix
