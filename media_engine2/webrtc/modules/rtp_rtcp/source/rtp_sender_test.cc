#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rate_limiter.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_test_support.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakeRtcEventLog;
using qovix::testing::FakeRtpPacketSender;
using qovix::testing::FakeSendSideDelayObserver;
using qovix::testing::FakeTransportFeedbackObserver;
using qovix::testing::FakeTransportSequenceNumberAllocator;
using rtp_test::FakeVideoSender;
using rtp_test::RecordingTransport;

constexpr uint32_t kSsrc = 0x11223344;
constexpr uint32_t kRtxSsrc = 0x55667788;
constexpr int8_t kPayloadType = 100;
constexpr int8_t kRtxPayloadType = 98;
constexpr int64_t kStartTimeUs = 123456789000;

class RtpSenderTest : public ::testing::Test {
 protected:
  RtpSenderTest() : clock_(kStartTimeUs), limiter_(&clock_, 1000) {}

  // A video sender (fake video half) or an audio sender.
  void Create(bool audio, bool paced) {
    RTPSender::Configuration config;
    config.audio = audio;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    config.paced_sender = paced ? &pacer_ : nullptr;
    config.transport_sequence_number_allocator = &allocator_;
    config.transport_feedback_observer = &feedback_;
    config.send_side_delay_observer = &delay_observer_;
    config.event_log = &event_log_;
    config.retransmission_rate_limiter = &limiter_;
    config.video_sender_factory = [this](RTPSender* sender, FlexfecSender*) {
      auto video = std::make_unique<FakeVideoSender>(sender);
      video_ = video.get();
      return video;
    };
    sender_ = std::make_unique<RTPSender>(config);
    sender_->SetSsrc(kSsrc);
    sender_->SetSequenceNumber(1000);
    sender_->SetStorePacketsStatus(true, 100);
    if (!audio) {
      ASSERT_EQ(sender_->RegisterPayload("VP8", kPayloadType, 90000, 0, 0), 0);
    }
  }

  // A numbered media packet of `payload_size` bytes, as a media sender makes
  // it.
  std::unique_ptr<RtpPacketToSend> MediaPacket(size_t payload_size, bool marker = true) {
    auto packet = sender_->AllocatePacket();
    packet->SetPayloadType(kPayloadType);
    packet->SetMarker(marker);
    packet->SetTimestamp(4321);
    packet->set_capture_time_ms(clock_.TimeInMilliseconds());
    uint8_t* payload = packet->AllocatePayload(payload_size);
    for (size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(sender_->AssignSequenceNumber(packet.get()));
    return packet;
  }

  uint16_t SendMedia(size_t payload_size, bool marker = true) {
    auto packet = MediaPacket(payload_size, marker);
    const uint16_t sequence_number = packet->SequenceNumber();
    EXPECT_TRUE(sender_->SendToNetwork(std::move(packet), RtpPacketHistory::kAllowRetransmission,
                                       RtpPacketSender::kLowPriority));
    return sequence_number;
  }

  void EnableRtx(int mode) {
    sender_->SetRtxStatus(mode);
    sender_->SetRtxSsrc(kRtxSsrc);
    sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  }

  SimulatedClock clock_;
  RateLimiter limiter_;
  RecordingTransport transport_;
  FakeRtpPacketSender pacer_;
  FakeTransportSequenceNumberAllocator allocator_;
  FakeTransportFeedbackObserver feedback_;
  FakeSendSideDelayObserver delay_observer_;
  FakeRtcEventLog event_log_;
  FakeVideoSender* video_ = nullptr;
  std::unique_ptr<RTPSender> sender_;
};

TEST_F(RtpSenderTest, AllocatedPacketReservesSendTimeExtensionsInOrder) {
  Create(false, false);
  // Registered in another order than the packet lays them out.
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoRefFrameNumber, 4), 0);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 3), 0);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 1), 0);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 2), 0);
  auto packet = sender_->AllocatePacket();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->headers_size(), 32u);
  EXPECT_EQ(packet->Ssrc(), kSsrc);
  const std::vector<uint8_t> expected = {0xBE, 0xDE, 0x00, 0x04,         // block of 4 words
                                         0x12, 0,    0,    0,            // abs-send-time
                                         0x22, 0,    0,    0,            // toffset
                                         0x31, 0,    0,                  // transport seq
                                         0x43, 0,    0,    0,    0, 0};  // ref frame, fill
  EXPECT_EQ(std::vector<uint8_t>(packet->data() + 12, packet->data() + 32),
            std::vector<uint8_t>(expected.begin(), expected.begin() + 20));
}

