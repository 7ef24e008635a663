#include "media_engine2/qovix/call/call.h"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/stream_config_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_call_streams.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace {

using qovix::testing::FakeCallStreamFactory;
using qovix::testing::FakeCallTransportController;

constexpr char kTwccUri[] = "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01";

std::vector<uint8_t> RtpBytes(uint32_t ssrc, uint16_t seq, uint8_t pt = 96, size_t payload = 100) {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(5);
  RtpPacket packet(map);
  packet.SetSsrc(ssrc);
  packet.SetSequenceNumber(seq);
  packet.SetPayloadType(pt);
  packet.SetTimestamp(seq * 3000u);
  packet.SetExtension<TransportSequenceNumber>(seq);
  uint8_t* data = packet.AllocatePayload(payload);
  for (size_t i = 0; i < payload; ++i) data[i] = static_cast<uint8_t>(i);
  return std::vector<uint8_t>(packet.data(), packet.data() + packet.size());
}

std::vector<uint8_t> RtxBytes(uint32_t rtx_ssrc, uint16_t seq, uint16_t media_seq) {
  std::vector<uint8_t> bytes = RtpBytes(rtx_ssrc, seq, 97, 10);
  // The first two payload bytes carry the media sequence number.
  const size_t payload_offset = bytes.size() - 10;
  bytes[payload_offset] = static_cast<uint8_t>(media_seq >> 8);
  bytes[payload_offset + 1] = static_cast<uint8_t>(media_seq);
  return bytes;
}

