// The parity engine end to end: blocks encoded with both header layouts,
// packets lost, the rest decoded, and what comes back compared byte for byte.
#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/fec_test_helper.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_header_reader_writer.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using fec_test::Bytes;
using fec_test::CopyPacket;
using fec_test::kMediaSsrc;
using fec_test::MakeFrame;
using fec_test::MakeMediaPacket;
using Packet = ForwardErrorCorrection::Packet;
using PacketList = ForwardErrorCorrection::PacketList;
using ReceivedPacket = ForwardErrorCorrection::ReceivedPacket;
using RecoveredPacketList = ForwardErrorCorrection::RecoveredPacketList;

constexpr uint32_t kFlexfecSsrc = 0x55667788;

enum class Scheme { kUlpfec, kFlexfec };

// One sender engine and one receiver engine of the same scheme.
class FecLink {
 public:
  explicit FecLink(Scheme scheme)
      : scheme_(scheme),
        sender_(scheme == Scheme::kUlpfec
                    ? ForwardErrorCorrection::CreateUlpfec(0)
                    : ForwardErrorCorrection::CreateFlexfec(kFlexfecSsrc, kMediaSsrc)),
        receiver_(scheme == Scheme::kUlpfec
                      ? ForwardErrorCorrection::CreateUlpfec(kMediaSsrc)
                      : ForwardErrorCorrection::CreateFlexfec(kFlexfecSsrc, kMediaSsrc)) {}

  int Encode(const PacketList& media, int factor, FecMaskType type = kFecMaskRandom) {
    std::vector<Packet*> fec_packets;
    const int result = sender_->EncodeFec(media, static_cast<uint8_t>(factor), type, &fec_packets);
    fec_.clear();
    // FEC packets follow the block in sequence order.
    if (!media.empty())
      fec_seq_base_ = static_cast<uint16_t>(ReadBigEndian16(media.back()->data + 2) + 1);
    for (Packet* packet : fec_packets) fec_.push_back(CopyPacket(*packet));
    return result;
  }

  void FeedMedia(const ForwardErrorCorrection::PacketRef& packet) {
    ReceivedPacket received;
    received.ssrc = ReadBigEndian32(packet->data + 8);
    received.seq_num = ReadBigEndian16(packet->data + 2);
    received.is_fec = false;
    received.pkt = CopyPacket(*packet);
    receiver_->DecodeFec(received, &recovered_);
  }

  void FeedFec(size_t index) {
    ReceivedPacket received;
    received.ssrc = scheme_ == Scheme::kUlpfec ? kMediaSsrc : kFlexfecSsrc;
    received.seq_num = static_cast<uint16_t>(fec_seq_base_ + index);
    received.is_fec = true;
    received.pkt = CopyPacket(*fec_[index]);
    receiver_->DecodeFec(received, &recovered_);
  }

  // Rebuilt packets by sequence number.
  std::map<uint16_t, std::vector<uint8_t>> Rebuilt() const {
    std::map<uint16_t, std::vector<uint8_t>> rebuilt;
    for (const auto& packet : recovered_) {
      if (packet->was_recovered) rebuilt[packet->seq_num] = Bytes(*packet->pkt);
    }
    return rebuilt;
  }

  std::vector<ForwardErrorCorrection::PacketRef>& fec() { return fec_; }
  void set_fec_seq_base(uint16_t seq_num) { fec_seq_base_ = seq_num; }
  RecoveredPacketList& recovered() { return recovered_; }
  ForwardErrorCorrection& receiver() { return *receiver_; }

 private:
  const Scheme scheme_;
  std::unique_ptr<ForwardErrorCorrection> sender_;
  std::unique_ptr<ForwardErrorCorrection> receiver_;
  std::vector<ForwardErrorCorrection::PacketRef> fec_;
  uint16_t fec_seq_base_ = 0;
  RecoveredPacketList recovered_;
};

class ForwardErrorCorrectionTest : public ::testing::TestWithParam<Scheme> {
 protected:
  std::mt19937 random_{42};
};

