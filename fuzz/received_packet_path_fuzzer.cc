// Feeds arbitrary datagrams through the receive road's first steps (number
// check, extension to the internal number, opening, recording in the
// tracker and the acknowledgement bookkeeping), in the clear, and checks
// that each internal number is recorded at most once, matches the wire
// number's low bits, and the receive counter agrees.
//
// Input: datagrams as (length byte, bytes), the clock advancing per datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/received_packet_manager.h"
#include "qovix_universal_transport/zorvat/core/received_packet_path.h"
#include "qovix_universal_transport/zorvat/core/received_packet_tracker.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "testing/transport/manual_transport_services.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::testing::ManualTransportServices services;
  ConnectionStats stats;
  ReceivedPacketTracker tracker(PacketNumber(size > 0 ? data[0] * 65793u : 0), &stats);
  ReceivedPacketManager acks(&services, nullptr, false, 0);
  std::set<uint64_t> recorded;
  size_t i = size > 0 ? 1 : 0;
  while (i < size) {
    const size_t length = data[i++];
    const size_t take = length < size - i ? length : size - i;
    RefBufferSlice slice(RefBuffer::CreateCopy(data + i, static_cast<uint32_t>(take)));
    i += take;
    services.now_ms += 3;
    TransportPacket packet(nullptr);
    packet.EnableUnencryptedTestMode();
    if (ReceiveDataPacket(services.now_ms, slice, &tracker, &acks, &packet) ==
        ReceiveOutcome::kRecorded) {
      // The internal number it was opened with: each is recorded once.
      if (!recorded.insert(packet.seal_number()).second) abort();
      if ((packet.seal_number() & PacketNumber::kMask) != packet.packet_number().value()) abort();
    }
  }
  if (stats.received_packets != recorded.size()) abort();
  return 0;
}