TEST_F(RtpSenderTest, APacketSentWithoutBeingKeptComesBackAsAFreshOne) {
  Create(false, false);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 1), 0);
  const std::vector<uint8_t> fresh = [this] {
    auto packet = sender_->AllocatePacket();
    return std::vector<uint8_t>(packet->data(), packet->data() + packet->size());
  }();

  auto sent = MediaPacket(300);
  sent->set_audio_mark(3);
  sent->set_application_data({1, 2, 3});
  EXPECT_TRUE(sent->SetPadding(20));
  const RtpPacketToSend* sent_address = sent.get();
  // A copy shares the bytes: reuse must not write through it.
  const RtpPacketToSend copy = *sent;
  ASSERT_TRUE(sender_->SendToNetwork(std::move(sent), RtpPacketHistory::kDontRetransmit,
                                     RtpPacketSender::kHighPriority));
  const std::vector<uint8_t> copy_bytes(copy.data(), copy.data() + copy.size());

  auto again = sender_->AllocatePacket();
  EXPECT_EQ(again.get(), sent_address);
  EXPECT_EQ(std::vector<uint8_t>(again->data(), again->data() + again->size()), fresh);
  EXPECT_EQ(again->capacity(), sender_->MaxRtpPacketSize());
  EXPECT_EQ(again->payload_size(), 0u);
  EXPECT_EQ(again->padding_size(), 0u);
  EXPECT_EQ(again->SequenceNumber(), 0);
  EXPECT_FALSE(again->Marker());
  EXPECT_EQ(again->audio_mark(), 0);
  EXPECT_TRUE(again->application_data().empty());
  EXPECT_EQ(again->capture_time_ms(), 0);
  uint8_t* payload = again->AllocatePayload(50);
  ASSERT_NE(payload, nullptr);
  std::fill(payload, payload + 50, 0xAB);
  EXPECT_EQ(std::vector<uint8_t>(copy.data(), copy.data() + copy.size()), copy_bytes);

  // A packet kept for retransmission stays in the history.
  auto kept = MediaPacket(100);
  const RtpPacketToSend* kept_address = kept.get();
  ASSERT_TRUE(sender_->SendToNetwork(std::move(kept), RtpPacketHistory::kAllowRetransmission,
                                     RtpPacketSender::kLowPriority));
  EXPECT_NE(sender_->AllocatePacket().get(), kept_address);

  // A spare of another size is not handed out: packetizers fill capacity.
  ASSERT_TRUE(sender_->SendToNetwork(std::move(again), RtpPacketHistory::kDontRetransmit,
                                     RtpPacketSender::kHighPriority));
  sender_->SetMaxRtpPacketSize(600);
  EXPECT_EQ(sender_->AllocatePacket()->capacity(), 600u);
}

TEST_F(RtpSenderTest, NumberingAndSendingNeedAnSsrc) {
  qovix::testing::RtcLogLines log;
  RTPSender::Configuration config;
  config.audio = true;
  config.clock = &clock_;
  config.outgoing_transport = &transport_;
  RTPSender sender(config);
  EXPECT_EQ(sender.AllocatePacket(), nullptr);
  RtpPacketToSend packet(RtpHeaderExtensionMap(), 100);
  EXPECT_FALSE(sender.AssignSequenceNumber(&packet));
  ASSERT_EQ(sender.RegisterPayload("opus", 111, 48000, 2, 0), 0);
  const uint8_t frame[10] = {};
  EXPECT_FALSE(sender.SendOutgoingData(kAudioFrameSpeech, 111, 0, -1, frame, sizeof(frame), nullptr,
                                       nullptr, nullptr, 0));
  EXPECT_TRUE(transport_.packets().empty());
  EXPECT_TRUE(log.contains("no SSRC set", rtc::LS_ERROR));
}

