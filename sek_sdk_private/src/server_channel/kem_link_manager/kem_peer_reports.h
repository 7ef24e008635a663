#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_PEER_REPORTS_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_PEER_REPORTS_H_

// What the media-relay link manager tells the servers about remote peers,
// and a message object over an already packed record.
//
//   uri 86 KemPeerStateReport (sent as it is):
//     u32 cid | u32 uid | u32 peer uid | u8 flag | u32 peer value | u64 0
//   uri 22 / 70 KemPeerNetworkReport (audio / video; sent inside the report
//   envelope, uri 34):
//     u32 cid | u32 uid | u32 peer uid
//     | u16 count, count x {u32 address word, u16 port} (one per link)
//     | QosUserEntry (the peer's receive statistics)
//
// An address entry holds the 32-bit word behind the port of the link's
// server socket address and the port, both as stored (network order); the
// servers read the IPv4 address from it. Readers are bounded: a short body
// fails unmarshal().
//
// Thread: built and sent on the major worker.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk_private/src/qos_messages/qos_messages.h"

namespace qovix {
namespace rtc {

struct ReceiveRateStats;

constexpr uint16_t kKemPeerStateReportUri = 86;
constexpr uint16_t kKemPeerAudioNetworkReportUri = 22;
constexpr uint16_t kKemPeerVideoNetworkReportUri = 70;

class KemPeerStateReport : public commons::PackableMessage {
 public:
  KemPeerStateReport() : PackableMessage(1, kKemPeerStateReportUri) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint8_t flag = 0;
  uint32_t peerValue = 0;
  uint64_t reserved = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

struct KemServerAddressEntry {
  uint32_t addressWord = 0;
  uint16_t port = 0;  // network order; 0 for the empty address
};

// The entry of a link's server address.
KemServerAddressEntry kemServerAddressEntry(const commons::SocketAddress& address);

class KemPeerNetworkReport : public commons::PackableMessage {
 public:
  // kKemPeerAudioNetworkReportUri or kKemPeerVideoNetworkReportUri.
  explicit KemPeerNetworkReport(uint16_t uri) : PackableMessage(1, uri) {}

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::vector<KemServerAddressEntry> servers;
  QosUserEntry stats;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// The remote peer's receive statistics are the server's network-quality
// record field for field; the list stays empty.
QosUserEntry qosUserEntryFromStats(const ReceiveRateStats& stats);

// A record the caller packed already (u16 length, u16 server type, u16 uri,
// body), sent as it is. valid() is false for bytes that are not one whole
// record; such a message packs as an empty record and must not be sent.
class PackedRecordMessage : public commons::PackableMessage {
 public:
  explicit PackedRecordMessage(const std::string& record);

  bool valid() const { return valid_; }

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;

 private:
  bool valid_;
  std::string body_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_PEER_REPORTS_H_