std::vector<uint8_t> SenderReportBytes(uint32_t ssrc) {
  rtcp::SenderReport sr;
  sr.SetSenderSsrc(ssrc);
  rtc::Buffer buffer = sr.Build();
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

AudioReceiveStream::Config AudioReceive(uint32_t remote, uint32_t local = 0,
                                        const std::string& group = "") {
  AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = remote;
  config.rtp.local_ssrc = local;
  config.sync_group = group;
  return config;
}

VideoReceiveStream::Config VideoReceive(uint32_t remote, uint32_t rtx = 0,
                                        const std::string& group = "", bool twcc = false) {
  VideoReceiveStream::Config config(nullptr);
  config.rtp.remote_ssrc = remote;
  config.rtp.rtx_ssrc = rtx;
  config.rtp.rtx_associated_payload_types[97] = 96;
  config.rtp.transport_cc = twcc;
  if (twcc) config.rtp.extensions.emplace_back(kTwccUri, 5);
  config.sync_group = group;
  return config;
}

AudioSendStream::Config AudioSend(uint32_t ssrc) {
  AudioSendStream::Config config(nullptr);
  config.rtp.ssrc = ssrc;
  return config;
}

VideoSendStream::Config VideoSend(std::vector<uint32_t> ssrcs) {
  VideoSendStream::Config config(nullptr);
  config.rtp.ssrcs = std::move(ssrcs);
  return config;
}

TargetTransferRate Rate(int64_t target, int64_t bandwidth = 1000000, int64_t rtt_us = 40600,
                        float loss = 0.1f) {
  TargetTransferRate rate;
  rate.target_rate = target;
  rate.network_estimate.bandwidth = bandwidth;
  rate.network_estimate.round_trip_time = rtt_us;
  rate.network_estimate.bwe_period = 3000000;
  rate.network_estimate.loss_rate_ratio = loss;
  return rate;
}

class RateObserver : public CallRateObserver {
 public:
  void OnMajorStreamStatistic(const uint32_t* value) override { values.push_back(*value); }
  std::vector<uint32_t> values;
};

class CallTest : public ::testing::Test {
 protected:
  CallTest() {
    metrics::Enable();
    metrics::Reset();
    auto controller = std::make_unique<FakeCallTransportController>();
    controller_ = controller.get();
    Call::Config config;
    config.rate_observer = &rate_observer_;
    config.first_opaque = 7;
    config.second_opaque = 8;
    call_ = Call::Create(config, std::move(controller), &factory_, &clock_);
  }

  DeliveryResult Deliver(MediaKind media, const std::vector<uint8_t>& bytes,
                         int64_t packet_time_us = -1) {
    return call_->DeliverIncomingPacket(media, bytes.data(), bytes.size(), packet_time_us,
                                        PacketSideInfo());
  }

  SimulatedClock clock_{100000000};
  FakeCallStreamFactory factory_;
  RateObserver rate_observer_;
  FakeCallTransportController* controller_ = nullptr;
  std::unique_ptr<Call> call_;
};

TEST_F(CallTest, VideoStreamsTheFactoryCannotMakeLeaveNoEntries) {
  factory_.refuse_video = true;
  EXPECT_EQ(call_->CreateVideoSendStream(VideoSend({31, 32})), nullptr);
  EXPECT_EQ(call_->CreateVideoReceiveStream(VideoReceive(41, 42)), nullptr);
  Call::Stats stats = call_->CollectStats();
  EXPECT_TRUE(stats.send_ssrcs.empty());
  EXPECT_TRUE(stats.receive_ssrcs.empty());

  // The same SSRCs are free for streams made later.
  factory_.refuse_video = false;
  auto* send = call_->CreateVideoSendStream(VideoSend({31}));
  auto* receive = call_->CreateVideoReceiveStream(VideoReceive(41, 0));
  ASSERT_NE(send, nullptr);
  ASSERT_NE(receive, nullptr);
  stats = call_->CollectStats();
  EXPECT_EQ(stats.send_ssrcs, (std::vector<uint32_t>{31}));
  EXPECT_EQ(stats.receive_ssrcs, (std::vector<uint32_t>{41}));
  call_->DestroyVideoSendStream(send);
  call_->DestroyVideoReceiveStream(receive);
}

TEST_F(CallTest, StreamTablesAndSuspendedStates) {
  auto* audio_send = call_->CreateAudioSendStream(AudioSend(11));
  auto* fake_audio_send = factory_.last_audio_send;
  auto* audio_recv = call_->CreateAudioReceiveStream(AudioReceive(21, 11));
  // The receive stream sharing the send stream's SSRC is associated.
  EXPECT_EQ(factory_.last_audio_receive->associated_send_stream, audio_send);
  auto* video_send = call_->CreateVideoSendStream(VideoSend({31, 32}));
  auto* video_recv = call_->CreateVideoReceiveStream(VideoReceive(41, 42));
  auto* video_recv_no_rtx = call_->CreateVideoReceiveStream(VideoReceive(51, 0));
  FlexfecReceiveConfig fec;
  fec.remote_ssrc = 61;
  fec.protected_media_ssrcs = {41};
  auto* flexfec = call_->CreateFlexfecReceiveStream(fec);

  Call::Stats stats = call_->CollectStats();
  EXPECT_EQ(stats.receive_ssrcs, (std::vector<uint32_t>{21, 41, 42, 51, 61}));
  EXPECT_EQ(stats.send_ssrcs, (std::vector<uint32_t>{11, 31, 32}));
  EXPECT_EQ(stats.send_bandwidth_bps, 0);
  EXPECT_EQ(stats.rtt_ms, 0);
  EXPECT_EQ(stats.first_opaque, 7);
  EXPECT_EQ(stats.second_opaque, 8);

  // Suspended states outlive their streams and seed the next ones.
  fake_audio_send->state.sequence_number = 1234;
  factory_.last_video_send->states[31].sequence_number = 555;
  factory_.last_video_send->payload_states[31].picture_id = 77;
  call_->DestroyAudioSendStream(audio_send);
  EXPECT_EQ(factory_.last_audio_receive->associated_send_stream, nullptr);
  call_->DestroyVideoSendStream(video_send);
  call_->CreateAudioSendStream(AudioSend(11));
  ASSERT_TRUE(factory_.last_audio_send->suspended_state);
  EXPECT_EQ(factory_.last_audio_send->suspended_state->sequence_number, 1234);
  EXPECT_EQ(factory_.last_audio_receive->associated_send_stream, factory_.last_audio_send);
  call_->CreateVideoSendStream(VideoSend({31}));
  EXPECT_EQ(factory_.last_video_send->suspended_states.at(31).sequence_number, 555);
  EXPECT_EQ(factory_.last_video_send->suspended_payload_states.at(31).picture_id, 77);

  call_->DestroyFlexfecReceiveStream(flexfec);
  call_->DestroyVideoReceiveStream(video_recv);
  call_->DestroyVideoReceiveStream(video_recv_no_rtx);
  call_->DestroyAudioReceiveStream(audio_recv);
  call_->DestroyAudioSendStream(factory_.last_audio_send);
  call_->DestroyVideoSendStream(factory_.last_video_send);
  stats = call_->CollectStats();
  EXPECT_TRUE(stats.receive_ssrcs.empty());
  EXPECT_TRUE(stats.send_ssrcs.empty());
}

TEST_F(CallTest, ExistingReceiveEntryIsKept) {
  FlexfecReceiveConfig fec;
  fec.remote_ssrc = 21;
  auto* flexfec = call_->CreateFlexfecReceiveStream(fec);
  // A stream on the same SSRC keeps the older entry; the FlexFEC stream's
  // receiver already holds the SSRC, so audio packets do not reach audio.
  auto* audio = call_->CreateAudioReceiveStream(AudioReceive(21));
  EXPECT_EQ(call_->CollectStats().receive_ssrcs, (std::vector<uint32_t>{21}));
  call_->DestroyAudioReceiveStream(audio);
  // Destroying the audio stream took the shared entry with it.
  EXPECT_TRUE(call_->CollectStats().receive_ssrcs.empty());
  call_->DestroyFlexfecReceiveStream(flexfec);
}

TEST_F(CallTest, SyncGroupsPairOneAudioWithOneVideo) {
  qovix::testing::RtcLogLines log;
  auto* audio1 = call_->CreateAudioReceiveStream(AudioReceive(1, 0, "g"));
  auto* video1 = call_->CreateVideoReceiveStream(VideoReceive(10, 0, "g"));
  auto* fake_video1 = factory_.last_video_receive;
  EXPECT_EQ(fake_video1->sync_partner, audio1);
  auto* audio2 = call_->CreateAudioReceiveStream(AudioReceive(2, 0, "g"));
  EXPECT_EQ(fake_video1->sync_partner, audio1);  // the mapped one stays
  auto* video2 = call_->CreateVideoReceiveStream(VideoReceive(20, 0, "g"));
  auto* fake_video2 = factory_.last_video_receive;
  EXPECT_TRUE(
      log.contains("Attempting to sync more than one audio/video pair within the same "
                   "sync group. This is not supported in the current implementation.",
                   rtc::LS_WARNING));
  // One video stream of the group is paired, the other left alone.
  EXPECT_NE(fake_video1->sync_partner == audio1, fake_video2->sync_partner == audio1);
  EXPECT_TRUE(fake_video1->sync_partner == nullptr || fake_video2->sync_partner == nullptr);
  // Removing the paired audio stream re-pairs with the other one.
  call_->DestroyAudioReceiveStream(audio1);
  EXPECT_NE(fake_video1->sync_partner == audio2, fake_video2->sync_partner == audio2);
  EXPECT_TRUE(fake_video1->sync_partner == nullptr || fake_video2->sync_partner == nullptr);
  call_->DestroyVideoReceiveStream(video2);
  call_->DestroyVideoReceiveStream(video1);
  call_->DestroyAudioReceiveStream(audio2);
  // With the paired audio stream gone and two left, the scan warns.
  auto* a = call_->CreateAudioReceiveStream(AudioReceive(3, 0, "h"));
  auto* b = call_->CreateAudioReceiveStream(AudioReceive(4, 0, "h"));
  auto* c = call_->CreateAudioReceiveStream(AudioReceive(5, 0, "h"));
  const std::string audio_warning =
      "Attempting to sync more than one audio stream within the same sync group. This is not "
      "supported in the current implementation.";
  EXPECT_FALSE(log.contains(audio_warning));
  call_->DestroyAudioReceiveStream(a);
  EXPECT_TRUE(log.contains(audio_warning, rtc::LS_WARNING));
  call_->DestroyAudioReceiveStream(b);
  call_->DestroyAudioReceiveStream(c);
}

TEST_F(CallTest, NetworkStatePerKind) {
  auto* audio = call_->CreateAudioReceiveStream(AudioReceive(1));
  call_->SetMediaNetworkState(MediaKind::kVideo, NetworkState::kUp);
  EXPECT_FALSE(call_->aggregate_network_up());  // only audio streams, audio down
  auto* video = call_->CreateVideoReceiveStream(VideoReceive(10));
  auto* fake_video = factory_.last_video_receive;
  EXPECT_TRUE(call_->aggregate_network_up());
  ASSERT_FALSE(fake_video->network_states.empty());
  EXPECT_EQ(fake_video->network_states.back(), NetworkState::kUp);
  // Kind "any" changes nothing but recomputes and signals video streams.
  const size_t signalled = fake_video->network_states.size();
  const size_t told = controller_->record().network_available.size();
  call_->SetMediaNetworkState(MediaKind::kAny, NetworkState::kDown);
  EXPECT_TRUE(call_->aggregate_network_up());
  EXPECT_EQ(fake_video->network_states.size(), signalled + 1);
  EXPECT_EQ(controller_->record().network_available.size(), told + 1);
  call_->SetMediaNetworkState(MediaKind::kVideo, NetworkState::kDown);
  EXPECT_FALSE(call_->aggregate_network_up());
  EXPECT_FALSE(controller_->record().network_available.back());
  call_->SetMediaNetworkState(MediaKind::kAudio, NetworkState::kUp);
  EXPECT_TRUE(call_->aggregate_network_up());
  controller_->pacer_queue_ms = 42;
  EXPECT_EQ(call_->CollectStats().pacer_delay_ms, 42);
  call_->DestroyVideoReceiveStream(video);
  call_->DestroyAudioReceiveStream(audio);
  EXPECT_FALSE(call_->aggregate_network_up());
  EXPECT_EQ(call_->CollectStats().pacer_delay_ms, 0);
}

TEST_F(CallTest, OnlyItsOwnVideoStreamsRestart) {
  auto* video = call_->CreateVideoReceiveStream(VideoReceive(10));
  auto* fake = factory_.last_video_receive;
  call_->RestartVideoReceiveStream(video);
  EXPECT_EQ(fake->restarts, 1);
  FakeCallStreamFactory other_factory;
  std::unique_ptr<Call> other = Call::Create(
      Call::Config(), std::make_unique<FakeCallTransportController>(), &other_factory, &clock_);
  auto* foreign = other->CreateVideoReceiveStream(VideoReceive(11));
  call_->RestartVideoReceiveStream(foreign);
  call_->RestartVideoReceiveStream(nullptr);
  EXPECT_EQ(other_factory.last_video_receive->restarts, 0);
  EXPECT_EQ(fake->restarts, 1);
  other->DestroyVideoReceiveStream(foreign);
  call_->DestroyVideoReceiveStream(video);
}

TEST_F(CallTest, RtpRoutingArrivalTimesAndErrors) {
  call_->CreateAudioReceiveStream(AudioReceive(1));
  auto* fake_audio = factory_.last_audio_receive;
  call_->CreateVideoReceiveStream(VideoReceive(10, 11));
  auto* fake_video = factory_.last_video_receive;

  EXPECT_EQ(Deliver(MediaKind::kAudio, RtpBytes(1, 1)), DeliveryResult::kDelivered);
  EXPECT_EQ(Deliver(MediaKind::kAudio, RtpBytes(1, 2), 1499), DeliveryResult::kDelivered);
  EXPECT_EQ(Deliver(MediaKind::kAudio, RtpBytes(1, 3), 1500), DeliveryResult::kDelivered);
  auto audio_rtp = fake_audio->rtp();
  ASSERT_EQ(audio_rtp.size(), 3u);
  EXPECT_EQ(audio_rtp[0].arrival_time_ms, clock_.TimeInMilliseconds());
  EXPECT_EQ(audio_rtp[1].arrival_time_ms, 1);
  EXPECT_EQ(audio_rtp[2].arrival_time_ms, 2);
  EXPECT_EQ(audio_rtp[0].payload_type_frequency, 0);

  // Video: the side information travels into the packet.
  PacketSideInfo info;
  info.frame_number = 1;
  info.fec_index = 300;  // past a byte: a large frame's packet
  info.fec_group_size = 3;
  info.fec_count = 4;
  info.fec_mode = 5;
  info.frame_kind = 6;
  info.arrival_ms_low = 7;
  info.arrival_ms_high = 8;
  info.playout_min_override_ms = 9;
  info.playout_max_override_ms = 10;
  info.extra_byte = 11;
  info.feedback_capable = 12;
  const auto video_bytes = RtpBytes(10, 77);
  EXPECT_EQ(call_->DeliverIncomingPacket(MediaKind::kVideo, video_bytes.data(), video_bytes.size(),
                                         -1, info),
            DeliveryResult::kDelivered);
  // RTX comes back as the media packet it carries.
  EXPECT_EQ(Deliver(MediaKind::kVideo, RtxBytes(11, 500, 76)), DeliveryResult::kDelivered);
  auto video_rtp = fake_video->rtp();
  ASSERT_EQ(video_rtp.size(), 2u);
  const RtpReceiveMetadata& m = video_rtp[0].metadata;
  EXPECT_EQ(video_rtp[0].payload_type_frequency, 90000);
  EXPECT_EQ(m.reserved, -1);
  EXPECT_EQ(m.frame_field, 1);
  EXPECT_EQ(m.kind, 6);
  EXPECT_EQ(m.frame_fec_mode, 5);
  EXPECT_EQ(m.fec_values[0], 3);
  EXPECT_EQ(m.fec_values[1], 4);
  EXPECT_EQ(m.fec_values[2], 300);  // the packet's index in its frame
  EXPECT_EQ(m.fec_values[3], 0);
  EXPECT_EQ(m.time_values[0], 7);
  EXPECT_EQ(m.time_values[1], 8);
  EXPECT_EQ(m.playout_min_override_ms, 9);
  EXPECT_EQ(m.playout_max_override_ms, 10);
  EXPECT_EQ(m.feedback_capable, 12);
  EXPECT_EQ(m.extra_byte, 11);
  EXPECT_EQ(m.sequence_number, 77);
  EXPECT_EQ(video_rtp[1].ssrc, 10u);
  EXPECT_EQ(video_rtp[1].sequence_number, 76);
  EXPECT_TRUE(video_rtp[1].recovered);
  // Delivered without a relay record: no frame number, so the receive
  // stream finds its frames by sequence numbers, not as all of "frame 0".
  EXPECT_EQ(video_rtp[1].metadata.frame_field, -1);
  EXPECT_EQ(video_rtp[1].metadata.fec_values[2], 0);

  // Audio packets of a video SSRC find no audio sink; unknown kinds neither.
  EXPECT_EQ(Deliver(MediaKind::kAudio, RtpBytes(10, 1)), DeliveryResult::kUnknownSsrc);
  EXPECT_EQ(Deliver(MediaKind::kAny, RtpBytes(1, 9)), DeliveryResult::kUnknownSsrc);
  // Malformed RTP is a packet error; empty input too.
  const std::vector<uint8_t> truncated = {0x80, 0x60, 0x00};
  EXPECT_EQ(Deliver(MediaKind::kAudio, truncated), DeliveryResult::kPacketError);
  EXPECT_EQ(call_->DeliverIncomingPacket(MediaKind::kAudio, nullptr, 0, -1, PacketSideInfo()),
            DeliveryResult::kPacketError);
  // Unknown SSRCs: the result says so, and a flood writes few lines. The
  // line's budget is per second of the monotonic clock: start a fresh one
  // well after any earlier use.
  static int runs = 0;
  rtc::ScopedFakeClock monotonic;
  monotonic.AdvanceMs(int64_t{30} * 24 * 3600 * 1000 + ++runs * 10000);
  qovix::testing::RtcLogLines log;
  for (uint32_t ssrc = 1000; ssrc < 1100; ++ssrc) {
    EXPECT_EQ(Deliver(MediaKind::kVideo, RtpBytes(ssrc, 1)), DeliveryResult::kUnknownSsrc);
  }
  const int lines = log.count("receive_rtp_config_ lookup failed for ssrc ", rtc::LS_ERROR);
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 11);
  EXPECT_EQ(fake_video->rtp().size(), 2u);

  call_->DestroyVideoReceiveStream(fake_video);
  call_->DestroyAudioReceiveStream(fake_audio);
  // The call's process thread reads the monotonic clock: it stops before
  // the fake clock goes.
  call_.reset();
}

