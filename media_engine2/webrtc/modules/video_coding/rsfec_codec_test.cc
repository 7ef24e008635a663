#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video/rsfec_protect.h"
#include "testing/video/test_h264_depacketizer.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RsfecEncoderTest, ParityCountTable) {
  struct Case {
    int k, level, expected;
  } const cases[] = {{10, 1, 10},  {10, 9, 3},   {7, 4, 2},   {100, 2, 50}, {130, 1, 65},
                     {200, 1, 50}, {240, 9, 12}, {250, 9, 0}, {0, 5, 0},    {10, 0, 0},
                     {10, 10, 0},  {1, 9, 1},    {255, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(RsfecEncoder::ParityCount(c.k, c.level), c.expected) << c.k << " at " << c.level;
  }
}

TEST(RsfecEncoderTest, RowsAndRefusals) {
  RsfecEncoder encoder;
  ASSERT_NE(encoder.Row(0), nullptr);
  EXPECT_EQ(encoder.Row(254), encoder.Row(0) + 254 * kRsfecRowSize);
  EXPECT_EQ(encoder.Row(255), nullptr);
  std::memset(encoder.Row(2), 0x5A, kRsfecRowSize);
  EXPECT_EQ(encoder.EncodeRows(2, 3, 10, 0), -1);  // m > k
  EXPECT_EQ(encoder.EncodeRows(2, 1, 1400, 1), -1);
  EXPECT_EQ(encoder.EncodeRows(200, 56, 10, 0), -1);
  EXPECT_EQ(encoder.Row(2)[0], 0x5A);
  EXPECT_EQ(encoder.EncodeRows(2, 1, 0, 0), 0);
}

TEST(RsfecEncoderTest, RowsMatchTheColumnEncoder) {
  std::mt19937 rng(3);
  const int k = 10, m = 3, length = 100, offset = 7;
  RsfecEncoder encoder;
  for (int i = 0; i < k; ++i) {
    for (int b = 0; b < kRsfecRowSize; ++b) encoder.Row(i)[b] = static_cast<uint8_t>(rng());
  }
  ASSERT_EQ(encoder.EncodeRows(k, m, length, offset), length);
  RsfecCodec codec;
  codec.GenPoly(m);
  for (int j = 0; j < length; ++j) {
    uint8_t block[255] = {};
    for (int i = 0; i < k; ++i) block[i] = encoder.Row(i)[offset + j];
    codec.Encode(block, block + 255 - m, m);
    for (int t = 0; t < m; ++t) ASSERT_EQ(encoder.Row(k + t)[offset + j], block[255 - m + t]);
  }
}

std::vector<Bytes> Protect(const std::vector<Bytes>& payloads, int m, bool equal_length) {
  std::vector<Bytes> packets = qovix::testing::protectRsfec(payloads, m, equal_length);
  EXPECT_EQ(packets.size(), payloads.size() + static_cast<size_t>(m));
  return packets;
}

std::vector<Bytes> RandomPayloads(std::mt19937* rng, int k, bool equal_length) {
  std::vector<Bytes> payloads(static_cast<size_t>(k));
  const size_t fixed = 1 + (*rng)() % 1398;
  for (auto& payload : payloads) {
    payload.resize(equal_length ? fixed : 1 + (*rng)() % 1398);
    for (auto& b : payload) b = static_cast<uint8_t>((*rng)());
  }
  return payloads;
}

// Decodes with the packets of `kept` (ascending block indices).
int Decode(RsfecDecoder* decoder, const std::vector<Bytes>& packets, const std::vector<int>& kept,
           int m, bool equal_length, std::list<RsfecPacketRef>* list) {
  list->clear();
  for (int index : kept) {
    list->push_back({packets[index].data(), static_cast<uint32_t>(packets[index].size()),
                     static_cast<uint32_t>(index)});
  }
  return decoder->DecodePackets(list, static_cast<unsigned>(packets.size()),
                                static_cast<unsigned>(m), equal_length);
}