TEST_F(RtpSenderTest, FrameOfTheOtherKindIsRefused) {
  Create(false, false);
  qovix::testing::RtcLogLines log;
  const uint8_t frame[10] = {};
  EXPECT_FALSE(sender_->SendOutgoingData(kAudioFrameSpeech, kPayloadType, 0, 1, frame,
                                         sizeof(frame), nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(video_->Count("SendVideo"), 0);
  EXPECT_TRUE(log.contains("does not match the video stream", rtc::LS_ERROR));
}

TEST_F(RtpSenderTest, MediaOffStillReportsTheRtpTimestamp) {
  Create(false, false);
  sender_->SetTimestampOffset(1000);
  sender_->SetSendingMediaStatus(false);
  const uint8_t frame[10] = {};
  uint32_t frame_id = 0;
  EXPECT_TRUE(sender_->SendOutgoingData(kVideoFrameKey, kPayloadType, 0xFFFFFF00, 1, frame,
                                        sizeof(frame), nullptr, nullptr, &frame_id, 0));
  EXPECT_EQ(frame_id, 1000u + 0xFFFFFF00u);  // wraps
  EXPECT_EQ(video_->Count("SendVideo"), 0);
  RtpPacketToSend packet(RtpHeaderExtensionMap(), 100);
  EXPECT_FALSE(sender_->AssignSequenceNumber(&packet));
  EXPECT_EQ(sender_->TimeToSendPadding(500, PacedPacketInfo()), 0u);
}

TEST_F(RtpSenderTest, UnregisteredPayloadTypeIsNotSent) {
  Create(false, false);
  qovix::testing::RtcLogLines log;
  const uint8_t frame[10] = {};
  EXPECT_FALSE(sender_->SendOutgoingData(kVideoFrameKey, 96, 0, 1, frame, sizeof(frame), nullptr,
                                         nullptr, nullptr, 0));
  EXPECT_TRUE(log.contains("Payload type 96 not registered.", rtc::LS_WARNING));
  EXPECT_TRUE(log.contains("Don't send data with unknown payload type: 96.", rtc::LS_ERROR));
  EXPECT_FALSE(sender_->SendOutgoingData(kVideoFrameKey, -3, 0, 1, frame, sizeof(frame), nullptr,
                                         nullptr, nullptr, 0));
  EXPECT_TRUE(log.contains("Invalid payload_type -3.", rtc::LS_ERROR));
}

TEST_F(RtpSenderTest, VideoFrameGoesToTheVideoHalfAndCountsFrames) {
  Create(false, false);
  qovix::testing::FakeFrameCountObserver frames;
  RTPSender::Configuration config;
  config.clock = &clock_;
  config.frame_count_observer = &frames;
  config.video_sender_factory = [this](RTPSender* sender, FlexfecSender*) {
    auto video = std::make_unique<FakeVideoSender>(sender);
    video_ = video.get();
    return video;
  };
  RTPSender sender(config);
  sender.SetSsrc(kSsrc);
  ASSERT_EQ(sender.RegisterPayload("H264", 107, 90000, 0, 0), 0);
  EXPECT_EQ(sender.RegisterPayload("VP9", 107, 90000, 0, 0), -1);
  const uint8_t frame[10] = {};
  VideoPacketHeader header;
  header.content_type = 1;
  EXPECT_TRUE(sender.SendOutgoingData(kVideoFrameKey, 107, 0, 1, frame, sizeof(frame), nullptr,
                                      &header, nullptr, 0));
  EXPECT_TRUE(sender.SendOutgoingData(kVideoFrameDelta, 107, 0, 1, frame, sizeof(frame), nullptr,
                                      &header, nullptr, 0));
  EXPECT_EQ(video_->Count("SendVideo"), 2);
  EXPECT_EQ(frames.Last(), "FrameCountUpdated(1,1," + std::to_string(kSsrc) + ")");
  EXPECT_TRUE(
      sender.SendOutgoingData(kEmptyFrame, 107, 0, 1, nullptr, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(video_->Count("SendVideo"), 2);
}

TEST_F(RtpSenderTest, AudioPayloadRegistration) {
  Create(true, false);
  ASSERT_EQ(sender_->RegisterPayload("opus", 111, 48000, 2, 0), 0);
  EXPECT_EQ(sender_->RegisterPayload("OPUS", 111, 48000, 2, 64000), 0);   // takes the rate
  EXPECT_EQ(sender_->RegisterPayload("opus", 111, 48000, 2, 32000), -1);  // another rate
  EXPECT_EQ(sender_->RegisterPayload("opus", 111, 48000, 2, 0), 0);
  EXPECT_EQ(sender_->RegisterPayload("opus", 111, 16000, 2, 0), -1);
  EXPECT_EQ(sender_->RegisterPayload("PCMU", 111, 48000, 2, 0), -1);
  EXPECT_EQ(sender_->DeregisterPayload(111), 0);
  EXPECT_EQ(sender_->DeregisterPayload(111), -1);
}

TEST_F(RtpSenderTest, SsrcChangeDrawsASequenceNumberUnlessForced) {
  RTPSender::Configuration config;
  config.audio = true;
  config.clock = &clock_;
  RTPSender sender(config);
  sender.SetSsrc(1);
  const uint16_t first = sender.SequenceNumber();
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 32767);
  sender.SetSsrc(1);
  EXPECT_EQ(sender.SequenceNumber(), first);
  // A fresh draw can repeat the number, so draw until it moves.
  bool moved = false;
  for (uint32_t ssrc = 2; ssrc < 10 && !moved; ++ssrc) {
    sender.SetSsrc(ssrc);
    moved = sender.SequenceNumber() != first;
  }
  EXPECT_TRUE(moved);
  sender.SetSequenceNumber(77);
  sender.SetSsrc(100);
  EXPECT_EQ(sender.SequenceNumber(), 77);
  RtpState state = sender.GetRtpState();
  state.sequence_number = 500;
  RTPSender restarted(config);
  restarted.SetRtpState(state);
  restarted.SetSsrc(200);
  EXPECT_EQ(restarted.SequenceNumber(), 500);
  EXPECT_EQ(restarted.TimestampOffset(), sender.TimestampOffset());
  const RtpState rtx = restarted.GetRtxState();
  EXPECT_EQ(rtx.capture_time_ms, -1);
  EXPECT_EQ(rtx.start_timestamp, sender.TimestampOffset());
}

TEST_F(RtpSenderTest, PacedSendStampsFreshTimesAndFetchesStorageType0Once) {
  Create(false, true);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 1), 0);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 2), 0);
  auto packet = MediaPacket(100);
  const uint16_t sequence_number = packet->SequenceNumber();
  clock_.AdvanceTimeMilliseconds(10);
  ASSERT_TRUE(sender_->SendToNetwork(std::move(packet), RtpPacketHistory::kDontRetransmit,
                                     RtpPacketSender::kHighPriority));
  ASSERT_EQ(pacer_.Count("InsertPacket"), 1);
  EXPECT_TRUE(transport_.packets().empty());
  clock_.AdvanceTimeMilliseconds(30);
  EXPECT_TRUE(sender_->TimeToSendPacket(kSsrc, sequence_number, 0, false, PacedPacketInfo()));
  ASSERT_EQ(transport_.packets().size(), 1u);
  const RtpPacketToSend sent = transport_.packets()[0];
  int32_t offset = 0;
  uint32_t send_time = 0;
  ASSERT_TRUE(sent.GetExtension<TransmissionTimeOffset>(&offset));
  ASSERT_TRUE(sent.GetExtension<AbsoluteSendTime>(&send_time));
  EXPECT_EQ(offset, 40 * 90);  // from capture to the pacer's send
  EXPECT_EQ(send_time, AbsoluteSendTime::MsTo24Bits(clock_.TimeInMilliseconds()));
  // Gone from the history: a second request finds nothing and sends nothing.
  EXPECT_TRUE(sender_->TimeToSendPacket(kSsrc, sequence_number, 0, false, PacedPacketInfo()));
  EXPECT_EQ(transport_.packets().size(), 1u);
  // Another SSRC is ignored.
  EXPECT_TRUE(sender_->TimeToSendPacket(kSsrc + 1, sequence_number, 0, false, PacedPacketInfo()));
  EXPECT_EQ(transport_.packets().size(), 1u);
}

