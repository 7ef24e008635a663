#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_peer_reports.h"

#include <cstring>

#include "sek_sdk_private/src/call_types/receive_rate_stats.h"

namespace qovix {
namespace rtc {
namespace {

using commons::Packer;
using commons::Unpacker;

// The i-th little-endian u16 of a record, 0 when the record is too short.
uint16_t recordWord(const std::string& record, size_t offset) {
  if (record.size() < offset + 2) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(record[offset]) |
                               (static_cast<uint8_t>(record[offset + 1]) << 8));
}

bool isWholeRecord(const std::string& record) {
  return record.size() >= commons::kFrameHeaderSize && recordWord(record, 0) == record.size();
}

}  // namespace

void KemPeerStateReport::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(peerUid).putUint8(flag).putUint32(peerValue);
  out.putUint64(reserved);
}

void KemPeerStateReport::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(peerUid).get(flag).get(peerValue).get(reserved);
}

KemServerAddressEntry kemServerAddressEntry(const commons::SocketAddress& address) {
  KemServerAddressEntry entry;
  // The word behind the family and the port: the IPv4 address, or an IPv6
  // address's flow information, copied as it is stored.
  const auto* bytes = reinterpret_cast<const uint8_t*>(address.asSockaddr());
  std::memcpy(&entry.addressWord, bytes + 4, sizeof(entry.addressWord));
  if (address.isIpv4()) {
    entry.port = address.ipv4().sin_port;
  } else if (address.isIpv6()) {
    entry.port = address.ipv6().sin6_port;
  }
  return entry;
}

void KemPeerNetworkReport::marshalBody(Packer& out) const {
  out.putUint32(cid).putUint32(uid).putUint32(peerUid);
  out.putUint16(static_cast<uint16_t>(servers.size()));
  for (const KemServerAddressEntry& server : servers) {
    out.putUint32(server.addressWord).putUint16(server.port);
  }
  stats.marshal(out);
}

void KemPeerNetworkReport::unmarshalBody(Unpacker& in) {
  in.get(cid).get(uid).get(peerUid);
  const uint16_t count = in.getUint16();
  servers.clear();
  // Grows per entry read: a count the bytes do not hold fails the reader.
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    KemServerAddressEntry server;
    in.get(server.addressWord).get(server.port);
    if (in.ok()) servers.push_back(server);
  }
  stats.unmarshal(in);
}

QosUserEntry qosUserEntryFromStats(const ReceiveRateStats& stats) {
  QosUserEntry entry;
  entry.uid = stats.beginSeq;
  entry.value1 = stats.expectedPackets;
  entry.value2 = stats.durationMs;
  entry.value3 = stats.windowStartMs;
  entry.stats = {stats.bitrateKbps, stats.baseOffsetMs, stats.jitter100,
                 stats.jitter95,    stats.jitter90,     stats.jitter80};
  entry.lost400 = stats.lateOver400Percent;
  entry.lost800 = stats.lateOver800Percent;
  entry.lost5000 = stats.lossPercent;
  entry.rtt = stats.delayEstimateMs;
  entry.value4 = stats.packetRate;
  return entry;
}

PackedRecordMessage::PackedRecordMessage(const std::string& record)
    : PackableMessage(recordWord(record, 2), recordWord(record, 4)), valid_(isWholeRecord(record)) {
  if (valid_) body_ = record.substr(commons::kFrameHeaderSize);
}

void PackedRecordMessage::marshalBody(Packer& out) const {
  for (char byte : body_) out.putUint8(static_cast<uint8_t>(byte));
}

void PackedRecordMessage::unmarshalBody(Unpacker& in) {
  body_.clear();
  while (in.ok() && in.remaining() > 0) body_.push_back(static_cast<char>(in.getUint8()));
  valid_ = in.ok();
}

}  // namespace rtc
}  // namespace qovix