void ExpectRebuilt(const std::vector<Bytes>& payloads, const std::list<RsfecPacketRef>& list) {
  ASSERT_EQ(list.size(), payloads.size());
  uint32_t index = 0;
  for (const RsfecPacketRef& packet : list) {
    ASSERT_EQ(packet.index, index);
    ASSERT_EQ(Bytes(packet.data, packet.data + packet.length), payloads[index]) << index;
    ++index;
  }
}

TEST(RsfecDecoderTest, AnyKOfNRebuildTheDataInBothLayouts) {
  std::mt19937 rng(5);
  RsfecDecoder decoder;
  for (bool equal_length : {false, true}) {
    for (int k = 1; k <= 4; ++k) {
      for (int m = 1; m <= k && m <= 3; ++m) {  // the sender never sends m > k
        const auto payloads = RandomPayloads(&rng, k, equal_length);
        const auto packets = Protect(payloads, m, equal_length);
        const int n = k + m;
        for (int mask = 0; mask < (1 << n); ++mask) {
          std::vector<int> kept;
          for (int i = 0; i < n; ++i) {
            if (mask & (1 << i)) kept.push_back(i);
          }
          // A frame holding exactly its data packets is not decoded.
          if (static_cast<int>(kept.size()) != k || kept.back() < k) continue;
          SCOPED_TRACE(::testing::Message()
                       << "equal " << equal_length << " k " << k << " m " << m << " mask " << mask);
          std::list<RsfecPacketRef> list;
          ASSERT_GE(Decode(&decoder, packets, kept, m, equal_length, &list), 0);
          ExpectRebuilt(payloads, list);
        }
      }
    }
  }
  for (auto km : {std::pair<int, int>{10, 3}, {30, 10}, {128, 127}}) {
    for (bool equal_length : {false, true}) {
      const auto payloads = RandomPayloads(&rng, km.first, equal_length);
      const auto packets = Protect(payloads, km.second, equal_length);
      std::vector<int> all(packets.size());
      for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
      std::shuffle(all.begin(), all.end(), rng);
      std::vector<int> kept(all.begin(), all.begin() + km.first);
      std::sort(kept.begin(), kept.end());
      std::list<RsfecPacketRef> list;
      ASSERT_GE(Decode(&decoder, packets, kept, km.second, equal_length, &list), 0);
      ExpectRebuilt(payloads, list);
    }
  }
}

TEST(RsfecDecoderTest, ZeroColumnsAndShortRebuiltPackets) {
  RsfecDecoder decoder;
  // Packet 0 is short and all zero: its columns decode to zero.
  const std::vector<Bytes> payloads = {Bytes(3, 0), Bytes(200, 0x33), Bytes(50, 0x44)};
  const auto packets = Protect(payloads, 2, false);
  std::list<RsfecPacketRef> list;
  ASSERT_GE(Decode(&decoder, packets, {1, 3, 4}, 2, false, &list), 0);
  ExpectRebuilt(payloads, list);
}

