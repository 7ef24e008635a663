#include "media_engine2/webrtc/modules/pacing/packet_router.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_module.h"

namespace webrtc {
namespace {

using qovix::testing::FakeRtcpFeedbackSender;
using qovix::testing::FakeRtpRtcpModule;

PacedPacketInfo Probe(int id) {
  PacedPacketInfo info;
  info.probe_cluster_id = id;
  return info;
}

TEST(PacketRouterTest, PacketsGoToTheSendingModuleThatOwnsTheSsrc) {
  PacketRouter router;
  FakeRtpRtcpModule idle(1), audio(1), video(2);
  idle.sending_media = false;  // same SSRC, not sending: skipped
  video.flexfec_ssrc = 3;
  video.rtx_send_status = kRtxRedundantPayloads;
  router.AddSendRtpModule(&idle, false);
  router.AddSendRtpModule(&audio, false);
  router.AddSendRtpModule(&video, true);

  EXPECT_TRUE(router.TimeToSendPacket(1, 10, 500, false, PacedPacketInfo()));
  EXPECT_EQ(audio.Calls(), (std::vector<std::string>{"TimeToSendPacket(1,10,500,0,-1)"}));
  EXPECT_EQ(idle.Count("TimeToSendPacket"), 0);
  EXPECT_TRUE(router.TimeToSendPacket(3, 11, 600, true, Probe(4)));
  EXPECT_EQ(video.Last(), "TimeToSendPacket(3,11,600,1,4)");
  video.packet_result = false;
  EXPECT_FALSE(router.TimeToSendPacket(2, 12, 700, false, PacedPacketInfo()));
  // Nobody sends SSRC 9 any more: counted as sent so the pacer drops it.
  EXPECT_TRUE(router.TimeToSendPacket(9, 13, 800, false, PacedPacketInfo()));
  router.RemoveSendRtpModule(&idle);
  router.RemoveSendRtpModule(&audio);
  router.RemoveSendRtpModule(&video);
}

TEST(PacketRouterTest, PaddingAsksPayloadPaddersFirst) {
  PacketRouter router;
  FakeRtpRtcpModule plain(1), rtx(2), no_bwe(3);
  plain.padding_per_call = 300;
  rtx.rtx_send_status = kRtxRetransmitted | kRtxRedundantPayloads;  // registered last, asked first
  rtx.padding_per_call = 300;
  no_bwe.has_bwe_extensions = false;
  router.AddSendRtpModule(&no_bwe, false);
  router.AddSendRtpModule(&plain, false);
  router.AddSendRtpModule(&rtx, false);

  EXPECT_EQ(router.TimeToSendPadding(500, Probe(1)), 500u);
  EXPECT_EQ(rtx.Calls(), (std::vector<std::string>{"TimeToSendPadding(500,1)"}));
  EXPECT_EQ(plain.Calls(), (std::vector<std::string>{"TimeToSendPadding(200,1)"}));
  EXPECT_EQ(no_bwe.Count("TimeToSendPadding"), 0);

  // After it sent media, the RTX module is asked before the walk and, being
  // first in the list, again in it.
  router.TimeToSendPacket(2, 1, 0, false, PacedPacketInfo());
  rtx.ClearCalls();
  plain.ClearCalls();
  EXPECT_EQ(router.TimeToSendPadding(1000, PacedPacketInfo()), 900u);
  EXPECT_EQ(rtx.Calls(),
            (std::vector<std::string>{"TimeToSendPadding(1000,-1)", "TimeToSendPadding(700,-1)"}));
  EXPECT_EQ(plain.Calls(), (std::vector<std::string>{"TimeToSendPadding(400,-1)"}));

  // Removing it forgets it as the last sender.
  router.RemoveSendRtpModule(&rtx);
  plain.ClearCalls();
  EXPECT_EQ(router.TimeToSendPadding(100, PacedPacketInfo()), 100u);
  EXPECT_EQ(plain.Calls(), (std::vector<std::string>{"TimeToSendPadding(100,-1)"}));
  router.RemoveSendRtpModule(&plain);
  router.RemoveSendRtpModule(&no_bwe);
}

TEST(PacketRouterTest, TransportSequenceNumbersStartAtOneAndWrapToZero) {
  PacketRouter router;
  EXPECT_EQ(router.AllocateSequenceNumber(), 1);
  for (int i = 2; i <= 65535; ++i) router.AllocateSequenceNumber();
  EXPECT_EQ(router.AllocateSequenceNumber(), 0);
  EXPECT_EQ(router.AllocateSequenceNumber(), 1);
}

TEST(PacketRouterTest, RembIsSentEvery200MsOrAtOnceOnAClearDrop) {
  rtc::ScopedFakeClock clock;
  PacketRouter router;
  FakeRtpRtcpModule video(1);
  router.AddSendRtpModule(&video, true);
  const std::vector<uint32_t> ssrcs = {1, 2};

  clock.AdvanceMs(200);
  router.OnReceiveBitrateChanged(ssrcs, 1000000);
  EXPECT_EQ(video.Calls(), (std::vector<std::string>{"SetRemb(1000000,2)"}));
  clock.AdvanceMs(50);
  router.OnReceiveBitrateChanged(ssrcs, 980000);  // above 970,000: waits
  EXPECT_EQ(video.Count("SetRemb"), 1);
  clock.AdvanceMs(149);
  router.OnReceiveBitrateChanged(ssrcs, 980000);
  EXPECT_EQ(video.Count("SetRemb"), 1);
  clock.AdvanceMs(1);
  router.OnReceiveBitrateChanged(ssrcs, 980000);
  EXPECT_EQ(video.Last(), "SetRemb(980000,2)");
  clock.AdvanceMs(50);
  router.OnReceiveBitrateChanged(ssrcs, 940000);  // below 97 % of 980,000
  EXPECT_EQ(video.Last(), "SetRemb(940000,2)");
  EXPECT_EQ(video.Count("SetRemb"), 3);
  router.RemoveSendRtpModule(&video);
  EXPECT_EQ(video.Last(), "UnsetRemb()");

  // Without a REMB module the estimate is dropped.
  clock.AdvanceMs(1000);
  router.OnReceiveBitrateChanged(ssrcs, 500000);
  EXPECT_EQ(video.Count("SetRemb"), 3);
}

TEST(PacketRouterTest, ASendingModuleTakesOverRembAndHandsItBack) {
  rtc::ScopedFakeClock clock;
  PacketRouter router;
  FakeRtcpFeedbackSender receiver(10), audio_receiver(11);
  FakeRtpRtcpModule sender(1);
  router.AddReceiveRtpModule(&audio_receiver, false);
  router.AddReceiveRtpModule(&receiver, true);
  clock.AdvanceMs(200);
  router.OnReceiveBitrateChanged({5}, 300000);
  EXPECT_EQ(receiver.Last(), "SetRemb(300000,1)");

  router.AddSendRtpModule(&sender, true);
  EXPECT_EQ(receiver.Last(), "UnsetRemb()");
  clock.AdvanceMs(200);
  router.OnReceiveBitrateChanged({5}, 300000);
  EXPECT_EQ(sender.Last(), "SetRemb(300000,1)");

  router.RemoveSendRtpModule(&sender);
  EXPECT_EQ(sender.Last(), "UnsetRemb()");
  clock.AdvanceMs(200);
  router.OnReceiveBitrateChanged({5}, 300000);
  EXPECT_EQ(receiver.Last(), "SetRemb(300000,1)");
  EXPECT_EQ(audio_receiver.Calls().size(), 0u);
  router.RemoveReceiveRtpModule(&receiver);
  router.RemoveReceiveRtpModule(&audio_receiver);
  EXPECT_EQ(receiver.Last(), "UnsetRemb()");
}

TEST(PacketRouterTest, TransportFeedbackGoesThroughTheFirstModuleThatTakesIt) {
  PacketRouter router;
  FakeRtpRtcpModule refusing(1), accepting(2);
  FakeRtcpFeedbackSender receiver(10);
  refusing.feedback_result = false;
  router.AddSendRtpModule(&refusing, false);
  router.AddSendRtpModule(&accepting, false);
  router.AddReceiveRtpModule(&receiver, false);

  rtcp::TransportFeedback feedback;
  EXPECT_TRUE(router.SendTransportFeedback(&feedback));
  EXPECT_EQ(refusing.Last(), "SendFeedbackPacket(1)");
  EXPECT_EQ(accepting.Last(), "SendFeedbackPacket(2)");
  EXPECT_EQ(receiver.Count("SendFeedbackPacket"), 0);

  accepting.feedback_result = false;
  EXPECT_TRUE(router.SendTransportFeedback(&feedback));
  EXPECT_EQ(receiver.Last(), "SendFeedbackPacket(10)");
  receiver.feedback_result = false;
  EXPECT_FALSE(router.SendTransportFeedback(&feedback));
  router.RemoveSendRtpModule(&refusing);
  router.RemoveSendRtpModule(&accepting);
  router.RemoveReceiveRtpModule(&receiver);
}

}  // namespace
}  // namespace webrtc