TEST_F(RtpSenderTest, SentPacketIsLoggedAndFedBack) {
  Create(false, false);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5), 0);
  allocator_.next_sequence_number = 17;
  SendMedia(100);
  ASSERT_EQ(transport_.packets().size(), 1u);
  EXPECT_EQ(transport_.options()[0].packet_id, 17);
  EXPECT_EQ(feedback_.Last(), "AddPacket(" + std::to_string(kSsrc) + ",17,100,-1)");
  ASSERT_EQ(event_log_.CountOf(LogEventKind::kRtpOut), 1);
  auto events = event_log_.EventsOfKind(LogEventKind::kRtpOut);
  const auto& event = static_cast<const LogEventRtpOut&>(*events[0]);
  EXPECT_EQ(event.length(), transport_.packets()[0].size());
  EXPECT_EQ(event.packet().SequenceNumber(), transport_.packets()[0].SequenceNumber());
  EXPECT_EQ(event.probe_cluster_id(), PacedPacketInfo::kNotAProbe);
}

TEST_F(RtpSenderTest, OverheadTrialCountsTheHeaderInFeedback) {
  field_trial::InitFieldTrialsFromString("WebRTC-SendSideBwe-WithOverhead/Enabled/");
  Create(false, false);
  field_trial::InitFieldTrialsFromString(nullptr);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 5), 0);
  SendMedia(100);
  // 12 fixed + 4 block head + 3 element + 1 fill.
  EXPECT_EQ(feedback_.Last(), "AddPacket(" + std::to_string(kSsrc) + ",1,120,-1)");
}