TEST(RsfecDecoderTest, InconsistentListsFail) {
  RsfecDecoder decoder;
  const std::vector<Bytes> payloads = {Bytes(10, 1), Bytes(10, 2), Bytes(10, 3)};
  const auto packets = Protect(payloads, 2, true);
  struct Case {
    const char* name;
    std::vector<int> kept;
    unsigned n, m;
  } const cases[] = {
      {"empty", {}, 5, 2},         {"too few", {0, 1}, 5, 2},  {"too many", {0, 1, 2, 3}, 5, 2},
      {"m >= n", {0, 1, 2}, 2, 2}, {"m = 0", {0, 1, 2}, 3, 0}, {"n > 255", {0, 1, 2}, 256, 253},
  };
  for (const Case& c : cases) {
    std::list<RsfecPacketRef> list;
    for (int index : c.kept) {
      list.push_back({packets[index].data(), 10, static_cast<uint32_t>(index)});
    }
    EXPECT_EQ(decoder.DecodePackets(&list, c.n, c.m, true), -1) << c.name;
  }
  auto with = [&](std::list<RsfecPacketRef> list, bool equal_length) {
    return decoder.DecodePackets(&list, 5, 2, equal_length);
  };
  const uint8_t* d = packets[0].data();
  EXPECT_EQ(with({{d, 10, 0}, {d, 10, 0}, {d, 10, 3}}, true), -1);        // repeated index
  EXPECT_EQ(with({{d, 10, 0}, {d, 10, 1}, {d, 10, 5}}, true), -1);        // index >= n
  EXPECT_EQ(with({{d, 10, 0}, {d, 9, 1}, {d, 10, 3}}, true), -1);         // generic lengths differ
  EXPECT_EQ(with({{d, 10, 0}, {nullptr, 10, 1}, {d, 10, 3}}, true), -1);  // no data
  EXPECT_EQ(with({{d, 10, 0}, {d, 11, 1}, {d, 10, 3}}, false), -1);       // longer than L
  EXPECT_EQ(with({{d, 10, 0}, {d, 10, 1}, {d, 0, 3}}, false), -1);        // L = 0

  // A block of one coded column cannot hold a rebuilt length prefix.
  const uint8_t byte = 1;
  std::list<RsfecPacketRef> narrow = {{&byte, 1, 4}};
  EXPECT_EQ(decoder.DecodePackets(&narrow, 5, 4, false), -1);

  // A rebuilt length prefix above L - 2 fails the frame.
  auto one = Protect({Bytes(8, 7)}, 1, false);
  one[1][1] ^= 0xFF;
  std::list<RsfecPacketRef> list = {{one[1].data(), 10, 1}};
  EXPECT_EQ(decoder.DecodePackets(&list, 2, 1, false), -1);
}

// RSFEC frames out of a real packet buffer, rebuilt by RsfecFrameDecoder.
class RsfecFrameDecoderTest : public ::testing::Test, public OnAssembledFrameCallback {
 protected:
  RsfecFrameDecoderTest()
      : clock_(1000),
        buffer_(PacketBuffer::Create(&clock_, 512, 512, this)),
        decoder_(&qovix::testing::createTestDepacketizer) {}

  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    frames_.push_back(std::move(frame));
  }

  // Sends the block's packets except those of `lost`, as frame `number`.
  void Send(const std::vector<Bytes>& packets, int m, VideoCodecType codec, uint16_t first_seq,
            int number, const std::vector<int>& lost) {
    const int n = static_cast<int>(packets.size());
    for (int i = 0; i < n; ++i) {
      if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
      VCMPacket packet;
      packet.seqNum = static_cast<uint16_t>(first_seq + i);
      packet.timestamp = static_cast<uint32_t>(number) * 3000;
      packet.markerBit = i == n - 1;
      packet.codec = codec;
      packet.payloadType = 96;
      packet.frameType = kVideoFrameKey;
      packet.video_header.codec = codec;
      packet.video_header.frame_number = number;
      packet.video_header.packet_index = i;
      packet.video_header.fec_type = 2;
      packet.video_header.fec_packet_count = static_cast<uint16_t>(n);
      packet.video_header.fec_parity_count = static_cast<uint16_t>(m);
      if (codec == kVideoCodecH264) packet.video_header.ResetCodecHeader<VideoHeaderH264>();
      uint8_t* data = new uint8_t[packets[i].size()];
      std::memcpy(data, packets[i].data(), packets[i].size());
      packet.dataPtr = data;
      packet.sizeBytes = packets[i].size();
      buffer_->InsertPacket(&packet);
    }
  }

  SimulatedClock clock_;
  rtc::scoped_refptr<PacketBuffer> buffer_;
  RsfecFrameDecoder decoder_;
  std::vector<std::unique_ptr<RtpFrameObject>> frames_;
};

// Parameter sets of a 1920 x 1080 baseline stream and an IDR slice using PPS 0.
const Bytes kSps = {0x67, 0x42, 0xc0, 0x28, 0xd9, 0x00, 0x78, 0x02, 0x27, 0xe5, 0xc0, 0x44, 0x00,
                    0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xc8, 0x3c, 0x60, 0xc9, 0x20};
const Bytes kPps = {0x68, 0xcb, 0x80, 0x4d, 0x2c, 0x80};

Bytes AnnexB(const std::vector<Bytes>& nalus) {
  Bytes out;
  for (const Bytes& nalu : nalus) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nalu.begin(), nalu.end());
  }
  return out;
}

