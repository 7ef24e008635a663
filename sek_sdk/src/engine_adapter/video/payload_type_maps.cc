#include "sek_sdk/src/engine_adapter/video/payload_type_maps.h"

#include <map>

namespace qovix {
namespace rtc {

namespace {

using Table = std::map<int32_t, int32_t>;

const Table& payloadTypes() {
  static const Table kTable{{1, 100}, {2, 107}, {3, 109}, {5, 124}, {6, 126}};
  return kTable;
}
const Table& imageFrameTypes() {
  static const Table kTable{{0, 0}, {3, 3}, {4, 4}, {6, 4}};
  return kTable;
}
const Table& sourceFrameTypes() {
  static const Table kTable{{0, 0}, {3, 3}, {4, 4}};
  return kTable;
}
const Table& engineCodecs() {
  static const Table kTable{{1, 1}, {2, 3}, {3, 6}, {5, 2}};
  return kTable;
}

// Built at load, before any other code of the library asks.
const bool kBuilt = !payloadTypes().empty() && !imageFrameTypes().empty() &&
                    !sourceFrameTypes().empty() && !engineCodecs().empty();

int32_t lookUp(const Table& table, int32_t key, int32_t absent) {
  auto it = table.find(key);
  return it == table.end() ? absent : it->second;
}

}  // namespace

int32_t payloadTypeForCodec(int32_t sdk_codec) { return lookUp(payloadTypes(), sdk_codec, 107); }
// Asked for every packet sent: a switch, not a table's search.
int32_t codecForPayloadType(int32_t payload_type) {
  switch (payload_type) {
    case 47:
    case 109:
      return 3;
    case 100:
      return 1;
    case 124:
      return 5;
    case 126:
      return 6;
    default:  // 107 and 127 among them
      return 2;
  }
}
int32_t imageFrameType(int32_t frame_type) { return lookUp(imageFrameTypes(), frame_type, 0); }
int32_t sourceFrameType(int32_t frame_type) { return lookUp(sourceFrameTypes(), frame_type, 0); }
int32_t engineCodecType(int32_t sdk_codec) {
  (void)kBuilt;
  return lookUp(engineCodecs(), sdk_codec, 3);
}

int32_t sdkCodecType(int32_t engine_codec) {
  for (const auto& kv : engineCodecs()) {
    if (kv.second == engine_codec) return kv.first;
  }
  return 2;
}

}  // namespace rtc
}  // namespace qovix
