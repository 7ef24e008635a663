// Arbitrary sequences of sends, acknowledgement events (up to thousands of
// packets each, arbitrary receive times, some unknown), losses, clock steps
// forward and back, bitrate limits and measured source rates straight into
// the delay-based sender (WebRTCSender, modes 0 to 2). After every step the
// target must stay within 10 kbit/s and a maximum given above that, no rate
// may be negative and no smoothed value NaN; nothing may crash.
//
// Input: the first byte picks the mode; then 4-byte steps (op, a, b, c).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/webrtc_sender.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int64_t now = 1000;
  WebRTCSender sender(data[0] % 3, now, nullptr, nullptr, 20, 43666, nullptr, nullptr);
  uint32_t next = 1;
  std::deque<uint32_t> outstanding;
  int64_t max_bitrate = -1;
  for (size_t i = 1; i + 4 <= size; i += 4) {
    const uint8_t op = data[i] % 6;
    const uint32_t a = data[i + 1];
    const uint32_t b = data[i + 2];
    const uint32_t c = data[i + 3];
    switch (op) {
      case 0:  // send a * 8 packets of b * 10 bytes, some without data
        for (uint32_t k = 0; k <= a * 8; ++k) {
          sender.OnPacketSent(now, 0, PacketNumber(next), b * 10 + 1, c % 8 != 0);
          outstanding.push_back(next);
          // Packet numbers may jump, as gaps and 16-bit wraps do.
          next += c % 16 == 1 ? 40000 : 1;
        }
        break;
      case 1: {  // acknowledge up to a * 16 of the oldest, receive times around now
        AckedPacketVector acked;
        const uint32_t count = a * 16 + 1;
        acked.reserve(count);
        for (uint32_t k = 0; k < count && !outstanding.empty(); ++k) {
          AckedPacket packet;
          packet.packet_number = PacketNumber(outstanding.front());
          packet.bytes_acked = 1200;
          packet.receive_time =
              c % 5 == 0 ? kInfiniteReceiveTime : now - static_cast<int64_t>((b + k * c) % 300);
          acked.push_back(packet);
          outstanding.pop_front();
        }
        sender.OnCongestionEvent(true, 0, now, acked, {});
        break;
      }
      case 2: {  // lose up to a of the oldest, or numbers never sent
        LostPacketVector lost;
        for (uint32_t k = 0; k <= a % 64; ++k) {
          LostPacket packet;
          if (b % 3 == 0 || outstanding.empty()) {
            packet.packet_number = PacketNumber(next + b + k);
          } else {
            packet.packet_number = PacketNumber(outstanding.front());
            outstanding.pop_front();
          }
          packet.bytes_lost = 1200;
          lost.push_back(packet);
        }
        sender.OnCongestionEvent(false, 0, now, {}, lost);
        break;
      }
      case 3:  // clock steps, back as well as forward, some of seconds
        now +=
            a < 160 ? static_cast<int64_t>(a) * (c % 4 == 0 ? 100 : 5) : -static_cast<int64_t>(b);
        break;
      case 4:  // the call's limits, zero and inverted ones included
        max_bitrate = static_cast<int64_t>(b) * 20000;
        sender.SetBitrateConstraints(Bandwidth::FromBitsPerSecond(static_cast<int64_t>(a) * 5000),
                                     Bandwidth::FromBitsPerSecond(max_bitrate));
        break;
      case 5:
        sender.OnSendingRateMeasured(
            Bandwidth::FromBitsPerSecond(static_cast<int64_t>(a) * 10000 + b));
        break;
    }
    const int64_t target = sender.TargetSendingRate().ToBitsPerSecond();
    check(target >= 10000);
    check(max_bitrate <= 10000 || target <= max_bitrate);
    check(sender.PacingRate().ToBitsPerSecond() >= 0);
    check(sender.BandwidthEstimate().ToBitsPerSecond() >= 0);
    check(std::isfinite(sender.source_bitrate()));
    check(sender.history().size() <= SendTimeHistory::kMaxEntries);
    (void)sender.TimeUntilSend(now, 0, true);
  }
  return 0;
}
