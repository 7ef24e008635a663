// Feeds arbitrary bytes to an RTCP receiver as a run of compound packets, the
// way a module with registered SSRCs gets them from the network: the first 8
// bytes choose our main SSRC and the remote SSRC, then each packet is a
// 2-byte length and that many bytes, with clock steps in between. After each
// packet the module's queries run. Nothing may read past a buffer, and the
// maps keyed by remote SSRCs must stay at their caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

class NullOwner : public webrtc::ModuleRtpRtcp {
 public:
  void SetTmmbn(std::vector<webrtc::rtcp::TmmbItem> bounding_set) override {
    require(bounding_set.size() <= webrtc::RtcpReceiver::kMaxRemoteSsrcEntries *
                                       webrtc::RtcpReceiver::kMaxRemoteSsrcEntries);
  }
  void OnRequestSendReport() override {}
  void OnReceivedNack(const std::vector<uint16_t>& nack) override { require(!nack.empty()); }
  void OnReceivedRtcpReportBlocks(const webrtc::ReportBlockList& /*blocks*/) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader reader(data, size);
  webrtc::SimulatedClock clock(1335900000000);
  NullOwner owner;
  webrtc::RtcpReceiver receiver(&clock, false, nullptr, nullptr, nullptr, nullptr, nullptr, &owner);
  const uint32_t main_ssrc = reader.read(4);
  const uint32_t remote_ssrc = reader.read(4);
  receiver.SetSsrcs(main_ssrc, {main_ssrc, main_ssrc + 1});
  receiver.SetRemoteSsrc(remote_ssrc);
  receiver.SetRtcpXrRrtrStatus(true);
  while (reader.more()) {
    const size_t length = reader.read(2) % 1501;
    std::vector<uint8_t> packet = reader.bytes(length);
    receiver.IncomingPacket(packet.data(), packet.size());
    clock.AdvanceTimeMilliseconds(reader.read(1) * 100);

    int64_t rtt = 0;
    receiver.Rtt(remote_ssrc, &rtt, nullptr, nullptr, nullptr);
    receiver.GetAndResetXrRrRtt(&rtt);
    receiver.RtcpRrTimeout(1000);
    receiver.RtcpRrSequenceNumberTimeout(1000);
    if (receiver.UpdateTmmbrTimers()) receiver.NotifyTmmbrUpdated();
    bool tmmbr_owner = false;
    receiver.BoundingSet(&tmmbr_owner);
    require(receiver.ConsumeReceivedXrReferenceTimeInfo().size() <= 50);
    char cname[256];
    receiver.Cname(remote_ssrc, cname);
    std::vector<webrtc::RtcpReportBlock> blocks;
    receiver.StatisticsReceived(&blocks);
  }
  const webrtc::RtcpReceiver::MapSizes sizes = receiver.SizesForTesting();
  require(sizes.cnames <= webrtc::RtcpReceiver::kMaxRemoteSsrcEntries);
  require(sizes.last_firs <= webrtc::RtcpReceiver::kMaxRemoteSsrcEntries);
  require(sizes.report_block_reporters <= webrtc::RtcpReceiver::kMaxRemoteSsrcEntries);
  require(sizes.tmmbr_senders <= webrtc::RtcpReceiver::kMaxRemoteSsrcEntries);
  require(sizes.rrtrs <= webrtc::RtcpReceiver::kMaxStoredRrtrs);
  return 0;
}
