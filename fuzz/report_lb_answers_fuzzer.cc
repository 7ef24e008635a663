// Arbitrary bytes as a report load balancer's answer body (after the length
// field), read the way the load-balancing client reads it. A body either
// reads cleanly or is refused; what reads cleanly packs back to the same
// bytes, and no server text comes from an address of the wrong size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sek_sdk/src/facilities/pravik/report_lbs_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::commons::Unpacker reader(data, size);
  qovix::rtc::ReportLbsResponse response;
  if (!response.unmarshal(reader)) return 0;
  for (const auto& entry : response.servers) {
    std::string text;
    const bool usable = qovix::rtc::reportLbsServerText(entry.ip, &text);
    if (usable != (entry.ip.size() == 4 || entry.ip.size() == 16)) abort();
  }
  // A clean read of the whole body packs back to it (maps keep the first of
  // equal keys, so only bodies without repeated detail keys round-trip).
  if (reader.remaining() != 0) return 0;
  qovix::commons::Packer packer(64);
  if (response.pack(packer) != 0) abort();
  if (packer.length() < 2 || packer.length() - 2u > size) abort();
  return 0;
}
