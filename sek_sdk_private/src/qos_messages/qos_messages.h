#ifndef SEK_SDK_PRIVATE_SRC_QOS_MESSAGES_QOS_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_QOS_MESSAGES_QOS_MESSAGES_H_

// Network-quality messages shared by the call's QoS observer and the
// media-relay protocol:
//  - PeerQosMessage (server type 99, uri 2): what each participant tells the
//    others about its own links, sent inside the call manager's peer packets.
//  - QosUserEntry: one user's audio as the media-relay server measured it.
//  - SpeakerLossReport: a media-relay message of two words and one entry;
//    the media-relay protocol gives it its uri.
//  - ProbeMessage: the {cid, uid, payload} body several media-relay messages
//    share.
// Every reader is bounded: a short body fails unmarshal() and is dropped.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {

constexpr uint16_t kPeerQosServerType = 99;
constexpr uint16_t kPeerQosUri = 2;

// Appends a u16 count and that many u16 values to `out`; a count of 0 leaves
// `out` as it was. Values are read one by one, so a count larger than the
// bytes there fails the reader without reserving memory for it.
commons::Unpacker& unpackShortVector(commons::Unpacker& in, std::vector<uint16_t>& out);

// 37 bytes on the wire plus 2 per element of `list`.
struct QosUserEntry {
  uint32_t uid = 0;
  uint16_t value1 = 0;
  uint16_t value2 = 0;
  uint64_t value3 = 0;
  // Element kJitter95Index is the 95th-percentile jitter; the others are
  // carried as received (bandwidth, value, jitter 100, jitter 95, two values).
  std::array<uint16_t, 6> stats{};
  std::vector<uint16_t> list;
  uint8_t lost400 = 0;
  uint8_t lost800 = 0;
  uint8_t lost5000 = 0;
  uint16_t rtt = 0;
  uint16_t value4 = 0;

  static constexpr size_t kJitter95Index = 3;
  uint16_t jitter95() const { return stats[kJitter95Index]; }

  void marshal(commons::Packer& out) const;
  void unmarshal(commons::Unpacker& in);
};

// Body: value1 and value2 (the sender's cid and uid words, carried) and the
// entry. Server type 1; the media-relay protocol picks the uri (21 and 125).
class SpeakerLossReport : public commons::PackableMessage {
 public:
  explicit SpeakerLossReport(uint16_t uri) : PackableMessage(1, uri) {}

  uint32_t value1 = 0;
  uint32_t value2 = 0;
  QosUserEntry entry;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// Eighteen u32 fields. The long form (78 bytes) ends with dQuality and
// uQuality; a message of 70 bytes or less is the short form without them,
// told apart by the message length alone.
class PeerQosMessage : public commons::PackableMessage {
 public:
  enum Field : size_t {
    kUid = 0,
    kSeq,
    kCodec,
    kSPkCount,
    kRPkCount,
    kNetType,
    kPoorDevice,
    kPkLst,
    kFrameLst,
    kRtt,
    kJitter,
    kFec1,
    kFec2,
    kMaxLst,
    kDQos,
    kUQos,
    kDQuality,
    kUQuality,
    kFieldCount,
  };
  static constexpr size_t kShortFormFields = kDQuality;
  static constexpr size_t kLongFormLength = 78;
  static constexpr size_t kShortFormMaxLength = 70;

  PeerQosMessage() : PackableMessage(kPeerQosServerType, kPeerQosUri) {}

  std::array<uint32_t, kFieldCount> fields{};
  // False after reading a short-form message: dQuality and uQuality are 0
  // and were not sent.
  bool hasQuality = true;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// The shared {u32 cid, u32 uid, string payload} body.
class ProbeMessage : public commons::PackableMessage {
 public:
  ProbeMessage(uint16_t server_type, uint16_t uri) : PackableMessage(server_type, uri) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string payload;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_QOS_MESSAGES_QOS_MESSAGES_H_
