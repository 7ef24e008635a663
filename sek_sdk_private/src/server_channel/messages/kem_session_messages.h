#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_SESSION_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_SESSION_MESSAGES_H_

// Media-relay session messages: login (plain and scrambled), leave,
// keep-alive pings, stream-state sync, users' stream info and capability
// sets.

#include <cstdint>
#include <map>
#include <string>

#include "sek_sdk_private/src/server_channel/messages/kem_message.h"

namespace qovix {
namespace rtc {

constexpr uint32_t kKemProtocolVersion = 11;

// The details blob of the scrambled login: u16 length of the blob (itself
// included), then the map. kemScramble() of the result is field 7 of uri 74.
std::string buildKemDetailsBlob(const KemDetails& details);
// Unscrambles field 7 of uri 74 or 75 and reads its map. A blob under 4
// bytes, or one whose map runs past its end, gives an empty map.
KemDetails readScrambledKemDetails(const std::string& scrambled, uint8_t key);

// The login detail map as log lines may show it: keys, and masked values.
std::string describeKemDetailsForLog(const KemDetails& details);

// uri 71.
class KemLoginRequest : public KemMessage {
 public:
  KemLoginRequest() : KemMessage(kKemLoginRequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t protocolVersion = kKemProtocolVersion;
  uint64_t time = 0;  // wall clock, ms since the epoch
  KemDetails details;
  std::string ticket;

  std::string describeForLog() const;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 74: uri 71 with the details as a scrambled blob; the ticket is plain.
class KemEncryptedLoginRequest : public KemMessage {
 public:
  KemEncryptedLoginRequest() : KemMessage(kKemEncryptedLoginRequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t protocolVersion = kKemProtocolVersion;
  uint64_t time = 0;
  std::string scrambledDetails;
  std::string ticket;

  // Fills scrambledDetails from the detail map.
  void setDetails(const KemDetails& details, uint8_t key);
  std::string describeForLog() const;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// Key of the device's public address in the login response details.
constexpr uint32_t kKemWanAddressKey = 1;

// uri 72.
class KemLoginResponse : public KemMessage {
 public:
  KemLoginResponse() : KemMessage(kKemLoginResponseUri) {}
  uint32_t result = 0;
  uint32_t secondWord = 0;
  uint32_t thirdWord = 0;
  uint64_t serverTime = 0;
  KemDetails details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 75.
class KemEncryptedLoginResponse : public KemMessage {
 public:
  KemEncryptedLoginResponse() : KemMessage(kKemEncryptedLoginResponseUri) {}
  uint32_t result = 0;
  uint32_t secondWord = 0;
  uint32_t thirdWord = 0;
  uint64_t serverTime = 0;
  std::string scrambledDetails;

  KemDetails details(uint8_t key) const { return readScrambledKemDetails(scrambledDetails, key); }

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 3.
class KemLeaveRequest : public KemCidUidMessage {
 public:
  KemLeaveRequest() : KemCidUidMessage(kKemLeaveRequestUri) {}
};

// uri 133.
class KemUsersStreamInfoRequest : public KemCidUidMessage {
 public:
  KemUsersStreamInfoRequest() : KemCidUidMessage(kKemUsersStreamInfoRequestUri) {}
};

// Keys of the ping1 counter maps.
constexpr uint8_t kKemAudioReceivedKey = 8;
constexpr uint8_t kKemAudioSentBySendersKey = 9;
constexpr uint8_t kKemMediaSentKey2 = 2;
constexpr uint8_t kKemMediaSentKey3 = 3;

// uri 146.
class KemPing1Request : public KemMessage {
 public:
  KemPing1Request() : KemMessage(kKemPing1RequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint32_t syncVersion = 0;
  std::map<uint8_t, uint32_t> downlinkCounters;
  std::map<uint8_t, uint32_t> uplinkCounters;
  uint64_t sendTime = 0;  // monotonic ms
  uint32_t reserved = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 147.
class KemPing1Response : public KemMessage {
 public:
  KemPing1Response() : KemMessage(kKemPing1ResponseUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t word = 0;
  uint32_t syncVersion = 0;
  std::map<uint8_t, uint32_t> firstCounters;
  std::map<uint8_t, uint32_t> secondCounters;
  uint64_t echoedPingTime = 0;
  uint64_t serverTime = 0;
  std::map<uint32_t, uint16_t> peerValues;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 20.
class KemPing2Request : public KemMessage {
 public:
  KemPing2Request() : KemMessage(kKemPing2RequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint64_t echoedTime = 0;  // serverTime of the pong1 answered

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 128.
class KemSyncRequest : public KemMessage {
 public:
  KemSyncRequest() : KemMessage(kKemSyncRequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t syncVersion = 0;
  std::string dataStreamDescriptor;  // JSON text

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 150. The sequence comes before cid and uid.
class KemCapabilitySetPacket : public KemMessage {
 public:
  KemCapabilitySetPacket() : KemMessage(kKemCapabilitySetUri) {}
  uint64_t sequence = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string capabilitySet;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 151.
class KemCapabilitySetAckPacket : public KemMessage {
 public:
  KemCapabilitySetAckPacket() : KemMessage(kKemCapabilitySetAckUri) {}
  uint64_t sequence = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t status = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// The name a login gives the network type (login detail 2): "LAN", "WIFI",
// "2G", "3G", "4G", "DISCONNECTED", else "NETWORK_UNKOWN" (sic: the servers
// match this text).
const char* kemNetworkTypeName(int32_t type);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_SESSION_MESSAGES_H_
