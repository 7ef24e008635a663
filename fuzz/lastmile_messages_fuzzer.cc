// Reads arbitrary bytes as each of the six last-mile probe messages (the
// first byte picks the reader). A message that reads must pack again to
// bytes that read to the same fields. First bytes 6 and 7 (mod 8) play the
// probe server instead: the rest is a run of {u8 clock step in 20 ms units,
// frame} handed to a running probe's link, so every receive path of the
// transport and every stage of the controller reads hostile input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk_private/src/call_engine/lastmile/lastmile_messages.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_controller.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_support.h"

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

void playServer(const uint8_t* data, size_t size, bool probe_bandwidth) {
  using namespace qovix::rtc;
  lastmile_test::ManualLastmileClock clock;
  lastmile_test::RecordingLink::Record link;
  LastmileProbeHost host;
  host.transport.clock = clock.clock();
  host.transport.makeLink = [&link](qovix::commons::ILinkListener* listener) {
    return new lastmile_test::RecordingLink(&link, listener);
  };
  LastmileProbeConfig config;
  config.probeUplink = probe_bandwidth;
  config.probeDownlink = probe_bandwidth;
  config.expectedUplinkBitrate = 1000000;
  config.expectedDownlinkBitrate = 1000000;
  LastmileTestController probe(std::move(host), config);
  probe.transport().onApAnswer(lastmile_test::lastmileAnswer({{"127.0.0.1", 9, "t"}}));
  link.listener->onLinkConnected(link.current, true);
  while (size > 1) {
    const uint64_t step = static_cast<uint64_t>(data[0]) * 20;
    const int consumed =
        link.listener->onLinkData(link.current, data + 1, static_cast<uint32_t>(size - 1));
    if (consumed <= 0) break;
    data += 1 + consumed;
    size -= 1 + static_cast<size_t>(consumed);
    clock.advance(step);
  }
  clock.advance(60000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65535) return 0;
  const uint8_t pick = data[0] % 8;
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
    case 5:
      roundTrip<DetectionPong>(data, size);
      break;
    default:
      playServer(data, size, pick == 7);
      break;
  }
  return 0;
}
