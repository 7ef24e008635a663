#include "media_engine2/webrtc/call/rtp_demuxer.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/call/rtp_stream_receiver_controller.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

class Sink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { ssrcs.push_back(packet.Ssrc()); }
  std::vector<uint32_t> ssrcs;
};

class BindingRecorder : public SsrcBindingObserver {
 public:
  void OnSsrcBoundToRsid(const std::string& rsid, uint32_t ssrc) override {
    events.push_back("rsid " + rsid + " " + std::to_string(ssrc));
  }
  void OnSsrcBoundToMid(const std::string& mid, uint32_t ssrc) override {
    events.push_back("mid " + mid + " " + std::to_string(ssrc));
  }
  void OnSsrcBoundToMidRsid(const std::string& mid, const std::string& rsid,
                            uint32_t ssrc) override {
    events.push_back("midrsid " + mid + "/" + rsid + " " + std::to_string(ssrc));
  }
  void OnSsrcBoundToPayloadType(uint8_t pt, uint32_t ssrc) override {
    events.push_back("pt " + std::to_string(pt) + " " + std::to_string(ssrc));
  }
  std::vector<std::string> events;
};

RtpHeaderExtensionMap Extensions() {
  RtpHeaderExtensionMap map;
  map.Register<RtpStreamId>(1);
  map.Register<RepairedRtpStreamId>(2);
  map.Register<MediaId>(3);
  return map;
}

RtpPacketReceived Packet(uint32_t ssrc, uint8_t pt = 96, const std::string& mid = "",
                         const std::string& rsid = "", const std::string& rrid = "") {
  RtpPacketReceived packet(Extensions());
  packet.SetSsrc(ssrc);
  packet.SetPayloadType(pt);
  if (!mid.empty()) packet.SetExtension<MediaId>(mid);
  if (!rsid.empty()) packet.SetExtension<RtpStreamId>(rsid);
  if (!rrid.empty()) packet.SetExtension<RepairedRtpStreamId>(rrid);
  return packet;
}

RtpDemuxerCriteria Criteria(const std::string& mid, const std::string& rsid,
                            std::set<uint32_t> ssrcs = {}, std::set<uint8_t> pts = {}) {
  RtpDemuxerCriteria c;
  c.mid = mid;
  c.rsid = rsid;
  c.ssrcs = std::move(ssrcs);
  c.payload_types = std::move(pts);
  return c;
}

TEST(RtpDemuxerTest, RegistrationConflicts) {
  RtpDemuxer demuxer;
  Sink a, b;
  EXPECT_TRUE(demuxer.AddSink(Criteria("m", ""), &a));
  EXPECT_FALSE(demuxer.AddSink(Criteria("m", ""), &b));   // known MID
  EXPECT_FALSE(demuxer.AddSink(Criteria("m", "r"), &b));  // MID has a bare sink
  EXPECT_TRUE(demuxer.AddSink(Criteria("n", "r"), &b));
  EXPECT_FALSE(demuxer.AddSink(Criteria("n", "r"), &a));  // pair taken
  EXPECT_FALSE(demuxer.AddSink(Criteria("n", ""), &a));   // MID known through the pair
  EXPECT_TRUE(demuxer.AddSink(Criteria("", "", {5}), &a));
  EXPECT_FALSE(demuxer.AddSink(Criteria("", "", {6, 5}), &b));  // SSRC taken: nothing added
  EXPECT_FALSE(demuxer.OnRtpPacket(Packet(6, 0)));
  Sink never;
  EXPECT_FALSE(demuxer.RemoveSink(&never));
  EXPECT_TRUE(demuxer.RemoveSink(&a));
  EXPECT_TRUE(demuxer.AddSink(Criteria("m", ""), &b));  // MID free again
}

