#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

constexpr uint8_t kNalIdr = 5, kNalSps = 7, kNalPps = 8, kNalSlice = 1;

struct PacketSpec {
  PacketSpec(uint16_t seq_in = 0, bool first_in = false, bool marker_in = false,
             VideoCodecType codec_in = kVideoCodecVP8, uint32_t timestamp_in = 1000,
             std::vector<uint8_t> payload_in = {0xAB})
      : seq(seq_in),
        first(first_in),
        marker(marker_in),
        codec(codec_in),
        timestamp(timestamp_in),
        payload(std::move(payload_in)) {}

  uint16_t seq;
  bool first;
  bool marker;
  VideoCodecType codec;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
  FrameType frame_type = kVideoFrameDelta;
  std::vector<uint8_t> nalus;  // H.264 NAL unit types
  int32_t frame_number = -1;
  int32_t packet_index = -1;
  int fec_n = -1, fec_m = -1;  // RSFEC block when fec_m > 0
  uint8_t payload_type = 96;
};

class PacketBufferTest : public ::testing::Test, public OnAssembledFrameCallback {
 protected:
  PacketBufferTest() : clock_(1000000), buffer_(PacketBuffer::Create(&clock_, 16, 64, this)) {}

  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    frames_.push_back(std::move(frame));
  }

  static VCMPacket Make(const PacketSpec& spec) {
    VCMPacket packet;
    packet.seqNum = spec.seq;
    packet.timestamp = spec.timestamp;
    packet.markerBit = spec.marker;
    packet.codec = spec.codec;
    packet.frameType = spec.frame_type;
    packet.payloadType = spec.payload_type;
    packet.is_first_packet_in_frame = spec.first;
    packet.video_header.is_first_packet_in_frame = spec.first;
    packet.video_header.codec = spec.codec;
    packet.video_header.frame_number = spec.frame_number;
    packet.video_header.packet_index = spec.packet_index;
    if (spec.codec == kVideoCodecH264) {
      auto& h264 = packet.video_header.ResetCodecHeader<VideoHeaderH264>();
      for (uint8_t type : spec.nalus) h264.nalus[h264.nalus_length++] = {type, 0, 0};
    } else if (spec.codec == kVideoCodecVP8) {
      packet.video_header.ResetCodecHeader<VideoHeaderVp8>();
    }
    if (spec.fec_m > 0) {
      packet.video_header.fec_type = 2;
      packet.video_header.fec_packet_count = static_cast<uint16_t>(spec.fec_n);
      packet.video_header.fec_parity_count = static_cast<uint16_t>(spec.fec_m);
    }
    uint8_t* data = new uint8_t[spec.payload.size()];
    std::memcpy(data, spec.payload.data(), spec.payload.size());
    packet.dataPtr = data;
    packet.sizeBytes = spec.payload.size();
    return packet;
  }

  bool Insert(const PacketSpec& spec, const std::function<void(VCMPacket*)>& edit = nullptr) {
    VCMPacket packet = Make(spec);
    if (edit) edit(&packet);
    return buffer_->InsertPacket(&packet);
  }

  static std::vector<uint8_t> Bitstream(const RtpFrameObject& frame) {
    return std::vector<uint8_t>(frame.buffer, frame.buffer + frame._length);
  }

  SimulatedClock clock_;
  rtc::scoped_refptr<PacketBuffer> buffer_;
  std::vector<std::unique_ptr<RtpFrameObject>> frames_;
};

TEST_F(PacketBufferTest, ReorderedFrameIsAssembledWhenTheGapCloses) {
  EXPECT_TRUE(Insert({12, false, true, kVideoCodecVP8, 1000, {3}}));
  EXPECT_TRUE(Insert({10, true, false, kVideoCodecVP8, 1000, {1}}));
  EXPECT_TRUE(frames_.empty());
  EXPECT_TRUE(Insert({11, false, false, kVideoCodecVP8, 1000, {2}}));
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0]->first_seq_num(), 10);
  EXPECT_EQ(frames_[0]->last_seq_num(), 12);
  EXPECT_EQ(Bitstream(*frames_[0]), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(frames_[0]->_size, 3u);  // payload type 96: no tail room
  // The packets were released: a late duplicate starts nothing.
  EXPECT_TRUE(Insert({11, false, false, kVideoCodecVP8, 1000, {2}}));
  EXPECT_EQ(frames_.size(), 1u);
}

