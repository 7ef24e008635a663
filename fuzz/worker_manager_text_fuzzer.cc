// Arbitrary bytes read as what a worker link carries: the first byte picks
// the reader (relay response, status, pong, allocation answer, or a frame of
// the link), the rest is the input.
// The same text then goes into a ping as its channel name and must read
// back unchanged, whatever bytes it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/main/worker_manager/cross_channel_messages.h"
#include "sek_sdk/src/main/worker_manager/worker_manager_messages.h"
#include "sek_sdk/src/utils/packer/packer.h"

using namespace qovix::worker_manager;  // NOLINT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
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
    case 2:
      readCrossChannelPong(text);
      break;
    case 3: {
      WorkerManagerResponse answer;
      parseWorkerManagerResponse(text, &answer);
      if (answer.servers.size() > kMaxServersPerAnswer) abort();
      for (const WorkerServerInfo& server : answer.servers) {
        workerServerAddress(server.address, static_cast<uint16_t>(server.tcps), data[0] & 8);
      }
      break;
    }
    default: {
      // A frame after its length word; what reads must pack to the same body.
      qovix::commons::Unpacker in(text);
      WorkerManagerMessage frame;
      if (frame.unmarshal(in)) {
        if (frame.text.size() + 6 > text.size()) abort();
        qovix::commons::Packer out;
        if (frame.pack(out) != 0) abort();
      }
      break;
    }
  }
  CrossChannelCounters counters;
  CrossChannelIdentity id;
  id.cname = text.c_str();  // cJSON texts end at the first NUL
  const std::string ping = buildPing(id, counters, 1);
  if (readCrossChannelPong(ping).cname != id.cname) abort();
  return 0;
}
