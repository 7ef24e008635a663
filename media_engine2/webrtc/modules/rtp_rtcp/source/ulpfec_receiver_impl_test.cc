#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_receiver_impl.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/fec_test_helper.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using fec_test::kMediaPayloadType;
using fec_test::kMediaSsrc;

constexpr uint8_t kRedPayloadType = 110;
constexpr uint8_t kUlpfecPayloadType = 111;

class CollectingReceiver : public RecoveredPacketReceiver {
 public:
  void OnRecoveredPacket(const uint8_t* data, size_t length) override {
    packets.emplace_back(data, data + length);
    if (on_packet) on_packet(data, length);
  }
  std::vector<Bytes> packets;
  std::function<void(const uint8_t*, size_t)> on_packet;
};

// A 12-byte RTP header of the RED stream (marker set, to see it kept).
Bytes RedHeader(uint16_t seq_num, uint32_t ssrc = kMediaSsrc) {
  Bytes header(12, 0);
  header[0] = 0x80;
  header[1] = 0x80 | kRedPayloadType;
  WriteBigEndian16(header.data() + 2, seq_num);
  WriteBigEndian32(header.data() + 4, 0x01020304);
  WriteBigEndian32(header.data() + 8, ssrc);
  return header;
}

RTPHeader HeaderOf(const Bytes& packet) {
  RTPHeader header;
  header.sequence_number = ReadBigEndian16(packet.data() + 2);
  header.ssrc = ReadBigEndian32(packet.data() + 8);
  header.header_length = 12;
  return header;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class UlpfecReceiverTest : public ::testing::Test {
 protected:
  int Add(const Bytes& packet) {
    return receiver_->AddReceivedRedPacket(HeaderOf(packet), packet.data(), packet.size(),
                                           kUlpfecPayloadType);
  }

  CollectingReceiver callback_;
  std::unique_ptr<UlpfecReceiver> receiver_ = UlpfecReceiver::Create(kMediaSsrc, &callback_);
};

TEST_F(UlpfecReceiverTest, RedSplitting) {
  const Bytes media_block = {0xAA, 0xBB, 0xCC};
  const Bytes fec_block(20, 0x5A);
  struct Case {
    const char* name;
    Bytes packet;
    int result;
    size_t num_fec_packets;
    std::vector<Bytes> delivered;
  };
  Bytes media_header = RedHeader(7);
  media_header[1] = 0x80 | kMediaPayloadType;
  Bytes too_long = Concat({RedHeader(7), {kMediaPayloadType}, Bytes(1500 - 13, 1)});
  const Case cases[] = {
      {"one media block",
       Concat({RedHeader(7), {kMediaPayloadType}, media_block}),
       0,
       0,
       {Concat({media_header, media_block})}},
      {"one FEC block", Concat({RedHeader(7), {kUlpfecPayloadType}, fec_block}), 0, 1, {}},
      {"empty FEC block", Concat({RedHeader(7), {kUlpfecPayloadType}}), 0, 1, {}},
      {"two blocks",
       Concat({RedHeader(7),
               {0x80 | kMediaPayloadType, 0x00, 0x00, 0x03, kUlpfecPayloadType},
               media_block,
               fec_block}),
       0,
       1,
       {Concat({media_header, media_block})}},
      {"timestamp offset",
       Concat({RedHeader(7),
               {0x80 | kMediaPayloadType, 0x00, 0x04, 0x03, kUlpfecPayloadType},
               media_block}),
       -1,
       0,
       {}},
      {"third block",
       Concat({RedHeader(7),
               {0x80 | kMediaPayloadType, 0x00, 0x00, 0x03, 0x80 | kUlpfecPayloadType},
               media_block}),
       -1,
       0,
       {}},
      {"length over packet",
       Concat({RedHeader(7),
               {0x80 | kMediaPayloadType, 0x00, 0x00, 0x04, kUlpfecPayloadType},
               media_block}),
       -1,
       0,
       {}},
      {"short two-block header",
       Concat({RedHeader(7), {0x80 | kMediaPayloadType, 0, 0, 0}}),
       -1,
       0,
       {}},
      {"no RED header", RedHeader(7), -1, 0, {}},
      {"other SSRC", Concat({RedHeader(7, 99), {kMediaPayloadType}, media_block}), -1, 0, {}},
      {"over 1500 bytes", Concat({too_long, {0}}), -1, 0, {}},
      {"1500 bytes", too_long, 0, 0, {Concat({media_header, Bytes(1500 - 13, 1)})}},
  };
  for (const Case& c : cases) {
    CollectingReceiver callback;
    auto receiver = UlpfecReceiver::Create(kMediaSsrc, &callback);
    EXPECT_EQ(receiver->AddReceivedRedPacket(HeaderOf(c.packet), c.packet.data(), c.packet.size(),
                                             kUlpfecPayloadType),
              c.result)
        << c.name;
    EXPECT_EQ(receiver->ProcessReceivedFec(), 0);
    const FecPacketCounter counter = receiver->GetPacketCounter();
    EXPECT_EQ(counter.num_packets, c.result == 0 ? 1u : 0u) << c.name;
    EXPECT_EQ(counter.num_fec_packets, c.num_fec_packets) << c.name;
    EXPECT_EQ(counter.first_packet_time_ms >= 0, c.result == 0) << c.name;
    EXPECT_EQ(callback.packets, c.delivered) << c.name;
  }
}

TEST_F(UlpfecReceiverTest, RefusalsAreLogged) {
  qovix::testing::RtcLogLines log;
  EXPECT_EQ(Add(Concat({RedHeader(1, 99), {kMediaPayloadType}})), -1);
  EXPECT_TRUE(log.contains("Received RED packet with different SSRC than expected; dropping."));
  EXPECT_EQ(Add(Concat({RedHeader(1), {0x80 | kMediaPayloadType, 0, 4, 0, kUlpfecPayloadType}})),
            -1);
  EXPECT_TRUE(log.contains("Corrupt payload found."));
  EXPECT_EQ(Add(RedHeader(1)), -1);
  EXPECT_TRUE(log.contains("Corrupt/truncated FEC packet."));
}

// Media packets reach the callback in arrival order before the packets
// rebuilt from them; a rebuilt RED packet comes back through the receiver
// and its media block is delivered exactly once.
TEST_F(UlpfecReceiverTest, NestedRedIsDeliveredOnce) {
  std::mt19937 random(11);
  // The protected stream carries RED packets whose blocks are media: the
  // "media" the FEC engine sees are whole RED packets.
  std::vector<ForwardErrorCorrection::PacketRef> red_packets;
  for (int i = 0; i < 2; ++i) {
    auto packet = ForwardErrorCorrection::NewPacket();
    const Bytes bytes = Concat({RedHeader(static_cast<uint16_t>(20 + i)),
                                {kMediaPayloadType},
                                Bytes(40, static_cast<uint8_t>(i + 1))});
    memcpy(packet->data, bytes.data(), bytes.size());
    packet->length = bytes.size();
    red_packets.push_back(packet);
  }
  auto encoder = ForwardErrorCorrection::CreateUlpfec(0);
  std::vector<ForwardErrorCorrection::Packet*> fec;
  ASSERT_EQ(encoder->EncodeFec(red_packets, 128, kFecMaskRandom, &fec), 0);
  ASSERT_EQ(fec.size(), 1u);

  // The callback hands the rebuilt RED packet back to the receiver, as the
  // video stream receiver does.
  int nested_calls = 0;
  callback_.on_packet = [&](const uint8_t* data, size_t length) {
    if ((data[1] & 0x7F) != kRedPayloadType || ReadBigEndian16(data + 2) != 21) return;
    ++nested_calls;
    Bytes packet(data, data + length);
    EXPECT_EQ(Add(packet), 0);
    EXPECT_EQ(receiver_->ProcessReceivedFec(), 0);
  };

  // The outer RED layer: RED packet 20 arrives as a media block of RED, 21
  // is lost, the FEC packet arrives.
  Bytes outer20 =
      Concat({RedHeader(20),
              {kRedPayloadType},
              Bytes(red_packets[0]->data + 12, red_packets[0]->data + red_packets[0]->length)});
  ASSERT_EQ(Add(outer20), 0);
  Bytes outer_fec = Concat(
      {RedHeader(22), {kUlpfecPayloadType}, Bytes(fec[0]->data, fec[0]->data + fec[0]->length)});
  ASSERT_EQ(Add(outer_fec), 0);
  ASSERT_EQ(receiver_->ProcessReceivedFec(), 0);

  // Delivered: RED 20, rebuilt RED 21, then its media block through the
  // nested call; nothing twice.
  ASSERT_EQ(nested_calls, 1);
  std::vector<uint16_t> seq_nums;
  std::vector<uint8_t> payload_types;
  for (const Bytes& packet : callback_.packets) {
    seq_nums.push_back(ReadBigEndian16(packet.data() + 2));
    payload_types.push_back(packet[1] & 0x7F);
  }
  EXPECT_EQ(seq_nums, (std::vector<uint16_t>{20, 21, 21}));
  EXPECT_EQ(payload_types,
            (std::vector<uint8_t>{kRedPayloadType, kRedPayloadType, kMediaPayloadType}));
  EXPECT_EQ(callback_.packets[2], Concat({[] {
                                            Bytes h = RedHeader(21);
                                            h[1] = 0x80 | kMediaPayloadType;
                                            return h;
                                          }(),
                                          Bytes(40, 2)}));
  EXPECT_EQ(receiver_->GetPacketCounter().num_recovered_packets, 1u);
}

}  // namespace
}  // namespace webrtc