TEST(RtpDemuxerTest, RoutesByMidRsidSsrcAndPayloadTypeAndBinds) {
  RtpDemuxer demuxer;
  BindingRecorder bindings;
  demuxer.AddSsrcBindingObserver(&bindings);
  Sink by_mid, by_pair, by_rsid, by_ssrc, by_pt, pt_twin;
  ASSERT_TRUE(demuxer.AddSink(Criteria("audio", ""), &by_mid));
  ASSERT_TRUE(demuxer.AddSink(Criteria("video", "hi"), &by_pair));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "lo"), &by_rsid));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {7}), &by_ssrc));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {100}), &by_pt));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {101}), &by_pt));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {101}), &pt_twin));

  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(1, 96, "audio")));
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(1, 96)));  // latched MID
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(2, 96, "video", "hi")));
  EXPECT_FALSE(demuxer.OnRtpPacket(Packet(3, 96, "video", "other")));
  EXPECT_FALSE(demuxer.OnRtpPacket(Packet(4, 96, "unknown")));
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(8, 96, "", "zz", "lo")));  // repaired id wins
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(7, 96)));
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(9, 100)));
  EXPECT_FALSE(demuxer.OnRtpPacket(Packet(10, 101)));  // two sinks: unusable
  EXPECT_FALSE(demuxer.OnRtpPacket(Packet(11, 96, "", "nobody")));
  EXPECT_EQ(by_mid.ssrcs, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(by_pair.ssrcs, (std::vector<uint32_t>{2}));
  EXPECT_EQ(by_rsid.ssrcs, (std::vector<uint32_t>{8}));
  EXPECT_EQ(by_ssrc.ssrcs, (std::vector<uint32_t>{7}));
  EXPECT_EQ(by_pt.ssrcs, (std::vector<uint32_t>{9}));
  EXPECT_TRUE(pt_twin.ssrcs.empty());
  EXPECT_EQ(bindings.events, (std::vector<std::string>{"mid audio 1", "midrsid video/hi 2",
                                                       "rsid lo 8", "pt 100 9"}));
  // SSRC 9 is now bound: it keeps reaching the sink with another payload type.
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(9, 55)));
  // The RSID of SSRC 11 was latched although no sink had it.
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "nobody"), &pt_twin));
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(11, 96)));
  EXPECT_EQ(pt_twin.ssrcs, (std::vector<uint32_t>{11}));
}

TEST(RtpDemuxerTest, LearnedBindingsAreCapped) {
  RtpDemuxer demuxer;
  Sink sink;
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {100}), &sink));
  qovix::testing::RtcLogLines log;
  for (uint32_t ssrc = 1; ssrc <= RtpDemuxer::kMaxSsrcBindings + 5; ++ssrc) {
    EXPECT_TRUE(demuxer.OnRtpPacket(Packet(ssrc, 100)));
  }
  EXPECT_EQ(demuxer.ssrc_binding_count(), RtpDemuxer::kMaxSsrcBindings);
  EXPECT_EQ(log.count("New SSRC=1001 sink binding ignored; limit of1000 bindings has been reached.",
                      rtc::LS_WARNING),
            1);
}

// A packet that cannot carry an RSID (its map has none) still follows the
// RSID its SSRC latched earlier, ahead of a sink registered for the SSRC
// itself.
TEST(RtpDemuxerTest, LatchedRsidOutranksTheSsrcSinkForPacketsWithoutRsid) {
  RtpDemuxer demuxer;
  demuxer.set_use_mid(false);
  Sink first_rsid, by_ssrc, second_rsid;
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "r"), &first_rsid));
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(7, 96, "", "r")));  // latches "r" for 7
  ASSERT_TRUE(demuxer.RemoveSink(&first_rsid));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {7}), &by_ssrc));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "r"), &second_rsid));
  RtpPacketReceived bare;  // no extension map at all
  bare.SetSsrc(7);
  bare.SetPayloadType(96);
  EXPECT_TRUE(demuxer.OnRtpPacket(bare));
  EXPECT_EQ(first_rsid.ssrcs, (std::vector<uint32_t>{7}));
  EXPECT_TRUE(by_ssrc.ssrcs.empty());
  EXPECT_EQ(second_rsid.ssrcs, (std::vector<uint32_t>{7}));
}