// Many streams, SSRCs near and far apart, some destroyed and some made again:
// each packet reaches the stream of its SSRC, and the SSRCs gone are unknown.
TEST_F(CallTest, ManyStreamsAreFoundByTheirSsrcsAsTheyComeAndGo) {
  std::vector<uint32_t> ssrcs;
  for (uint32_t i = 0; i < 150; ++i) {
    ssrcs.push_back(1000 + i);
    ssrcs.push_back(0x9E3779B9u * (i + 1));
  }
  std::map<uint32_t, qovix::testing::FakeVideoReceiveStream*> live;
  auto deliver_all = [&](uint16_t seq) {
    for (uint32_t ssrc : ssrcs) {
      EXPECT_EQ(Deliver(MediaKind::kVideo, RtpBytes(ssrc, seq)),
                live.count(ssrc) ? DeliveryResult::kDelivered : DeliveryResult::kUnknownSsrc)
          << "SSRC " << ssrc;
    }
  };
  for (uint32_t ssrc : ssrcs) {
    call_->CreateVideoReceiveStream(VideoReceive(ssrc));
    live[ssrc] = factory_.last_video_receive;
  }
  deliver_all(1);
  for (size_t i = 0; i < ssrcs.size(); i += 3) {
    call_->DestroyVideoReceiveStream(live[ssrcs[i]]);
    live.erase(ssrcs[i]);
  }
  deliver_all(2);
  for (size_t i = 0; i < ssrcs.size(); i += 9) {
    call_->CreateVideoReceiveStream(VideoReceive(ssrcs[i]));
    live[ssrcs[i]] = factory_.last_video_receive;
  }
  deliver_all(3);
  for (size_t i = 0; i < ssrcs.size(); ++i) {
    const auto it = live.find(ssrcs[i]);
    if (it == live.end()) continue;
    // A stream made again has only the last packet; the others all three.
    const std::vector<uint16_t> expected =
        i % 9 == 0 ? std::vector<uint16_t>{3} : std::vector<uint16_t>{1, 2, 3};
    std::vector<uint16_t> got;
    for (const auto& rtp : it->second->rtp()) {
      EXPECT_EQ(rtp.ssrc, ssrcs[i]);
      got.push_back(rtp.sequence_number);
    }
    EXPECT_EQ(got, expected) << "SSRC " << ssrcs[i];
  }
  for (const auto& entry : live) call_->DestroyVideoReceiveStream(entry.second);
}

