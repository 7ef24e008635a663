#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"

#include <cstdio>

namespace qovix {
namespace rtc {
namespace {

using commons::Packer;
using commons::Unpacker;

// Smallest encoding of one server entry of each answer.
constexpr size_t kMinCreateChannelEntry = 8;  // u16, empty address, u16, empty ticket
constexpr size_t kMinKemListEntry = 4;        // empty text, empty port list
constexpr size_t kKemListEntryV1 = 6;         // 4 address bytes, u16 port

// Reads the u16 server count and checks that the bytes left can hold that
// many entries of at least `min_entry` bytes; a count beyond them fails the
// reader (the answer is malformed).
uint16_t readServerCount(Unpacker& in, size_t min_entry) {
  const uint16_t count = in.getUint16();
  if (in.ok() && static_cast<size_t>(count) * min_entry > in.remaining()) in.fail();
  return in.ok() ? count : 0;
}

// Reads `count` entries through `read_one`, keeping at most kMaxServers.
template <typename T, typename ReadOne>
void readServers(Unpacker& in, uint16_t count, std::vector<T>& out, size_t& skipped,
                 ReadOne read_one) {
  out.clear();
  skipped = 0;
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    T entry;
    read_one(entry);
    if (!in.ok()) break;
    if (out.size() < TarvMessage::kMaxServers) {
      out.push_back(std::move(entry));
    } else {
      ++skipped;
    }
  }
}

}  // namespace

void TarvCreateChannelRequest::marshalBody(Packer& out) const {
  out.putUint64(timestampMs).putString(key).putString(channelName).putString(info);
  out.putMap(details).putUint32(uid);
}

void TarvCreateChannelRequest::unmarshalBody(Unpacker& in) {
  timestampMs = in.getUint64();
  key = in.getString();
  channelName = in.getString();
  info = in.getString();
  in.getUint32StringMap(details);
  uid = in.getUint32();
}

void TarvRequestKemList::marshalBody(Packer& out) const { out.putString(appId).putMap(details); }

void TarvRequestKemList::unmarshalBody(Unpacker& in) {
  appId = in.getString();
  in.getUint32StringMap(details);
}

void TarvCreateChannelResponse::marshalBody(Packer& out) const {
  out.putUint32(code).putUint32(cid).putUint32(uid).putUint64(serverTimeMs).putString(text);
  out.putVector(servers).putMap(details);
}

void TarvCreateChannelResponse::unmarshalBody(Unpacker& in) {
  code = in.getUint32();
  cid = in.getUint32();
  uid = in.getUint32();
  serverTimeMs = in.getUint64();
  text = in.getString();
  const uint16_t count = readServerCount(in, kMinCreateChannelEntry);
  readServers(in, count, servers, skippedServers,
              [&](commons::ApAddressEntry& entry) { entry.unmarshal(in); });
  in.getUint32StringMap(details);
}

void TarvKemListEntry::marshal(Packer& out) const { out.putString(ip).putVector(ports); }

void TarvKemListEntry::unmarshal(Unpacker& in) {
  ip = in.getString();
  const uint16_t count = in.getUint16();
  if (in.ok() && static_cast<size_t>(count) * 2 > in.remaining()) in.fail();
  for (uint16_t i = 0; i < count && in.ok(); ++i) ports.push_back(in.getUint16());
}

void TarvKemListResponse::marshalBody(Packer& out) const { out.putUint32(code).putVector(servers); }

void TarvKemListResponse::unmarshalBody(Unpacker& in) {
  code = in.getUint32();
  const uint16_t count = readServerCount(in, kMinKemListEntry);
  readServers(in, count, servers, skippedServers,
              [&](TarvKemListEntry& entry) { entry.unmarshal(in); });
}

void TarvKemListResponseV1::marshalBody(Packer& out) const {
  out.putUint32(code).putUint16(static_cast<uint16_t>(servers.size()));
  for (const TarvKemListEntryV1& entry : servers) {
    for (uint8_t byte : entry.ipv4) out.putUint8(byte);
    out.putUint16(entry.port);
  }
}

void TarvKemListResponseV1::unmarshalBody(Unpacker& in) {
  code = in.getUint32();
  const uint16_t count = readServerCount(in, kKemListEntryV1);
  readServers(in, count, servers, skippedServers, [&](TarvKemListEntryV1& entry) {
    for (uint8_t& byte : entry.ipv4) byte = in.getUint8();
    entry.port = in.getUint16();
  });
}

TarvKemListResponse TarvKemListResponseV1::toKemListResponse() const {
  TarvKemListResponse answer;
  answer.code = code;
  answer.skippedServers = skippedServers;
  for (const TarvKemListEntryV1& entry : servers) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", entry.ipv4[0], entry.ipv4[1], entry.ipv4[2],
                  entry.ipv4[3]);
    TarvKemListEntry converted;
    converted.ip = text;
    converted.ports.push_back(entry.port);
    answer.servers.push_back(std::move(converted));
  }
  return answer;
}

bool parseHostPort(const std::string& text, std::string& host, uint16_t& port) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  host = text.substr(0, colon);
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace rtc
}  // namespace qovix
