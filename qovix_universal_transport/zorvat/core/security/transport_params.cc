#include "qovix_universal_transport/zorvat/core/security/transport_params.h"

#include <utility>

#include "qovix_universal_transport/zorvat/core/tag_value_map.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr uint64_t kTagCcType = 0;
constexpr uint64_t kTagCcPrivateFlag = 1;
constexpr uint64_t kTagHandshakeCopies = 2;
constexpr uint64_t kTagDefaultAckDelay = 3;

}  // namespace

bool TransportParams::Serialize(const ZorvatConnectionOptions& options, std::vector<uint8_t>* out) {
  if (out == nullptr) return false;
  TagValueMap map;
  if (options.cc_type &&
      !map.Set(kTagCcType, static_cast<uint64_t>(static_cast<int64_t>(*options.cc_type)))) {
    return false;
  }
  if (options.cc_private_flag &&
      !map.Set(kTagCcPrivateFlag, static_cast<uint32_t>(*options.cc_private_flag))) {
    return false;
  }
  if (options.handshake_copies && !map.Set(kTagHandshakeCopies, *options.handshake_copies)) {
    return false;
  }
  if (options.default_ack_delay &&
      !map.Set(kTagDefaultAckDelay, static_cast<uint64_t>(*options.default_ack_delay))) {
    return false;
  }
  std::vector<uint8_t> encoded;
  if (!map.Serialize(&encoded)) return false;
  *out = std::move(encoded);
  return true;
}

bool TransportParams::Parse(ZorvatConnectionOptions* options, const uint8_t* data, size_t length) {
  if (options == nullptr) return false;
  TagValueMap map;
  if (!map.Parse(data, length)) return false;
  if (auto value = map.Get(kTagCcType)) options->cc_type = static_cast<int32_t>(*value);
  if (auto value = map.Get(kTagCcPrivateFlag)) {
    options->cc_private_flag = static_cast<int32_t>(*value);
  }
  if (auto value = map.Get(kTagHandshakeCopies)) {
    options->handshake_copies = static_cast<uint32_t>(*value);
  }
  if (auto value = map.Get(kTagDefaultAckDelay)) {
    options->default_ack_delay = static_cast<int64_t>(*value);
  }
  return true;
}

bool TransportParams::Parse(ZorvatConnectionOptions* options, const std::vector<uint8_t>& bytes) {
  return Parse(options, bytes.data(), bytes.size());
}

}  // namespace zorvat
}  // namespace qovix
