#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"

namespace qovix {
namespace testing {

bool FakeTransport::SendRtp(const webrtc::RtpPacketToSend& packet,
                            const webrtc::PacketOptions& options) {
  Record("SendRtp");
  return on_rtp ? on_rtp(packet, options) : rtp_result;
}

bool FakeTransport::SendRtcp(const uint8_t* data, size_t length) {
  Record("SendRtcp", length);
  std::lock_guard<std::mutex> lock(mutex_);
  rtcp_packets_.emplace_back(data, data + length);
  return rtcp_result;
}

std::vector<std::vector<uint8_t>> FakeTransport::RtcpPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rtcp_packets_;
}

uint16_t FakeTransportSequenceNumberAllocator::AllocateSequenceNumber() {
  uint16_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = next_sequence_number++;
  }
  Record("AllocateSequenceNumber", number);
  return number;
}

void FakeRtcpBandwidthObserver::OnReceivedRtcpReceiverReport(
    const webrtc::ReportBlockList& report_blocks, int64_t rtt_ms, int64_t now_ms) {
  Record("OnReceivedRtcpReceiverReport", report_blocks.size(), rtt_ms, now_ms);
  std::lock_guard<std::mutex> lock(mutex_);
  last_report_blocks_ = report_blocks;
}

webrtc::ReportBlockList FakeRtcpBandwidthObserver::LastReportBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_report_blocks_;
}

bool FakeRemoteBitrateEstimator::LatestEstimate(std::vector<uint32_t>* ssrcs,
                                                uint32_t* bitrate_bps) const {
  if (!has_estimate) return false;
  *ssrcs = estimate_ssrcs;
  *bitrate_bps = estimate_bps;
  return true;
}

}  // namespace testing
}  // namespace qovix
