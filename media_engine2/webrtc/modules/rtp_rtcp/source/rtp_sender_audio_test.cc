#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_test_support.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using rtp_test::RecordingTransport;

constexpr uint32_t kSsrc = 0x1234;
constexpr int8_t kOpus = 111;
constexpr int8_t kDtmf = 101;
constexpr int8_t kCn = 13;

// One telephone-event packet as read back: event, end bit, duration.
struct EventPacket {
  uint32_t timestamp;
  bool marker;
  bool end;
  uint16_t duration;
};

class RtpSenderAudioTest : public ::testing::Test {
 protected:
  RtpSenderAudioTest() : clock_(1000000000) {
    RTPSender::Configuration config;
    config.audio = true;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    sender_ = std::make_unique<RTPSender>(config);
    sender_->SetSsrc(kSsrc);
    EXPECT_EQ(sender_->RegisterPayload("opus", kOpus, 48000, 2, 0), 0);
    EXPECT_EQ(sender_->RegisterPayload("telephone-event", kDtmf, 8000, 1, 0), 0);
    EXPECT_EQ(sender_->RegisterPayload("CN", kCn, 8000, 1, 0), 0);
  }

  bool Send(FrameType type, int8_t payload_type, uint32_t timestamp) {
    const uint8_t frame[20] = {1, 2, 3};
    return sender_->SendOutgoingData(type, payload_type, timestamp - sender_->TimestampOffset(), -1,
                                     frame, sizeof(frame), nullptr, nullptr, nullptr, 0);
  }

  std::vector<EventPacket> EventPackets() const {
    std::vector<EventPacket> events;
    for (const RtpPacketToSend& packet : transport_.packets()) {
      if (packet.PayloadType() != kDtmf) continue;
      EXPECT_EQ(packet.payload_size(), 4u);
      const uint8_t* payload = packet.payload().data();
      events.push_back({packet.Timestamp(), packet.Marker(), (payload[1] & 0x80) != 0,
                        ReadBigEndian16(payload + 2)});
    }
    return events;
  }

  SimulatedClock clock_;
  RecordingTransport transport_;
  std::unique_ptr<RTPSender> sender_;
};

TEST_F(RtpSenderAudioTest, HundredMillisecondEvent) {
  ASSERT_EQ(sender_->SendTelephoneEvent(5, 100, 10), 0);
  // 20 ms frames at 8 kHz: 160 ticks each. The first frame (duration 0)
  // sends nothing.
  for (uint32_t ts = 0; ts <= 800; ts += 160) {
    EXPECT_TRUE(Send(kAudioFrameSpeech, kOpus, 10000 + ts));
    clock_.AdvanceTimeMilliseconds(20);
  }
  const std::vector<EventPacket> events = EventPackets();
  ASSERT_EQ(events.size(), 7u);
  const uint16_t durations[] = {160, 320, 480, 640, 800, 800, 800};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].duration, durations[i]) << i;
    EXPECT_EQ(events[i].timestamp, 10000u) << i;
    EXPECT_EQ(events[i].marker, i == 0) << i;
    EXPECT_EQ(events[i].end, i >= 4) << i;
  }
  // The event replaced the audio.
  EXPECT_EQ(transport_.packets().size(), 7u);
  const std::vector<RtpPacketToSend> packets = transport_.packets();
  for (size_t i = 1; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].SequenceNumber(),
              static_cast<uint16_t>(packets[i - 1].SequenceNumber() + 1));
  }
  EXPECT_EQ(packets[0].payload()[0], 5);
  EXPECT_EQ(packets[0].payload()[1], 10);
}

TEST_F(RtpSenderAudioTest, SecondEventWaitsFiftyMillisecondsAfterTheFirst) {
  ASSERT_EQ(sender_->SendTelephoneEvent(1, 40, 0), 0);
  ASSERT_EQ(sender_->SendTelephoneEvent(2, 40, 0), 0);
  uint32_t ts = 0;
  auto frame = [&]() {
    EXPECT_TRUE(Send(kAudioFrameSpeech, kOpus, ts));
    ts += 160;
    clock_.AdvanceTimeMilliseconds(20);
  };
  frame();  // starts event 1 (duration 0)
  frame();  // 160
  frame();  // 320 >= 320: ends; end time noted
  const size_t after_first = transport_.packets().size();
  EXPECT_EQ(after_first, 4u);  // 160 + three end packets
  frame();                     // 20 ms after the end: audio
  frame();                     // 40 ms: audio
  EXPECT_EQ(transport_.packets().back().PayloadType(), kOpus);
  frame();  // 60 ms > 50: event 2 starts here (duration 0, nothing sent)
  frame();
  const std::vector<RtpPacketToSend> packets = transport_.packets();
  EXPECT_EQ(packets.back().PayloadType(), kDtmf);
  EXPECT_EQ(packets.back().payload()[0], 2);
  EXPECT_TRUE(packets.back().Marker());
}