TEST_F(RtpSenderTest, SendDelaysCoverTheLastSecond) {
  Create(false, false);
  const std::string ssrc = std::to_string(kSsrc);
  struct Step {
    int64_t advance_ms;
    int64_t delay_ms;
    const char* expected;
  };
  const Step steps[] = {
      {0, 10, "SendSideDelayUpdated(10,10,"},
      {100, 15, "SendSideDelayUpdated(13,15,"},  // (25 + 1) / 2, rounded to nearest
      {100, 5, "SendSideDelayUpdated(10,15,"},
      {1000, 20, "SendSideDelayUpdated(20,20,"},  // the earlier ones left the window
  };
  for (const Step& step : steps) {
    clock_.AdvanceTimeMilliseconds(step.advance_ms);
    auto packet = MediaPacket(50);
    packet->set_capture_time_ms(clock_.TimeInMilliseconds() - step.delay_ms);
    ASSERT_TRUE(sender_->SendToNetwork(std::move(packet), RtpPacketHistory::kDontRetransmit,
                                       RtpPacketSender::kLowPriority));
    EXPECT_EQ(delay_observer_.Last(), step.expected + ssrc + ")");
  }
}

TEST_F(RtpSenderTest, KeepAliveUsesTheLastTimestampAndLowPriority) {
  Create(false, true);
  auto packet = MediaPacket(20);
  const uint16_t media_sequence_number = packet->SequenceNumber();
  ASSERT_TRUE(sender_->SendToNetwork(std::move(packet), RtpPacketHistory::kAllowRetransmission,
                                     RtpPacketSender::kLowPriority));
  sender_->SendKeepAlive(20);
  ASSERT_EQ(pacer_.Count("InsertPacket"), 2);
  EXPECT_EQ(pacer_.Last().substr(0, 14), "InsertPacket(3");
  EXPECT_TRUE(
      sender_->TimeToSendPacket(kSsrc, media_sequence_number + 1, 0, false, PacedPacketInfo()));
  ASSERT_EQ(transport_.packets().size(), 1u);
  const RtpPacketToSend keep_alive = transport_.packets()[0];
  EXPECT_EQ(keep_alive.PayloadType(), 20);
  EXPECT_FALSE(keep_alive.Marker());
  EXPECT_EQ(keep_alive.Timestamp(), 4321u);
  EXPECT_EQ(keep_alive.payload_size(), 0u);
}

TEST_F(RtpSenderTest, TransportRefusalStillStoresForRetransmission) {
  Create(false, false);
  qovix::testing::RtcLogLines log;
  transport_.result = false;
  auto packet = MediaPacket(100);
  const uint16_t sequence_number = packet->SequenceNumber();
  EXPECT_FALSE(sender_->SendToNetwork(std::move(packet), RtpPacketHistory::kAllowRetransmission,
                                      RtpPacketSender::kLowPriority));
  EXPECT_TRUE(log.contains("Transport failed to send packet.", rtc::LS_WARNING));
  StreamDataCounters rtp;
  StreamDataCounters rtx;
  sender_->GetDataCounters(&rtp, &rtx);
  EXPECT_EQ(rtp.transmitted.packets, 0u);
  transport_.result = true;
  EXPECT_GT(sender_->ReSendPacket(sequence_number), 0);
  sender_->GetDataCounters(&rtp, &rtx);
  EXPECT_EQ(rtp.transmitted.packets, 1u);
  EXPECT_EQ(rtp.retransmitted.packets, 1u);
}

TEST_F(RtpSenderTest, RatesCountersAndOverheadReachTheirObservers) {
  qovix::testing::FakeBitrateStatisticsObserver bitrates;
  qovix::testing::FakeStreamDataCountersCallback counters;
  qovix::testing::FakeOverheadObserver overhead;
  RTPSender::Configuration config;
  config.clock = &clock_;
  config.outgoing_transport = &transport_;
  config.send_bitrate_observer = &bitrates;
  config.overhead_observer = &overhead;
  config.video_sender_factory = [](RTPSender* sender, FlexfecSender*) {
    return std::make_unique<FakeVideoSender>(sender);
  };
  RTPSender sender(config);
  sender.ProcessBitrate();  // no SSRC yet: nothing to report
  EXPECT_EQ(bitrates.Count("Notify"), 0);
  sender.SetSsrc(kSsrc);
  sender.RegisterRtpStatisticsCallback(&counters);
  EXPECT_EQ(sender.GetRtpStatisticsCallback(), &counters);
  for (int i = 0; i < 10; ++i) {
    auto packet = sender.AllocatePacket();
    packet->SetPayloadType(kPayloadType);
    packet->AllocatePayload(988);  // 1000 bytes with the header
    ASSERT_TRUE(sender.AssignSequenceNumber(packet.get()));
    ASSERT_TRUE(sender.SendToNetwork(std::move(packet), RtpPacketHistory::kDontRetransmit,
                                     RtpPacketSender::kLowPriority));
    clock_.AdvanceTimeMilliseconds(100);
  }
  const std::string ssrc = std::to_string(kSsrc);
  EXPECT_EQ(counters.Last(), "DataCountersUpdated(" + ssrc + ",10,10000)");
  EXPECT_EQ(overhead.Calls(), std::vector<std::string>{"OnPacketOverhead(12)"});  // once
  sender.ProcessBitrate();
  // 10000 bytes in the last second.
  EXPECT_EQ(bitrates.Last(), "NotifyFecAndVideo(100,1000," + ssrc + ")");
  EXPECT_EQ(bitrates.Calls()[0],
            "Notify(" + std::to_string(sender.ActualSendBitrate()) + ",0," + ssrc + ")");
  EXPECT_GT(sender.ActualSendBitrate(), 70000u);
  EXPECT_EQ(sender.NackOverheadRate(), 0u);
}

