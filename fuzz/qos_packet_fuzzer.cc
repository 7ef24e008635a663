// Feeds arbitrary bytes to the network QoS observer as peer QoS messages of
// a few senders, mixed with link statistics, then grades and sends the
// summary: nothing may read past the bytes, and the grades stay in range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk_private/src/call_engine/network_qos/network_qos_observer.h"

using qovix::rtc::NetworkQosObserver;
using qovix::rtc::QosLinkStats;
using qovix::rtc::QosObserverHost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  QosObserverHost host;
  host.networkType = [] { return 1; };
  host.linkUp = [] { return true; };
  host.tickMs = [] { return int64_t{1000}; };
  host.onNetworkQuality = [](uint32_t, uint32_t up, uint32_t down) {
    if (up > 8 || down > 8) abort();
  };
  NetworkQosObserver qos(host);
  QosLinkStats stats;
  stats.audioUpLoss = data[0] % 120;
  stats.audioDownLoss = data[1] % 120;
  stats.rtt = static_cast<uint32_t>(data[0]) << 8;
  qos.onLinkStats(data[0] & 3, stats);
  // The rest: messages cut at their own first length byte.
  size_t offset = 2;
  while (offset < size) {
    const size_t n = data[offset];
    const std::string bytes(reinterpret_cast<const char*>(data) + offset + 1,
                            std::min(n, size - offset - 1));
    qos.onQosPacket(1 + (n & 7), bytes);
    offset += n + 1;
  }
  qos.updateQos();
  qos.sendQosSummary();
  return 0;
}
