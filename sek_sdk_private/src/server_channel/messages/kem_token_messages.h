#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_TOKEN_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_TOKEN_MESSAGES_H_

// Media-relay role and token messages: role changes, token renewal and the
// token-privilege expiry notices, each in a plain and a scrambled form. The
// scrambled forms differ only in the uri and in a token field that went
// through kemScramble() (kem_message.h), which is no protection.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk_private/src/server_channel/messages/kem_message.h"

namespace qovix {
namespace rtc {

// uri 123 (and 155, token scrambled).
class KemChangeClientRoleRequest : public KemMessage {
 public:
  KemChangeClientRoleRequest() : KemMessage(kKemChangeClientRoleRequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t time = 0;  // wall clock, ms since the epoch
  uint16_t sequence = 0;
  uint16_t role = 0;
  std::string token;

  std::string describeForLog() const;

 protected:
  explicit KemChangeClientRoleRequest(uint16_t uri) : KemMessage(uri) {}
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class KemEncryptedChangeClientRoleRequest : public KemChangeClientRoleRequest {
 public:
  KemEncryptedChangeClientRoleRequest()
      : KemChangeClientRoleRequest(kKemEncryptedChangeClientRoleRequestUri) {}
};

// uri 137 (and 157, token scrambled).
class KemRenewTokenRequest : public KemMessage {
 public:
  KemRenewTokenRequest() : KemMessage(kKemRenewTokenRequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string token;
  KemDetails details;  // sent empty

  std::string describeForLog() const;

 protected:
  explicit KemRenewTokenRequest(uint16_t uri) : KemMessage(uri) {}
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class KemEncryptedRenewTokenRequest : public KemRenewTokenRequest {
 public:
  KemEncryptedRenewTokenRequest() : KemRenewTokenRequest(kKemEncryptedRenewTokenRequestUri) {}
};

// One expiring privilege of a notice; 14 bytes on the wire.
struct PrivilegeExpireEntry {
  uint16_t privilege = 0;
  uint32_t remainingTime = 0;
  uint64_t expireTs = 0;

  void marshal(commons::Packer& out) const;
  void unmarshal(commons::Unpacker& in);
};

// uri 136: the server's warning that the token's privileges expire. The
// whole message is 14 + token size + 14 x entries bytes; pack() answers
// kPackTooBig rather than write a token or entry count past 65535.
class PrivilegeWillExpireNotice : public KemMessage {
 public:
  PrivilegeWillExpireNotice() : KemMessage(kKemTokenWillExpireUri) {}
  uint32_t noticeCode = 0;
  std::string token;
  std::vector<PrivilegeExpireEntry> entries;

  // Whether this notice repeats `kept`, the last one accepted of the same
  // form: same non-empty token and the same entries in privilege and
  // expireTs. The code and remainingTime are not compared.
  bool repeats(const PrivilegeWillExpireNotice& kept) const;
  std::string describeForLog() const;

 protected:
  explicit PrivilegeWillExpireNotice(uint16_t uri) : KemMessage(uri) {}
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

using KemTokenWillExpireNotification = PrivilegeWillExpireNotice;
using KemTokenNoticeEntry = PrivilegeExpireEntry;

// uri 156: the body of uri 136 with the token scrambled.
class KemEncryptedTokenWillExpireNotification : public PrivilegeWillExpireNotice {
 public:
  KemEncryptedTokenWillExpireNotification()
      : PrivilegeWillExpireNotice(kKemEncryptedTokenWillExpireUri) {}
};

// uri 138 (and 158, token scrambled).
class KemRenewTokenResponse : public KemMessage {
 public:
  KemRenewTokenResponse() : KemMessage(kKemRenewTokenResponseUri) {}
  uint32_t code = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint64_t value4 = 0;
  std::string token;

  std::string describeForLog() const;

 protected:
  explicit KemRenewTokenResponse(uint16_t uri) : KemMessage(uri) {}
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class KemEncryptedRenewTokenResponse : public KemRenewTokenResponse {
 public:
  KemEncryptedRenewTokenResponse() : KemRenewTokenResponse(kKemEncryptedRenewTokenResponseUri) {}
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_TOKEN_MESSAGES_H_
