#include "media_engine2/webrtc/video/rtp_video_stream_receiver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_generator.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/video_receive_stream_test_support.h"

namespace webrtc {
namespace {

constexpr uint32_t kRemoteSsrc = 0x1111;
constexpr int kGenericPt = 100;
constexpr int kVp8Pt = 101;
constexpr int kH264Pt = 96;
constexpr int kRedPt = 97;
constexpr int kUlpfecPt = 98;

class NullTransport : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend&, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

VideoCodec Codec(VideoCodecType type, int payload_type) {
  VideoCodec codec;
  codec.codecType = type;
  codec.plType = static_cast<uint8_t>(payload_type);
  return codec;
}

// A receiver on a simulated clock with every callback recorded.
class Receiver : public NackSender, public KeyFrameRequestSender, public OnCompleteFrameCallback {
 public:
  explicit Receiver(int nack_history_ms = 0, Transport* transport = nullptr,
                    bool back_channel = false)
      : clock_(1000000), config_(transport != nullptr ? transport : &transport_) {
    config_.rtp.back_channel_reports = back_channel;
    config_.rtp.remote_ssrc = kRemoteSsrc;
    config_.rtp.local_ssrc = 0x2222;
    config_.rtp.generic_payload_type = kGenericPt;
    config_.rtp.red_payload_type = kRedPt;
    config_.rtp.ulpfec_payload_type = kUlpfecPt;
    config_.rtp.nack.rtp_history_ms = nack_history_ms;
    statistics_ = ReceiveStatistics::Create(&clock_);
    receiver_ = std::make_unique<RtpVideoStreamReceiver>(
        &clock_, config_.rtcp_send_transport, nullptr, nullptr, &config_, statistics_.get(),
        nullptr, nullptr, this, this, this);
    receiver_->AddReceiveCodec(Codec(kVideoCodecVP8, kVp8Pt), {});
    receiver_->AddReceiveCodec(Codec(kVideoCodecH264, kH264Pt), {});
    receiver_->StartReceiving();
  }

  void SendNack(const std::vector<uint16_t>& sequence_numbers) override {
    nacked_.insert(nacked_.end(), sequence_numbers.begin(), sequence_numbers.end());
  }
  void RequestKeyFrame() override { ++keyframe_requests_; }
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    ++complete_frames_;
    ids_.push_back(frame->id.picture_id);
    first_references_.push_back(frame->num_references > 0 ? frame->references[0] : -1);
  }

  void Deliver(int payload_type, uint16_t seq_num, uint32_t timestamp,
               const std::vector<uint8_t>& payload, bool marker = true,
               const RtpReceiveMetadata& metadata = RtpReceiveMetadata()) {
    RtpPacketReceived packet;
    packet.SetPayloadType(static_cast<uint8_t>(payload_type));
    packet.SetSequenceNumber(seq_num);
    packet.SetTimestamp(timestamp);
    packet.SetSsrc(kRemoteSsrc);
    packet.SetMarker(marker);
    uint8_t* data = packet.AllocatePayload(payload.size());
    if (!payload.empty()) std::copy(payload.begin(), payload.end(), data);
    packet.set_arrival_time_ms(clock_.TimeInMilliseconds());
    packet.set_receive_metadata(metadata);
    receiver_->OnRtpPacket(packet);
    clock_.AdvanceTimeMilliseconds(1);
  }