TEST_F(CallTest, RtcpFansOutByKind) {
  call_->CreateAudioReceiveStream(AudioReceive(1));
  auto* ar = factory_.last_audio_receive;
  call_->CreateVideoReceiveStream(VideoReceive(10));
  auto* vr = factory_.last_video_receive;
  call_->CreateAudioSendStream(AudioSend(2));
  auto* as = factory_.last_audio_send;
  call_->CreateVideoSendStream(VideoSend({20}));
  auto* vs = factory_.last_video_send;
  const auto sr = SenderReportBytes(99);
  EXPECT_EQ(Deliver(MediaKind::kAudio, sr), DeliveryResult::kDelivered);
  EXPECT_EQ(ar->rtcp().size(), 1u);
  EXPECT_EQ(as->rtcp().size(), 1u);
  EXPECT_TRUE(vr->rtcp().empty());
  EXPECT_TRUE(vs->rtcp().empty());
  EXPECT_EQ(Deliver(MediaKind::kVideo, sr), DeliveryResult::kDelivered);
  EXPECT_EQ(Deliver(MediaKind::kAny, sr), DeliveryResult::kDelivered);
  EXPECT_EQ(ar->rtcp().size(), 2u);
  EXPECT_EQ(vr->rtcp().size(), 2u);
  EXPECT_EQ(vs->rtcp().size(), 2u);
  EXPECT_EQ(vr->rtcp()[0], sr);
  call_->DestroyVideoSendStream(vs);
  call_->DestroyAudioSendStream(as);
  call_->DestroyVideoReceiveStream(vr);
  call_->DestroyAudioReceiveStream(ar);
  // Nobody takes it now.
  EXPECT_EQ(Deliver(MediaKind::kAny, sr), DeliveryResult::kPacketError);
}

TEST(CallEventLogTest, PacketsAStreamTookAreLogged) {
  qovix::testing::FakeRtcEventLog log;
  SimulatedClock clock(100000000);
  FakeCallStreamFactory factory;
  Call::Config config;
  config.event_log = &log;
  std::unique_ptr<Call> call =
      Call::Create(config, std::make_unique<FakeCallTransportController>(), &factory, &clock);
  EXPECT_EQ(call->event_log(), &log);
  call->CreateAudioReceiveStream(AudioReceive(1));
  auto* audio = factory.last_audio_receive;
  call->CreateVideoReceiveStream(VideoReceive(10));
  auto* video = factory.last_video_receive;
  auto deliver = [&](MediaKind media, const std::vector<uint8_t>& bytes) {
    return call->DeliverIncomingPacket(media, bytes.data(), bytes.size(), -1, PacketSideInfo());
  };
  const auto sr = SenderReportBytes(99);
  EXPECT_EQ(deliver(MediaKind::kAudio, RtpBytes(1, 5)), DeliveryResult::kDelivered);
  EXPECT_EQ(deliver(MediaKind::kVideo, RtpBytes(10, 6)), DeliveryResult::kDelivered);
  EXPECT_EQ(deliver(MediaKind::kAny, sr), DeliveryResult::kDelivered);
  // What no stream took is not logged.
  EXPECT_EQ(deliver(MediaKind::kVideo, RtpBytes(7, 1)), DeliveryResult::kUnknownSsrc);
  EXPECT_EQ(deliver(MediaKind::kAudio, RtpBytes(10, 2)), DeliveryResult::kUnknownSsrc);
  call->DestroyVideoReceiveStream(video);
  call->DestroyAudioReceiveStream(audio);
  EXPECT_EQ(deliver(MediaKind::kAny, sr), DeliveryResult::kPacketError);

  const auto rtp = log.EventsOfKind(LogEventKind::kRtpIn);
  ASSERT_EQ(rtp.size(), 2u);
  const auto& first = static_cast<const LogEventRtpIn&>(*rtp[0]).packet();
  const auto& second = static_cast<const LogEventRtpIn&>(*rtp[1]).packet();
  EXPECT_EQ(first.Ssrc(), 1u);
  EXPECT_EQ(first.SequenceNumber(), 5);
  EXPECT_EQ(second.Ssrc(), 10u);
  // The delivered bytes are long gone; the records hold their own.
  EXPECT_EQ(std::vector<uint8_t>(first.data(), first.data() + first.size()), RtpBytes(1, 5));
  EXPECT_EQ(std::vector<uint8_t>(second.data(), second.data() + second.size()), RtpBytes(10, 6));
  const auto rtcp = log.EventsOfKind(LogEventKind::kRtcpIn);
  ASSERT_EQ(rtcp.size(), 1u);
  EXPECT_EQ(static_cast<const LogEventRtcpIn&>(*rtcp[0]).bytes(), sr);
  // Besides the two receive streams' configurations.
  EXPECT_EQ(log.CountOf(LogEventKind::kAudioRecvConfig), 1);
  EXPECT_EQ(log.CountOf(LogEventKind::kVideoRecvConfig), 1);
  EXPECT_EQ(log.EventCount(), 5u);
  call.reset();
}

