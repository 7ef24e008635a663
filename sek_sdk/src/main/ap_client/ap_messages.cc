#include "sek_sdk/src/main/ap_client/ap_messages.h"

#include <arpa/inet.h>

#include <cstring>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace base {
namespace {

using commons::Packer;
using commons::Unpacker;

// The IP text of raw address bytes: 4 or 16 bytes; false for other lengths.
bool ipTextOf(const std::string& bytes, std::string* text) {
  commons::SocketAddress address;
  if (bytes.size() == 4) {
    address.ipv4().sin_family = AF_INET;
    std::memcpy(&address.ipv4().sin_addr, bytes.data(), 4);
  } else if (bytes.size() == 16) {
    address.ipv6().sin6_family = AF_INET6;
    std::memcpy(address.ipv6().sin6_addr.s6_addr, bytes.data(), 16);
  } else {
    return false;
  }
  *text = commons::sockaddrToIpText(address);
  return true;
}

}  // namespace

std::string kindText(uint32_t flags) {
  static const std::pair<uint32_t, const char*> kNames[] = {
      {kApKindKem, "KEM"},           {kApKindStun, "STUN"},
      {kApKindCds, "CDS"},           {kApKindTds, "TDS"},
      {kApKindProxy, "PROXY"},       {kApKindUdpProxy, "UDPPROXY"},
      {kApKindTcpProxy, "TCPPROXY"}, {kApKindTcpTlsProxy, "TCPTLSPROXY"},
  };
  std::string text;
  for (const auto& name : kNames) {
    if ((flags & name.first) == 0) continue;
    if (!text.empty()) text += "+";
    text += name.second;
  }
  return text;
}

uint32_t mapServerCode(uint32_t code) {
  switch (code) {
    case 0:
      return 0;
    case 5:
    case 11:
      return 101;
    case 7:
      return 102;
    case 9:
    case 12:
      return 110;
    case 10:
    case 13:
      return 109;
    default:
      return 105;
  }
}

std::string unscrambleConfigText(const std::string& text, uint8_t byte,
                                 const std::array<uint8_t, 7>& key) {
  std::string plain(text);
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<char>(static_cast<uint8_t>(plain[i]) ^ byte ^ key[i % key.size()]);
  }
  return plain;
}

std::string rebuildTdsDocument(const std::map<std::string, std::string>& configs, uint8_t byte,
                               const std::array<uint8_t, 7>& key) {
  commons::JsonDocument result;
  result.setObject();
  for (const auto& item : configs) {
    if (item.first.empty() || item.second.empty()) continue;
    const std::string name = unscrambleConfigText(item.first, byte, key);
    const std::string value = unscrambleConfigText(item.second, byte, key);
    // A key with a NUL byte could not be told apart from its prefix.
    if (name.find('\0') != std::string::npos) continue;
    commons::JsonDocument parsed;
    if (!parsed.parse(value.data(), value.size()) || !parsed.isArray() || parsed.arraySize() != 2 ||
        !parsed.isStringAt(0) || !parsed.isObjectAt(1)) {
      continue;
    }
    const std::string plan = parsed.stringAt(0, "");
    if (plan.empty()) continue;
    commons::JsonDocument object = parsed.firstChild().next();
    commons::JsonDocument entry;
    entry.setObject();
    entry.setMember(plan.c_str(), object);
    result.setMember(name.c_str(), entry);
  }
  return result.toString(false);
}

std::vector<rtc::ApServerAddress> parseAddressEntries(
    const std::vector<commons::ApAddressEntry>& entries) {
  std::vector<rtc::ApServerAddress> result;
  for (const commons::ApAddressEntry& entry : entries) {
    rtc::ApServerAddress address;
    if (!ipTextOf(std::string(entry.ip.begin(), entry.ip.end()), &address.ip)) continue;
    address.port = entry.port;
    address.ticket = entry.ticket;
    commons::log(commons::kLogDebug, "[ap] parse address ip: %s, port: %u, ticket: %s",
                 commons::maskAddressForLog(address.ip).c_str(), address.port,
                 commons::maskTokenForLog(address.ticket).c_str());
    result.push_back(std::move(address));
  }
  return result;
}

bool parseUniLbsAddresses(const std::string& payload, std::vector<rtc::ApServerAddress>* out) {
  if (payload.size() < commons::kFrameHeaderSize) return false;
  const size_t declared = static_cast<uint8_t>(payload[0]) |
                          (static_cast<size_t>(static_cast<uint8_t>(payload[1])) << 8);
  // Read no further than the answer says it reaches, nor past the payload.
  if (declared < commons::kFrameHeaderSize || declared > payload.size()) return false;
  Unpacker reader(payload.data(), declared, 2);
  UniLbsAnswer answer;
  if (!answer.unmarshal(reader)) return false;
  for (const auto& address : answer.addresses) {
    rtc::ApServerAddress server;
    if (!ipTextOf(address.first, &server.ip)) continue;
    server.port = address.second;
    server.ticket = answer.ticket;
    commons::log(commons::kLogInfo, "[ap] parse address %s:%u, ticket: %s",
                 commons::maskAddressForLog(server.ip).c_str(), server.port,
                 commons::maskTokenForLog(server.ticket).c_str());
    out->push_back(std::move(server));
  }
  return true;
}

