// Feeds arbitrary packets of the FlexFEC stream, of the protected media
// stream and of other streams to a FlexFEC receiver. Input: records of one
// flag byte (bits 0-1: 0 FlexFEC SSRC, 1 media SSRC, 2-3 the packet's own;
// bit 2: the restored flag), a 2-byte big-endian length and that many packet
// bytes. Every rebuilt packet is read to its end; nothing may read or write
// past a buffer, and the counters must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/recovered_packet_sink.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_receiver.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

constexpr uint32_t kFlexfecSsrc = 0xF1EC;
constexpr uint32_t kMediaSsrc = 0x4D45;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::SimulatedClock clock(1000000);
  qovix::fuzz::RecoveredPacketSink sink;
  webrtc::FlexfecReceiver receiver(kFlexfecSsrc, kMediaSsrc, &sink, &clock);
  size_t offset = 0;
  while (offset + 3 <= size) {
    const uint8_t flags = data[offset];
    const size_t length = webrtc::ReadBigEndian16(data + offset + 1);
    offset += 3;
    if (length > size - offset) break;
    // A packet of its own, so reads past it are caught.
    std::vector<uint8_t> bytes(data + offset, data + offset + length);
    offset += length;
    webrtc::RtpPacketReceived packet;
    if (!packet.Parse(bytes.data(), bytes.size())) continue;
    switch (flags & 3) {
      case 0:
        packet.SetSsrc(kFlexfecSsrc);
        break;
      case 1:
        packet.SetSsrc(kMediaSsrc);
        break;
      default:
        break;
    }
    packet.set_recovered((flags & 4) != 0);
    receiver.OnRtpPacket(packet);
    clock.AdvanceTimeMilliseconds(flags >> 3);
  }
  const webrtc::FecPacketCounter counter = receiver.GetPacketCounter();
  if (counter.num_fec_packets > counter.num_packets) abort();
  return 0;
}