// --- Retransmission, RTX and padding.

TEST_F(RtpSenderTest, NackStopsAtTheFirstLimiterRefusal) {
  Create(false, false);
  qovix::testing::RtcLogLines log;
  const uint16_t first = SendMedia(1000);
  const uint16_t second = SendMedia(1000);
  const uint16_t third = SendMedia(1000);
  transport_.Clear();
  // The limiter gives a rate once it has a sample and time has passed; then
  // there is room for one 1000-byte resend in the second.
  limiter_.SetMaxRate(10000);
  ASSERT_TRUE(limiter_.TryUseRate(1));
  clock_.AdvanceTimeMilliseconds(500);
  sender_->OnReceivedNack({first, second, third}, 10);
  ASSERT_EQ(transport_.packets().size(), 1u);
  EXPECT_EQ(transport_.packets()[0].SequenceNumber(), first);
  EXPECT_TRUE(transport_.options()[0].is_retransmit);
  EXPECT_TRUE(log.contains(
      "Failed resending RTP packet " + std::to_string(second) + ", Discard rest of packets.",
      rtc::LS_WARNING));
  EXPECT_FALSE(log.contains("Failed resending RTP packet " + std::to_string(third)));
}

TEST_F(RtpSenderTest, ScreenshareResendsSkipTheLimiterUnderTheTrial) {
  for (bool trial : {false, true}) {
    field_trial::InitFieldTrialsFromString(
        trial ? "WebRTC-UnlimitedScreenshareRetransmission/Enabled/" : nullptr);
    Create(false, false);
    field_trial::InitFieldTrialsFromString(nullptr);
    // The last frame was screenshare (lowest bit of its content type).
    VideoPacketHeader header;
    header.content_type = 1;
    const uint8_t frame[10] = {};
    ASSERT_TRUE(sender_->SendOutgoingData(kVideoFrameKey, kPayloadType, 0, 1, frame, sizeof(frame),
                                          nullptr, &header, nullptr, 0));
    const uint16_t first = SendMedia(1000);
    const uint16_t second = SendMedia(1000);
    // Room for one 1000-byte resend (as in the NACK test); the limiter's
    // earlier samples have left its window.
    clock_.AdvanceTimeMilliseconds(2000);
    limiter_.SetMaxRate(10000);
    ASSERT_TRUE(limiter_.TryUseRate(1));
    clock_.AdvanceTimeMilliseconds(500);
    EXPECT_GT(sender_->ReSendPacket(first), 0) << trial;
    EXPECT_EQ(sender_->ReSendPacket(second) > 0, trial) << trial;
  }
}

TEST_F(RtpSenderTest, PacedResendGoesOverRtxWhenThePacerCallsBack) {
  Create(false, true);
  EnableRtx(RTPSender::kRtxRetransmitted);
  auto packet = MediaPacket(100);
  const uint16_t sequence_number = packet->SequenceNumber();
  const size_t size = packet->size();
  ASSERT_TRUE(sender_->SendToNetwork(std::move(packet), RtpPacketHistory::kAllowRetransmission,
                                     RtpPacketSender::kLowPriority));
  ASSERT_TRUE(sender_->TimeToSendPacket(kSsrc, sequence_number, 0, false, PacedPacketInfo()));
  clock_.AdvanceTimeMilliseconds(100);
  EXPECT_EQ(sender_->ReSendPacket(sequence_number), static_cast<int32_t>(size));
  EXPECT_EQ(pacer_.Last().substr(0, 15), "InsertPacket(2,");
  EXPECT_EQ(pacer_.Last().substr(pacer_.Last().size() - 3), ",1)");  // retransmission
  ASSERT_TRUE(sender_->TimeToSendPacket(kSsrc, sequence_number, 0, true, PacedPacketInfo()));
  ASSERT_EQ(transport_.packets().size(), 2u);
  const RtpPacketToSend rtx = transport_.packets()[1];
  EXPECT_EQ(rtx.Ssrc(), kRtxSsrc);
  EXPECT_EQ(rtx.PayloadType(), kRtxPayloadType);
  EXPECT_EQ(ReadBigEndian16(rtx.payload().data()), sequence_number);
  StreamDataCounters rtp_stats;
  StreamDataCounters rtx_stats;
  sender_->GetDataCounters(&rtp_stats, &rtx_stats);
  EXPECT_EQ(rtx_stats.retransmitted.packets, 1u);
  EXPECT_EQ(rtp_stats.transmitted.packets, 1u);
}