void ApCdsTdsReq::marshalBody(Packer& out) const { out.put(flags).put(params).put(cipher); }
void ApCdsTdsReq::unmarshalBody(Unpacker& in) { in.get(flags).get(params).get(cipher); }

void ApCdsRes::marshalBody(Packer& out) const { out.put(code).put(config); }
void ApCdsRes::unmarshalBody(Unpacker& in) { in.get(code).get(config); }

void ApTdsRes::marshalBody(Packer& out) const { out.put(code).put(configs); }
void ApTdsRes::unmarshalBody(Unpacker& in) { in.get(code).get(configs); }

void ApWorkerManagerReq::marshalBody(Packer& out) const { out.put(name).put(req); }
void ApWorkerManagerReq::unmarshalBody(Unpacker& in) { in.get(name).get(req); }

void ApWorkerManagerRes::marshalBody(Packer& out) const { out.put(code).put(name).put(response); }
void ApWorkerManagerRes::unmarshalBody(Unpacker& in) { in.get(code).get(name).get(response); }

void ApLastmileTestReq::marshalBody(Packer& out) const {
  out.put(uint32_t{0}).put(std::string()).put(flags).put(uint64_t{0}).put(uint32_t{0});
  out.put(std::string()).put(key).put(std::map<uint32_t, std::string>());
}
void ApLastmileTestReq::unmarshalBody(Unpacker& in) {
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  std::string text;
  std::map<uint32_t, std::string> details;
  in.get(u32).get(text).get(flags).get(u64).get(u32).get(text).get(key).get(details);
}

void ApLastmileTestRes::marshalBody(Packer& out) const {
  out.put(code).put(flags).put(unused64a).put(unused32[0]).put(unused32[1]).put(unused32[2]);
  out.put(unused64b).put(unusedText).put(servers).put(details);
}
void ApLastmileTestRes::unmarshalBody(Unpacker& in) {
  in.get(code).get(flags).get(unused64a).get(unused32[0]).get(unused32[1]).get(unused32[2]);
  in.get(unused64b).get(unusedText).get(servers).get(details);
}

void ApRequireAddressReq::marshalBody(Packer& out) const {
  out.put(sid).put(flags).put(unused64).put(uid).put(key).put(channel).put(details);
}
void ApRequireAddressReq::unmarshalBody(Unpacker& in) {
  in.get(sid).get(flags).get(unused64).get(uid).get(key).get(channel).get(details);
}

void ApGetAddressRes::marshalBody(Packer& out) const {
  out.put(code).put(flags).put(unused64).put(cid).put(uid).put(value64).put(channel);
  out.put(servers).put(details);
}
void ApGetAddressRes::unmarshalBody(Unpacker& in) {
  in.get(code).get(flags).get(unused64).get(cid).get(uid).get(value64).get(channel);
  in.get(servers).get(details);
}

void ApUserAccountReq::marshalBody(Packer& out) const {
  out.put(sid).put(unused64).put(appId).put(userAccount);
}
void ApUserAccountReq::unmarshalBody(Unpacker& in) {
  in.get(sid).get(unused64).get(appId).get(userAccount);
}

void ApUserAccountRes::marshalBody(Packer& out) const {
  out.put(code).put(unused64).put(uid).put(userAccount).put(appId);
}
void ApUserAccountRes::unmarshalBody(Unpacker& in) {
  in.get(code).get(unused64).get(uid).get(userAccount).get(appId);
}

void UniLbsQuery::marshalBody(Packer& out) const {
  out.put(flag).put(appid).put(cname).put(details).put(uid);
}
void UniLbsQuery::unmarshalBody(Unpacker& in) {
  in.get(flag).get(appid).get(cname).get(details).get(uid);
}

void ApGenericUniLbsReq::marshalBody(Packer& out) const {
  out.put(sid).put(requestId).put(ts).put(appid).put(unusedText).put(payloads);
}
void ApGenericUniLbsReq::unmarshalBody(Unpacker& in) {
  in.get(sid).get(requestId).get(ts).get(appid).get(unusedText).get(payloads);
}

void UniLbsAnswer::marshalBody(Packer& out) const {
  out.put(unused32[0]).put(unused32[1]).put(unusedText).put(unusedByte).put(ticket);
  out.put(addresses).put(details);
}
void UniLbsAnswer::unmarshalBody(Unpacker& in) {
  in.get(unused32[0]).get(unused32[1]).get(unusedText).get(unusedByte).get(ticket);
  in.get(addresses).get(details);
}

void ApGenericUniLbsRes::marshalBody(Packer& out) const {
  out.put(unused64a).put(flag).put(unused64b).put(unused64c).put(code).put(unusedText);
  out.put(payloadType).put(payload);
}
void ApGenericUniLbsRes::unmarshalBody(Unpacker& in) {
  in.get(unused64a).get(flag).get(unused64b).get(unused64c).get(code).get(unusedText);
  in.get(payloadType).get(payload);
}

}  // namespace base
}  // namespace qovix
