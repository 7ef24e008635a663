// Feeds arbitrary datagrams to the pinger's reader of received ICMP messages,
// both as a raw socket delivers them (with an IPv4 header) and as a datagram
// socket does. The first two bytes choose the identifier looked for.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sek_sdk/src/utils/net/ping/icmp_echo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qovix::commons;
  uint16_t identifier = 0;
  if (size >= 2) {
    memcpy(&identifier, data, 2);
    data += 2;
    size -= 2;
  }
  IcmpEchoMessage message;
  parseIcmpEcho(data, size, true, identifier, &message);
  // Without an IP header only an echo of exactly the pinger's length passes.
  if (parseIcmpEcho(data, size, false, identifier, &message) && size != kIcmpEchoLength)
    __builtin_trap();
  internetChecksum(data, size);
  return 0;
}
