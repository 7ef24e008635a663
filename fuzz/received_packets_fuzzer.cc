// Drives ReceivedPacketManager with arbitrary packet numbers, least-unacked
// numbers, frame kinds, mode switches, alarm firings and piggyback requests.
// Whatever the peer sends: held numbers stay within one receive-time window,
// ack ack mode holds at most 251 intervals and 251 receive times, and every
// frame handed out is non-empty and serialises.
//
// Input: 4-byte steps (op, a, b, c).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/received_packet_manager.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "testing/transport/manual_transport_services.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

namespace {

void checkFrame(const AckFrame& frame) {
  if (frame.packets_.Empty()) abort();
  std::vector<uint8_t> bytes(frame.SerializedSize());
  DataWriter writer(bytes.size(), bytes.data());
  if (bytes.empty() || !frame.Serialize(writer)) abort();
}

struct CheckingVisitor : AckFrameVisitor {
  void OnAckFrame(AckFrame&& frame) override { checkFrame(frame); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  qovix::testing::ManualTransportServices services;
  CheckingVisitor visitor;
  ReceivedPacketManager manager(&services, &visitor, false, 0);
  uint32_t base = 100;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint8_t op = data[i];
    const uint8_t a = data[i + 1];
    const uint8_t b = data[i + 2];
    const uint8_t c = data[i + 3];
    services.now_ms += c & 0x0F;
    switch (op % 6) {
      case 0:
      case 1: {
        // Mostly near the newest number, sometimes anywhere.
        const uint32_t pn =
            (op & 0x80) != 0 ? (uint32_t{a} << 16 | uint32_t{b} << 8 | c) : base + a - 64;
        base = pn + 1;
        TransportPacket packet(PacketNumber(pn & PacketNumber::kMask), 1000, nullptr);
        if ((b & 3) != 0) packet.AddControlFrame(ControlFrame(ControlFrame::kBlocked, 1, 2, 0));
        if ((b & 4) != 0) packet.AddPing();
        if ((b & 8) != 0)
          packet.set_least_unacked(PacketNumber((pn - (c % 40)) & PacketNumber::kMask));
        manager.OnPacketReceived(services.now_ms, packet);
        break;
      }
      case 2:
        manager.SetAckAckEnabled((a & 1) != 0);
        break;
      case 3:
        manager.set_delayed_ack_time(a % 50);
        break;
      case 4:
        if (!services.alarms.empty() && manager.ack_alarm().IsSet()) services.alarms[0]->Fire();
        break;
      default: {
        AckFrame frame;
        if (manager.BuildPiggybackAck(&frame, services.now_ms)) checkFrame(frame);
        break;
      }
    }
    const PacketNumberIntervalSet& to_ack = manager.to_ack();
    if (!to_ack.Empty() && to_ack.Max() - to_ack.Min() >= manager.receive_times().window()) {
      abort();
    }
    if (manager.ack_ack_enabled() &&
        (to_ack.NumIntervals() > ReceivedPacketManager::kMaxHeldIntervals + 1 ||
         manager.receive_times().present_count() > ReceivedPacketManager::kMaxHeldTimes + 1)) {
      abort();
    }
  }
  return 0;
}
