#include "testing/relay_server/relay_request_check.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

#include "testing/wire_reader/wire_reader.h"

namespace qovix {
namespace testing {
namespace {

using Details = std::map<uint32_t, std::string>;

constexpr uint32_t kProtocolVersion = 11;

bool isOneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* text : allowed) {
    if (value == text) return true;
  }
  return false;
}

// {"bitrateLimit":N} with N above 0.
bool isBitrateLimit(const std::string& value) {
  const std::string head = "{\"bitrateLimit\":";
  if (value.size() < head.size() + 2 || value.compare(0, head.size(), head) != 0 ||
      value.back() != '}') {
    return false;
  }
  const std::string number = value.substr(head.size(), value.size() - head.size() - 1);
  return isDecimalU32(number) && number != "0";
}

bool loginDetailsImpl(WireReader& in, const Details& details, const LoginDetailRules& rules) {
  for (const auto& entry : details) {
    bool known = false;
    for (uint32_t key : rules.allowed) known = known || key == entry.first;
    if (!known) return in.fail("details: key " + std::to_string(entry.first) + " not expected");
  }
  for (uint32_t key : rules.always) {
    if (details.count(key) == 0) return in.fail("details: key " + std::to_string(key) + " missing");
  }
  auto bad = [&in](uint32_t key, const std::string& value) {
    return in.fail("details: key " + std::to_string(key) + " \"" + value + "\"");
  };
  for (const auto& entry : details) {
    const std::string& value = entry.second;
    bool good = true;
    switch (entry.first) {
      case 4:
      case 15:
      case 16:
      case 20:
        good = !value.empty();
        break;
      case 2:
        good = isOneOf(value, {"DISCONNECTED", "LAN", "WIFI", "2G", "3G", "4G", "NETWORK_UNKOWN"});
        break;
      case 3:
        good = !value.empty() && value.size() <= 64;
        break;
      case 10:
        good = isBitrateLimit(value);
        break;
      case 11:
      case 18:
      case 24:
      case 28:
        good = isDecimalU32(value);
        break;
      case 12:
        good = isOneOf(value, {"0", "1", "2", "3", "4"});
        break;
      case 13:
        good = value == "1";
        break;
      case 29:
        good = std::find(rules.key29.begin(), rules.key29.end(), value) != rules.key29.end();
        break;
      case 31:
        good = value.empty();
        break;
      default:
        break;
    }
    if (!good) return bad(entry.first, value);
  }
  return true;
}

bool loginHead(WireReader& in) {
  uint32_t cid = 0;
  uint32_t uid = 0;
  return checkLoginHead(in, &cid, &uid);
}

// uri 71: head, details, ticket.
void login(WireReader& in) {
  Details details;
  if (loginHead(in) && in.detailMap("details", &details) &&
      loginDetailsImpl(in, details, udpLoginRules(false))) {
    in.skip("ticket", WireReader::kText);
  }
}

// uri 74: head, the scrambled details blob (its own length word, then the
// map), ticket.
void hiddenLogin(WireReader& in, uint8_t scramble_byte) {
  std::string blob;
  if (!loginHead(in) || !in.text("scrambled details", &blob)) return;
  for (char& c : blob) c = static_cast<char>(c ^ static_cast<char>(scramble_byte));
  WireReader details_in(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  uint16_t length = 0;
  Details details;
  if (details_in.u16("blob length", &length) &&
      (length == blob.size() || details_in.fail("blob length: " + std::to_string(length) + " for " +
                                                std::to_string(blob.size()) + " bytes")) &&
      details_in.detailMap("details", &details) && details_in.end()) {
    loginDetailsImpl(details_in, details, udpLoginRules(true));
  }
  if (!details_in.ok()) {
    in.fail(details_in.fault());
    return;
  }
  in.skip("ticket", WireReader::kText);
}

// uri 146: cid, uid, sequence, sync, downlink and uplink counters, send
// time, reserved 0.
void ping1(WireReader& in) {
  uint32_t reserved = 0;
  if (in.skip("cid", WireReader::kU32) && in.skip("uid", WireReader::kU32) &&
      in.skip("sequence", WireReader::kU16) && in.skip("sync version", WireReader::kU32) &&
      checkCounterMap(in, "downlink counters", {8, 9}) &&
      checkCounterMap(in, "uplink counters", {2, 3}) && in.skip("send time", WireReader::kU64) &&
      in.u32("reserved", &reserved) && reserved != 0) {
    in.fail("reserved: " + std::to_string(reserved));
  }
}

// uri 148: cid, uid, sequence, second word, the video header (word0, word1,
// word2, the nibbles byte, three bytes, flags; with flags bit 0x40 the
// extension word and a counted list of uint32), the payload.
void videoHeaderPacket(WireReader& in) {
  constexpr uint32_t kExtensionFlag = 0x40;
  uint32_t flags = 0;
  if (!in.skip("cid", WireReader::kU32) || !in.skip("uid", WireReader::kU32) ||
      !in.skip("sequence", WireReader::kU16) || !in.skip("second word", WireReader::kU16) ||
      !in.skip("word0", WireReader::kU32) || !in.skip("word1", WireReader::kU16) ||
      !in.skip("word2", WireReader::kU16) || !in.skip("nibbles", WireReader::kU8) ||
      !in.skip("byte1", WireReader::kU8) || !in.skip("byte2", WireReader::kU8) ||
      !in.skip("byte3", WireReader::kU8) || !in.u32("flags", &flags)) {
    return;
  }
  if ((flags & kExtensionFlag) != 0) {
    uint16_t count = 0;
    if (!in.skip("extension word", WireReader::kU16) || !in.u16("extension list", &count)) return;
    for (uint16_t i = 0; i < count; ++i) {
      if (!in.skip("extension list", WireReader::kU32)) return;
    }
  }
  in.skip("payload", WireReader::kText);
}

// uri 143: cid, uid (the sender), peer uid (the user it is for), feedback
// type, the feedback bytes.
void videoFeedback(WireReader& in) {
  if (in.skip("cid", WireReader::kU32) && in.skip("uid", WireReader::kU32) &&
      in.skip("peer uid", WireReader::kU32) && in.skip("feedback type", WireReader::kU16)) {
    in.skip("feedback", WireReader::kText);
  }
}

// uri 129: cid, uid (who asks), peer uid (whose packets), the set of
// sequences (count, then each, ascending), the time word.
void audioResendRequest(WireReader& in, AudioResendRequest* out) {
  uint16_t count = 0;
  if (!in.u32("cid", &out->cid) || !in.u32("uid", &out->uid) ||
      !in.u32("peer uid", &out->peerUid) || !in.u16("sequences", &count)) {
    return;
  }
  out->sequences.clear();
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t sequence = 0;
    if (!in.u16("sequences", &sequence)) return;
    if (!out->sequences.empty() && sequence <= out->sequences.back()) {
      const std::string at = "sequences: " + std::to_string(sequence);
      in.fail(sequence == out->sequences.back()
                  ? at + " repeated"
                  : at + " after " + std::to_string(out->sequences.back()));
      return;
    }
    out->sequences.push_back(sequence);
  }
  in.u32("time", &out->time);
}

// uris 144 and 145: cid, uid, group word, message sequence, send time,
// flags, then a counted list of audio records {sequence, second word, inner
// length (the bytes of the three fields behind it), byte, word, payload}.
void audioBundle(WireReader& in, AudioBundle* out) {
  uint16_t count = 0;
  if (!in.u32("cid", &out->cid) || !in.u32("uid", &out->uid) ||
      !in.u16("group word", &out->groupWord) ||
      !in.u16("message sequence", &out->messageSequence) || !in.u16("send time", &out->sendTime) ||
      !in.u8("flags", &out->flags) || !in.u16("packets", &count)) {
    return;
  }
  out->sequences.clear();
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t sequence = 0;
    uint16_t inner = 0;
    std::string payload;
    if (!in.u16("packet sequence", &sequence) || !in.skip("second word", WireReader::kU16) ||
        !in.u16("inner length", &inner) || !in.skip("byte", WireReader::kU8) ||
        !in.skip("word", WireReader::kU32) || !in.text("payload", &payload)) {
      return;
    }
    // Byte and word (5), then the payload's count word and bytes.
    if (inner != payload.size() + 7) {
      in.fail("inner length: " + std::to_string(inner) + " for " + std::to_string(payload.size()) +
              " payload bytes");
      return;
    }
    out->sequences.push_back(sequence);
  }
}

