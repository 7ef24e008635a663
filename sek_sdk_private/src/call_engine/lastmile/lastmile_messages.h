#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_MESSAGES_H_

// The six messages of the last-mile probe (server type 3), exchanged with
// the probe server the access point names:
//
//   uri 0 DetectionRequest   client  version, downlink kbps, duration, ticket,
//                                    uplink value, send time
//   uri 1 DetectionResponse  server  version, code, (u64), details map
//   uri 2 DetectionData      both    seq, version, padding
//   uri 3 DetectionStat      server  (u32), version, stats map
//   uri 4 DetectionPing      client  seq, send time, padding
//   uri 5 DetectionPong      server  seq, echo time, server time, padding
//
// Little-endian; a string is a u16 count and its bytes, a map a u16 count of
// {u8 key, u32 value}. Readers are bounded: a short message, or a map of
// more than kMaxMapEntries entries, fails unmarshal() and is dropped.
//
//   DetectionPing ping;
//   ping.seq = 3; ping.sendTimeMs = tickMs();
//   commons::Packer packer;
//   if (ping.pack(packer) == 0) link.send(packer.packed());
//
// Thread: plain values; used on the major worker.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {

constexpr uint16_t kLastmileServerType = 3;

enum LastmileUri : uint16_t {
  kLastmileRequestUri = 0,
  kLastmileResponseUri = 1,
  kLastmileDataUri = 2,
  kLastmileStatUri = 3,
  kLastmilePingUri = 4,
  kLastmilePongUri = 5,
};

// Answer codes of DetectionResponse.
enum LastmileCode : uint32_t {
  kLastmileAccepted = 0,
  kLastmileRefused1 = 1,
  kLastmileRefused2 = 2,
  kLastmileAcceptedAlso = 3,
  kLastmileRefusedWithDetails = 4,
};

// The largest padding the client puts into a message.
constexpr size_t kLastmileMaxPadding = 1400;
// Map entries a reader accepts; a longer map is malformed.
constexpr uint16_t kMaxMapEntries = 32;

using LastmileMap = std::map<uint8_t, uint32_t>;

// `uplinkValue` of an uplink test request.
constexpr uint32_t kLastmileUplinkValue = 50;

class DetectionRequest : public commons::PackableMessage {
 public:
  DetectionRequest() : PackableMessage(kLastmileServerType, kLastmileRequestUri) {}
  uint32_t version = 0;
  uint32_t downlinkKbps = 0;
  uint32_t downlinkDurationMs = 0;
  // Sent back unchanged; never logged.
  std::string ticket;
  uint32_t uplinkValue = 0;
  uint64_t sendTimeMs = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class DetectionResponse : public commons::PackableMessage {
 public:
  DetectionResponse() : PackableMessage(kLastmileServerType, kLastmileResponseUri) {}
  uint32_t version = 0;
  uint32_t code = 0;
  uint64_t unused = 0;
  LastmileMap details;
  // Code 4: the detail of key 0 when present, else none.
  LastmileMap detailsPassedOn() const;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class DetectionData : public commons::PackableMessage {
 public:
  DetectionData() : PackableMessage(kLastmileServerType, kLastmileDataUri) {}
  uint32_t seq = 0;
  uint32_t version = 0;
  std::string padding;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class DetectionStat : public commons::PackableMessage {
 public:
  DetectionStat() : PackableMessage(kLastmileServerType, kLastmileStatUri) {}
  uint32_t unused = 0;
  uint32_t version = 0;
  LastmileMap stats;
  // Key 2: the rate the server received the uplink data at, kbps (0 when
  // missing).
  uint32_t uplinkKbps() const;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class DetectionPing : public commons::PackableMessage {
 public:
  DetectionPing() : PackableMessage(kLastmileServerType, kLastmilePingUri) {}
  uint32_t seq = 0;
  uint64_t sendTimeMs = 0;
  std::string padding;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class DetectionPong : public commons::PackableMessage {
 public:
  DetectionPong() : PackableMessage(kLastmileServerType, kLastmilePongUri) {}
  uint32_t seq = 0;
  uint64_t echoTimeMs = 0;
  uint64_t serverTimeMs = 0;
  std::string padding;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LASTMILE_LASTMILE_MESSAGES_H_