TEST_F(PacketBufferTest, DuplicatesAndUniqueTimestamps) {
  EXPECT_TRUE(Insert({5, true, false, kVideoCodecVP8, 10}));
  EXPECT_TRUE(Insert({5, true, false, kVideoCodecVP8, 20}));  // duplicate, other timestamp
  EXPECT_TRUE(Insert({6, false, true, kVideoCodecVP8, 10}));
  ASSERT_EQ(frames_.size(), 1u);
  // The refused duplicate's timestamp was counted before the check.
  EXPECT_EQ(buffer_->GetUniqueFramesSeen(), 2);
  EXPECT_TRUE(buffer_->LastReceivedPacketMs().has_value());
  EXPECT_FALSE(buffer_->LastReceivedKeyframePacketMs().has_value());
}

TEST_F(PacketBufferTest, GrowsOnCollisionAndClearsAtMaxSize) {
  qovix::testing::RtcLogLines log(rtc::LS_INFO);
  buffer_ = PacketBuffer::Create(&clock_, 1024, 2048, this);
  EXPECT_TRUE(Insert({0, true, false}));
  EXPECT_TRUE(Insert({1024, true, false, kVideoCodecVP8, 2000}));
  EXPECT_EQ(buffer_->size(), 2048u);
  EXPECT_TRUE(log.contains("PacketBuffer size expanded to 2048"));
  EXPECT_FALSE(Insert({2048, true, false, kVideoCodecVP8, 3000}));
  EXPECT_TRUE(log.contains("PacketBuffer is already at max size (2048)"));
  // Everything was released: packet 0's frame can no longer complete.
  EXPECT_TRUE(Insert({1, false, true}));
  EXPECT_TRUE(frames_.empty());
}

struct H264Case {
  const char* name;
  std::vector<uint8_t> nalus;
  FrameType expected;
  bool warns;
};

TEST_F(PacketBufferTest, H264KeyFrameNeedsIdrSpsAndPps) {
  const H264Case cases[] = {
      {"idr alone", {kNalIdr}, kVideoFrameDelta, true},
      {"idr sps pps", {kNalSps, kNalPps, kNalIdr}, kVideoFrameKey, false},
      {"slice", {kNalSlice}, kVideoFrameDelta, false},
  };
  uint16_t seq = 100;
  for (const H264Case& c : cases) {
    SCOPED_TRACE(c.name);
    qovix::testing::RtcLogLines log(rtc::LS_WARNING);
    frames_.clear();
    PacketSpec spec{seq, true, true, kVideoCodecH264, seq * 10u, {1, 2}};
    spec.nalus = c.nalus;
    ASSERT_TRUE(Insert(spec));
    ASSERT_EQ(frames_.size(), 1u);
    EXPECT_EQ(frames_[0]->frame_type(), c.expected);
    EXPECT_EQ(log.contains("Received H.264-IDR frame (SPS: 0, PPS: 0). Treating as delta"),
              c.warns);
    ++seq;
  }
}

TEST_F(PacketBufferTest, H264ParameterSetsAcrossPacketsOfOneFrame) {
  PacketSpec first{20, true, false, kVideoCodecH264, 500, {1}};
  first.nalus = {kNalSps, kNalPps};
  PacketSpec last{21, false, true, kVideoCodecH264, 500, {2}};
  last.nalus = {kNalIdr};
  ASSERT_TRUE(Insert(first));
  ASSERT_TRUE(Insert(last));
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0]->frame_type(), kVideoFrameKey);
  EXPECT_EQ(frames_[0]->first_seq_num(), 20);
}

TEST_F(PacketBufferTest, H264DeltaWaitsForOlderMissingPackets) {
  PacketSpec key{10, true, true, kVideoCodecH264, 100};
  key.nalus = {kNalSps, kNalPps, kNalIdr};
  ASSERT_TRUE(Insert(key));
  ASSERT_EQ(frames_.size(), 1u);
  PacketSpec delta12{12, true, true, kVideoCodecH264, 300};
  delta12.nalus = {kNalSlice};
  ASSERT_TRUE(Insert(delta12));
  EXPECT_EQ(frames_.size(), 1u);  // 11 is missing
  PacketSpec delta11{11, true, true, kVideoCodecH264, 200};
  delta11.nalus = {kNalSlice};
  ASSERT_TRUE(Insert(delta11));
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_EQ(frames_[1]->first_seq_num(), 11);
  EXPECT_EQ(frames_[2]->first_seq_num(), 12);
}