// uri 125 from a client: cid, uid, the value -1, flags, the upstream width
// and height, then a counted list of {peer uid, state, width, height,
// frame rate}.
void billStats(WireReader& in, BillReport* out) {
  uint32_t value = 0;
  uint16_t count = 0;
  if (!in.u32("cid", &out->cid) || !in.u32("uid", &out->uid) || !in.u32("value", &value)) return;
  if (value != 0xFFFFFFFFu) {
    in.fail("value: " + std::to_string(value));
    return;
  }
  if (!in.u32("flags", &out->flags) || !in.u16("upstream width", &out->upstreamWidth) ||
      !in.u16("upstream height", &out->upstreamHeight) || !in.u16("peer count", &count)) {
    return;
  }
  out->peers.clear();
  for (uint16_t i = 0; i < count; ++i) {
    BillReport::Peer peer;
    if (!in.u32("peer uid", &peer.uid) || !in.u32("peer state", &peer.state) ||
        !in.u16("peer width", &peer.width) || !in.u16("peer height", &peer.height) ||
        !in.u16("peer frame rate", &peer.frameRate)) {
      return;
    }
    out->peers.push_back(peer);
  }
}

}  // namespace

std::string readBillReport(const uint8_t* data, size_t size, BillReport* out) {
  WireReader in(data, size);
  uint16_t uri = 0;
  if (in.frame(1, &uri)) {
    if (uri != 125) {
      in.fail("uri: " + std::to_string(uri));
    } else {
      billStats(in, out);
    }
  }
  in.end();
  return in.ok() ? std::string() : "uri 125: " + in.fault();
}

