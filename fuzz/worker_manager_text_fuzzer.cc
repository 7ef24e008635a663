// Arbitrary bytes read as the texts a relay worker sends back: the first
// byte picks the reader (response, status, pong), the rest is the text.
// The same text then goes into a ping as its channel name and must read
// back unchanged, whatever bytes it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/main/worker_manager/cross_channel_messages.h"

using namespace qovix::worker_manager;  // NOLINT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const CrossChannelAnswer answer = readCrossChannelResponse(text);
      if (answer.innerType != getCrossChannelCommandType(answer.innerCommand)) abort();
      break;
    }
    case 1: {
      const CrossChannelAnswer answer = readCrossChannelStatus(text);
      if (answer.innerType != getCrossChannelCommandType(answer.innerCommand)) abort();
      break;
    }
    default:
      readCrossChannelPong(text);
      break;
  }
  CrossChannelCounters counters;
  CrossChannelIdentity id;
  id.cname = text.c_str();  // cJSON texts end at the first NUL
  const std::string ping = buildPing(id, counters, 1);
  if (readCrossChannelPong(ping).cname != id.cname) abort();
  return 0;
}
