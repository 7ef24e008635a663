// Drives SentPacketMap with arbitrary sends, acknowledgements, losses,
// expiries and jumps across the 24-bit wrap, and checks it after every step
// against a plain std::map of states: in-flight totals, first in flight,
// entry count and the answers of OnPacketAcked and MarkLost.
//
// Input: 3-byte steps (op, a, b).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

namespace {

struct Model {
  std::map<uint64_t, int32_t> state;  // unwrapped number -> state
  std::map<uint64_t, int64_t> sent_at;
  std::map<uint64_t, uint32_t> size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SentPacketMap map(0, nullptr);
  Model model;
  uint64_t next = 0xFFFF00;  // a few hundred sends cross the wrap
  int64_t now = 0;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const uint8_t op = data[i] % 5;
    const uint8_t a = data[i + 1];
    const uint8_t b = data[i + 2];
    now += b % 16;
    if (op == 0 || op == 1) {
      // Send a run of `a % 8 + 1` packets; op 1 sends ACK-only ones.
      for (int k = 0; k <= a % 8; ++k) {
        auto packet =
            std::make_unique<TransportPacket>(PacketNumber(next & 0xFFFFFF), 1400, nullptr);
        if (op == 0) {
          packet->AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 3, 1000));
        } else {
          packet->AddPing();
        }
        model.size[next] = packet->packet_size();
        model.state[next] = op == 0 ? kSentOutstanding : kSentNotInFlight;
        model.sent_at[next] = now;
        map.AddSentPacket(std::move(packet), now);
        ++next;
      }
    } else if (op == 2 || op == 3) {
      // Acknowledge or lose a range of numbers ending `a` below the newest.
      const uint64_t top = next - 1 - a;
      for (uint64_t pn = top - (b % 8); pn <= top && pn < next; ++pn) {
        const bool got = op == 2 ? map.OnPacketAcked(PacketNumber(pn & 0xFFFFFF), now, -1, now)
                                 : map.MarkLost(PacketNumber(pn & 0xFFFFFF));
        auto it = model.state.find(pn);
        const bool expect = it != model.state.end() && it->second == kSentOutstanding;
        if (got != expect) abort();
        if (expect) it->second = op == 2 ? kSentAcked : kSentLost;
      }
    } else {
      now += static_cast<int64_t>(a) * 20;
      map.RemoveObsolete(now);
      while (!model.state.empty() &&
             now - model.sent_at[model.state.begin()->first] > SentPacketMap::kObsoleteAfterMs) {
        const uint64_t pn = model.state.begin()->first;
        model.state.erase(pn);
        model.sent_at.erase(pn);
        model.size.erase(pn);
      }
    }
    std::vector<SentPacketRecord> records;
    map.TakeAckedPackets(&records);
    map.TakeLostPackets(&records);
    uint32_t packets = 0;
    uint32_t bytes = 0;
    uint64_t first = 0;
    bool any = false;
    for (const auto& [pn, state] : model.state) {
      if (state != kSentOutstanding) continue;
      ++packets;
      bytes += model.size[pn];
      if (!any) first = pn;
      any = true;
    }
    if (map.packets_in_flight() != packets || map.bytes_in_flight() != bytes) abort();
    if (map.first_in_flight().IsInitialized() != any) abort();
    if (any && map.first_in_flight() != PacketNumber(first & 0xFFFFFF)) abort();
    const size_t entries = model.state.empty() ? 0 : next - model.state.begin()->first;
    if (map.size() != entries) abort();
  }
  return 0;
}