// The tail of a picture whose first packets never came (a link that began
// mid-picture): its slice further down begins a NAL unit, and with the
// parameter sets the tracker adds the tail would pass for a key frame;
// shown, the top of the picture would be what the decoder held before.
// It waits for its head instead, which completes the whole picture.
TEST_F(PacketBufferTest, H264PictureWithoutItsFirstSliceWaitsForIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
    FrameType expected;
  };
  const Case cases[] = {
      {"key frame", {kNalSps, kNalPps, kNalIdr}, {kNalIdr, kNalSps, kNalPps}, kVideoFrameKey},
      {"delta frame", {kNalSlice}, {kNalSlice}, kVideoFrameDelta},
  };
  uint16_t seq = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each from a new stream: no packet before it is known to be missing.
    buffer_ = PacketBuffer::Create(&clock_, 16, 64, this);
    frames_.clear();
    const uint32_t timestamp = seq * 100u;
    // The slice of each packet begins where its picture's macroblocks say.
    auto slice_at = [](int32_t first_mb) {
      return [first_mb](VCMPacket* packet) {
        auto& h264 = packet->video_header.MutableCodecHeader<VideoHeaderH264>();
        for (uint32_t i = 0; i < h264.nalus_length; ++i) {
          if (h264.nalus[i].type == kNalIdr || h264.nalus[i].type == kNalSlice) {
            h264.nalus[i].first_mb = first_mb;
          }
        }
      };
    };
    PacketSpec tail{static_cast<uint16_t>(seq + 1), true, true, kVideoCodecH264, timestamp, {2}};
    tail.nalus = c.tail;
    ASSERT_TRUE(Insert(tail, slice_at(600)));
    EXPECT_TRUE(frames_.empty());
    PacketSpec head{seq, true, false, kVideoCodecH264, timestamp, {1}};
    head.nalus = c.head;
    ASSERT_TRUE(Insert(head, slice_at(0)));
    ASSERT_EQ(frames_.size(), 1u);
    EXPECT_EQ(frames_[0]->first_seq_num(), seq);
    EXPECT_EQ(frames_[0]->last_seq_num(), seq + 1);
    EXPECT_EQ(frames_[0]->frame_type(), c.expected);
    EXPECT_EQ(Bitstream(*frames_[0]), (std::vector<uint8_t>{1, 2}));
    seq = static_cast<uint16_t>(seq + 10);
  }
}

TEST_F(PacketBufferTest, IndexedH264FrameStartsAtPacketIndexZero) {
  // A missing older packet (5) does not hold an indexed frame back.
  PacketSpec key{4, true, true, kVideoCodecH264, 50};
  key.nalus = {kNalSps, kNalPps, kNalIdr};
  ASSERT_TRUE(Insert(key));
  for (uint16_t i = 0; i < 3; ++i) {
    PacketSpec spec{static_cast<uint16_t>(6 + i), false, i == 2, kVideoCodecH264, 70,
                    {static_cast<uint8_t>(i)}};
    spec.nalus = {kNalSlice};
    spec.frame_number = 7;
    spec.packet_index = i;
    spec.frame_type = kVideoFrameKey;  // carried through unchanged
    ASSERT_TRUE(Insert(spec));
  }
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(frames_[1]->first_seq_num(), 6);
  EXPECT_EQ(frames_[1]->frame_type(), kVideoFrameKey);
  EXPECT_EQ(frames_[1]->FrameNumber(), 7);
  EXPECT_EQ(Bitstream(*frames_[1]), (std::vector<uint8_t>{0, 1, 2}));
}

