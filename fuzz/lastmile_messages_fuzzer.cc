// Reads arbitrary bytes as each of the six last-mile probe messages (the
// first byte picks the reader). A message that reads must pack again to
// bytes that read to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk_private/src/call_engine/lastmile/lastmile_messages.h"

namespace {

template <typename Message>
void roundTrip(const uint8_t* data, size_t size) {
  Message message;
  qovix::commons::Unpacker reader(data, size, 2);
  if (!message.unmarshal(reader)) return;
  qovix::commons::Packer packer;
  if (message.pack(packer) != 0) return;
  const std::string bytes = packer.packed();
  Message again;
  qovix::commons::Unpacker second(bytes.data(), bytes.size(), 2);
  if (!again.unmarshal(second)) abort();
  qovix::commons::Packer repacked;
  if (again.pack(repacked) != 0 || repacked.packed() != bytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65535) return 0;
  const uint8_t pick = data[0] % 6;
  ++data;
  --size;
  using namespace qovix::rtc;
  switch (pick) {
    case 0:
      roundTrip<DetectionRequest>(data, size);
      break;
    case 1:
      roundTrip<DetectionResponse>(data, size);
      break;
    case 2:
      roundTrip<DetectionData>(data, size);
      break;
    case 3:
      roundTrip<DetectionStat>(data, size);
      break;
    case 4:
      roundTrip<DetectionPing>(data, size);
      break;
    default:
      roundTrip<DetectionPong>(data, size);
      break;
  }
  return 0;
}