TEST_F(RsfecFrameDecoderTest, H264FrameRebuiltWhicheverPacketsWereLost) {
  std::mt19937 rng(23);
  Bytes idr = {0x65, 0x88, 0x84, 0x0b};
  for (int i = 0; i < 3000; ++i) idr.push_back(static_cast<uint8_t>(rng() | 1));
  const std::vector<Bytes> nalus = {kSps, kPps, idr};
  const auto payloads = qovix::testing::packetizeH264(nalus, 1200, /*aggregate=*/true);
  ASSERT_EQ(payloads.size(), 4u);  // STAP-A and three FU-A pieces
  const int m = 2;
  const auto packets = Protect(payloads, m, false);
  const Bytes expected = AnnexB(nalus);

  const std::vector<std::vector<int>> losses = {{}, {0, 1}, {2, 5}, {4, 5}, {0, 3}, {1}};
  uint16_t seq = 100;
  int number = 1;
  for (const auto& lost : losses) {
    SCOPED_TRACE(::testing::Message()
                 << "lost " << lost.size() << " first " << (lost.empty() ? -1 : lost[0]));
    frames_.clear();
    Send(packets, m, kVideoCodecH264, seq, number, lost);
    ASSERT_EQ(frames_.size(), 1u);
    ASSERT_TRUE(frames_[0]->IsRsfecFrame());
    ASSERT_EQ(decoder_.RecoverFrame(&frames_[0]), 0);
    EXPECT_FALSE(frames_[0]->IsRsfecFrame());
    EXPECT_EQ(Bytes(frames_[0]->buffer, frames_[0]->buffer + frames_[0]->_length), expected);
    EXPECT_GE(frames_[0]->_size, frames_[0]->_length + 8);  // H.264 padding
    seq = static_cast<uint16_t>(seq + 10);
    ++number;
  }
}

TEST_F(RsfecFrameDecoderTest, GenericFrameIsTheConcatenation) {
  std::mt19937 rng(29);
  const auto payloads = RandomPayloads(&rng, 5, /*equal_length=*/true);
  const auto packets = Protect(payloads, 3, true);
  Send(packets, 3, kVideoCodecGeneric, 60000, 9, {0, 2, 4});
  ASSERT_EQ(frames_.size(), 1u);
  ASSERT_EQ(decoder_.RecoverFrame(&frames_[0]), 0);
  Bytes expected;
  for (const Bytes& payload : payloads)
    expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(Bytes(frames_[0]->buffer, frames_[0]->buffer + frames_[0]->_length), expected);
}

TEST_F(RsfecFrameDecoderTest, FailuresLeaveTheFrameUnchanged) {
  std::mt19937 rng(31);
  // A generic frame whose packets differ in length cannot be decoded.
  const std::vector<Bytes> payloads = {Bytes(20, 1), Bytes(30, 2), Bytes(20, 3)};
  const auto packets = Protect(payloads, 1, true);
  Send(packets, 1, kVideoCodecGeneric, 10, 1, {0});
  ASSERT_EQ(frames_.size(), 1u);
  const uint8_t* before = frames_[0]->buffer;
  EXPECT_EQ(decoder_.RecoverFrame(&frames_[0]), -1);
  EXPECT_TRUE(frames_[0]->IsRsfecFrame());
  EXPECT_EQ(frames_[0]->buffer, before);

  // An H.264 payload the depacketizer refuses (NAL type 0).
  frames_.clear();
  const auto bad = Protect({Bytes{0x00, 1, 2}, Bytes{0x41, 3}}, 1, false);
  Send(bad, 1, kVideoCodecH264, 20, 2, {});
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(decoder_.RecoverFrame(&frames_[0]), -1);

  // Without a depacketizer for the codec the frame cannot be rebuilt.
  frames_.clear();
  RsfecFrameDecoder no_codecs([](VideoCodecType) { return std::unique_ptr<RtpDepacketizer>(); });
  Send(Protect({Bytes{0x41, 1}}, 1, false), 1, kVideoCodecH264, 30, 3, {});
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(no_codecs.RecoverFrame(&frames_[0]), -1);
}

}  // namespace
}  // namespace webrtc