// A route kept between packets serves only while the SSRC table stays as it
// was: a sink removed, another bound in its place, another SSRC, a binding
// learned by payload type and a latched RSID all take the packet past it.
TEST(RtpDemuxerTest, KeptRouteFollowsTheSsrcTable) {
  RtpDemuxer demuxer;
  demuxer.set_use_mid(false);
  Sink first, second, by_pt, by_rsid;
  auto bare = [](uint32_t ssrc, uint8_t pt) {
    RtpPacketReceived packet;  // no extension map: cannot carry an RSID
    packet.SetSsrc(ssrc);
    packet.SetPayloadType(pt);
    return packet;
  };
  RtpDemuxer::SsrcRoute route;
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {5}), &first));
  EXPECT_TRUE(demuxer.OnRtpPacket(bare(5, 96), &route));
  EXPECT_TRUE(demuxer.OnRtpPacket(bare(5, 96), &route));
  EXPECT_EQ(first.ssrcs, (std::vector<uint32_t>{5, 5}));
  ASSERT_TRUE(demuxer.RemoveSink(&first));
  EXPECT_FALSE(demuxer.OnRtpPacket(bare(5, 96), &route));
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {5}), &second));
  EXPECT_TRUE(demuxer.OnRtpPacket(bare(5, 96), &route));
  EXPECT_EQ(second.ssrcs, (std::vector<uint32_t>{5}));
  // The route holds SSRC 5: SSRC 6, with no sink, is not given 5's.
  EXPECT_FALSE(demuxer.OnRtpPacket(bare(6, 96), &route));
  // SSRC 6 learns a sink by payload type, and keeps it by SSRC.
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "", {}, {100}), &by_pt));
  RtpDemuxer::SsrcRoute route6;
  EXPECT_TRUE(demuxer.OnRtpPacket(bare(6, 100), &route6));
  EXPECT_TRUE(demuxer.OnRtpPacket(bare(6, 96), &route6));
  EXPECT_EQ(by_pt.ssrcs, (std::vector<uint32_t>{6, 6}));
  // Once SSRC 5 latched an RSID, its bare packets follow the RSID's sink.
  ASSERT_TRUE(demuxer.AddSink(Criteria("", "r"), &by_rsid));
  EXPECT_TRUE(demuxer.OnRtpPacket(bare(5, 96), &route));
  EXPECT_TRUE(demuxer.OnRtpPacket(Packet(5, 96, "", "r")));
  EXPECT_TRUE(demuxer.OnRtpPacket(bare(5, 96), &route));
  EXPECT_EQ(second.ssrcs, (std::vector<uint32_t>{5, 5}));
  EXPECT_EQ(by_rsid.ssrcs, (std::vector<uint32_t>{5, 5}));
}

TEST(RtpStreamReceiverControllerTest, ReceiversBindAndUnbindAndMidIsIgnored) {
  RtpStreamReceiverController controller;
  Sink first, second;
  qovix::testing::RtcLogLines log;
  auto receiver = controller.OpenReceiver(5, &first);
  auto clash = controller.OpenReceiver(5, &second);
  EXPECT_TRUE(
      log.contains("RtpStreamReceiverController::Receiver::Receiver: Sink could not be "
                   "added for SSRC=5.",
                   rtc::LS_ERROR));
  ASSERT_TRUE(clash);
  // A MID extension does not matter: routed by SSRC.
  EXPECT_TRUE(controller.RoutePacket(Packet(5, 96, "whatever")));
  EXPECT_EQ(first.ssrcs, (std::vector<uint32_t>{5}));
  EXPECT_TRUE(second.ssrcs.empty());
  clash.reset();  // unbinding the sink that never got the SSRC leaves the first
  EXPECT_TRUE(controller.RoutePacket(Packet(5)));
  receiver.reset();
  EXPECT_FALSE(controller.RoutePacket(Packet(5)));
  EXPECT_EQ(first.ssrcs.size(), 2u);
  EXPECT_FALSE(controller.UnbindSink(&first));
}

}  // namespace
}  // namespace webrtc
