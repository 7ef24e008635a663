#include "testing/transport_relay_server/transport_relay_check.h"

#include <string>
#include <vector>

#include "testing/relay_server/relay_request_check.h"
#include "testing/wire_reader/wire_reader.h"

namespace qovix {
namespace testing {
namespace {

// The login buffer of the client, and the bound of details, capability and
// ticket together.
constexpr size_t kLoginBufferBytes = 1024;
constexpr size_t kCapabilityBound = 1199;
constexpr uint32_t kCapabilityKey = 30;

LoginDetailRules transportLoginRules() {
  LoginDetailRules rules;
  rules.allowed = {1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 24, 28, 29, 30};
  rules.always = {1, 5, 11, 13, 14, 18, 24, 29};
  rules.key29 = {"23"};
  return rules;
}

// The sender's cid and uid, which every message carries after its header.
bool sender(WireReader& in, uint32_t cid, uint32_t uid) {
  uint32_t got_cid = 0;
  uint32_t got_uid = 0;
  if (!in.u32("cid", &got_cid) || !in.u32("uid", &got_uid)) return false;
  if (got_cid != cid) return in.fail("cid: " + std::to_string(got_cid) + " is not the login's");
  if (got_uid != uid) return in.fail("uid: " + std::to_string(got_uid) + " is not the login's");
  return true;
}

// u16 count, then count x {u8 key, value of `width` bytes}.
bool byteKeyMap(WireReader& in, const char* field, WireReader::Kind width) {
  uint16_t count = 0;
  if (!in.u16(field, &count)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    if (!in.skip(field, WireReader::kU8) || !in.skip(field, width)) return false;
  }
  return true;
}

bool peerReport(WireReader& in) {
  uint16_t length = 0;
  uint16_t entries = 0;
  if (!in.u16("report length", &length)) return false;
  for (int slot = 0; slot < 10; ++slot) {
    if (!in.skip("report slots", WireReader::kU16)) return false;
  }
  if (!in.u16("report entries", &entries)) return false;
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t kind = 0;
    uint8_t received = 0;
    if (!in.skip("entry rate", WireReader::kU16) || !in.u8("entry kind", &kind) ||
        !in.u8("entry received kind", &received) ||
        !byteKeyMap(in, "entry map", WireReader::kU16)) {
      return false;
    }
    if (kind < 1 || kind > 3) return in.fail("entry kind: " + std::to_string(kind));
    if (received > 3) return in.fail("entry received kind: " + std::to_string(received));
  }
  return byteKeyMap(in, "report map A", WireReader::kU16) &&
         byteKeyMap(in, "report map B", WireReader::kU64) && in.end();
}

// uri 143: peer uid, feedback type, payload; a report (type 7) must read.
void peerFeedback(WireReader& in) {
  uint16_t type = 0;
  std::string payload;
  if (!in.skip("peer uid", WireReader::kU32) || !in.u16("feedback type", &type) ||
      !in.text("payload", &payload)) {
    return;
  }
  if (type != 7) return;
  const std::string fault =
      checkPeerReceiveReport(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  if (!fault.empty()) in.fail("peer report: " + fault);
}

// uri 34: the payload is one whole message of its own.
void wrapped(WireReader& in) {
  std::string inner;
  if (!in.text("payload", &inner)) return;
  const size_t declared =
      inner.size() >= 2 ? (static_cast<uint8_t>(inner[0]) | static_cast<uint8_t>(inner[1]) << 8)
                        : 0;
  if (inner.size() < 6 || declared != inner.size()) {
    in.fail("payload: not one whole message");
  }
}

// uri 25: seq, aux, inner length, mark, stamp, payload.
void audio(WireReader& in) {
  uint16_t inner = 0;
  std::string payload;
  if (in.skip("seq", WireReader::kU16) && in.skip("aux", WireReader::kU16) &&
      in.u16("inner length", &inner) && in.skip("mark", WireReader::kU8) &&
      in.skip("stamp", WireReader::kU32) && in.text("payload", &payload) &&
      inner != payload.size() + 7) {
    in.fail("inner length: " + std::to_string(inner) + " for " + std::to_string(payload.size()) +
            " payload bytes");
  }
}

// uri 148: the fixed part, the extension when flags bit 6 says so, payload.
void video(WireReader& in) {
  uint32_t flags = 0;
  if (!in.skip("seq", WireReader::kU16) || !in.skip("aux", WireReader::kU16) ||
      !in.skip("frame stamp", WireReader::kU32) || !in.skip("frame packets", WireReader::kU16) ||
      !in.skip("frame index", WireReader::kU16) || !in.skip("frame kind", WireReader::kU8) ||
      !in.skip("frame mode", WireReader::kU8) || !in.skip("stream code", WireReader::kU8) ||
      !in.skip("tag", WireReader::kU8) || !in.u32("flags", &flags)) {
    return;
  }
  if ((flags & 0x40) != 0) {
    uint16_t count = 0;
    if (!in.skip("extension tag", WireReader::kU16) || !in.u16("extension count", &count)) return;
    for (uint16_t i = 0; i < count; ++i) {
      if (!in.skip("extension", WireReader::kU32)) return;
    }
  }
  in.skip("payload", WireReader::kText);
}

// The fields after cid and uid, by uri; false for a uri the kind does not
// carry.
bool body(uint16_t kind, uint16_t uri, WireReader& in) {
  switch (kind) {
    case 5:
      switch (uri) {
        case 146: {
          uint32_t reserved = 0;
          if (in.skip("sequence", WireReader::kU16) && in.skip("state version", WireReader::kU32) &&
              checkCounterMap(in, "audio tags", {28}) && checkCounterMap(in, "video tags", {29}) &&
              in.skip("ping tick", WireReader::kU64) && in.u32("reserved", &reserved) &&
              reserved != 0) {
            in.fail("reserved: " + std::to_string(reserved));
          }
          return true;
        }
        case 128:
          in.skip("state version", WireReader::kU32) && in.skip("descriptor", WireReader::kText);
          return true;
        case 137: {
          uint16_t count = 0;
          if (in.skip("token", WireReader::kText) && in.u16("details", &count) && count != 0) {
            in.fail("details: " + std::to_string(count) + " entries, none expected");
          }
          return true;
        }
        case 82:
          in.skip("target uid", WireReader::kU32) && in.skip("stream type", WireReader::kU32);
          return true;
        case 123: {
          uint64_t time = 0;
          uint16_t role = 0;
          if (in.u64("time", &time) && in.skip("sequence", WireReader::kU16) &&
              in.u16("role", &role) && in.skip("token", WireReader::kText)) {
            if (time == 0) in.fail("time: 0");
            if (role != 1 && role != 2) in.fail("role: " + std::to_string(role));
          }
          return true;
        }
        case 133:
          return true;
        case 143:
          peerFeedback(in);
          return true;
        case 35:
          // The audio receive report of one remote user (server type 1,
          // 42 bytes), sent as a prepared message.
          in.skip("remote uid", WireReader::kU32) && in.skip("minimum", WireReader::kU32) &&
              in.skip("spread", WireReader::kU16) && in.skip("period", WireReader::kU16) &&
              in.skip("period start", WireReader::kU64) && in.skip("zero", WireReader::kU16) &&
              in.skip("delay", WireReader::kU16) && in.skip("ratio", WireReader::kU16) &&
              in.skip("zero", WireReader::kU16);
          return true;
        default:
          return false;
      }
    case 0:
      if (uri != 119) return false;
      in.skip("stream id", WireReader::kU16) && in.skip("value 1", WireReader::kU32) &&
          in.skip("value 2", WireReader::kU32) && in.skip("payload", WireReader::kText);
      return true;
    case 1:
      switch (uri) {
        case 135:
          in.skip("stream id", WireReader::kU16) && in.skip("value 1", WireReader::kU32) &&
              in.skip("value 2", WireReader::kU32) && in.skip("payload", WireReader::kText);
          return true;
        case 34:
          wrapped(in);
          return true;
        case 31:
        case 116:
          in.skip("payload", WireReader::kText);
          return true;
        case 97:
          in.skip("value 1", WireReader::kU16) && in.skip("value 2", WireReader::kU16) &&
              in.skip("payload", WireReader::kText);
          return true;
        case 143:
          peerFeedback(in);
          return true;
        default:
          return false;
      }
    case 2:
      if (uri != 25) return false;
      audio(in);
      return true;
    case 3:
    case 4:
      if (uri != 148) return false;
      video(in);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string checkTransportLogin(const uint8_t* data, size_t size, LoginFacts* facts) {
  if (size > kLoginBufferBytes) {
    return "uri 71: " + std::to_string(size) + " bytes, more than the login buffer's " +
           std::to_string(kLoginBufferBytes);
  }
  WireReader in(data, size);
  uint16_t uri = 0;
  if (!in.frame(1, &uri)) return "login: " + in.fault();
  if (uri != 71) return "login: uri " + std::to_string(uri);
  if (checkLoginHead(in, &facts->cid, &facts->uid) && in.detailMap("details", &facts->details) &&
      checkLoginDetails(in, facts->details, transportLoginRules()) &&
      in.text("ticket", &facts->ticket) && in.end()) {
    auto capability = facts->details.find(kCapabilityKey);
    if (capability != facts->details.end()) {
      // The detail size as the client counts it, without the capability.
      size_t detail_size = 2;
      for (const auto& entry : facts->details) {
        if (entry.first != kCapabilityKey) detail_size += 6 + entry.second.size();
      }
      const size_t total = detail_size + capability->second.size() + facts->ticket.size();
      if (total > kCapabilityBound) {
        in.fail("details: key 30 with " + std::to_string(total) + " bytes of details and ticket");
      }
    }
  }
  return in.ok() ? std::string() : "uri 71: " + in.fault();
}

std::string checkTransportMessage(uint16_t kind, const uint8_t* data, size_t size, uint32_t cid,
                                  uint32_t uid) {
  const std::string at = "kind " + std::to_string(kind) + " ";
  WireReader in(data, size);
  uint16_t uri = 0;
  if (!in.frame(1, &uri)) return at + "message: " + in.fault();
  const std::string where = at + "uri " + std::to_string(uri) + ": ";
  // The capability pair puts its 64-bit value before cid and uid.
  if (kind == 5 && (uri == 150 || uri == 151)) {
    if (in.skip("value", WireReader::kU64) && sender(in, cid, uid)) {
      in.skip(uri == 150 ? "capability" : "status",
              uri == 150 ? WireReader::kText : WireReader::kU32);
    }
    in.end();
    return in.ok() ? std::string() : where + in.fault();
  }
  if (!sender(in, cid, uid)) return where + in.fault();
  if (!body(kind, uri, in)) return where + "not carried on this stream";
  in.end();
  return in.ok() ? std::string() : where + in.fault();
}

std::string checkPeerReceiveReport(const uint8_t* payload, size_t size) {
  WireReader in(payload, size);
  if (size < 2) return "report: truncated";
  const size_t declared = payload[0] | payload[1] << 8;
  if (declared != size) {
    return "report length: " + std::to_string(declared) + " for " + std::to_string(size) + " bytes";
  }
  peerReport(in);
  return in.ok() ? std::string() : in.fault();
}

}  // namespace testing
}  // namespace qovix
