// Builds a send history from the first bytes (packets added, some of them
// sent, on one of two routes), then reads the rest as the payload of a
// transport-wide feedback message and hands every message that parses to
// the adapter. No step may read past a buffer, and the bytes in flight can
// only shrink through feedback.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader reader(data, size);
  webrtc::SimulatedClock clock(1000000);
  webrtc::TransportFeedbackAdapter adapter(&clock);
  const int packets = reader.read(1) % 64;
  uint16_t sequence_number = static_cast<uint16_t>(reader.read(2));
  for (int i = 0; i < packets; ++i) {
    const uint8_t flags = reader.read(1);
    if (flags & 0x80) adapter.SetNetworkIds(flags & 1, flags & 2);
    sequence_number = static_cast<uint16_t>(sequence_number + 1 + (flags & 0x7));
    adapter.AddPacket(1, sequence_number, reader.read(1) * 8u, webrtc::PacedPacketInfo());
    if (flags & 0x40) adapter.OnSentPacket(sequence_number, clock.TimeInMilliseconds());
    clock.AdvanceTimeMilliseconds(flags & 0x30);
  }

  // Each remaining chunk is one feedback payload behind a well-formed
  // RTPFB FMT 15 header, so that the fuzzer spends its effort on the
  // payload.
  while (reader.more()) {
    const std::vector<uint8_t> chunk = reader.bytes(4 * (1 + static_cast<size_t>(reader.read(1))));
    const size_t padded = (chunk.size() + 3) / 4 * 4;
    std::vector<uint8_t> packet(4 + padded, 0);
    packet[0] = 0x80 | webrtc::rtcp::TransportFeedback::kFeedbackMessageType;
    packet[1] = 205;
    const size_t words = packet.size() / 4 - 1;
    packet[2] = static_cast<uint8_t>(words >> 8);
    packet[3] = static_cast<uint8_t>(words);
    std::copy(chunk.begin(), chunk.end(), packet.begin() + 4);

    webrtc::rtcp::CommonHeader header;
    if (!header.Parse(packet.data(), packet.size())) continue;
    webrtc::rtcp::TransportFeedback feedback;
    if (!feedback.Parse(header)) continue;
    const size_t before = adapter.GetOutstandingData();
    adapter.OnTransportFeedback(feedback);
    require(adapter.GetOutstandingData() <= before);
    for (const webrtc::PacketFeedback& p : adapter.GetTransportFeedbackVector()) {
      require(p.send_time_ms >= -1);
    }
    clock.AdvanceTimeMilliseconds(10);
  }
  return 0;
}