// A frame is made only of the packets its slots were given: not of an older
// packet sharing a slot and a timestamp, and not over the sequence wrap
// without the same checks.
TEST_F(PacketBufferTest, FrameChecksHoldForSharedSlotsAndAcrossTheWrap) {
  // Slot 4 of 16 keeps sequence 4; sequence 21's walk back meets it.
  PacketSpec old_packet{4, false, false, kVideoCodecH264, 7000};
  old_packet.nalus = {kNalSlice};
  ASSERT_TRUE(Insert(old_packet));
  PacketSpec key{21, true, true, kVideoCodecH264, 7000};
  key.nalus = {kNalSps, kNalPps, kNalIdr};
  ASSERT_TRUE(Insert(key));
  EXPECT_TRUE(frames_.empty());
  PacketSpec next_key{22, true, true, kVideoCodecH264, 8000, {5}};
  next_key.nalus = {kNalSps, kNalPps, kNalIdr};
  ASSERT_TRUE(Insert(next_key));
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0]->first_seq_num(), 22);

  // Across the wrap, packets of two timestamps make no frame, one does.
  buffer_->Clear();
  frames_.clear();
  ASSERT_TRUE(Insert({65535, true, false, kVideoCodecVP8, 1}));
  ASSERT_TRUE(Insert({0, false, true, kVideoCodecVP8, 2}));
  EXPECT_TRUE(frames_.empty());
  ASSERT_TRUE(Insert({65533, true, false, kVideoCodecVP8, 3, {1}}));
  ASSERT_TRUE(Insert({65534, false, true, kVideoCodecVP8, 3, {2}}));
  ASSERT_EQ(frames_.size(), 1u);
  buffer_->Clear();
  frames_.clear();
  ASSERT_TRUE(Insert({65535, true, false, kVideoCodecVP8, 4, {1}}));
  ASSERT_TRUE(Insert({0, false, true, kVideoCodecVP8, 4, {2}}));
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0]->first_seq_num(), 65535);
  EXPECT_EQ(Bitstream(*frames_[0]), (std::vector<uint8_t>{1, 2}));
}

TEST_F(PacketBufferTest, MixedTimestampsDropTheFrame) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  ASSERT_TRUE(Insert({30, true, false, kVideoCodecVP8, 1}));
  ASSERT_TRUE(Insert({31, false, true, kVideoCodecVP8, 2}));
  EXPECT_TRUE(frames_.empty());
  EXPECT_TRUE(log.contains("Timestamp of packets are not the same, drop"));
}

TEST_F(PacketBufferTest, ClearToRefusesOlderPackets) {
  ASSERT_TRUE(Insert({90, true, false}));
  buffer_->ClearTo(100);
  EXPECT_FALSE(Insert({99, true, true}));
  EXPECT_TRUE(Insert({101, true, true, kVideoCodecVP8, 7}));
  EXPECT_EQ(frames_.size(), 1u);
  // Clear lifts the restriction.
  buffer_->Clear();
  EXPECT_TRUE(Insert({50, true, true, kVideoCodecVP8, 9}));
  EXPECT_EQ(frames_.size(), 2u);
}

// A stream nobody decodes (no ClearTo after the first) runs on past half
// the sequence space: its frames keep being assembled instead of all
// looking older than the clear point, and the point follows the stream,
// so a packet far behind it is still refused.
TEST_F(PacketBufferTest, ClearPointFollowsAStreamThatIsNotDecoded) {
  ASSERT_TRUE(Insert({100, true, true, kVideoCodecVP8, 0}));
  buffer_->ClearTo(100);
  frames_.clear();
  constexpr int kPackets = 40000;
  for (int i = 1; i <= kPackets; ++i) {
    const auto seq = static_cast<uint16_t>(100 + i);
    ASSERT_TRUE(Insert({seq, true, true, kVideoCodecVP8, static_cast<uint32_t>(i)})) << seq;
  }
  EXPECT_EQ(frames_.size(), static_cast<size_t>(kPackets));
  EXPECT_FALSE(Insert({static_cast<uint16_t>(100 + kPackets - 100), true, true}));
}

TEST_F(PacketBufferTest, PaddingCompletesTheChain) {
  ASSERT_TRUE(Insert({40, true, true, kVideoCodecVP8, 1}));
  ASSERT_TRUE(Insert({42, false, true, kVideoCodecVP8, 2}));  // needs 41
  EXPECT_EQ(frames_.size(), 1u);
  buffer_->PaddingReceived(41);
  EXPECT_EQ(frames_.size(), 1u);  // 42 is not the first packet of its frame
  ASSERT_TRUE(Insert({44, true, true, kVideoCodecVP8, 3}));
  EXPECT_EQ(frames_.size(), 2u);
}