  SimulatedClock clock_;
  NullTransport transport_;
  VideoReceiveStream::Config config_;
  std::unique_ptr<ReceiveStatistics> statistics_;
  std::unique_ptr<RtpVideoStreamReceiver> receiver_;
  std::vector<uint16_t> nacked_;
  int keyframe_requests_ = 0;
  int complete_frames_ = 0;
  // Of each complete frame: its id and its first reference (-1 for none).
  std::vector<int64_t> ids_;
  std::vector<int64_t> first_references_;
};

RtpReceiveMetadata FrameFecMetadata() {
  RtpReceiveMetadata metadata;
  metadata.frame_fec_mode = 2;
  metadata.fec_values[0] = 3;  // group of three
  metadata.fec_values[1] = 1;  // one of them parity
  metadata.fec_values[2] = 0;  // this is the first
  return metadata;
}

TEST(RtpVideoStreamReceiverTest, FrameFecPayloadIsCheckedBeforeItsHeadersAreRead) {
  struct Case {
    const char* name;
    int payload_type;
    size_t size;
    bool inserted;
  };
  // The generic payload type carries two header bytes (payload type, then
  // the generic header); VP8 pieces carry none.
  const Case cases[] = {
      {"generic, 1 byte", kGenericPt, 1, false},
      {"generic, headers only", kGenericPt, 2, false},
      {"generic, one data byte", kGenericPt, 3, true},
      {"vp8, 1 byte", kVp8Pt, 1, true},
  };
  for (const Case& c : cases) {
    Receiver receiver;
    std::vector<uint8_t> payload(c.size, 0x02);
    receiver.Deliver(c.payload_type, 10, 9000, payload, true, FrameFecMetadata());
    EXPECT_EQ(receiver.receiver_->LastReceivedPacketMs().has_value(), c.inserted) << c.name;
  }
}

// A sender turns its frame FEC on and off with the link's loss. Its packets
// carry their frame's number either way, so every frame keeps one kind of
// id and refers to the frame before it across each switch: none waits for
// a key frame.
TEST(RtpVideoStreamReceiverTest, FramesReferToEachOtherAcrossFrameFecSwitches) {
  Receiver receiver;
  // Frame number, whether it is a frame-FEC piece (the first data packet of
  // a group of one data and one parity packet, the parity never coming).
  const struct {
    int32_t frame;
    bool frame_fec;
  } frames[] = {{1, false}, {2, false}, {3, true}, {4, true}, {5, false}, {6, true}};
  uint16_t seq = 10;
  for (const auto& f : frames) {
    RtpReceiveMetadata metadata;
    metadata.frame_field = f.frame;
    std::vector<uint8_t> payload = {f.frame == 1 ? uint8_t{0x03} : uint8_t{0x02}, 1, 2, 3};
    if (f.frame_fec) {
      metadata = FrameFecMetadata();
      metadata.frame_field = f.frame;
      metadata.fec_values[0] = 2;
      // The generic payload type's own byte comes first in a piece.
      payload.insert(payload.begin(), uint8_t{kGenericPt});
    }
    receiver.Deliver(kGenericPt, seq, static_cast<uint32_t>(3000 * f.frame), payload, true,
                     metadata);
    seq = static_cast<uint16_t>(seq + (f.frame_fec ? 2 : 1));
  }
  ASSERT_EQ(receiver.complete_frames_, 6);
  EXPECT_EQ(receiver.keyframe_requests_, 0);
  EXPECT_EQ(receiver.first_references_[0], -1);
  for (size_t i = 1; i < receiver.ids_.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(frames[i].frame));
    EXPECT_EQ(receiver.ids_[i], receiver.ids_[i - 1] + 1);
    EXPECT_EQ(receiver.first_references_[i], receiver.ids_[i - 1]);
  }
}

TEST(RtpVideoStreamReceiverTest, PacketsThatMustNotReachTheBuffer) {
  {
    Receiver receiver;  // no codec for payload type 99
    receiver.Deliver(99, 1, 0, {0x03, 1, 2, 3});
    EXPECT_FALSE(receiver.receiver_->LastReceivedPacketMs());
    EXPECT_EQ(receiver.keyframe_requests_, 0);
  }
  {
    Receiver receiver;  // an IDR slice before any parameter set
    receiver.Deliver(kH264Pt, 1, 0, {0x65, 0x88, 0x84, 0x00});
    EXPECT_FALSE(receiver.receiver_->LastReceivedPacketMs());
    EXPECT_EQ(receiver.keyframe_requests_, 1);
  }
  {
    Receiver receiver;
    receiver.receiver_->StopReceiving();
    receiver.Deliver(kGenericPt, 1, 0, {0x03, 1, 2, 3});
    EXPECT_FALSE(receiver.receiver_->LastReceivedPacketMs());
  }
}

