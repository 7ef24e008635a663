// Arbitrary received capability texts through the manager: parsed inside
// their bytes, then packed again from what was read and parsed back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sek_sdk_private/src/call_types/capability.h"

using qovix::rtc::CapabilityBits;
using qovix::rtc::CapabilityManager;
using qovix::rtc::CapabilityMap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CapabilityMap received;
  bool heard = false;
  CapabilityManager manager(nullptr, [&](const CapabilityMap& map) {
    received = map;
    heard = true;
  });
  manager.onRemoteCapabilitySetChanged(text);
  if (!heard) return 0;
  // What was read packs to a text that reads back to the same map.
  std::string again = qovix::rtc::packCapabilityText(qovix::rtc::capabilityBitsFromMap(received));
  CapabilityBits bits;
  int records = 0;
  if (!again.empty() && !qovix::rtc::parseCapabilityText(again, bits, records)) __builtin_trap();
  if (qovix::rtc::capabilityMapFromBits(bits).types.size() != received.types.size())
    __builtin_trap();
  return 0;
}
