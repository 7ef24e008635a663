#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_generator.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/fec_test_helper.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_receiver.h"

namespace webrtc {
namespace {

using fec_test::Bytes;
using fec_test::kMediaSsrc;
using fec_test::MakeFrame;
using PacketList = ForwardErrorCorrection::PacketList;

constexpr int kRedPayloadType = 110;
constexpr int kUlpfecPayloadType = 111;

class UlpfecGeneratorTest : public ::testing::Test {
 protected:
  // Adds one frame of `count` packets; answers whether FEC is waiting after
  // its last packet (and never before).
  bool AddFrame(int count, size_t payload_length = 100) {
    PacketList frame = MakeFrame(next_seq_, timestamp_, count, payload_length, &random_);
    next_seq_ = static_cast<uint16_t>(next_seq_ + count);
    timestamp_ += 3000;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(generator_.AddRtpPacketAndGenerateFec(frame[i]->data, frame[i]->length - 12, 12),
                0);
      if (i + 1 < count) {
        EXPECT_FALSE(generator_.FecAvailable());
      }
    }
    last_frame_ = frame;
    return generator_.FecAvailable();
  }

  void SetParams(int rate, int max_frames, FecMaskType type = kFecMaskRandom) {
    FecProtectionParams params;
    params.fec_rate = rate;
    params.max_fec_frames = max_frames;
    params.fec_mask_type = type;
    generator_.SetFecParameters(params);
  }

  std::mt19937 random_{5};
  uint16_t next_seq_ = 65530;
  uint32_t timestamp_ = 1000;
  UlpfecGenerator generator_;
  PacketList last_frame_;
};

TEST_F(UlpfecGeneratorTest, OneFramePerBlockWithMaxFramesOne) {
  SetParams(128, 1);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(AddFrame(1)) << frame;
    EXPECT_EQ(generator_.NumAvailableFecPackets(), 1u);
    generator_.GetUlpfecPacketsAsRed(kRedPayloadType, kUlpfecPayloadType, 0);
    EXPECT_FALSE(generator_.FecAvailable());
  }
}

TEST_F(UlpfecGeneratorTest, HighRateOnSinglePacketFramesClosesFromTheFourthFrame) {
  SetParams(100, 30);
  EXPECT_FALSE(AddFrame(1));
  EXPECT_FALSE(AddFrame(1));
  EXPECT_FALSE(AddFrame(1));
  EXPECT_TRUE(AddFrame(1));
  // (4 * 100 + 128) >> 8 = 2
  EXPECT_EQ(generator_.NumAvailableFecPackets(), 2u);
}

TEST_F(UlpfecGeneratorTest, MaxFramesClosesTheBlockRegardlessOfTheOtherRules) {
  SetParams(100, 2);
  EXPECT_FALSE(AddFrame(1));
  EXPECT_TRUE(AddFrame(1));
}

TEST_F(UlpfecGeneratorTest, BlockHoldsAtMost48Packets) {
  SetParams(255, 1);
  ASSERT_TRUE(AddFrame(60, 20));
  EXPECT_EQ(generator_.NumAvailableFecPackets(), 48u);
}

TEST_F(UlpfecGeneratorTest, RateZeroGeneratesNothingAndResetsEachFrame) {
  SetParams(0, 1);
  EXPECT_FALSE(AddFrame(3));
  EXPECT_FALSE(AddFrame(3));
  // The next block starts fresh: a rate set now applies to it.
  SetParams(255, 1);
  EXPECT_TRUE(AddFrame(3));
  EXPECT_EQ(generator_.NumAvailableFecPackets(), 3u);
}

TEST_F(UlpfecGeneratorTest, NewParametersApplyFromTheNextBlock) {
  SetParams(255, 2);
  EXPECT_FALSE(AddFrame(2));
  SetParams(0, 1);  // mid-block: not yet
  EXPECT_TRUE(AddFrame(2));
  EXPECT_EQ(generator_.NumAvailableFecPackets(), 4u);
  generator_.GetUlpfecPacketsAsRed(kRedPayloadType, kUlpfecPayloadType, 0);
  EXPECT_FALSE(AddFrame(2));  // rate 0 now
}