PacketSpec Rsfec(uint16_t seq, int index, int n, int m, uint32_t ts = 900, int frame = 3) {
  PacketSpec spec{seq,
                  index == 0,
                  index == n - 1,
                  kVideoCodecH264,
                  ts,
                  {static_cast<uint8_t>(index), static_cast<uint8_t>(0xA0 + index)}};
  spec.nalus = {kNalSlice};
  spec.frame_number = frame;
  spec.packet_index = index;
  spec.fec_n = n;
  spec.fec_m = m;
  return spec;
}

TEST_F(PacketBufferTest, RsfecFrameOnTheThirdDistinctIndex) {
  const int orders[][3] = {{4, 1, 0}, {0, 1, 2}, {3, 2, 4}};
  uint16_t base = 200;
  int frame_number = 1;
  for (const auto& order : orders) {
    frames_.clear();
    for (int step = 0; step < 3; ++step) {
      const int index = order[step];
      ASSERT_TRUE(
          Insert(Rsfec(static_cast<uint16_t>(base + index), index, 5, 2, base, frame_number)));
      if (step == 0) {  // a second copy of a marked index does not count
        ASSERT_TRUE(
            Insert(Rsfec(static_cast<uint16_t>(base + index), index, 5, 2, base, frame_number)));
      }
      EXPECT_EQ(frames_.size(), step == 2 ? 1u : 0u);
    }
    const RtpFrameObject& frame = *frames_[0];
    EXPECT_TRUE(frame.IsRsfecFrame());
    EXPECT_EQ(frame.RsfecDataPacketCount(), 3);
    EXPECT_EQ(frame.RsfecParityPacketCount(), 2);
    EXPECT_EQ(frame.first_seq_num(), base);
    EXPECT_EQ(frame.last_seq_num(), base + 4);
    EXPECT_EQ(frame.payload_type, 107);
    auto& frame_ref = *frames_[0];
    std::vector<uint16_t> sorted(order, order + 3);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(frame_ref.RsfecPacketIndices(), sorted);
    std::vector<uint8_t> expected;
    for (uint16_t index : sorted) {
      expected.push_back(static_cast<uint8_t>(index));
      expected.push_back(static_cast<uint8_t>(0xA0 + index));
    }
    EXPECT_EQ(Bitstream(frame), expected);
    base = static_cast<uint16_t>(base + 10);
    ++frame_number;
  }
}

TEST_F(PacketBufferTest, RsfecPacketsWithImpossibleBlocksAreDropped) {
  struct Case {
    int n, m, index;
  } const cases[] = {{0, 1, 0}, {256, 2, 0}, {5, 5, 0}, {5, 6, 0}, {5, 2, 5}, {5, 2, -1}};
  int64_t dropped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << "/" << c.m << "/" << c.index);
    EXPECT_FALSE(Insert(Rsfec(300, c.index, c.n, c.m)));
    EXPECT_EQ(buffer_->invalid_rsfec_packets(), ++dropped);
  }
  EXPECT_TRUE(frames_.empty());
}

TEST_F(PacketBufferTest, RsfecRecordExpires) {
  ASSERT_TRUE(Insert(Rsfec(400, 0, 5, 2)));
  ASSERT_TRUE(Insert(Rsfec(401, 1, 5, 2)));
  clock_.AdvanceTimeMilliseconds(5001);
  // The old record is gone: this packet starts a new one with one mark.
  ASSERT_TRUE(Insert(Rsfec(402, 2, 5, 2)));
  EXPECT_TRUE(frames_.empty());
  ASSERT_TRUE(Insert(Rsfec(403, 3, 5, 2)));
  EXPECT_TRUE(frames_.empty());
  ASSERT_TRUE(Insert(Rsfec(404, 4, 5, 2)));
  ASSERT_EQ(frames_.size(), 1u);
  // All five packets were still stored; the first three are kept.
  EXPECT_EQ(frames_[0]->RsfecPacketIndices(), (std::vector<uint16_t>{0, 1, 2}));
}

