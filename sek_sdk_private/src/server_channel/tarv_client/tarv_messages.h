#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_MESSAGES_H_

// Messages spoken with the channel gateways (server type 0): the two
// requests (create channel, uri 42; media-relay server list, uri 38) and the
// three answers (uri 43, uri 39 and its older form uri 29).
//
// Encodings are those of packer.h. Answers are read with the bounded
// Unpacker: a body shorter than its fields fails unmarshal(); a server count
// larger than the bytes present can hold fails too; at most kMaxServers
// servers are kept per answer and the rest are counted in `skippedServers`.
//
// Messages hold no state beyond their fields; built and read on the gateway
// client's worker.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {

constexpr uint16_t kTarvServerType = 0;

enum TarvUri : uint16_t {
  kTarvKemListResponseV1Uri = 29,
  kTarvRequestKemListUri = 38,
  kTarvKemListResponseUri = 39,
  kTarvCreateChannelRequestUri = 42,
  kTarvCreateChannelResponseUri = 43,
};

// Detail keys of the create-channel request.
enum TarvRequestDetail : uint32_t {
  kTarvDetailMultiIp = 5,
  kTarvDetailUserAccount = 6,
  kTarvDetailBitrate = 7,
  kTarvDetailClientRole = 9,
  kTarvDetailNewKem = 10,
  kTarvDetailAreaName = 11,
};

// Detail keys of the create-channel answer.
enum TarvAnswerDetail : uint32_t {
  kTarvDetailWanAddress = 1,
  kTarvDetailGatewayText = 2,
  kTarvDetailAreaCode = 3,
  kTarvDetailContextText = 4,
  kTarvDetailMultiIpOff = 5,
  kTarvDetailGatewayNumber = 8,
};

using TarvDetails = std::map<uint32_t, std::string>;

class TarvMessage : public commons::PackableMessage {
 public:
  // Servers kept per answer; a gateway never names that many.
  static constexpr size_t kMaxServers = 64;

 protected:
  explicit TarvMessage(uint16_t uri) : PackableMessage(kTarvServerType, uri) {}
};

class TarvCreateChannelRequest : public TarvMessage {
 public:
  TarvCreateChannelRequest() : TarvMessage(kTarvCreateChannelRequestUri) {}

  uint64_t timestampMs = 0;  // wall clock
  std::string key;           // token, or the app id without one
  std::string channelName;
  std::string info;
  TarvDetails details;
  uint32_t uid = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class TarvRequestKemList : public TarvMessage {
 public:
  TarvRequestKemList() : TarvMessage(kTarvRequestKemListUri) {}

  std::string appId;
  TarvDetails details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class TarvCreateChannelResponse : public TarvMessage {
 public:
  TarvCreateChannelResponse() : TarvMessage(kTarvCreateChannelResponseUri) {}

  uint32_t code = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t serverTimeMs = 0;
  std::string text;
  // {value, raw address (4 or 16 bytes), port, ticket}.
  std::vector<commons::ApAddressEntry> servers;
  TarvDetails details;
  // Servers past kMaxServers, read and dropped.
  size_t skippedServers = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// One server of a uri 39 answer: IP text and its ports.
struct TarvKemListEntry {
  std::string ip;
  std::vector<uint16_t> ports;

  void marshal(commons::Packer& out) const;
  void unmarshal(commons::Unpacker& in);
};

class TarvKemListResponse : public TarvMessage {
 public:
  TarvKemListResponse() : TarvMessage(kTarvKemListResponseUri) {}

  uint32_t code = 0;
  std::vector<TarvKemListEntry> servers;
  size_t skippedServers = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// One server of a uri 29 answer: IPv4 bytes in network order, port.
struct TarvKemListEntryV1 {
  uint8_t ipv4[4] = {0, 0, 0, 0};
  uint16_t port = 0;
};

class TarvKemListResponseV1 : public TarvMessage {
 public:
  TarvKemListResponseV1() : TarvMessage(kTarvKemListResponseV1Uri) {}

  uint32_t code = 0;
  std::vector<TarvKemListEntryV1> servers;
  size_t skippedServers = 0;

  // The uri 39 form: same code, dotted texts with a one-port list.
  TarvKemListResponse toKemListResponse() const;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// Splits "host:port": exactly one ':' followed by a decimal port of at most
// 65535. False for anything else (the outputs are then unspecified).
bool parseHostPort(const std::string& text, std::string& host, uint16_t& port);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_MESSAGES_H_