TEST_P(ForwardErrorCorrectionTest, EncodeBlocks) {
  struct Case {
    const char* name;
    std::vector<uint16_t> seq_nums;
    int factor;
    int result;
    size_t fec_packets;
  };
  std::vector<uint16_t> forty_eight, span48, span49;
  for (int i = 0; i < 48; ++i) forty_eight.push_back(static_cast<uint16_t>(100 + i));
  span48 = {100, 110, 147};
  span49 = {100, 110, 148};
  const Case cases[] = {
      {"one packet", {7}, 1, 0, 1},
      {"factor 0", {1, 2, 3, 4}, 0, 0, 0},
      {"factor 255 on 48", forty_eight, 255, 0, 48},
      {"span 48", span48, 255, 0, 3},
      {"span 49", span49, 255, -1, 0},
      {"wrap", {65534, 65535, 0, 1}, 128, 0, 2},
  };
  for (const Case& c : cases) {
    FecLink link(GetParam());
    PacketList media;
    for (uint16_t seq : c.seq_nums)
      media.push_back(MakeMediaPacket(seq, 9000, 50, false, &random_));
    EXPECT_EQ(link.Encode(media, c.factor), c.result) << c.name;
    EXPECT_EQ(link.fec().size(), c.fec_packets) << c.name;
    if (c.fec_packets == 0) continue;
    // Every media packet lost in turn comes back from the rest.
    for (size_t lost = 0; lost < media.size(); ++lost) {
      FecLink receive_side(GetParam());
      receive_side.fec() = link.fec();
      receive_side.set_fec_seq_base(static_cast<uint16_t>(c.seq_nums.back() + 1));
      for (size_t i = 0; i < media.size(); ++i) {
        if (i != lost) receive_side.FeedMedia(media[i]);
      }
      for (size_t i = 0; i < link.fec().size(); ++i) receive_side.FeedFec(i);
      const auto rebuilt = receive_side.Rebuilt();
      const uint16_t seq = ReadBigEndian16(media[lost]->data + 2);
      ASSERT_EQ(rebuilt.count(seq), 1u) << c.name << " lost " << lost;
      EXPECT_EQ(rebuilt.at(seq), Bytes(*media[lost])) << c.name << " lost " << lost;
    }
  }
}

TEST_P(ForwardErrorCorrectionTest, OnePacketBlockIsCopiedIntoItsFecPacket) {
  FecLink link(GetParam());
  PacketList media = {MakeMediaPacket(33, 1234, 100, true, &random_)};
  ASSERT_EQ(link.Encode(media, 1), 0);
  ASSERT_EQ(link.fec().size(), 1u);
  const size_t header = GetParam() == Scheme::kUlpfec ? 14 : 20;
  ASSERT_EQ(link.fec()[0]->length, header + 100);
  EXPECT_EQ(std::vector<uint8_t>(link.fec()[0]->data + header, link.fec()[0]->data + header + 100),
            std::vector<uint8_t>(media[0]->data + 12, media[0]->data + 112));
  EXPECT_EQ(ReadBigEndian32(link.fec()[0]->data + 4), 1234u);
}

TEST_P(ForwardErrorCorrectionTest, EncodeRefusals) {
  qovix::testing::RtcLogLines log;
  FecLink link(GetParam());
  PacketList too_many = MakeFrame(0, 0, 49, 10, &random_);
  EXPECT_EQ(link.Encode(too_many, 100), -1);
  EXPECT_TRUE(log.contains("Can't protect 49 media packets per frame. Max is 48."));

  PacketList short_packet = {MakeMediaPacket(1, 0, 10, false, &random_)};
  short_packet[0]->length = 11;
  EXPECT_EQ(link.Encode(short_packet, 100), -1);
  EXPECT_TRUE(log.contains("is smaller than RTP header."));

  // Fits with the 14-byte header only up to 1486 payload bytes.
  PacketList big = {MakeMediaPacket(1, 0, 1486, false, &random_)};
  EXPECT_EQ(link.Encode(big, 100), GetParam() == Scheme::kUlpfec ? 0 : -1);
  EXPECT_TRUE(log.contains("with overhead is larger than 1500 bytes."));
  PacketList bigger = {MakeMediaPacket(1, 0, 1488, false, &random_)};
  EXPECT_EQ(link.Encode(bigger, 100), -1);
  EXPECT_TRUE(link.fec().empty());
}

TEST_P(ForwardErrorCorrectionTest, DuplicatesChangeNothing) {
  FecLink link(GetParam());
  PacketList media = MakeFrame(10, 0, 4, 80, &random_);
  ASSERT_EQ(link.Encode(media, 64), 0);  // one FEC packet over all four
  ASSERT_EQ(link.fec().size(), 1u);
  link.FeedMedia(media[0]);
  link.FeedMedia(media[0]);
  link.FeedMedia(media[1]);
  EXPECT_EQ(link.recovered().size(), 2u);
  link.FeedFec(0);
  link.FeedFec(0);
  EXPECT_EQ(link.receiver().NumReceivedFecPackets(), 1u);
  EXPECT_TRUE(link.Rebuilt().empty());
  link.FeedMedia(media[3]);
  const auto rebuilt = link.Rebuilt();
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt.at(12), Bytes(*media[2]));
  EXPECT_EQ(link.receiver().NumReceivedFecPackets(), 0u);
  // A late copy of the rebuilt packet is a duplicate.
  link.FeedMedia(media[2]);
  EXPECT_EQ(link.recovered().size(), 4u);
}

