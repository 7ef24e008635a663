#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"

#include "sek_sdk/src/utils/address/address_text.h"

namespace qovix {
namespace rtc {

using commons::maskTokenForLog;
using commons::Packer;
using commons::Unpacker;

void KemChangeClientRoleRequest::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint64(time).putUint16(sequence).putUint16(role);
  out.putString(token);
}

void KemChangeClientRoleRequest::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(time).get(sequence).get(role).get(token);
}

std::string KemChangeClientRoleRequest::describeForLog() const {
  return "change role (cid:" + std::to_string(cid) + ", uid:" + std::to_string(uid) +
         ", ts:" + std::to_string(time) + ", seq:" + std::to_string(sequence) +
         ", role:" + std::to_string(role) + ", token:" + maskTokenForLog(token) + ")";
}

void KemRenewTokenRequest::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putString(token).putMap(details);
}

void KemRenewTokenRequest::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(token).get(details);
}

std::string KemRenewTokenRequest::describeForLog() const {
  return "renew token (cid:" + std::to_string(cid) + ", uid:" + std::to_string(uid) +
         ", token:" + maskTokenForLog(token) + ")";
}

void PrivilegeExpireEntry::marshal(Packer& out) const {
  out.putUint16(privilege).putUint32(remainingTime).putUint64(expireTs);
}

void PrivilegeExpireEntry::unmarshal(Unpacker& in) {
  in.get(privilege).get(remainingTime).get(expireTs);
}

void PrivilegeWillExpireNotice::marshalBody(Packer& out) const {
  out.putUint32(noticeCode).putString(token).putVector(entries);
}

void PrivilegeWillExpireNotice::unmarshalBody(Unpacker& in) {
  token.clear();
  entries.clear();
  in.get(noticeCode).get(token).get(entries);
}

bool PrivilegeWillExpireNotice::repeats(const PrivilegeWillExpireNotice& kept) const {
  if (kept.token.empty() || kept.token != token || kept.entries.size() != entries.size()) {
    return false;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].privilege != kept.entries[i].privilege ||
        entries[i].expireTs != kept.entries[i].expireTs) {
      return false;
    }
  }
  return true;
}

std::string PrivilegeWillExpireNotice::describeForLog() const {
  std::string text = "notice " + std::to_string(noticeCode) + " token " + maskTokenForLog(token);
  for (const PrivilegeExpireEntry& entry : entries) {
    text += " {privilege:" + std::to_string(entry.privilege) +
            ",remaining:" + std::to_string(entry.remainingTime) +
            ",expire:" + std::to_string(entry.expireTs) + "}";
  }
  return text;
}

void KemRenewTokenResponse::marshalBody(Packer& out) const {
  out.putUint32(code).putUint32(value1).putUint32(value2).putUint32(value3).putUint64(value4);
  out.putString(token);
}

void KemRenewTokenResponse::unmarshalBody(Unpacker& in) {
  in.get(code).get(value1).get(value2).get(value3).get(value4).get(token);
}

std::string KemRenewTokenResponse::describeForLog() const {
  return "renew token response " + std::to_string(code) + " token " + maskTokenForLog(token);
}

}  // namespace rtc
}  // namespace qovix