TEST_F(PacketBufferTest, RsfecRecordsOfOneMillisecondBothExpire) {
  ASSERT_TRUE(Insert(Rsfec(500, 0, 5, 2, 900, 10)));
  ASSERT_TRUE(Insert(Rsfec(510, 0, 5, 2, 901, 11)));
  clock_.AdvanceTimeMilliseconds(5001);
  // Both records restart, so two more packets each do not complete them.
  ASSERT_TRUE(Insert(Rsfec(501, 1, 5, 2, 900, 10)));
  ASSERT_TRUE(Insert(Rsfec(511, 1, 5, 2, 901, 11)));
  ASSERT_TRUE(Insert(Rsfec(502, 2, 5, 2, 900, 10)));
  ASSERT_TRUE(Insert(Rsfec(512, 2, 5, 2, 901, 11)));
  EXPECT_TRUE(frames_.empty());
}

TEST_F(PacketBufferTest, LatePacketsOfAnAssembledRsfecFrameBuildNothing) {
  // k = m = 2: the two parity packets alone would make a second frame.
  for (int index = 0; index < 4; ++index) {
    ASSERT_TRUE(Insert(Rsfec(static_cast<uint16_t>(700 + index), index, 4, 2, 900, 30)));
  }
  EXPECT_EQ(frames_.size(), 1u);
  // Once the record expired, the frame number may start a new block.
  clock_.AdvanceTimeMilliseconds(5001);
  ASSERT_TRUE(Insert(Rsfec(710, 0, 4, 2, 990, 30)));
  ASSERT_TRUE(Insert(Rsfec(711, 1, 4, 2, 990, 30)));
  EXPECT_EQ(frames_.size(), 2u);
}

// The packets a built frame-FEC block did without (a data packet its parity
// stood in for, a parity packet it did not need, one that is never resent)
// hold back no later plain H.264 delta frame: once the sender stops the
// frame FEC, its next delta frame is shown at once, not after a key frame.
// A block that could not be built keeps its missing packets.
TEST_F(PacketBufferTest, PacketsABuiltRsfecBlockDidWithoutHoldNoLaterDeltaFrame) {
  struct Case {
    const char* name;
    std::vector<int> arrived;  // block indices of the 4 + 2 block (seq 11 to 16)
    bool built;
  };
  const Case cases[] = {
      {"a data packet repaired", {0, 2, 3, 4, 5}, true},
      {"a data packet and a parity packet lost", {0, 1, 3, 5}, true},
      {"the last parity packets lost", {0, 1, 2, 3}, true},
      {"too few to build the block", {0, 1, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buffer_ = PacketBuffer::Create(&clock_, 16, 64, this);
    frames_.clear();
    PacketSpec key{10, true, true, kVideoCodecH264, 100};
    key.nalus = {kNalSps, kNalPps, kNalIdr};
    ASSERT_TRUE(Insert(key));
    for (int index : c.arrived) {
      ASSERT_TRUE(Insert(Rsfec(static_cast<uint16_t>(11 + index), index, 6, 2, 200, 40)));
    }
    ASSERT_EQ(frames_.size(), c.built ? 2u : 1u);
    for (uint16_t seq = 17; seq <= 18; ++seq) {
      PacketSpec delta{
          seq, seq == 17, seq == 18, kVideoCodecH264, 300, {static_cast<uint8_t>(seq)}};
      delta.nalus = {kNalSlice};
      ASSERT_TRUE(Insert(delta));
    }
    if (!c.built) {
      EXPECT_EQ(frames_.size(), 1u);  // its frame is lost: the delta waits
      continue;
    }
    ASSERT_EQ(frames_.size(), 3u);
    EXPECT_EQ(frames_[2]->first_seq_num(), 17);
    EXPECT_EQ(Bitstream(*frames_[2]), (std::vector<uint8_t>{17, 18}));
  }
}

TEST_F(PacketBufferTest, RefusedPacketAfterClearToKeepsOtherRecords) {
  ASSERT_TRUE(Insert(Rsfec(600, 0, 3, 1, 900, 20)));
  buffer_->ClearTo(599);
  EXPECT_FALSE(Insert({598, true, true}));
  ASSERT_TRUE(Insert(Rsfec(601, 1, 3, 1, 900, 20)));
  EXPECT_EQ(frames_.size(), 1u);
}

using RtpFrameObjectTest = PacketBufferTest;

TEST_F(RtpFrameObjectTest, EndToEndMeanAndNumbersFromTheRange) {
  // {third end-to-end value, local receive time, frame number, ref frame number}
  const int64_t values[][4] = {{100, 110, 5, 3}, {200, 150, 6, 4}, {100, 113, 7, 5}};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Insert({static_cast<uint16_t>(50 + i), i == 0, i == 2}, [&](VCMPacket* p) {
      p->video_header.end_to_end_times[0] = 1000 + i;
      p->video_header.end_to_end_times[1] = 2000 + i;
      p->video_header.end_to_end_times[2] = values[i][0];
      p->video_header.receive_time_ms = values[i][1];
      p->video_header.frame_number = static_cast<int32_t>(values[i][2]);
      p->video_header.ref_frame_number = static_cast<int32_t>(values[i][3]);
      p->receive_time_ms = 40 - i * 10;
    }));
  }
  ASSERT_EQ(frames_.size(), 1u);
  const RtpFrameObject& frame = *frames_[0];
  // The second packet's third value is not below its receive time: left out.
  EXPECT_EQ(frame.e2e_mean_delta_ms, (10 + 13) / 2);
  EXPECT_EQ(frame.e2e_first_time_ms, 1000);
  EXPECT_EQ(frame.e2e_second_time_ms, 2000);
  EXPECT_EQ(frame.FrameNumber(), 7);
  EXPECT_EQ(*frame.ref_frame_number(), 5);
  EXPECT_EQ(frame.receive_start_ms, 20);
  EXPECT_EQ(frame.receive_finish_ms, 40);
  // No timing flags: no timing times.
  EXPECT_EQ(frame.timing_flags, 0xFF);
  EXPECT_EQ(frame.encode_start_ms, 0);

  ASSERT_TRUE(Insert({60, true, true, kVideoCodecVP8, 5}));
  EXPECT_EQ(frames_[1]->e2e_mean_delta_ms, 0);
  EXPECT_EQ(frames_[1]->e2e_first_time_ms, 0);
}