TEST_P(ForwardErrorCorrectionTest, ChainOfSingleLossesIsResolvedInOneCall) {
  // Bursty staircase over 4: FEC 0 = {0}, 1 = {0,1}, 2 = {1,2}, 3 = {2,3}.
  FecLink link(GetParam());
  PacketList media = MakeFrame(200, 0, 4, 60, &random_);
  ASSERT_EQ(link.Encode(media, 255, kFecMaskBursty), 0);
  ASSERT_EQ(link.fec().size(), 4u);
  link.FeedFec(3);
  link.FeedFec(2);
  link.FeedFec(1);
  EXPECT_TRUE(link.Rebuilt().empty());
  link.FeedFec(0);  // rebuilds 0, then 1, 2 and 3 in turn
  const auto rebuilt = link.Rebuilt();
  ASSERT_EQ(rebuilt.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rebuilt.at(200 + i), Bytes(*media[i])) << i;
  EXPECT_EQ(link.receiver().NumReceivedFecPackets(), 0u);
}

TEST_P(ForwardErrorCorrectionTest, RecoveredLengthAboveTheLimitIsDropped) {
  qovix::testing::RtcLogLines log;
  FecLink link(GetParam());
  PacketList media = MakeFrame(1, 0, 2, 20, &random_);
  ASSERT_EQ(link.Encode(media, 128), 0);
  ASSERT_EQ(link.fec().size(), 1u);
  // Length recovery claims 1477 payload bytes (1489 in all).
  const size_t length_offset = GetParam() == Scheme::kUlpfec ? 8 : 2;
  WriteBigEndian16(link.fec()[0]->data + length_offset, static_cast<uint16_t>(1477 ^ 20));
  link.FeedMedia(media[0]);
  link.FeedFec(0);
  EXPECT_TRUE(link.Rebuilt().empty());
  EXPECT_TRUE(log.contains("typical IP packet, and is thus dropped."));
  EXPECT_EQ(link.receiver().NumReceivedFecPackets(), 0u);
}

TEST_P(ForwardErrorCorrectionTest, RecoveredLengthBeyondTheProtectedBytesIsDropped) {
  FecLink link(GetParam());
  PacketList media = MakeFrame(1, 0, 2, 20, &random_);
  ASSERT_EQ(link.Encode(media, 128), 0);
  const size_t length_offset = GetParam() == Scheme::kUlpfec ? 8 : 2;
  WriteBigEndian16(link.fec()[0]->data + length_offset, static_cast<uint16_t>(400 ^ 20));
  link.FeedMedia(media[0]);
  link.FeedFec(0);
  EXPECT_TRUE(link.Rebuilt().empty());
}

TEST(ForwardErrorCorrectionUlpfecTest, ProtectionLengthBeyondThePacketIsDropped) {
  qovix::testing::RtcLogLines log;
  std::mt19937 random(7);
  FecLink link(Scheme::kUlpfec);
  PacketList media = MakeFrame(1, 0, 2, 20, &random);
  ASSERT_EQ(link.Encode(media, 128), 0);
  WriteBigEndian16(link.fec()[0]->data + 10, 21);  // one byte more than present
  link.FeedMedia(media[0]);
  link.FeedFec(0);
  EXPECT_TRUE(link.Rebuilt().empty());
  EXPECT_TRUE(log.contains("Incorrect protection length, dropping FEC packet."));
}

TEST(ForwardErrorCorrectionUlpfecTest, MediaInputsOutsideThePacketSizesAreDropped) {
  auto fec = ForwardErrorCorrection::CreateUlpfec(kMediaSsrc);
  RecoveredPacketList recovered;
  ReceivedPacket received;
  received.ssrc = kMediaSsrc;
  received.pkt = ForwardErrorCorrection::NewPacket();
  received.pkt->length = 11;
  fec->DecodeFec(received, &recovered);
  received.pkt->length = 1501;
  fec->DecodeFec(received, &recovered);
  received.is_fec = true;
  fec->DecodeFec(received, &recovered);
  EXPECT_TRUE(recovered.empty());
  EXPECT_EQ(fec->NumReceivedFecPackets(), 0u);
}