TEST(RtpVideoStreamReceiverTest, FirstDeltaFrameAsksForOneKeyFrame) {
  Receiver receiver;
  receiver.Deliver(kGenericPt, 1, 3000, {0x02, 1, 2, 3});  // first packet, delta
  EXPECT_EQ(receiver.keyframe_requests_, 1);
  receiver.Deliver(kGenericPt, 2, 6000, {0x02, 1, 2, 3});
  EXPECT_EQ(receiver.keyframe_requests_, 1);
  EXPECT_EQ(receiver.complete_frames_, 0);                 // nothing to decode from
  receiver.Deliver(kGenericPt, 3, 9000, {0x03, 1, 2, 3});  // key frame
  EXPECT_EQ(receiver.complete_frames_, 1);
}

// A joiner whose first packet is not the start of a key frame asks for one
// with that packet, before any frame is assembled, and only once; a stream
// that starts at a key frame's first packet asks for nothing.
TEST(RtpVideoStreamReceiverTest, FirstPacketNotStartingAKeyFrameAsksAtOnce) {
  struct Case {
    const char* name;
    int payload_type;
    std::vector<uint8_t> first_payload;
    int requests_after_first;
  };
  // Generic header: 0x02 first packet, 0x01 key frame. VP8: 0x10 starts a
  // partition, a clear bit 0 of the payload header marks a key frame.
  const Case cases[] = {
      {"generic delta frame", kGenericPt, {0x02, 1, 2, 3}, 1},
      {"generic key frame without its start", kGenericPt, {0x01, 1, 2, 3}, 1},
      {"generic key frame start", kGenericPt, {0x03, 1, 2, 3}, 0},
      {"vp8 delta frame", kVp8Pt, {0x10, 0x01, 0, 0}, 1},
      {"vp8 key frame start",
       kVp8Pt,
       {0x10, 0x00, 0, 0, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver;
    // Not the last packet of its frame: nothing is assembled yet.
    receiver.Deliver(c.payload_type, 100, 3000, c.first_payload, /*marker=*/false);
    EXPECT_EQ(receiver.keyframe_requests_, c.requests_after_first);
    EXPECT_EQ(receiver.complete_frames_, 0);
    // More packets of delta frames, and the first frame's end, ask no more.
    receiver.Deliver(c.payload_type, 101, 3000, {0x00, 0x01, 0, 0}, /*marker=*/true);
    receiver.clock_.AdvanceTimeMilliseconds(40);
    receiver.Deliver(kGenericPt, 102, 6000, {0x02, 1, 2, 3});
    receiver.Deliver(kGenericPt, 103, 9000, {0x02, 1, 2, 3});
    EXPECT_EQ(receiver.keyframe_requests_, c.requests_after_first);
  }
}

// After the first key frame a packet of a delta frame is no reason to ask.
TEST(RtpVideoStreamReceiverTest, NoFirstPacketRequestOnceAKeyFrameCame) {
  Receiver receiver;
  receiver.Deliver(kGenericPt, 1, 3000, {0x03, 1, 2, 3});
  EXPECT_EQ(receiver.complete_frames_, 1);
  receiver.Deliver(kGenericPt, 2, 6000, {0x00, 1, 2, 3}, /*marker=*/false);  // delta, no start
  receiver.Deliver(kGenericPt, 3, 6000, {0x00, 1, 2, 3});
  EXPECT_EQ(receiver.keyframe_requests_, 0);
  EXPECT_EQ(receiver.complete_frames_, 1);
}

// A restart gives up the path so far: its late packets finish no frame,
// the gap to the new path's first packet is not NACKed, that packet (not
// the start of a key frame) asks for one as a new stream's first would, and
// the stream goes on from the next key frame.
TEST(RtpVideoStreamReceiverTest, ARestartGivesUpTheOldPathAndAsksForAKeyFrame) {
  Receiver receiver(/*nack_history_ms=*/1000);
  receiver.Deliver(kGenericPt, 1, 3000, {0x03, 1, 2, 3});
  ASSERT_EQ(receiver.complete_frames_, 1);
  receiver.Deliver(kGenericPt, 2, 6000, {0x02, 1, 2, 3}, /*marker=*/false);
  receiver.Deliver(kGenericPt, 4, 9000, {0x02, 1, 2, 3});
  ASSERT_EQ(receiver.nacked_, std::vector<uint16_t>{3});
  const int requests = receiver.keyframe_requests_;
  receiver.receiver_->RestartFromKeyFrame();
  receiver.nacked_.clear();
  // What 3 would have completed stays incomplete.
  receiver.Deliver(kGenericPt, 3, 6000, {0x00, 1, 2, 3});
  EXPECT_EQ(receiver.complete_frames_, 1);
  receiver.Deliver(kGenericPt, 600, 90000, {0x02, 1, 2, 3});
  EXPECT_TRUE(receiver.nacked_.empty());
  EXPECT_EQ(receiver.keyframe_requests_, requests + 1);
  EXPECT_EQ(receiver.complete_frames_, 1);
  receiver.Deliver(kGenericPt, 601, 93000, {0x03, 1, 2, 3});
  receiver.Deliver(kGenericPt, 602, 96000, {0x02, 1, 2, 3});
  EXPECT_EQ(receiver.complete_frames_, 3);
  EXPECT_EQ(receiver.keyframe_requests_, requests + 1);
  // Gaps on the new path are NACKed as usual.
  receiver.Deliver(kGenericPt, 604, 102000, {0x02, 1, 2, 3});
  EXPECT_EQ(receiver.nacked_, std::vector<uint16_t>{603});
}

TEST(RtpVideoStreamReceiverTest, UlpfecBlockInsideRedIsPaddingNotAMissingPacket) {
  Receiver receiver(/*nack_history_ms=*/1000);
  ASSERT_NE(receiver.receiver_->nack_module(), nullptr);
  receiver.Deliver(kGenericPt, 1, 3000, {0x03, 1, 2, 3});
  // A RED packet whose block is ULPFEC (its body does not matter here).
  receiver.Deliver(kRedPt, 2, 3000, {kUlpfecPt, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  receiver.Deliver(kGenericPt, 3, 6000, {0x02, 1, 2, 3});
  EXPECT_TRUE(receiver.nacked_.empty());
  // A real gap is NACKed.
  receiver.Deliver(kGenericPt, 5, 9000, {0x02, 1, 2, 3});
  EXPECT_EQ(receiver.nacked_, std::vector<uint16_t>{4});
}

TEST(RtpVideoStreamReceiverTest, WithoutNackHistoryThereIsNoNackModule) {
  Receiver receiver(/*nack_history_ms=*/0);
  EXPECT_EQ(receiver.receiver_->nack_module(), nullptr);
  receiver.Deliver(kGenericPt, 1, 3000, {0x03, 1, 2, 3});
  receiver.Deliver(kGenericPt, 5, 6000, {0x02, 1, 2, 3});
  EXPECT_TRUE(receiver.nacked_.empty());
  receiver.receiver_->FrameContinuous(0);  // does nothing
}

// Without NACK a lost packet never comes again: the frame it belonged to is
// gone, and the receiver asks for a key frame as soon as the next frame is
// assembled rather than after the decoder's wait. Padding in the gap is no
// loss; with NACK the lost packet is asked for instead.
TEST(RtpVideoStreamReceiverTest, AFrameLostForGoodAsksForAKeyFrameAtOnceWithoutNack) {
  struct Step {
    uint16_t seq;
    bool key;
    bool padding;
  };
  struct Case {
    const char* name;
    int nack_history_ms;
    std::vector<Step> steps;
    int keyframe_requests;
  };
  const Case cases[] = {
      {"no loss", 0, {{1, true, false}, {2, false, false}, {3, false, false}}, 0},
      {"lost frame", 0, {{1, true, false}, {3, false, false}, {4, false, false}}, 1},
      {"padding between", 0, {{1, true, false}, {2, false, true}, {3, false, false}}, 0},
      {"two losses close together", 0, {{1, true, false}, {3, false, false}, {5, false, false}}, 1},
      {"a loss after the key frame came",
       0,
       {{1, true, false}, {3, false, false}, {4, true, false}, {6, false, false}},
       2},
      {"lost key frame", 0, {{1, true, false}, {2, false, false}, {4, false, false}}, 1},
      {"with nack", 1000, {{1, true, false}, {3, false, false}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver(c.nack_history_ms);
    uint32_t timestamp = 3000;
    for (const Step& step : c.steps) {
      if (step.padding) {
        receiver.Deliver(kGenericPt, step.seq, timestamp, {});
        continue;
      }
      timestamp += 3000;
      receiver.Deliver(kGenericPt, step.seq, timestamp,
                       {static_cast<uint8_t>(step.key ? 0x03 : 0x02), 1, 2, 3});
    }
    EXPECT_EQ(receiver.keyframe_requests_, c.keyframe_requests);
  }
}

TEST(RtpVideoStreamReceiverTest, PeerFeedbackFlagFollowsTheLastPacket) {
  Receiver receiver;
  RtpReceiveMetadata metadata;
  metadata.feedback_capable = 1;
  receiver.Deliver(kGenericPt, 1, 3000, {0x03, 1, 2, 3}, true, metadata);
  EXPECT_TRUE(receiver.receiver_->peer_feedback_capable());
  metadata.feedback_capable = 0;
  receiver.Deliver(kGenericPt, 2, 6000, {0x02, 1, 2, 3}, true, metadata);
  EXPECT_FALSE(receiver.receiver_->peer_feedback_capable());
}

// A whole RTP packet: 12-byte header, then the payload.
std::vector<uint8_t> RawPacket(int payload_type, uint16_t seq_num, uint32_t timestamp, bool marker,
                               const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bytes = {0x80,
                                static_cast<uint8_t>((marker ? 0x80 : 0) | payload_type),
                                static_cast<uint8_t>(seq_num >> 8),
                                static_cast<uint8_t>(seq_num),
                                static_cast<uint8_t>(timestamp >> 24),
                                static_cast<uint8_t>(timestamp >> 16),
                                static_cast<uint8_t>(timestamp >> 8),
                                static_cast<uint8_t>(timestamp),
                                0,
                                0,
                                static_cast<uint8_t>(kRemoteSsrc >> 8),
                                static_cast<uint8_t>(kRemoteSsrc)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

TEST(RtpVideoStreamReceiverTest, UlpfecRebuildsALostPacketOfARedStream) {
  for (bool send_fec : {false, true}) {
    Receiver receiver;
    UlpfecGenerator generator;
    FecProtectionParams params;
    params.fec_rate = 255;
    params.max_fec_frames = 1;
    generator.SetFecParameters(params);
    // One key frame of three generic packets.
    const std::vector<std::vector<uint8_t>> payloads = {
        {0x03, 1, 2, 3, 4}, {0x01, 5, 6, 7, 8}, {0x01, 9, 10, 11, 12}};
    std::vector<std::vector<uint8_t>> red_payloads;
    for (size_t i = 0; i < payloads.size(); ++i) {
      const bool marker = i + 1 == payloads.size();
      const std::vector<uint8_t> media =
          RawPacket(kGenericPt, static_cast<uint16_t>(10 + i), 3000, marker, payloads[i]);
      ASSERT_EQ(generator.AddRtpPacketAndGenerateFec(media.data(), payloads[i].size(), 12), 0);
      std::vector<uint8_t> red = {kGenericPt};
      red.insert(red.end(), payloads[i].begin(), payloads[i].end());
      red_payloads.push_back(red);
    }
    ASSERT_TRUE(generator.FecAvailable());
    const std::vector<RedPacket> fec = generator.GetUlpfecPacketsAsRed(kRedPt, kUlpfecPt, 13);
    ASSERT_FALSE(fec.empty());

    receiver.Deliver(kRedPt, 10, 3000, red_payloads[0], false);
    // Packet 11 is lost.
    receiver.Deliver(kRedPt, 12, 3000, red_payloads[2], true);
    EXPECT_EQ(receiver.complete_frames_, 0);
    if (send_fec) {
      RtpPacketReceived packet;
      ASSERT_TRUE(packet.Parse(fec[0].data.data(), fec[0].length));
      packet.SetSsrc(kRemoteSsrc);
      packet.set_arrival_time_ms(receiver.clock_.TimeInMilliseconds());
      receiver.receiver_->OnRtpPacket(packet);
    }
    EXPECT_EQ(receiver.complete_frames_, send_fec ? 1 : 0) << "with FEC: " << send_fec;
  }
}

TEST(FrameDescriptorCacheTest, EqualArrivalTimesAreKeptApartAndTheCacheIsCapped) {
  FrameDescriptorCache cache;
  FrameDescriptor descriptor;
  descriptor.frame_field = 7;
  descriptor.fec_index = 2;
  // Three timestamps in one millisecond: none may be lost or leak.
  for (uint32_t ts : {100u, 200u, 300u}) cache.Store(descriptor, 10, ts, 5000);
  EXPECT_EQ(cache.size(), 3u);
  // 2000 ms later all three expire together.
  cache.Store(descriptor, 20, 400, 7000);
  EXPECT_EQ(cache.size(), 1u);
  // A flood of timestamps stays within the cap.
  for (uint32_t ts = 1000; ts < 1000 + 3 * FrameDescriptorCache::kMaxEntries; ++ts) {
    cache.Store(descriptor, 30, ts, 7001);
  }
  EXPECT_EQ(cache.size(), FrameDescriptorCache::kMaxEntries);
}

TEST(FrameDescriptorCacheTest, RecoveredPacketsRegainTheirDescriptor) {
  FrameDescriptorCache cache;
  FrameDescriptor red;
  red.frame_field = 7;
  red.fec_index = 2;
  red.fec_mode = 2;
  red.fec_count = 1;
  red.feedback_capable = 1;
  cache.Store(red, 50, 9000, 1000);
  red.frame_field = 8;
  cache.Store(red, 60, 12000, 1001);

  FrameDescriptor restored;
  ASSERT_TRUE(cache.Restore(60, 12000, &restored));  // the last RED packet itself
  EXPECT_EQ(restored.frame_field, 8);
  EXPECT_EQ(restored.fec_mode, 2);

  ASSERT_TRUE(cache.Restore(52, 9000, &restored));  // two after the cached one
  EXPECT_EQ(restored.frame_field, 7);
  EXPECT_EQ(restored.fec_index, 4);
  EXPECT_EQ(restored.kind, 4);
  EXPECT_EQ(restored.fec_mode, 0);
  EXPECT_EQ(restored.feedback_capable, 0);
  EXPECT_EQ(restored.playout_min_override_ms, -1);

  EXPECT_FALSE(cache.Restore(70, 15000, &restored));
}

}  // namespace
}  // namespace webrtc

namespace webrtc {
namespace {

// Until its first frame is decoded, the receiver asks again for the key
// frame it asked for: soon after the transport refused the request (at most
// 100 times in a row, then at the slow pace), and half a second after a
// request that went out brought nothing.
TEST(RtpVideoStreamReceiverTest, KeyFrameRequestRepeatedUntilTheFirstFrameIsDecoded) {
  test::RtcpRecorder transport;
  Receiver receiver(0, &transport);
  auto packet = [&receiver](uint16_t seq) { receiver.Deliver(kVp8Pt, seq, seq * 90, {0x00}); };
  // No request yet: packets ask for nothing.
  for (uint16_t seq = 1; seq <= 10; ++seq) packet(seq);
  EXPECT_EQ(transport.plis(), 0);

  transport.Refuse(true);
  receiver.receiver_->RequestKeyFrame();
  EXPECT_EQ(transport.refused(), 1);
  // A packet less than 5 ms later leaves the refused request alone.
  packet(11);
  EXPECT_EQ(transport.refused(), 1);
  transport.Refuse(false);
  receiver.clock_.AdvanceTimeMilliseconds(4);
  packet(12);
  EXPECT_EQ(transport.plis(), 1) << "a refused request goes with the next packet";

  // Sent but unanswered: asked again 500 ms after it went out.
  receiver.clock_.AdvanceTimeMilliseconds(498);
  packet(13);
  EXPECT_EQ(transport.plis(), 1);
  packet(14);
  EXPECT_EQ(transport.plis(), 2);

  // A transport that keeps refusing is asked quickly 100 times, then every
  // 500 ms.
  transport.Refuse(true);
  receiver.receiver_->RequestKeyFrame();
  uint16_t seq = 15;
  for (int i = 0; i < 120; ++i) {
    receiver.clock_.AdvanceTimeMilliseconds(5);
    packet(seq++);
  }
  EXPECT_EQ(transport.refused(), 101);
  receiver.clock_.AdvanceTimeMilliseconds(500);
  packet(seq++);
  EXPECT_EQ(transport.refused(), 102);
  transport.Refuse(false);

  // Once a frame is decoded the repeats end.
  receiver.receiver_->FrameDecoded(0);
  for (int i = 0; i < 5; ++i) {
    receiver.clock_.AdvanceTimeMilliseconds(600);
    packet(seq++);
  }
  EXPECT_EQ(transport.plis(), 2);
}

// With the back channel on, the stream's packets with their sender's clock
// are reported to the sender every 100 ms: a packet map, then a bandwidth
// report, in RTCP FMT 20 about the remote stream.
TEST(RtpVideoStreamReceiverTest, BackChannelReportsThePacketsToTheSender) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    test::RtcpRecorder transport;
    Receiver receiver(0, &transport, on);
    RtpReceiveMetadata metadata;
    metadata.has_send_clock = true;
    for (uint16_t seq = 1; seq <= 30; ++seq) {
      metadata.send_clock_ms = static_cast<uint16_t>(receiver.clock_.TimeInMilliseconds());
      if (seq != 5) receiver.Deliver(kVp8Pt, seq, seq * 90, {0x00}, true, metadata);
      receiver.clock_.AdvanceTimeMilliseconds(9);
    }
    const std::vector<std::string> messages = transport.TakeBackChannel();
    if (!on) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    // The first packet is reported at once; 30 packets 10 ms apart make two
    // more rounds.
    ASSERT_EQ(messages.size(), 6u);
    for (size_t i = 0; i < messages.size(); ++i) {
      ASSERT_GE(messages[i].size(), 5u);
      EXPECT_EQ(messages[i].substr(0, 2), "\xAA\xAA");
      EXPECT_EQ(messages[i][2], i % 2 == 0 ? 8 : 4);
    }
  }
  // Without the sender's clock (a packet not from the relay) nothing is
  // reported.
  test::RtcpRecorder transport;
  Receiver receiver(0, &transport, true);
  for (uint16_t seq = 1; seq <= 30; ++seq) {
    receiver.Deliver(kVp8Pt, seq, seq * 90, {0x00});
    receiver.clock_.AdvanceTimeMilliseconds(9);
  }
  EXPECT_TRUE(transport.TakeBackChannel().empty());
}

}  // namespace
}  // namespace webrtc