TEST_F(RtpFrameObjectTest, TailRoomTimingAndFrameNumberClamp) {
  struct Case {
    uint8_t payload_type;
    size_t tail;
  } const cases[] = {{96, 0}, {107, 8}, {109, 8}, {127, 8}, {108, 0}};
  uint16_t seq = 70;
  for (const Case& c : cases) {
    PacketSpec spec{seq, true, true, kVideoCodecVP8, seq, {1, 2, 3}};
    spec.payload_type = c.payload_type;
    ASSERT_TRUE(Insert(spec, [](VCMPacket* p) {
      p->video_header.frame_number = -5;
      p->ntp_time_ms_ = 1000;
      p->video_header.video_timing.flags = 1;
      p->video_header.video_timing.encode_start_delta_ms = 3;
      p->video_header.video_timing.network2_timestamp_delta_ms = 9;
    }));
    ASSERT_EQ(frames_.back()->_size, 3 + c.tail) << int{c.payload_type};
    EXPECT_EQ(frames_.back()->_length, 3u);
    ++seq;
  }
  const RtpFrameObject& frame = *frames_.back();
  EXPECT_EQ(frame.FrameNumber(), -1);
  EXPECT_EQ(frame.encode_start_ms, 1003);
  EXPECT_EQ(frame.network2_timestamp_ms, 1009);
  EXPECT_EQ(frame.timing_flags, 1);
  EXPECT_FALSE(frame.delayed_by_retransmission());
}

TEST_F(RtpFrameObjectTest, RsfecFrameKeepsTheFirstKPresentPackets) {
  // n = 12, m = 4: indices 11, 10 and 9 arrive, their record expires, then
  // 0, 1 and 3..8 complete a new one while all eleven are stored.
  for (int index : {11, 10, 9}) {
    ASSERT_TRUE(Insert(Rsfec(static_cast<uint16_t>(800 + index), index, 12, 4)));
  }
  clock_.AdvanceTimeMilliseconds(5001);
  for (int index : {0, 1, 3, 4, 5, 6, 7, 8}) {
    ASSERT_TRUE(Insert(Rsfec(static_cast<uint16_t>(800 + index), index, 12, 4)));
  }
  ASSERT_EQ(frames_.size(), 1u);
  RtpFrameObject& frame = *frames_[0];
  EXPECT_EQ(frame.RsfecPacketIndices(), (std::vector<uint16_t>{0, 1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(frame.RsfecPacketLengths(), std::vector<uint16_t>(8, 2));
  EXPECT_EQ(frame._length, 16u);
  EXPECT_EQ(frame.FrameNumber(), 3);
}

}  // namespace
}  // namespace webrtc
