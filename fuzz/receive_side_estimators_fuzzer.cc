// Feeds arbitrary RTP headers (SSRCs, transport sequence numbers, absolute
// send times, timestamps and time offsets), payload sizes and arrival times
// to the receive-side congestion controller and a lone absolute-send-time
// estimator, with process ticks and feedback building in between. No state
// may grow without bound and no value may crash an estimator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/congestion_controller/receive_side_congestion_controller.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

class Sink : public webrtc::RemoteBitrateObserver, public webrtc::TransportFeedbackSenderInterface {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t) override {
    require(ssrcs.size() <= 64);
  }
  bool SendTransportFeedback(webrtc::rtcp::TransportFeedback* packet) override {
    require(packet->GetPacketStatusCount() > 0);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader reader(data, size);
  webrtc::SimulatedClock clock(1000000);
  Sink sink;
  webrtc::ReceiveSideCongestionController controller(&clock, &sink, &sink);
  webrtc::RemoteBitrateEstimatorAbsSendTime lone(&sink, &clock);
  while (reader.more()) {
    const uint8_t flags = static_cast<uint8_t>(reader.read(1));
    webrtc::ReceivedPacketHeader header;
    header.ssrc = flags & 0x80 ? reader.read(4) : (flags & 0x3);
    header.timestamp = reader.read(4);
    header.extension.has_transport_sequence_number = (flags & 0x04) != 0;
    header.extension.transport_sequence_number = static_cast<uint16_t>(reader.read(2));
    header.extension.has_absolute_send_time = (flags & 0x08) != 0;
    header.extension.absolute_send_time = reader.read(3) | (flags & 0x40 ? 0x1000000u : 0);
    header.extension.has_transmission_time_offset = (flags & 0x10) != 0;
    header.extension.transmission_time_offset = static_cast<int32_t>(reader.read(3) << 8) >> 8;
    const size_t payload_size = reader.read(2);
    const int16_t arrival_jump = static_cast<int16_t>(reader.read(2));
    clock.AdvanceTimeMilliseconds(arrival_jump & 0xFF);
    // Arrival times may lie before or after the clock, even far out.
    const int64_t arrival_ms = clock.TimeInMilliseconds() + (flags & 0x20 ? arrival_jump : 0);
    controller.OnReceivedPacket(arrival_ms, payload_size, header);
    lone.IncomingPacket(arrival_ms, payload_size, header);
    if ((flags & 0x60) == 0x60) {
      controller.Process();
      controller.GetRemoteBitrateEstimator(true)->Process();
      controller.OnBitrateChanged(static_cast<int>(reader.read(3)));
    }
  }
  controller.Process();
  controller.GetRemoteBitrateEstimator(true)->Process();
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  if (controller.GetRemoteBitrateEstimator(false)->LatestEstimate(&ssrcs, &bitrate)) {
    require(ssrcs.size() <= 64);
  }
  return 0;
}