TEST_F(RtpSenderAudioTest, EmptyFramesWithinFiftyMillisecondsSendNothing) {
  ASSERT_EQ(sender_->SendTelephoneEvent(3, 1000, 0), 0);
  EXPECT_TRUE(Send(kAudioFrameSpeech, kOpus, 0));
  EXPECT_TRUE(Send(kAudioFrameSpeech, kOpus, 160));
  ASSERT_EQ(EventPackets().size(), 1u);
  // 399 ticks is under 50 ms at 8 kHz.
  EXPECT_TRUE(sender_->SendOutgoingData(kEmptyFrame, kOpus, 160 + 399 - sender_->TimestampOffset(),
                                        -1, nullptr, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(EventPackets().size(), 1u);
  EXPECT_TRUE(sender_->SendOutgoingData(kEmptyFrame, kOpus, 160 + 400 - sender_->TimestampOffset(),
                                        -1, nullptr, 0, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(EventPackets().size(), 2u);
  EXPECT_EQ(EventPackets()[1].duration, 560);
}

TEST_F(RtpSenderAudioTest, LongEventSplitsAtFFFF) {
  ASSERT_EQ(sender_->SendTelephoneEvent(9, 10000, 0), 0);  // 80000 ticks
  uint32_t ts = 0;
  do {
    EXPECT_TRUE(Send(kAudioFrameSpeech, kOpus, ts));
    ts += 160;
  } while (ts - 160 <= 0xFFFF);
  // `ts` - 160 is the first frame past 0xFFFF.
  const uint32_t split = ts - 160;
  const std::vector<EventPacket> events = EventPackets();
  ASSERT_GE(events.size(), 2u);
  const EventPacket& closing = events[events.size() - 2];
  const EventPacket& next = events.back();
  EXPECT_EQ(closing.timestamp, 0u);
  EXPECT_EQ(closing.duration, 0xFFFF);
  EXPECT_FALSE(closing.marker);
  EXPECT_EQ(next.timestamp, split);
  EXPECT_EQ(next.duration, split - 0xFFFF);
  EXPECT_FALSE(next.end);
  // The event goes on from the new start.
  while (EventPackets().back().end == false) {
    ASSERT_LT(ts, 90000u);
    EXPECT_TRUE(Send(kAudioFrameSpeech, kOpus, ts));
    ts += 160;
  }
  EXPECT_EQ(EventPackets().back().timestamp, split);
  // 80000 - 0xFFFF = 14465 ticks are left from the new start: the first
  // frame at or past them ends the event.
  EXPECT_EQ(EventPackets().back().duration, 14560);
}

TEST_F(RtpSenderAudioTest, EventQueueAndRegistrationLimits) {
  RTPSender::Configuration config;
  config.audio = true;
  config.clock = &clock_;
  RTPSender no_dtmf(config);
  EXPECT_EQ(no_dtmf.SendTelephoneEvent(1, 100, 0), -1);
  EXPECT_EQ(no_dtmf.RegisterPayload("CN", 13, 44100, 1, 0), -1);
  EXPECT_EQ(no_dtmf.SetAudioLevel(128), -1);
  EXPECT_EQ(no_dtmf.SetAudioLevel(127), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(sender_->SendTelephoneEvent(1, 100, 0), 0);
  EXPECT_EQ(sender_->SendTelephoneEvent(1, 100, 0), -1);
}

TEST_F(RtpSenderAudioTest, MarkerRules) {
  struct Frame {
    FrameType type;
    int8_t payload_type;
    bool marker;
  };
  // Speech, speech, CN, CN, speech under one type; then a switch to the CN
  // type and back.
  const Frame frames[] = {
      {kAudioFrameSpeech, kOpus, true}, {kAudioFrameSpeech, kOpus, false},
      {kAudioFrameCN, kOpus, false},    {kAudioFrameCN, kOpus, false},
      {kAudioFrameSpeech, kOpus, true}, {kAudioFrameCN, kCn, false},
      {kAudioFrameSpeech, kOpus, true}, {kAudioFrameSpeech, kOpus, false},
  };
  uint32_t ts = 0;
  for (const Frame& frame : frames) {
    ASSERT_TRUE(Send(frame.type, frame.payload_type, ts += 960));
  }
  const std::vector<RtpPacketToSend> packets = transport_.packets();
  ASSERT_EQ(packets.size(), 8u);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].Marker(), frames[i].marker) << i;
  }
}

TEST_F(RtpSenderAudioTest, FirstPacketInComfortNoiseHasNoMarker) {
  ASSERT_TRUE(Send(kAudioFrameCN, kOpus, 960));
  ASSERT_TRUE(Send(kAudioFrameSpeech, kOpus, 1920));
  const std::vector<RtpPacketToSend> packets = transport_.packets();
  EXPECT_FALSE(packets[0].Marker());
  EXPECT_TRUE(packets[1].Marker());
}

TEST_F(RtpSenderAudioTest, PayloadTypesReadAsRtcpNeverCarryTheMarker) {
  qovix::testing::RtcLogLines log;
  ASSERT_EQ(sender_->RegisterPayload("mpeg4-generic", 72, 44100, 2, 0), 0);
  ASSERT_EQ(sender_->RegisterPayload("CN", 64, 16000, 1, 0), 0);
  ASSERT_TRUE(Send(kAudioFrameSpeech, 72, 1000));
  ASSERT_TRUE(Send(kAudioFrameCN, 64, 2000));
  ASSERT_TRUE(Send(kAudioFrameSpeech, 72, 3000));  // would be a talk-spurt start
  for (const RtpPacketToSend& packet : transport_.packets()) EXPECT_FALSE(packet.Marker());
  EXPECT_EQ(log.count("Marker bit not set on payload type 72", rtc::LS_WARNING), 1);
  // Telephone events under such a type lose their first-packet marker.
  RTPSender::Configuration config;
  config.audio = true;
  config.clock = &clock_;
  config.outgoing_transport = &transport_;
  RTPSender sender(config);
  sender.SetSsrc(kSsrc);
  ASSERT_EQ(sender.RegisterPayload("telephone-event", 77, 8000, 1, 0), 0);
  ASSERT_EQ(sender.RegisterPayload("opus", kOpus, 48000, 2, 0), 0);
  transport_.Clear();
  ASSERT_EQ(sender.SendTelephoneEvent(1, 40, 0), 0);
  const uint8_t frame[20] = {};
  for (uint32_t ts = 0; ts <= 160; ts += 160) {
    ASSERT_TRUE(sender.SendOutgoingData(kAudioFrameSpeech, kOpus, ts, -1, frame, sizeof(frame),
                                        nullptr, nullptr, nullptr, 0));
  }
  ASSERT_EQ(transport_.packets().size(), 1u);
  EXPECT_FALSE(transport_.packets()[0].Marker());
  EXPECT_EQ(log.count("Marker bit not set on payload type 77"), 1);
}

TEST_F(RtpSenderAudioTest, ComfortNoiseAt44100IsRefusedButOtherRatesKept) {
  EXPECT_EQ(sender_->RegisterPayload("cn", 98, 44100, 1, 0), -1);
  EXPECT_EQ(sender_->RegisterPayload("cn", 98, 48000, 1, 0), 0);
}

TEST_F(RtpSenderAudioTest, AudioLevelAndMarkAreStamped) {
  ASSERT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 1), 0);
  ASSERT_EQ(sender_->SetAudioLevel(42), 0);
  ASSERT_TRUE(sender_->SetAudioPacketMark(0x35));
  ASSERT_TRUE(Send(kAudioFrameSpeech, kOpus, 960));
  ASSERT_TRUE(Send(kAudioFrameCN, kOpus, 1920));
  const std::vector<RtpPacketToSend> packets = transport_.packets();
  bool voice = false;
  uint8_t level = 0;
  ASSERT_TRUE(packets[0].GetExtension<AudioLevelIndication>(&voice, &level));
  EXPECT_TRUE(voice);
  EXPECT_EQ(level, 42);
  ASSERT_TRUE(packets[1].GetExtension<AudioLevelIndication>(&voice, &level));
  EXPECT_FALSE(voice);
  EXPECT_EQ(packets[0].audio_mark(), 0x35);
  EXPECT_EQ(sender_->SendOutgoingData(kAudioFrameSpeech, kOpus, 0, -1, nullptr, 0, nullptr, nullptr,
                                      nullptr, 0),
            false);
}

}  // namespace
}  // namespace webrtc
