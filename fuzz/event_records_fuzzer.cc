// Reads arbitrary bytes as packed event records: the first two bytes pick an
// event id (an id itself, an index into the unpackers, or an unknown id), the rest is the record.
// Each unpacker runs for a text-uid and a numeric-uid handler that takes
// records; a record shorter than its fields must be refused, never read past.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "sek_sdk/src/main/base_context/event_packer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qovix::rtc;  // NOLINT
  if (size < 2) return 0;
  const UnpackerMap& map = eventUnpackers();
  uint16_t pick = static_cast<uint16_t>(data[0] | (data[1] << 8));
  int id = pick;
  if (map.count(id) == 0 && pick < 0x8000) {
    auto it = map.begin();
    std::advance(it, pick % map.size());
    id = it->first;
  }
  const std::string record(reinterpret_cast<const char*>(data + 2), size - 2);
  IRtcEngineEventHandler handler;
  unpackEvent(id, {&handler, true, true}, &record);
  unpackEvent(id, {&handler, true, false}, &record);
  EventPacker packer(&handler, false, true);
  packer.onEvent(id, &record);
  return 0;
}