TEST_F(UlpfecGeneratorTest, RedPacketsCarryTheLastMediaHeaderAndTheFecPacket) {
  SetParams(255, 1);
  ASSERT_TRUE(AddFrame(2));
  const std::vector<RedPacket> red =
      generator_.GetUlpfecPacketsAsRed(kRedPayloadType, kUlpfecPayloadType, 65535);
  ASSERT_EQ(red.size(), 2u);
  const ForwardErrorCorrection::Packet& last = *last_frame_.back();
  for (size_t i = 0; i < red.size(); ++i) {
    const uint8_t* data = red[i].data.data();
    EXPECT_EQ(red[i].header_length, 13u);
    EXPECT_EQ(red[i].length, red[i].data.size());
    EXPECT_EQ(data[0], last.data[0]);
    EXPECT_EQ(data[1], kRedPayloadType);  // marker clear
    EXPECT_EQ(ReadBigEndian16(data + 2), static_cast<uint16_t>(65535 + i));
    EXPECT_EQ(ReadBigEndian32(data + 4), ReadBigEndian32(last.data + 4));
    EXPECT_EQ(ReadBigEndian32(data + 8), kMediaSsrc);
    EXPECT_EQ(data[12], kUlpfecPayloadType);
    // ULPFEC header: SN base is the block's first packet.
    EXPECT_EQ(ReadBigEndian16(data + 13 + 2), ReadBigEndian16(last_frame_.front()->data + 2));
  }
  EXPECT_FALSE(generator_.FecAvailable());
}

class CollectingReceiver : public RecoveredPacketReceiver {
 public:
  void OnRecoveredPacket(const uint8_t* data, size_t length) override {
    packets.emplace_back(data, data + length);
  }
  std::vector<std::vector<uint8_t>> packets;
};

// Generator to receiver: a frame loses a packet on the way and the RED
// packets bring it back.
TEST_F(UlpfecGeneratorTest, ReceiverRebuildsALostPacketFromTheRedPackets) {
  SetParams(64, 1);
  ASSERT_TRUE(AddFrame(5, 300));
  const std::vector<RedPacket> red =
      generator_.GetUlpfecPacketsAsRed(kRedPayloadType, kUlpfecPayloadType, next_seq_);
  ASSERT_EQ(red.size(), 1u);

  CollectingReceiver callback;
  auto receiver = UlpfecReceiver::Create(kMediaSsrc, &callback);
  auto add = [&](const uint8_t* data, size_t length, int block_payload_type) {
    // Wrap as single-block RED.
    std::vector<uint8_t> packet(data, data + 12);
    packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | kRedPayloadType);
    packet.push_back(static_cast<uint8_t>(block_payload_type));
    packet.insert(packet.end(), data + 12, data + length);
    RTPHeader header;
    header.ssrc = ReadBigEndian32(data + 8);
    header.sequence_number = ReadBigEndian16(data + 2);
    header.header_length = 12;
    EXPECT_EQ(
        receiver->AddReceivedRedPacket(header, packet.data(), packet.size(), kUlpfecPayloadType),
        0);
  };
  for (int i = 0; i < 5; ++i) {
    if (i != 2) add(last_frame_[i]->data, last_frame_[i]->length, fec_test::kMediaPayloadType);
  }
  RTPHeader header;
  header.ssrc = kMediaSsrc;
  header.sequence_number = ReadBigEndian16(red[0].data.data() + 2);
  header.header_length = 12;
  ASSERT_EQ(
      receiver->AddReceivedRedPacket(header, red[0].data.data(), red[0].length, kUlpfecPayloadType),
      0);
  EXPECT_EQ(receiver->ProcessReceivedFec(), 0);
  ASSERT_EQ(callback.packets.size(), 5u);
  EXPECT_EQ(callback.packets.back(), Bytes(*last_frame_[2]));
  EXPECT_EQ(receiver->GetPacketCounter().num_recovered_packets, 1u);
}

}  // namespace
}  // namespace webrtc