// The configuration records a call logs, in logging order.
class ConfigLogFixture : public ::testing::Test {
 protected:
  ConfigLogFixture() {
    Call::Config config;
    config.event_log = &log_;
    call_ =
        Call::Create(config, std::make_unique<FakeCallTransportController>(), &factory_, &clock_);
  }
  ~ConfigLogFixture() override { call_.reset(); }

  std::vector<EventLogStreamConfig> Records(LogEventKind kind) const {
    std::vector<EventLogStreamConfig> records;
    for (const auto& event : log_.EventsOfKind(kind)) {
      EXPECT_TRUE(event->IsConfiguration());
      records.push_back(ConfigOf(*event));
    }
    return records;
  }

  static const EventLogStreamConfig& ConfigOf(const LogEvent& event) {
    switch (event.Kind()) {
      case LogEventKind::kAudioSendConfig:
        return static_cast<const LogEventAudioSendConfig&>(event).config();
      case LogEventKind::kAudioRecvConfig:
        return static_cast<const LogEventAudioRecvConfig&>(event).config();
      case LogEventKind::kVideoSendConfig:
        return static_cast<const LogEventVideoSendConfig&>(event).config();
      default:
        return static_cast<const LogEventVideoRecvConfig&>(event).config();
    }
  }

  static void ExpectRecord(const EventLogStreamConfig& actual,
                           const EventLogStreamConfig& expected) {
    EXPECT_EQ(actual.local_ssrc, expected.local_ssrc);
    EXPECT_EQ(actual.remote_ssrc, expected.remote_ssrc);
    EXPECT_EQ(actual.rtx_ssrc, expected.rtx_ssrc);
    EXPECT_EQ(actual.remb, expected.remb);
    EXPECT_EQ(actual.rtcp_mode, expected.rtcp_mode);
    ASSERT_EQ(actual.extensions.size(), expected.extensions.size());
    for (size_t i = 0; i < expected.extensions.size(); ++i) {
      EXPECT_EQ(actual.extensions[i].uri, expected.extensions[i].uri) << i;
      EXPECT_EQ(actual.extensions[i].id, expected.extensions[i].id) << i;
      EXPECT_EQ(actual.extensions[i].encrypt, expected.extensions[i].encrypt) << i;
    }
    ASSERT_EQ(actual.codecs.size(), expected.codecs.size());
    for (size_t i = 0; i < expected.codecs.size(); ++i) {
      EXPECT_EQ(actual.codecs[i].payload_name, expected.codecs[i].payload_name) << i;
      EXPECT_EQ(actual.codecs[i].payload_type, expected.codecs[i].payload_type) << i;
      EXPECT_EQ(actual.codecs[i].rtx_payload_type, expected.codecs[i].rtx_payload_type) << i;
    }
  }