TEST_F(RtpSenderTest, RtxPacketLayout) {
  Create(false, false);
  EnableRtx(RTPSender::kRtxRetransmitted);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 1), 0);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionMid, 3), 0);
  // 12-byte header + 8-byte extension block = 20; 980 bytes of payload.
  sender_->SetCsrcs({});
  auto packet = MediaPacket(980);
  ASSERT_EQ(packet->headers_size(), 20u);
  ASSERT_EQ(packet->size(), 1000u);
  sender_->SetMid("m");
  auto rtx = sender_->BuildRtxPacket(*packet);
  ASSERT_NE(rtx, nullptr);
  EXPECT_EQ(rtx->PayloadType(), kRtxPayloadType);
  EXPECT_EQ(rtx->Ssrc(), kRtxSsrc);
  EXPECT_EQ(rtx->Timestamp(), packet->Timestamp());
  EXPECT_EQ(rtx->Marker(), packet->Marker());
  std::string mid;
  EXPECT_TRUE(rtx->GetExtension<MediaId>(&mid));
  EXPECT_EQ(mid, "m");
  EXPECT_EQ(rtx->size(), 1002u + (rtx->headers_size() - 20));
  EXPECT_EQ(ReadBigEndian16(rtx->payload().data()), packet->SequenceNumber());
  EXPECT_TRUE(
      std::equal(packet->payload().begin(), packet->payload().end(), rtx->payload().begin() + 2));
  const uint16_t rtx_sequence_number = rtx->SequenceNumber();
  auto next = sender_->BuildRtxPacket(*packet);
  EXPECT_EQ(next->SequenceNumber(), static_cast<uint16_t>(rtx_sequence_number + 1));
  // A media payload type without a mapping has no RTX form.
  packet->SetPayloadType(101);
  EXPECT_EQ(sender_->BuildRtxPacket(*packet), nullptr);
}

TEST_F(RtpSenderTest, RtxPacketOfAThousandBytes) {
  Create(false, false);
  EnableRtx(RTPSender::kRtxRetransmitted);
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 1), 0);
  auto packet = MediaPacket(980);
  ASSERT_EQ(packet->size(), 1000u);
  auto rtx = sender_->BuildRtxPacket(*packet);
  ASSERT_NE(rtx, nullptr);
  EXPECT_EQ(rtx->size(), 1002u);
}

TEST_F(RtpSenderTest, VideoPaddingWithoutRtxWaitsForTheEndOfAFrame) {
  Create(false, false);
  EXPECT_EQ(sender_->TimeToSendPadding(100, PacedPacketInfo()), 0u);  // nothing numbered yet
  SendMedia(100, false);
  transport_.Clear();
  EXPECT_EQ(sender_->TimeToSendPadding(100, PacedPacketInfo()), 0u);
  const uint16_t last = SendMedia(100, true);
  transport_.Clear();
  // Video pads a whole packet however small the request.
  EXPECT_EQ(sender_->TimeToSendPadding(10, PacedPacketInfo()), 224u);
  ASSERT_EQ(transport_.packets().size(), 1u);
  const RtpPacketToSend padding = transport_.packets()[0];
  EXPECT_EQ(padding.padding_size(), 224u);
  EXPECT_EQ(padding.payload_size(), 0u);
  EXPECT_EQ(padding.SequenceNumber(), static_cast<uint16_t>(last + 1));
  EXPECT_EQ(padding.PayloadType(), kPayloadType);
  EXPECT_EQ(padding.Ssrc(), kSsrc);
  EXPECT_FALSE(padding.Marker());
}

TEST_F(RtpSenderTest, AudioPaddingIsAtLeastFiftyBytes) {
  Create(true, false);
  ASSERT_EQ(sender_->RegisterPayload("opus", 111, 48000, 2, 0), 0);
  const uint8_t frame[20] = {1};
  ASSERT_TRUE(sender_->SendOutgoingData(kAudioFrameSpeech, 111, 0, -1, frame, sizeof(frame),
                                        nullptr, nullptr, nullptr, 0));
  transport_.Clear();
  EXPECT_EQ(sender_->TimeToSendPadding(10, PacedPacketInfo()), 50u);
  EXPECT_EQ(sender_->TimeToSendPadding(120, PacedPacketInfo()), 120u);
  ASSERT_EQ(transport_.packets().size(), 2u);
  EXPECT_EQ(transport_.packets()[0].padding_size(), 50u);
  EXPECT_EQ(transport_.packets()[1].padding_size(), 120u);
}