TEST(ForwardErrorCorrectionUlpfecTest, ListsStayBoundedAndBigGapsReset) {
  std::mt19937 random(3);
  FecLink link(Scheme::kUlpfec);
  for (int i = 0; i < 100; ++i)
    link.FeedMedia(MakeMediaPacket(static_cast<uint16_t>(i), 0, 10, false, &random));
  EXPECT_EQ(link.recovered().size(), 48u);
  EXPECT_EQ(link.recovered().front()->seq_num, 52);
  link.FeedMedia(MakeMediaPacket(1000, 0, 10, false, &random));
  EXPECT_EQ(link.recovered().size(), 1u);
}

// Random blocks, masks, losses and arrival orders: of the lost packets,
// exactly those reachable by a chain of single-loss FEC packets come back,
// and every rebuilt packet equals its original byte for byte.
TEST_P(ForwardErrorCorrectionTest, RebuildsExactlyWhatChainsOfSingleLossesReach) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(random() % 48);
    const int factor = 1 + static_cast<int>(random() % 255);
    const FecMaskType type = random() % 2 ? kFecMaskBursty : kFecMaskRandom;
    const uint16_t first = static_cast<uint16_t>(random());
    PacketList media;
    for (int i = 0; i < n; ++i) {
      media.push_back(MakeMediaPacket(static_cast<uint16_t>(first + i), random(), random() % 300,
                                      random() % 2, &random));
    }
    FecLink link(GetParam());
    ASSERT_EQ(link.Encode(media, factor, type), 0);
    const size_t m = link.fec().size();
    ASSERT_GE(m, 1u);

    // The protected sets, from the masks as the receiver reads them.
    std::vector<std::vector<int>> protects(m);
    for (size_t f = 0; f < m; ++f) {
      const Packet& fec = *link.fec()[f];
      const bool ulpfec = GetParam() == Scheme::kUlpfec;
      std::vector<uint8_t> mask;
      if (ulpfec) {
        mask.assign(fec.data + 12, fec.data + ((fec.data[0] & 0x40) ? 18 : 14));
      } else {
        auto copy = CopyPacket(fec);
        ForwardErrorCorrection::ReceivedFecPacket parsed;
        parsed.pkt = copy;
        EXPECT_TRUE(FlexfecHeaderReader().ReadFecHeader(&parsed));
        mask.assign(copy->data + 18, copy->data + 18 + parsed.packet_mask_size);
      }
      for (size_t bit = 0; bit < 8 * mask.size(); ++bit) {
        if (mask[bit / 8] & (0x80 >> (bit % 8))) protects[f].push_back(static_cast<int>(bit));
      }
    }

    std::vector<bool> media_lost(n), fec_lost(m);
    const unsigned loss_percent = 10 + random() % 60;
    for (int i = 0; i < n; ++i) media_lost[i] = random() % 100 < loss_percent;
    for (size_t f = 0; f < m; ++f) fec_lost[f] = random() % 100 < loss_percent;

    std::set<int> have;
    for (int i = 0; i < n; ++i) {
      if (!media_lost[i]) have.insert(i);
    }
    std::set<int> expected;
    for (bool progress = true; progress;) {
      progress = false;
      for (size_t f = 0; f < m; ++f) {
        if (fec_lost[f]) continue;
        int missing = -1, count = 0;
        for (int p : protects[f]) {
          if (!have.count(p)) {
            missing = p;
            ++count;
          }
        }
        if (count == 1) {
          have.insert(missing);
          expected.insert(missing);
          progress = true;
        }
      }
    }

    // Arrival order shuffled across media and FEC packets.
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
      if (!media_lost[i]) order.push_back(i);
    }
    for (size_t f = 0; f < m; ++f) {
      if (!fec_lost[f]) order.push_back(-1 - static_cast<int>(f));
    }
    std::shuffle(order.begin(), order.end(), random);
    for (int item : order) {
      if (item >= 0) {
        link.FeedMedia(media[item]);
      } else {
        link.FeedFec(static_cast<size_t>(-1 - item));
      }
    }

    const auto rebuilt = link.Rebuilt();
    std::set<int> got;
    for (const auto& entry : rebuilt) {
      const int index = static_cast<uint16_t>(entry.first - first);
      ASSERT_LT(index, n);
      // A packet still on its way may be rebuilt before it arrives.
      if (media_lost[index]) got.insert(index);
      EXPECT_EQ(entry.second, Bytes(*media[index])) << "round " << round << " packet " << index;
    }
    ASSERT_EQ(got, expected) << "round " << round << " n " << n << " m " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, ForwardErrorCorrectionTest,
                         ::testing::Values(Scheme::kUlpfec, Scheme::kFlexfec),
                         [](const ::testing::TestParamInfo<Scheme>& info) {
                           return info.param == Scheme::kUlpfec ? "Ulpfec" : "Flexfec";
                         });

}  // namespace
}  // namespace webrtc