std::string readEmbeddedRecord(const uint8_t* data, size_t size, std::string* record) {
  WireReader in(data, size);
  uint16_t uri = 0;
  if (in.frame(1, &uri)) {
    if (uri != 34) {
      in.fail("uri: " + std::to_string(uri));
    } else if (in.skip("cid", WireReader::kU32) && in.skip("uid", WireReader::kU32)) {
      in.text("record", record);
    }
  }
  in.end();
  return in.ok() ? std::string() : "uri 34: " + in.fault();
}

std::string readAudioResendRequest(const uint8_t* data, size_t size, AudioResendRequest* out) {
  WireReader in(data, size);
  uint16_t uri = 0;
  if (in.frame(1, &uri)) {
    if (uri != 129) {
      in.fail("uri: " + std::to_string(uri));
    } else {
      audioResendRequest(in, out);
    }
  }
  in.end();
  return in.ok() ? std::string() : "uri 129: " + in.fault();
}

std::string readAudioBundle(const uint8_t* data, size_t size, AudioBundle* out) {
  WireReader in(data, size);
  out->uri = 0;
  if (in.frame(1, &out->uri) && out->uri != 144 && out->uri != 145) {
    in.fail("uri: " + std::to_string(out->uri));
  } else if (in.ok()) {
    audioBundle(in, out);
  }
  in.end();
  return in.ok() ? std::string() : "uri " + std::to_string(out->uri) + ": " + in.fault();
}