  static std::vector<RtpHeaderExtensionEntry> Extensions() {
    std::vector<RtpHeaderExtensionEntry> extensions;
    extensions.emplace_back(kTwccUri, 5);
    extensions.emplace_back("urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1);
    extensions.back().encrypt = true;
    return extensions;
  }
  static std::vector<RtpExtensionEntry> LoggedExtensions() {
    return {{kTwccUri, 5, false}, {"urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1, true}};
  }

  qovix::testing::FakeRtcEventLog log_;
  SimulatedClock clock_{100000000};
  FakeCallStreamFactory factory_;
  std::unique_ptr<Call> call_;
};

TEST_F(ConfigLogFixture, AudioStreamsLogTheirConfigurations) {
  AudioSendStream::Config with_codec = AudioSend(11);
  with_codec.rtp.extensions = Extensions();
  with_codec.send_codec_spec.emplace(111, AudioCodecFormat("opus", 48000, 2));
  auto* send_with_codec = call_->CreateAudioSendStream(with_codec);
  auto* send_without_codec = call_->CreateAudioSendStream(AudioSend(12));
  AudioReceiveStream::Config receive = AudioReceive(21, 11);
  receive.rtp.extensions = Extensions();
  auto* receive_stream = call_->CreateAudioReceiveStream(receive);

  const auto sends = Records(LogEventKind::kAudioSendConfig);
  ASSERT_EQ(sends.size(), 2u);
  EventLogStreamConfig expected;
  expected.local_ssrc = 11;
  expected.extensions = LoggedExtensions();
  // The RTX payload type of an audio codec is always none.
  expected.codecs.push_back({"opus", 111, 0});
  ExpectRecord(sends[0], expected);
  EventLogStreamConfig bare;
  bare.local_ssrc = 12;
  ExpectRecord(sends[1], bare);

  const auto receives = Records(LogEventKind::kAudioRecvConfig);
  ASSERT_EQ(receives.size(), 1u);
  EventLogStreamConfig expected_receive;
  expected_receive.remote_ssrc = 21;
  expected_receive.local_ssrc = 11;
  expected_receive.extensions = LoggedExtensions();
  ExpectRecord(receives[0], expected_receive);
  EXPECT_EQ(log_.EventCount(), 3u);

  // Destroying streams logs nothing more.
  call_->DestroyAudioReceiveStream(receive_stream);
  call_->DestroyAudioSendStream(send_without_codec);
  call_->DestroyAudioSendStream(send_with_codec);
  EXPECT_EQ(log_.EventCount(), 3u);
}

TEST_F(ConfigLogFixture, VideoSendStreamLogsOneRecordPerSsrc) {
  VideoSendStream::Config config = VideoSend({31, 32, 33});
  config.rtp.rtx.ssrcs = {41, 42};
  config.rtp.rtx.payload_type = 97;
  config.rtp.payload_name = "VP8";
  config.rtp.payload_type = 96;
  config.rtp.rtcp_mode = RtcpMode::kReducedSize;
  config.rtp.extensions = Extensions();
  auto* stream = call_->CreateVideoSendStream(std::move(config));
  ASSERT_NE(stream, nullptr);
  // Without RTX the codec's RTX payload type is 0, not the configuration's -1.
  VideoSendStream::Config no_rtx = VideoSend({34});
  no_rtx.rtp.payload_name = "H264";
  no_rtx.rtp.payload_type = 100;
  auto* plain = call_->CreateVideoSendStream(std::move(no_rtx));
  ASSERT_NE(plain, nullptr);

  const auto records = Records(LogEventKind::kVideoSendConfig);
  ASSERT_EQ(records.size(), 4u);
  const uint32_t kSsrcs[] = {31, 32, 33};
  const uint32_t kRtxSsrcs[] = {41, 42, 0};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EventLogStreamConfig expected;
    expected.local_ssrc = kSsrcs[i];
    expected.rtx_ssrc = kRtxSsrcs[i];
    expected.rtcp_mode = EventLogStreamConfig::kRtcpReducedSize;
    expected.extensions = LoggedExtensions();
    expected.codecs.push_back({"VP8", 96, 97});
    ExpectRecord(records[i], expected);
  }
  EventLogStreamConfig expected_plain;
  expected_plain.local_ssrc = 34;
  expected_plain.rtcp_mode = EventLogStreamConfig::kRtcpCompound;
  expected_plain.codecs.push_back({"H264", 100, 0});
  ExpectRecord(records[3], expected_plain);
  EXPECT_EQ(log_.EventCount(), 4u);
  call_->DestroyVideoSendStream(plain);
  call_->DestroyVideoSendStream(stream);
}

TEST_F(ConfigLogFixture, VideoReceiveStreamLogsDecodersWithTheirRtxPayloadTypes) {
  VideoReceiveStream::Config config = VideoReceive(51, 52);
  config.rtp.local_ssrc = 7;
  config.rtp.remb = true;
  config.rtp.rtcp_mode = RtcpMode::kReducedSize;
  config.rtp.extensions = Extensions();
  // 97 carries 96; 98 carries a payload type no decoder has; 100 has no RTX.
  config.rtp.rtx_associated_payload_types = {{97, 96}, {98, 120}};
  config.decoders.resize(2);
  config.decoders[0].payload_name = "VP8";
  config.decoders[0].payload_type = 96;
  config.decoders[1].payload_name = "H264";
  config.decoders[1].payload_type = 100;
  auto* stream = call_->CreateVideoReceiveStream(config);
  ASSERT_NE(stream, nullptr);

  const auto records = Records(LogEventKind::kVideoRecvConfig);
  ASSERT_EQ(records.size(), 1u);
  EventLogStreamConfig expected;
  expected.remote_ssrc = 51;
  expected.local_ssrc = 7;
  expected.rtx_ssrc = 52;
  expected.remb = true;
  expected.rtcp_mode = EventLogStreamConfig::kRtcpReducedSize;
  expected.extensions = LoggedExtensions();
  expected.codecs.push_back({"VP8", 96, 97});
  expected.codecs.push_back({"H264", 100, 0});
  ExpectRecord(records[0], expected);
  EXPECT_EQ(log_.EventCount(), 1u);
  call_->DestroyVideoReceiveStream(stream);
}

TEST_F(ConfigLogFixture, StreamsTheFactoryRefusesLogNoConfiguration) {
  factory_.refuse_video = true;
  EXPECT_EQ(call_->CreateVideoSendStream(VideoSend({31, 32})), nullptr);
  EXPECT_EQ(call_->CreateVideoReceiveStream(VideoReceive(41, 42)), nullptr);
  EXPECT_EQ(log_.EventCount(), 0u);
}

TEST_F(CallTest, RecoveredPacketsReenterTheVideoRouter) {
  call_->CreateVideoReceiveStream(VideoReceive(10));
  auto* video = factory_.last_video_receive;
  FlexfecReceiveConfig fec;
  fec.remote_ssrc = 30;
  fec.protected_media_ssrcs = {10};
  auto* flexfec_stream = call_->CreateFlexfecReceiveStream(fec);
  auto* flexfec = factory_.last_flexfec;
  flexfec->recover = RtpBytes(10, 42);
  EXPECT_EQ(Deliver(MediaKind::kVideo, RtpBytes(30, 1, 100)), DeliveryResult::kDelivered);
  ASSERT_EQ(flexfec->rtp().size(), 1u);
  auto rtp = video->rtp();
  ASSERT_EQ(rtp.size(), 1u);
  EXPECT_EQ(rtp[0].sequence_number, 42);
  EXPECT_TRUE(rtp[0].recovered);
  EXPECT_EQ(rtp[0].payload_type_frequency, 90000);
  // The protected stream's own packets, the recovered one too, also reach
  // the FEC stream.
  EXPECT_EQ(Deliver(MediaKind::kVideo, RtpBytes(10, 43)), DeliveryResult::kDelivered);
  const auto seen = flexfec->media_seen.rtp();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].sequence_number, 42);
  EXPECT_TRUE(seen[0].recovered);
  EXPECT_EQ(seen[1].sequence_number, 43);
  // A recovered packet of an unknown SSRC goes nowhere; garbage neither.
  flexfec->recover = RtpBytes(77, 1);
  Deliver(MediaKind::kVideo, RtpBytes(30, 2, 100));
  flexfec->recover = {1, 2, 3};
  Deliver(MediaKind::kVideo, RtpBytes(30, 3, 100));
  EXPECT_EQ(video->rtp().size(), 2u);
  call_->DestroyFlexfecReceiveStream(flexfec_stream);
  call_->DestroyVideoReceiveStream(video);
}

// Deliveries on one thread parse into one reused packet object: a packet a
// sink kept (sharing the storage) keeps its bytes, and nothing of one
// packet (side information, recovered flag, clock rate) reaches the next.
TEST_F(CallTest, PacketsKeptBySinksAndLaterPacketsStayTheirOwn) {
  call_->CreateAudioReceiveStream(AudioReceive(1));
  auto* audio = factory_.last_audio_receive;
  call_->CreateVideoReceiveStream(VideoReceive(10));
  auto* video = factory_.last_video_receive;
  struct Keeper : RtpPacketSinkInterface {
    void OnRtpPacket(const RtpPacketReceived& packet) override { kept.push_back(packet); }
    std::vector<RtpPacketReceived> kept;
  } keeper;
  ASSERT_TRUE(video->AddPacketTap(&keeper));

  PacketSideInfo info;
  info.frame_number = 1;
  info.frame_kind = 6;
  const std::vector<std::vector<uint8_t>> sent = {RtpBytes(10, 1, 96, 300), RtpBytes(10, 2, 96, 20),
                                                  RtpBytes(1, 3, 111, 50),
                                                  RtpBytes(10, 4, 96, 1200)};
  // The call reads the bytes it is handed in place. Each delivery gets a
  // copy of them that is freed when the call returns: a kept packet still
  // pointing at them would be a use after free under AddressSanitizer.
  auto lent = [&](size_t i) { return std::make_unique<std::vector<uint8_t>>(sent[i]); };
  {
    const auto bytes = lent(0);
    EXPECT_EQ(
        call_->DeliverIncomingPacket(MediaKind::kVideo, bytes->data(), bytes->size(), -1, info),
        DeliveryResult::kDelivered);
  }
  call_->OnRecoveredPacket(lent(1)->data(), sent[1].size());
  EXPECT_EQ(Deliver(MediaKind::kAudio, *lent(2)), DeliveryResult::kDelivered);
  EXPECT_EQ(Deliver(MediaKind::kVideo, *lent(3)), DeliveryResult::kDelivered);

  ASSERT_EQ(keeper.kept.size(), 3u);
  const size_t video_sent[] = {0, 1, 3};
  for (size_t i = 0; i < keeper.kept.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& bytes = sent[video_sent[i]];
    EXPECT_EQ(
        std::vector<uint8_t>(keeper.kept[i].data(), keeper.kept[i].data() + keeper.kept[i].size()),
        bytes);
  }
  const auto video_rtp = video->rtp();
  ASSERT_EQ(video_rtp.size(), 3u);
  EXPECT_EQ(video_rtp[0].metadata.frame_field, 1);
  EXPECT_EQ(video_rtp[0].metadata.kind, 6);
  EXPECT_FALSE(video_rtp[0].recovered);
  EXPECT_TRUE(video_rtp[1].recovered);
  EXPECT_EQ(video_rtp[1].metadata.frame_field, -1);
  EXPECT_FALSE(video_rtp[2].recovered);
  // Video takes its fields from the side information, here the default.
  EXPECT_EQ(video_rtp[2].metadata.frame_field, PacketSideInfo().frame_number);
  EXPECT_EQ(video_rtp[2].metadata.kind, PacketSideInfo().frame_kind);
  EXPECT_EQ(video_rtp[2].metadata.sequence_number, 4);
  const auto audio_rtp = audio->rtp();
  ASSERT_EQ(audio_rtp.size(), 1u);
  EXPECT_FALSE(audio_rtp[0].recovered);
  EXPECT_EQ(audio_rtp[0].payload_type_frequency, 0);
  EXPECT_EQ(audio_rtp[0].metadata.frame_field, -1);
  EXPECT_EQ(audio_rtp[0].metadata.sequence_number, 0);

  video->RemovePacketTap(&keeper);
  call_->DestroyVideoReceiveStream(video);
  call_->DestroyAudioReceiveStream(audio);
}