TEST_F(RtpSenderTest, RtxPaddingNeedsTimingBeforeMediaAndAPayloadType) {
  Create(false, false);
  qovix::testing::RtcLogLines log;
  sender_->SetRtxStatus(RTPSender::kRtxRetransmitted);
  sender_->SetRtxSsrc(kRtxSsrc);
  EXPECT_EQ(sender_->TimeToSendPadding(100, PacedPacketInfo()), 0u);  // no media, no timing
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 1), 0);
  // Timing present, but no RTX payload type for padding to carry.
  EXPECT_EQ(sender_->TimeToSendPadding(100, PacedPacketInfo()), 0u);
  EXPECT_TRUE(log.contains("without an RTX payload type", rtc::LS_ERROR));
  sender_->SetRtxPayloadType(-1, kPayloadType);
  EXPECT_TRUE(log.contains("Invalid RTX payload type: -1.", rtc::LS_ERROR));
  sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  sender_->SetRtxPayloadType(kRtxPayloadType + 1, kPayloadType + 1);
  EXPECT_EQ(sender_->TimeToSendPadding(300, PacedPacketInfo()), 2 * 224u);
  ASSERT_EQ(transport_.packets().size(), 2u);
  EXPECT_EQ(transport_.packets()[0].Ssrc(), kRtxSsrc);
  EXPECT_EQ(transport_.packets()[0].PayloadType(), kRtxPayloadType);  // lowest media type's
  StreamDataCounters rtp_stats;
  StreamDataCounters rtx_stats;
  sender_->GetDataCounters(&rtp_stats, &rtx_stats);
  EXPECT_EQ(rtx_stats.transmitted.padding_bytes, 2 * 224u);
}

TEST_F(RtpSenderTest, RtxPaddingWithoutRtxSsrcIsRefused) {
  Create(false, false);
  qovix::testing::RtcLogLines log;
  sender_->SetRtxStatus(RTPSender::kRtxRetransmitted);
  sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  SendMedia(100);
  transport_.Clear();
  EXPECT_EQ(sender_->TimeToSendPadding(100, PacedPacketInfo()), 0u);
  EXPECT_TRUE(log.contains("RTX SSRC unset.", rtc::LS_ERROR));
}

TEST_F(RtpSenderTest, RedundantPayloadsTakeTheBestFittingPacket) {
  Create(false, false);
  EnableRtx(RTPSender::kRtxRetransmitted | RTPSender::kRtxRedundantPayloads);
  const uint16_t small = SendMedia(88);    // 100 bytes in all
  const uint16_t medium = SendMedia(288);  // 300
  const uint16_t large = SendMedia(588);   // 600
  transport_.Clear();
  // 650: the 600-byte packet (588 of payload), 62 left: the 100-byte one.
  const size_t sent = sender_->TimeToSendPadding(650, PacedPacketInfo());
  ASSERT_GE(transport_.packets().size(), 2u);
  EXPECT_EQ(ReadBigEndian16(transport_.packets()[0].payload().data()), large);
  EXPECT_EQ(ReadBigEndian16(transport_.packets()[1].payload().data()), small);
  EXPECT_EQ(transport_.packets()[0].Ssrc(), kRtxSsrc);
  EXPECT_TRUE(transport_.options()[0].is_retransmit);  // over RTX
  EXPECT_GE(sent, 650u);
  for (const RtpPacketToSend& packet : transport_.packets()) {
    if (packet.payload_size() >= 2) {
      EXPECT_NE(ReadBigEndian16(packet.payload().data()), medium);
    }
  }
}

TEST_F(RtpSenderTest, RedundantPayloadsStopBelowFiftyBytesAndPadTheRest) {
  Create(false, false);
  EnableRtx(RTPSender::kRtxRedundantPayloads);
  SendMedia(288);
  transport_.Clear();
  // 320: the 300-byte packet (288 of payload) then 32 bytes, under the best
  // fit minimum, filled by one padding packet.
  EXPECT_EQ(sender_->TimeToSendPadding(320, PacedPacketInfo()), 288u + 224u);
  ASSERT_EQ(transport_.packets().size(), 2u);
  EXPECT_EQ(transport_.packets()[0].payload_size(), 290u);
  EXPECT_EQ(transport_.packets()[1].padding_size(), 224u);
}

}  // namespace
}  // namespace webrtc