LoginDetailRules udpLoginRules(bool hidden) {
  LoginDetailRules rules;
  rules.allowed = {1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 24, 29, 30, 31};
  rules.always = {1, 5, 11, 13, 14, 18, 24, 29, 31};
  // Key 29: 19, plus 64 when the user information travels hidden (uri 74).
  rules.key29 = hidden ? std::vector<std::string>{"83"} : std::vector<std::string>{"19", "83"};
  return rules;
}

bool checkLoginHead(WireReader& in, uint32_t* cid, uint32_t* uid) {
  uint32_t version = 0;
  uint64_t time = 0;
  if (!in.u32("cid", cid) || !in.u32("uid", uid) || !in.u32("protocol version", &version) ||
      !in.u64("time", &time)) {
    return false;
  }
  if (version != kProtocolVersion) return in.fail("protocol version: " + std::to_string(version));
  return time != 0 || in.fail("time: 0");
}

bool checkLoginDetails(WireReader& in, const std::map<uint32_t, std::string>& details,
                       const LoginDetailRules& rules) {
  return loginDetailsImpl(in, details, rules);
}

bool checkCounterMap(WireReader& in, const char* field, std::initializer_list<uint8_t> allowed) {
  uint16_t count = 0;
  if (!in.u16(field, &count)) return false;
  int last = -1;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t key = 0;
    if (!in.u8(field, &key) || !in.skip(field, WireReader::kU32)) return false;
    const std::string at = std::string(field) + ": key " + std::to_string(key);
    if (key <= last) return in.fail(key == last ? at + " repeated" : at + " out of order");
    bool known = false;
    for (uint8_t k : allowed) known = known || k == key;
    if (!known) return in.fail(at + " not expected");
    last = key;
  }
  return true;
}

std::string checkRelayMessage(const uint8_t* data, size_t size, uint8_t scramble_byte) {
  // Only session messages, the video record, video feedback, the bill
  // statistics and the audio resend road are checked (the relay reads the
  // feedback's peer and the resend road's sequences); the other media, peer
  // and data-stream records are carried as they come.
  const uint16_t uri = size >= 6 ? static_cast<uint16_t>(data[4] | data[5] << 8) : 0;
  if (uri == 34) {
    std::string record;
    std::string fault = readEmbeddedRecord(data, size, &record);
    const auto* inner = reinterpret_cast<const uint8_t*>(record.data());
    if (fault.empty() && record.size() >= 6 && (inner[4] | inner[5] << 8) == 125) {
      BillReport ignored;
      fault = readBillReport(inner, record.size(), &ignored);
      if (!fault.empty()) fault = "uri 34: record: " + fault;
    }
    return fault;
  }
  if (uri == 129) {
    AudioResendRequest ignored;
    return readAudioResendRequest(data, size, &ignored);
  }
  if (uri == 145) {
    AudioBundle ignored;
    return readAudioBundle(data, size, &ignored);
  }
  if (uri != 71 && uri != 74 && uri != 3 && uri != 133 && uri != 146 && uri != 20 && uri != 148 &&
      uri != 143) {
    return std::string();
  }
  WireReader in(data, size);
  uint16_t framed_uri = 0;
  if (!in.frame(1, &framed_uri)) return "uri " + std::to_string(uri) + ": " + in.fault();
  if (uri == 71) {
    login(in);
  } else if (uri == 74) {
    hiddenLogin(in, scramble_byte);
  } else if (uri == 146) {
    ping1(in);
  } else if (uri == 148) {
    videoHeaderPacket(in);
  } else if (uri == 143) {
    videoFeedback(in);
  } else if (in.skip("cid", WireReader::kU32) && in.skip("uid", WireReader::kU32) && uri == 20) {
    // The leave (3) and the stream-information request (133) end here.
    if (in.skip("sequence", WireReader::kU16)) in.skip("echoed time", WireReader::kU64);
  }
  in.end();
  return in.ok() ? std::string() : "uri " + std::to_string(uri) + ": " + in.fault();
}

}  // namespace testing
}  // namespace qovix