TEST_F(CallTest, TargetRatesReachTheAllocatorAndTheStatistics) {
  call_->CreateVideoSendStream(VideoSend({20}));
  auto* major = factory_.last_video_send;
  major->statistic = 321;
  factory_.next_video_track_id = "video_minor_stream_track_id";
  call_->CreateVideoSendStream(VideoSend({21}));
  auto* minor = factory_.last_video_send;
  minor->statistic = 999;

  controller_->announce(Rate(600000));
  EXPECT_GT(major->bitrate, 0u);
  EXPECT_EQ(major->bitrate + minor->bitrate, 600000u);
  EXPECT_EQ(rate_observer_.values, (std::vector<uint32_t>{321}));
  controller_->congestion = {-5, 6, 7, 8, 9, 10};
  Call::Stats stats = call_->CollectStats();
  EXPECT_EQ(stats.send_bandwidth_bps, 1000000);
  EXPECT_EQ(stats.rtt_ms, 41);  // 40.6 ms rounded
  // The congestion controller's block, carried as it came.
  EXPECT_EQ(stats.congestion.first, -5);
  EXPECT_EQ(stats.congestion.second, 6);
  EXPECT_EQ(stats.congestion.third, 7);
  EXPECT_EQ(stats.congestion.fourth, 8);
  EXPECT_EQ(stats.congestion.fifth, 9);
  EXPECT_EQ(stats.congestion.sixth, 10);
  // The allocator's limits reached the controller.
  ASSERT_FALSE(controller_->record().limits.empty());
  EXPECT_EQ(controller_->record().limits.back()[2], 4000000);

  // A zero target: streams get 0, the observer is not asked.
  controller_->announce(Rate(0));
  EXPECT_EQ(major->bitrate, 0u);
  EXPECT_EQ(rate_observer_.values.size(), 1u);
  // An unknown bandwidth (infinite) keeps its low 32 bits.
  controller_->announce(Rate(300000, std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(call_->CollectStats().send_bandwidth_bps, -1);

  // Signals and rates reach the stream of the SSRC, unknown SSRCs nothing.
  uint8_t record[32] = {};
  record[31] = 9;
  call_->ApplyVideoStreamRate(21, 5, record);
  const uint8_t payload[] = {7, 8};
  call_->ForwardVideoStreamSignal(20, 1, 0xAAAA, payload, sizeof(payload));
  call_->ForwardVideoStreamSignal(99, 1, 0xAAAA, payload, sizeof(payload));
  call_->ApplyVideoStreamRate(99, 5, record);
  EXPECT_EQ(minor->signals, (std::vector<std::string>{"rate 5 9"}));
  EXPECT_EQ(major->signals, (std::vector<std::string>{"signal 1 43690 7 8"}));
  call_->SetTransportOverhead(MediaKind::kVideo, 28);
  EXPECT_EQ(major->overheads, (std::vector<int>{28}));
  call_->NotifyPacketSent(17);
  call_->NotifySequenceSent(5);
  ASSERT_EQ(controller_->record().sent_packets.size(), 1u);
  EXPECT_EQ(controller_->record().sent_packets[0].second, clock_.TimeInMilliseconds());
  EXPECT_EQ(controller_->record().sequences, (std::vector<int32_t>{5}));
  call_->DestroyVideoSendStream(major);
  call_->DestroyVideoSendStream(minor);
}

TEST_F(CallTest, DestructionHistograms) {
  call_->CreateAudioReceiveStream(AudioReceive(1));
  auto* audio = factory_.last_audio_receive;
  call_->CreateVideoSendStream(VideoSend({20}));
  auto* video = factory_.last_video_send;
  // Sent first 5 s in: the call ends 9 s after that.
  controller_->first_packet_ms = clock_.TimeInMilliseconds() + 5000;
  for (int i = 0; i < 14000; i += 20) {
    Deliver(MediaKind::kAudio, RtpBytes(1, static_cast<uint16_t>(i / 20)));
    if (i % 1000 == 0) controller_->announce(Rate(500000));
    clock_.AdvanceTimeMilliseconds(20);
  }
  call_->DestroyVideoSendStream(video);
  call_->DestroyAudioReceiveStream(audio);
  call_.reset();
  // Less than 10 s after the first sent packet: no send-rate histograms.
  EXPECT_TRUE(metrics::Samples("WebRTC.Call.EstimatedSendBitrateInKbps").empty());
  EXPECT_TRUE(metrics::Samples("WebRTC.Call.PacerBitrateInKbps").empty());
  EXPECT_EQ(metrics::Samples("WebRTC.Call.TimeReceivingAudioRtpPacketsInSeconds"),
            (std::map<int, int>{{13, 1}}));
  EXPECT_EQ(metrics::Samples("WebRTC.Call.LifetimeInSeconds"), (std::map<int, int>{{14, 1}}));
  EXPECT_EQ(metrics::Samples("WebRTC.Call.AudioBitrateReceivedInKbps").size(), 1u);
  EXPECT_TRUE(metrics::Samples("WebRTC.Call.TimeReceivingVideoRtpPacketsInSeconds").empty());
}

// The received-rate histograms average every 2 s interval of the call, the
// silent ones as 0, however long the call; here 16 intervals of 50 packets
// of 120 bytes a second (6000 B/s) and 4 silent ones: 4800 B/s.
TEST_F(CallTest, ReceivedRateHistogramsAverageEveryIntervalSilentOnesAsZero) {
  call_->CreateAudioReceiveStream(AudioReceive(1));
  auto* audio = factory_.last_audio_receive;
  ASSERT_EQ(RtpBytes(1, 0).size(), 120u);
  uint16_t seq = 0;
  auto send_for = [&](int ms) {
    for (int i = 0; i < ms; i += 20) {
      Deliver(MediaKind::kAudio, RtpBytes(1, seq++));
      clock_.AdvanceTimeMilliseconds(20);
    }
  };
  send_for(24000);
  clock_.AdvanceTimeMilliseconds(8000);
  send_for(8000);
  call_->DestroyAudioReceiveStream(audio);
  call_.reset();
  EXPECT_EQ(metrics::Samples("WebRTC.Call.AudioBitrateReceivedInKbps"),
            (std::map<int, int>{{4800 * 8 / 1000, 1}}));
  EXPECT_EQ(metrics::Samples("WebRTC.Call.BitrateReceivedInKbps"),
            (std::map<int, int>{{4800 * 8 / 1000, 1}}));
}

TEST_F(CallTest, StreamsComeAndGoWhilePacketsArrive) {
  std::atomic<bool> stop{false};
  std::thread network([&] {
    uint16_t seq = 0;
    const auto sr = SenderReportBytes(5);
    while (!stop.load()) {
      ++seq;
      Deliver(MediaKind::kAudio, RtpBytes(1 + seq % 3, seq));
      Deliver(MediaKind::kVideo, RtpBytes(10 + seq % 3, seq));
      Deliver(MediaKind::kVideo, RtpBytes(30, seq, 100));
      Deliver(MediaKind::kAny, sr);
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto* a = call_->CreateAudioReceiveStream(AudioReceive(1 + i % 3, 0, "g"));
    // FEC taps on the video stream are set and removed while it receives,
    // the FEC stream made before or after the stream it protects.
    FlexfecReceiveConfig fec;
    fec.remote_ssrc = 30;
    fec.protected_media_ssrcs = {static_cast<uint32_t>(10 + i % 3)};
    CallFlexfecReceiveStream* f = nullptr;
    if (i % 2 == 0) f = call_->CreateFlexfecReceiveStream(fec);
    auto* v = call_->CreateVideoReceiveStream(VideoReceive(10 + i % 3, 0, "g"));
    if (i % 2 == 1) f = call_->CreateFlexfecReceiveStream(fec);
    auto* s = call_->CreateAudioSendStream(AudioSend(100));
    call_->CollectStats();
    call_->DestroyAudioSendStream(s);
    if (i % 4 < 2) call_->DestroyFlexfecReceiveStream(f);
    call_->DestroyVideoReceiveStream(v);
    if (i % 4 >= 2) call_->DestroyFlexfecReceiveStream(f);
    call_->DestroyAudioReceiveStream(a);
  }
  stop = true;
  network.join();
  EXPECT_TRUE(call_->CollectStats().receive_ssrcs.empty());
}

// The send-side controller's feedback face: every number each message
// acknowledges, by the message's media SSRC.
class AcknowledgementRecorder : public FakeCallTransportController {
 public:
  bool SendTransportFeedback(rtcp::TransportFeedback* packet) override {
    notifier.update([&] {
      for (const rtcp::TransportFeedback::ReceivedPacket& p : packet->GetReceivedPackets()) {
        acknowledged.insert({packet->media_ssrc(), p.sequence_number()});
      }
    });
    return true;
  }
  qovix::testing::Notifier notifier;
  std::set<std::pair<uint32_t, uint16_t>> acknowledged;  // under the notifier's lock
};

// Audio and video arrive on threads of their own while the configuration
// thread changes streams and target rates and the module process thread
// sends transport-wide feedback: the packets meet on the call's delivery
// lock, which the two routers share and under which the arrivals are staged
// for the feedback generator, whose own lock is taken once per batch.
TEST(CallDeliveryThreadsTest, BothKindsOnTheirOwnThreadsAreRoutedAndAcknowledged) {
  constexpr uint16_t kPackets = 2000;
  constexpr uint32_t kAudioSsrc = 1;
  constexpr uint32_t kVideoSsrc = 2;
  constexpr uint32_t kComingAndGoingSsrc = 3;
  FakeCallStreamFactory factory;
  factory.keep_packets = false;
  auto owned = std::make_unique<AcknowledgementRecorder>();
  AcknowledgementRecorder* recorder = owned.get();
  // The real clock, so that the process thread sends feedback as it goes.
  std::unique_ptr<Call> call = Call::Create(Call::Config(), std::move(owned), &factory);
  AudioReceiveStream::Config audio = AudioReceive(kAudioSsrc);
  audio.rtp.transport_cc = true;
  audio.rtp.extensions.emplace_back(kTwccUri, 5);
  CallAudioReceiveStream* audio_stream = call->CreateAudioReceiveStream(audio);
  qovix::testing::FakeAudioReceiveStream* audio_fake = factory.last_audio_receive;
  CallVideoReceiveStream* video_stream =
      call->CreateVideoReceiveStream(VideoReceive(kVideoSsrc, 0, "", true));
  qovix::testing::FakeVideoReceiveStream* video_fake = factory.last_video_receive;

  auto deliver = [&](MediaKind kind, uint32_t ssrc) {
    return [&call, kind, ssrc] {
      for (uint16_t seq = 0; seq < kPackets; ++seq) {
        const auto bytes = RtpBytes(ssrc, seq);
        EXPECT_EQ(
            call->DeliverIncomingPacket(kind, bytes.data(), bytes.size(), -1, PacketSideInfo()),
            DeliveryResult::kDelivered);
        // A stream that comes and goes: delivered or unknown, never lost
        // half-way.
        const auto other = RtpBytes(kComingAndGoingSsrc, seq);
        call->DeliverIncomingPacket(kind, other.data(), other.size(), -1, PacketSideInfo());
        if (seq % 64 == 0) {
          const auto sr = SenderReportBytes(ssrc);
          call->DeliverIncomingPacket(kind, sr.data(), sr.size(), -1, PacketSideInfo());
        }
      }
    };
  };
  std::thread audio_network(deliver(MediaKind::kAudio, kAudioSsrc));
  std::thread video_network(deliver(MediaKind::kVideo, kVideoSsrc));
  for (int i = 0; i < 100; ++i) {
    CallVideoReceiveStream* coming =
        call->CreateVideoReceiveStream(VideoReceive(kComingAndGoingSsrc, 0, "", true));
    call->HandleTargetRateUpdate(Rate(100000 + 10000 * i));
    call->CollectStats();
    call->DestroyVideoReceiveStream(coming);
  }
  audio_network.join();
  video_network.join();

  EXPECT_EQ(audio_fake->rtpCount(), kPackets);
  EXPECT_EQ(video_fake->rtpCount(), kPackets);
  auto all_acknowledged = [&] {
    for (uint32_t ssrc : {kAudioSsrc, kVideoSsrc}) {
      for (uint16_t seq = 0; seq < kPackets; ++seq) {
        if (recorder->acknowledged.count({ssrc, seq}) == 0) return false;
      }
    }
    return true;
  };
  // A loaded machine may hold the process thread back: several waits.
  bool acknowledged = false;
  for (int i = 0; i < 12 && !acknowledged; ++i) {
    acknowledged = recorder->notifier.waitUntil(all_acknowledged);
  }
  EXPECT_TRUE(acknowledged);
  call->DestroyVideoReceiveStream(video_stream);
  call->DestroyAudioReceiveStream(audio_stream);
}

}  // namespace
}  // namespace webrtc
