#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_RTP_RTCP_MODULE_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_RTP_RTCP_MODULE_H_

// Recording fakes of the RTP/RTCP module faces the packet router drives, and
// a recording packet sender for the pacer. Each journals its calls
// ("Name(a,b)") and answers from public fields set before the code under
// test runs:
//
//   FakeRtpRtcpModule video(1234);
//   video.rtx_send_status = webrtc::kRtxRedundantPayloads;
//   router.AddSendRtpModule(&video, true);
//   ... EXPECT_EQ(video.Last(), "TimeToSendPacket(1234,7,-1,0,-1)");

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "media_engine2/webrtc/modules/pacing/paced_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "testing/media_engine_fakes/fake_journal.h"

namespace qovix {
namespace testing {

// The feedback-sender calls of either face. Journals
// "SendFeedbackPacket(<sender ssrc>)", "SetRemb(<bps>,<ssrc count>)" and
// "UnsetRemb()".
template <typename Face>
class FakeFeedbackSenderOf : public Face, public FakeJournal {
 public:
  explicit FakeFeedbackSenderOf(uint32_t ssrc) : ssrc(ssrc) {}
  uint32_t SSRC() const override { return ssrc; }
  bool SendFeedbackPacket(const webrtc::rtcp::TransportFeedback& packet) override {
    this->Record("SendFeedbackPacket", packet.sender_ssrc());
    return feedback_result;
  }
  void SetRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs) override {
    this->Record("SetRemb", bitrate_bps, ssrcs.size());
  }
  void UnsetRemb() override { this->Record("UnsetRemb"); }

  uint32_t ssrc;
  bool feedback_result = true;
};

// A receive-side module: the feedback sender alone.
using FakeRtcpFeedbackSender = FakeFeedbackSenderOf<webrtc::RtcpFeedbackSenderInterface>;

// A sending module. Journals "TimeToSendPacket(ssrc,seq,capture,rtx,cluster)"
// and "TimeToSendPadding(bytes,cluster)" besides the feedback calls.
// `padding_per_call` limits what one padding call sends (all by default).
class FakeRtpRtcpModule : public FakeFeedbackSenderOf<webrtc::RtpRtcp> {
 public:
  using FakeFeedbackSenderOf::FakeFeedbackSenderOf;
  bool SendingMedia() const override { return sending_media; }
  absl::optional<uint32_t> FlexfecSsrc() const override { return flexfec_ssrc; }
  int RtxSendStatus() const override { return rtx_send_status; }
  bool HasBweExtensions() const override { return has_bwe_extensions; }
  bool TimeToSendPacket(uint32_t packet_ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission, const webrtc::PacedPacketInfo& pacing_info) override {
    Record("TimeToSendPacket", packet_ssrc, sequence_number, capture_time_ms, retransmission,
           pacing_info.probe_cluster_id);
    return packet_result;
  }
  size_t TimeToSendPadding(size_t bytes, const webrtc::PacedPacketInfo& pacing_info) override {
    Record("TimeToSendPadding", bytes, pacing_info.probe_cluster_id);
    return padding_per_call < 0 ? bytes : std::min(bytes, static_cast<size_t>(padding_per_call));
  }

  bool sending_media = true;
  absl::optional<uint32_t> flexfec_ssrc;
  int rtx_send_status = webrtc::kRtxOff;
  bool has_bwe_extensions = true;
  bool packet_result = true;
  int64_t padding_per_call = -1;
};

// The pacer's packet sender. Journals as FakeRtpRtcpModule does and counts
// what it was asked; `on_packet` (when set) answers TimeToSendPacket and may
// call back into the pacer.
class FakePacedPacketSender : public webrtc::PacedSender::PacketSender, public FakeJournal {
 public:
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                        bool retransmission, const webrtc::PacedPacketInfo& pacing_info) override {
    Record("TimeToSendPacket", ssrc, sequence_number, capture_time_ms, retransmission,
           pacing_info.probe_cluster_id);
    packets.fetch_add(1);
    return on_packet ? on_packet(ssrc, sequence_number) : packet_result;
  }
  size_t TimeToSendPadding(size_t bytes, const webrtc::PacedPacketInfo& pacing_info) override {
    Record("TimeToSendPadding", bytes, pacing_info.probe_cluster_id);
    padding_calls.fetch_add(1);
    return padding_result < 0 ? bytes : static_cast<size_t>(padding_result);
  }

  bool packet_result = true;
  // Bytes answered per padding call; negative: all asked for.
  int64_t padding_result = -1;
  std::function<bool(uint32_t, uint16_t)> on_packet;
  std::atomic<int> packets{0};
  std::atomic<int> padding_calls{0};
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_RTP_RTCP_MODULE_H_
