#include "testing/ap_server/ap_request_check.h"

#include <map>

#include "testing/wire_reader/wire_reader.h"

namespace qovix {
namespace testing {
namespace {

// Kind bits a request may ask for.
constexpr uint32_t kKindKem = 0x1;
constexpr uint32_t kKindStun = 0x2;
constexpr uint32_t kKindCds = 0x8;
constexpr uint32_t kKindTds = 0x40;
constexpr uint32_t kKindLastmile = 0x200;

using Details = std::map<uint32_t, std::string>;

// Non-zero and within `allowed`.
bool kindBits(WireReader& in, uint32_t allowed) {
  uint32_t flags = 0;
  if (!in.u32("flags", &flags)) return false;
  if (flags == 0 || (flags & ~allowed) != 0) return in.fail("flags: " + std::to_string(flags));
  return true;
}

bool zero32(WireReader& in, const char* field) {
  uint32_t value = 0;
  if (!in.u32(field, &value)) return false;
  return value == 0 || in.fail(std::string(field) + ": " + std::to_string(value) + ", not 0");
}

bool zero64(WireReader& in, const char* field) {
  uint64_t value = 0;
  if (!in.u64(field, &value)) return false;
  return value == 0 || in.fail(std::string(field) + ": " + std::to_string(value) + ", not 0");
}

bool emptyText(WireReader& in, const char* field) {
  std::string value;
  if (!in.text(field, &value)) return false;
  return value.empty() || in.fail(std::string(field) + ": not empty");
}

bool nonEmptyText(WireReader& in, const char* field) {
  std::string value;
  if (!in.text(field, &value)) return false;
  return !value.empty() || in.fail(std::string(field) + ": empty");
}

// The keys a detail map may hold; `area` (key 11) is always there.
bool detailKeys(WireReader& in, const Details& details, std::initializer_list<uint32_t> allowed) {
  for (const auto& entry : details) {
    bool known = false;
    for (uint32_t key : allowed) known = known || key == entry.first;
    if (!known) return in.fail("details: key " + std::to_string(entry.first) + " not expected");
  }
  return details.count(11) != 0 || in.fail("details: key 11 missing");
}

// uri 54: flags, params, cipher 1.
void cdsTds(WireReader& in) {
  std::map<std::string, std::string> params;
  uint16_t cipher = 0;
  if (!kindBits(in, kKindCds | kKindTds) || !in.stringMap("params", &params) ||
      !in.u16("cipher", &cipher)) {
    return;
  }
  if (cipher != 1) in.fail("cipher: " + std::to_string(cipher) + ", not 1");
}

// uri 61: name, req.
void workerManager(WireReader& in) {
  if (nonEmptyText(in, "name")) in.skip("req", WireReader::kText);
}

// uri 67: only flags and key carry something.
void lastmileTest(WireReader& in) {
  uint32_t flags = 0;
  Details details;
  if (!zero32(in, "first word") || !emptyText(in, "first text") || !in.u32("flags", &flags)) return;
  if (flags != kKindLastmile) {
    in.fail("flags: " + std::to_string(flags));
    return;
  }
  if (!zero64(in, "u64 field") || !zero32(in, "second word") || !emptyText(in, "second text") ||
      !in.skip("key", WireReader::kText) || !in.detailMap("details", &details)) {
    return;
  }
  if (!details.empty()) in.fail("details: not empty");
}

// uri 69: sid, flags, 0, uid, key, channel, details {6 account, 11 area}.
void requireAddress(WireReader& in) {
  Details details;
  if (!in.skip("sid", WireReader::kText) || !kindBits(in, kKindKem | kKindStun) ||
      !zero64(in, "u64 field") || !in.skip("uid", WireReader::kU32) || !nonEmptyText(in, "key") ||
      !nonEmptyText(in, "channel") || !in.detailMap("details", &details) ||
      !detailKeys(in, details, {6, 11})) {
    return;
  }
  auto account = details.find(6);
  if (account != details.end() && account->second.empty()) in.fail("details: key 6 empty");
}

// uri 72: sid, 0, appId, userAccount.
void userAccount(WireReader& in) {
  if (in.skip("sid", WireReader::kText) && zero64(in, "u64 field") &&
      in.skip("appId", WireReader::kText)) {
    nonEmptyText(in, "userAccount");
  }
}

// The load-balancing query inside uri 74: a whole record of its own.
bool uniLbsQuery(WireReader& outer, const std::string& payload) {
  WireReader in(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  uint16_t uri = 0;
  Details details;
  if (in.frame(0, &uri) && (uri == 1 || in.fail("uri " + std::to_string(uri))) &&
      in.skip("flag", WireReader::kU32) && in.skip("appid", WireReader::kText) &&
      nonEmptyText(in, "cname") && in.detailMap("details", &details) &&
      detailKeys(in, details, {11}) && in.skip("uid", WireReader::kU32)) {
    in.end();
  }
  return in.ok() || outer.fail("payload: " + in.fault());
}

// uri 74: sid, requestId, ts, appid, an empty text, one payload of type 1.
void genericUniLbs(WireReader& in) {
  uint16_t count = 0;
  uint16_t type = 0;
  std::string payload;
  if (!in.skip("sid", WireReader::kText) || !in.skip("requestId", WireReader::kU64) ||
      !in.skip("ts", WireReader::kU64) || !in.skip("appid", WireReader::kText) ||
      !emptyText(in, "text") || !in.u16("payloads", &count)) {
    return;
  }
  if (count != 1) {
    in.fail("payloads: " + std::to_string(count) + " entries, not 1");
    return;
  }
  if (!in.u16("payload type", &type) || !in.text("payload", &payload)) return;
  if (type != 1) {
    in.fail("payload type: " + std::to_string(type));
    return;
  }
  uniLbsQuery(in, payload);
}

}  // namespace

std::string checkApRequest(const uint8_t* data, size_t size) {
  WireReader in(data, size);
  uint16_t uri = 0;
  if (!in.frame(0, &uri)) return in.fault();
  switch (uri) {
    case 54:
      cdsTds(in);
      break;
    case 61:
      workerManager(in);
      break;
    case 67:
      lastmileTest(in);
      break;
    case 69:
      requireAddress(in);
      break;
    case 72:
      userAccount(in);
      break;
    case 74:
      genericUniLbs(in);
      break;
    default:
      return "uri " + std::to_string(uri) + ": not a request to an access point";
  }
  in.end();
  return in.ok() ? std::string() : "uri " + std::to_string(uri) + ": " + in.fault();
}

}  // namespace testing
}  // namespace qovix
