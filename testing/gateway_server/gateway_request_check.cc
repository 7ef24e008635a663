#include "testing/gateway_server/gateway_request_check.h"

#include <initializer_list>
#include <utility>

#include "testing/wire_reader/wire_reader.h"

namespace qovix {
namespace testing {
namespace {

using Details = std::map<uint32_t, std::string>;

bool nonEmptyText(WireReader& in, const char* field) {
  std::string value;
  if (!in.text(field, &value)) return false;
  return !value.empty() || in.fail(std::string(field) + ": empty");
}

bool onlyKeys(WireReader& in, const Details& details, std::initializer_list<uint32_t> allowed) {
  for (const auto& entry : details) {
    bool known = false;
    for (uint32_t key : allowed) known = known || key == entry.first;
    if (!known) return in.fail("details: key " + std::to_string(entry.first) + " not expected");
  }
  return true;
}

bool present(WireReader& in, const Details& details, uint32_t key) {
  return details.count(key) != 0 || in.fail("details: key " + std::to_string(key) + " missing");
}

// The values of the create-channel details.
bool createChannelValues(WireReader& in, const Details& details) {
  const std::string& role = details.at(kGatewayRoleKey);
  const std::string& bitrate = details.at(kGatewayBitrateKey);
  if (role != "0" && role != "1" && role != "2") {
    return in.fail("details: role (key 9) \"" + role + "\"");
  }
  if (!isDecimalU32(bitrate)) return in.fail("details: bitrate (key 7) \"" + bitrate + "\"");
  if (role == "2" && bitrate != "0") {
    return in.fail("details: bitrate (key 7) \"" + bitrate + "\" for an audience member");
  }
  auto account = details.find(6);
  if (account != details.end() && account->second.empty()) return in.fail("details: key 6 empty");
  auto label = details.find(10);
  if (label != details.end() && label->second != "zorvat") {
    return in.fail("details: key 10 \"" + label->second + "\"");
  }
  auto addresses = details.find(5);
  if (addresses != details.end() && (addresses->second.empty() || addresses->second[0] != '{')) {
    return in.fail("details: key 5 is not a JSON object");
  }
  return true;
}

// uri 42: time stamp, key, channel, info, details, uid.
bool createChannel(WireReader& in, Details* details) {
  uint64_t stamp = 0;
  if (!in.u64("time stamp", &stamp)) return false;
  if (stamp == 0) return in.fail("time stamp: 0");
  return nonEmptyText(in, "key") && nonEmptyText(in, "channel") &&
         in.skip("info", WireReader::kText) && in.detailMap("details", details) &&
         onlyKeys(in, *details, {5, 6, 7, 9, 10, 11}) &&
         present(in, *details, kGatewayBitrateKey) && present(in, *details, kGatewayRoleKey) &&
         present(in, *details, 11) && createChannelValues(in, *details) &&
         in.skip("uid", WireReader::kU32);
}

// uri 38: app id, details {11 area}.
bool kemList(WireReader& in, Details* details) {
  return nonEmptyText(in, "app id") && in.detailMap("details", details) &&
         onlyKeys(in, *details, {11}) && present(in, *details, 11);
}

}  // namespace

std::string checkGatewayRequest(const uint8_t* data, size_t size, Details* details) {
  WireReader in(data, size);
  uint16_t uri = 0;
  if (!in.frame(0, &uri)) return in.fault();
  Details read;
  if (uri == 42) {
    createChannel(in, &read);
  } else if (uri == 38) {
    kemList(in, &read);
  } else {
    return "uri " + std::to_string(uri) + ": not a request to a gateway";
  }
  if (!in.end()) return "uri " + std::to_string(uri) + ": " + in.fault();
  if (details != nullptr) *details = std::move(read);
  return std::string();
}

}  // namespace testing
}  // namespace qovix
