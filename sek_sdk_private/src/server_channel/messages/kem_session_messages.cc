#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"

#include "sek_sdk/src/utils/address/address_text.h"

namespace qovix {
namespace rtc {

using commons::Packer;
using commons::Unpacker;

std::string buildKemDetailsBlob(const KemDetails& details) {
  Packer packer;
  packer.putMap(details);
  if (packer.finish() != 0) return std::string();
  return packer.packed();
}

KemDetails readScrambledKemDetails(const std::string& scrambled, uint8_t key) {
  KemDetails details;
  std::string blob = kemUnscramble(scrambled, key);
  // The length word and the count.
  if (blob.size() < 4) return details;
  Unpacker in(blob.data(), blob.size(), 2);
  in.getMap(details);
  if (!in.ok()) details.clear();
  return details;
}

std::string describeKemDetailsForLog(const KemDetails& details) {
  std::string text = "{";
  for (const auto& entry : details) {
    if (text.size() > 1) text += ", ";
    text += std::to_string(entry.first) + ":" + commons::maskTokenForLog(entry.second);
  }
  return text + "}";
}

void KemLoginRequest::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(protocolVersion).putUint64(time);
  out.putMap(details).putString(ticket);
}

void KemLoginRequest::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(protocolVersion).get(time).get(details).get(ticket);
}

std::string KemLoginRequest::describeForLog() const {
  return "login (cid:" + std::to_string(cid) + ", uid:" + std::to_string(uid) +
         ", ts:" + std::to_string(time) + ", details:" + describeKemDetailsForLog(details) +
         ", ticket:" + commons::maskTokenForLog(ticket) + ")";
}

void KemEncryptedLoginRequest::setDetails(const KemDetails& details, uint8_t key) {
  scrambledDetails = kemScramble(buildKemDetailsBlob(details), key);
}

void KemEncryptedLoginRequest::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(protocolVersion).putUint64(time);
  out.putString(scrambledDetails).putString(ticket);
}

void KemEncryptedLoginRequest::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(protocolVersion).get(time).get(scrambledDetails).get(ticket);
}

std::string KemEncryptedLoginRequest::describeForLog() const {
  return "encrypted login (cid:" + std::to_string(cid) + ", uid:" + std::to_string(uid) +
         ", ts:" + std::to_string(time) + ", details:" + std::to_string(scrambledDetails.size()) +
         " bytes, ticket:" + commons::maskTokenForLog(ticket) + ")";
}

void KemLoginResponse::marshalBody(Packer& out) const {
  out.putUint32(result).putUint32(secondWord).putUint32(thirdWord).putUint64(serverTime);
  out.putMap(details);
}

void KemLoginResponse::unmarshalBody(Unpacker& in) {
  in.get(result).get(secondWord).get(thirdWord).get(serverTime).get(details);
}

void KemEncryptedLoginResponse::marshalBody(Packer& out) const {
  out.putUint32(result).putUint32(secondWord).putUint32(thirdWord).putUint64(serverTime);
  out.putString(scrambledDetails);
}

void KemEncryptedLoginResponse::unmarshalBody(Unpacker& in) {
  in.get(result).get(secondWord).get(thirdWord).get(serverTime).get(scrambledDetails);
}

void KemPing1Request::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(sequence).putUint32(syncVersion);
  out.putMap(downlinkCounters).putMap(uplinkCounters).putUint64(sendTime).putUint32(reserved);
}

void KemPing1Request::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(sequence).get(syncVersion).get(downlinkCounters).get(uplinkCounters);
  in.get(sendTime).get(reserved);
}

void KemPing1Response::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(word).putUint32(syncVersion);
  out.putMap(firstCounters).putMap(secondCounters).putUint64(echoedPingTime);
  out.putUint64(serverTime).putMap(peerValues);
}

void KemPing1Response::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(word).get(syncVersion).get(firstCounters).get(secondCounters);
  in.get(echoedPingTime).get(serverTime).get(peerValues);
}

void KemPing2Request::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint16(sequence).putUint64(echoedTime);
}

void KemPing2Request::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(sequence).get(echoedTime);
}

void KemSyncRequest::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(syncVersion).putString(dataStreamDescriptor);
}

void KemSyncRequest::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(syncVersion).get(dataStreamDescriptor);
}

void KemCapabilitySetPacket::marshalBody(Packer& out) const {
  out.putUint64(sequence).putUint32(cid).putUint32(uid).putString(capabilitySet);
}

void KemCapabilitySetPacket::unmarshalBody(Unpacker& in) {
  in.get(sequence).get(cid).get(uid).get(capabilitySet);
}

void KemCapabilitySetAckPacket::marshalBody(Packer& out) const {
  out.putUint64(sequence).putUint32(cid).putUint32(uid).putUint32(status);
}

void KemCapabilitySetAckPacket::unmarshalBody(Unpacker& in) {
  in.get(sequence).get(cid).get(uid).get(status);
}

const char* kemNetworkTypeName(int32_t type) {
  switch (type) {
    case 0:
      return "DISCONNECTED";
    case 1:
      return "LAN";
    case 2:
      return "WIFI";
    case 3:
      return "2G";
    case 4:
      return "3G";
    case 5:
      return "4G";
    default:
      return "NETWORK_UNKOWN";
  }
}

}  // namespace rtc
}  // namespace qovix
