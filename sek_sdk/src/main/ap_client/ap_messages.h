#ifndef SEK_SDK_SRC_MAIN_AP_CLIENT_AP_MESSAGES_H_
#define SEK_SDK_SRC_MAIN_AP_CLIENT_AP_MESSAGES_H_

// The access-point protocol: the requests the access-point client sends
// (server type 0) and the answers it reads, with the kind bits that name the
// services asked for, the mapping of server codes to the system's results
// and the unscrambling of configuration documents. Every answer is read by
// the bounded Unpacker; a short or damaged answer is dropped.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_types/ap_event.h"

namespace qovix {
namespace base {

constexpr uint16_t kApServerType = 0;

enum ApUri : uint16_t {
  kApUniLbsQueryUri = 1,
  kApUniLbsAnswerUri = 2,
  kApCdsTdsReqUri = 54,
  kApCdsResUri = 55,
  kApTdsResUri = 56,
  kApWorkerManagerReqUri = 61,
  kApWorkerManagerResUri = 62,
  kApLastmileTestReqUri = 67,
  kApLastmileTestResUri = 68,
  kApRequireAddressReqUri = 69,
  kApGetAddressResUri = 70,
  kApUserAccountReqUri = 72,
  kApUserAccountResUri = 73,
  kApGenericUniLbsReqUri = 74,
  kApGenericUniLbsResUri = 75,
};

// The kind bits (ApKindFlags) are declared with ApEvent.

// Detail keys of the require-address request.
constexpr uint32_t kApDetailUserAccount = 6;
constexpr uint32_t kApDetailAreaName = 11;
// Payload type of a load-balancing answer.
constexpr uint16_t kUniLbsAnswerPayload = 2;
constexpr uint16_t kUniLbsQueryPayload = 1;

// The log names of the named bits joined with "+" ("KEM+STUN"); "" for none.
std::string kindText(uint32_t flags);

// A server code as the result the client reports: 0 -> 0; 5, 11 -> 101;
// 7 -> 102; 9, 12 -> 110; 10, 13 -> 109; any other -> 105.
uint32_t mapServerCode(uint32_t code);

// The scrambling of configuration texts: byte i ^ byte ^ key[i % 7]. Its
// own inverse.
std::string unscrambleConfigText(const std::string& text, uint8_t byte,
                                 const std::array<uint8_t, 7>& key);

// The TDS items rebuilt as one JSON object: for each item whose key and
// value are not empty, the unscrambled value must be a JSON array
// [non-empty string N, object O]; the object gets member key = {N: O}.
// Other items are left out. Printed unformatted.
std::string rebuildTdsDocument(const std::map<std::string, std::string>& configs, uint8_t byte,
                               const std::array<uint8_t, 7>& key);

// Address entries as server addresses: 4-byte ips give dotted text (the
// all-zero address an empty text), 16-byte ips IPv6 text; other lengths are
// skipped. Each kept entry is logged at debug level, masked.
std::vector<rtc::ApServerAddress> parseAddressEntries(
    const std::vector<commons::ApAddressEntry>& entries);

// uri 54.
class ApCdsTdsReq : public commons::PackableMessage {
 public:
  ApCdsTdsReq() : PackableMessage(kApServerType, kApCdsTdsReqUri) {}
  uint32_t flags = 0;
  std::map<std::string, std::string> params;
  uint16_t cipher = 1;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 55.
class ApCdsRes : public commons::PackableMessage {
 public:
  ApCdsRes() : PackableMessage(kApServerType, kApCdsResUri) {}
  uint32_t code = 0;
  std::string config;  // scrambled

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 56.
class ApTdsRes : public commons::PackableMessage {
 public:
  ApTdsRes() : PackableMessage(kApServerType, kApTdsResUri) {}
  uint32_t code = 0;
  std::map<std::string, std::string> configs;  // keys and values scrambled

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 61.
class ApWorkerManagerReq : public commons::PackableMessage {
 public:
  ApWorkerManagerReq() : PackableMessage(kApServerType, kApWorkerManagerReqUri) {}
  std::string name;
  std::string req;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 62.
class ApWorkerManagerRes : public commons::PackableMessage {
 public:
  ApWorkerManagerRes() : PackableMessage(kApServerType, kApWorkerManagerResUri) {}
  uint32_t code = 0;
  std::string name;
  std::string response;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 67: only flags and key carry anything.
class ApLastmileTestReq : public commons::PackableMessage {
 public:
  ApLastmileTestReq() : PackableMessage(kApServerType, kApLastmileTestReqUri) {}
  uint32_t flags = kApKindLastmile;
  std::string key;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 68.
class ApLastmileTestRes : public commons::PackableMessage {
 public:
  ApLastmileTestRes() : PackableMessage(kApServerType, kApLastmileTestResUri) {}
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t unused64a = 0;
  uint32_t unused32[3] = {0, 0, 0};
  uint64_t unused64b = 0;
  std::string unusedText;
  std::vector<commons::ApAddressEntry> servers;
  std::map<uint32_t, std::string> details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 69.
class ApRequireAddressReq : public commons::PackableMessage {
 public:
  ApRequireAddressReq() : PackableMessage(kApServerType, kApRequireAddressReqUri) {}
  std::string sid;
  uint32_t flags = 0;
  uint64_t unused64 = 0;
  uint32_t uid = 0;
  std::string key;
  std::string channel;
  std::map<uint32_t, std::string> details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 70.
class ApGetAddressRes : public commons::PackableMessage {
 public:
  ApGetAddressRes() : PackableMessage(kApServerType, kApGetAddressResUri) {}
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t unused64 = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t value64 = 0;
  std::string channel;
  std::vector<commons::ApAddressEntry> servers;
  std::map<uint32_t, std::string> details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 72.
class ApUserAccountReq : public commons::PackableMessage {
 public:
  ApUserAccountReq() : PackableMessage(kApServerType, kApUserAccountReqUri) {}
  std::string sid;
  uint64_t unused64 = 0;
  std::string appId;
  std::string userAccount;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 73.
class ApUserAccountRes : public commons::PackableMessage {
 public:
  ApUserAccountRes() : PackableMessage(kApServerType, kApUserAccountResUri) {}
  uint32_t code = 0;
  uint64_t unused64 = 0;
  uint32_t uid = 0;
  std::string userAccount;
  std::string appId;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 1, carried inside uri 74.
class UniLbsQuery : public commons::PackableMessage {
 public:
  UniLbsQuery() : PackableMessage(kApServerType, kApUniLbsQueryUri) {}
  uint32_t flag = 0;
  std::string appid;
  std::string cname;
  std::map<uint32_t, std::string> details;
  uint32_t uid = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 74.
class ApGenericUniLbsReq : public commons::PackableMessage {
 public:
  ApGenericUniLbsReq() : PackableMessage(kApServerType, kApGenericUniLbsReqUri) {}
  std::string sid;
  uint64_t requestId = 0;
  uint64_t ts = 0;
  std::string appid;
  std::string unusedText;
  std::vector<std::pair<uint16_t, std::string>> payloads;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 2, carried inside uri 75.
class UniLbsAnswer : public commons::PackableMessage {
 public:
  UniLbsAnswer() : PackableMessage(kApServerType, kApUniLbsAnswerUri) {}
  uint32_t unused32[2] = {0, 0};
  std::string unusedText;
  uint8_t unusedByte = 0;
  std::string ticket;
  std::vector<std::pair<std::string, uint16_t>> addresses;  // raw ip bytes, port
  std::map<uint32_t, std::string> details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 75.
class ApGenericUniLbsRes : public commons::PackableMessage {
 public:
  ApGenericUniLbsRes() : PackableMessage(kApServerType, kApGenericUniLbsResUri) {}
  uint64_t unused64a = 0;
  uint32_t flag = 0;
  uint64_t unused64b = 0;
  uint64_t unused64c = 0;
  uint32_t code = 0;
  std::string unusedText;
  uint16_t payloadType = 0;
  std::string payload;  // a packed message, length word included

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// The addresses of a packed UniLbsAnswer (length word included): every
// address of 4 or 16 bytes with the answer's ticket. False when the bytes
// are not a whole, readable answer (nothing is then appended).
bool parseUniLbsAddresses(const std::string& payload, std::vector<rtc::ApServerAddress>* out);

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_AP_CLIENT_AP_MESSAGES_H_
