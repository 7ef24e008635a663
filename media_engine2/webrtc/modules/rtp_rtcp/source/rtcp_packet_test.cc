// The RTCP framework: the common header reader, Build's buffer handling and
// the compound packet.
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_support.h"

namespace webrtc {
namespace rtcp {
namespace {

using test::Bytes;
using test::hexBytes;
using test::WarningLog;

struct HeaderCase {
  const char* name;
  const char* hex;
  bool accepted;
  int type;
  int count;
  size_t payload_size;
  size_t padding_size;
  const char* warning;
};

TEST(CommonHeaderTest, ParseTable) {
  const HeaderCase cases[] = {
      {"one byte", "80", false, 0, 0, 0, 0,
       "Too little data (1 byte) remaining in buffer to parse RTCP header (4 bytes)."},
      {"three bytes", "80c900", false, 0, 0, 0, 0,
       "Too little data (3 bytes) remaining in buffer to parse RTCP header (4 bytes)."},
      {"version 3", "c0c90000", false, 0, 0, 0, 0,
       "Invalid RTCP header: Version must be 2 but was 3"},
      {"version 0", "00c90000", false, 0, 0, 0, 0,
       "Invalid RTCP header: Version must be 2 but was 0"},
      {"length past the buffer", "81c90002 00000001", false, 0, 0, 0, 0,
       "Buffer too small (8 bytes) to fit an RtcpPacket with a header and 8 bytes."},
      {"shorter length leaves the rest", "80c90000 ffffffff", true, 201, 0, 0, 0, ""},
      {"count and type", "9fce0001 01020304", true, 206, 31, 4, 0, ""},
      {"padding is the whole payload", "a0c90002 00000000 00000008", true, 201, 0, 0, 8, ""},
      {"padding after a word", "a1c90002 11223344 00000004", true, 201, 1, 4, 4, ""},
      {"padding past the payload", "a0c90002 00000000 00000009", false, 0, 0, 0, 0,
       "Invalid RTCP header: Too many padding bytes (9) for a packet payload size of 8 bytes."},
      {"padding without payload", "a0c90000", false, 0, 0, 0, 0,
       "Invalid RTCP header: Padding bit set but 0 payload size specified."},
      {"padding size zero", "a0c90001 00000000", false, 0, 0, 0, 0,
       "Invalid RTCP header: Padding bit set but 0 padding size specified."},
  };
  WarningLog log;
  for (const HeaderCase& row : cases) {
    SCOPED_TRACE(row.name);
    log.Clear();
    const Bytes bytes = hexBytes(row.hex);
    CommonHeader header;
    ASSERT_EQ(header.Parse(bytes.data(), bytes.size()), row.accepted);
    if (!row.accepted) {
      EXPECT_TRUE(log.contains(row.warning));
      continue;
    }
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(header.type(), row.type);
    EXPECT_EQ(header.count(), row.count);
    EXPECT_EQ(header.fmt(), row.count);
    EXPECT_EQ(header.payload_size_bytes(), row.payload_size);
    EXPECT_EQ(header.padding_size(), row.padding_size);
    EXPECT_EQ(header.payload(), bytes.data() + 4);
    EXPECT_EQ(header.NextPacket(), bytes.data() + 4 + row.payload_size + row.padding_size);
  }
}

TEST(CommonHeaderTest, WalksACompoundPacketUntilAHeaderFails) {
  // RR, then padded PLI, then APP, then a header whose length runs past.
  const Bytes bytes = hexBytes(
      "80c90001 00000001"
      "a1ce0003 00000002 00000003 00000004"
      "80cc0002 00000005 71766978"
      "80c80009 00000006");
  std::vector<int> types;
  const uint8_t* const end = bytes.data() + bytes.size();
  CommonHeader header;
  for (const uint8_t* p = bytes.data(); p < end; p = header.NextPacket()) {
    if (!header.Parse(p, end - p)) break;
    types.push_back(header.type());
  }
  EXPECT_EQ(types, (std::vector<int>{201, 206, 204}));
}

// An APP packet of exactly `size` bytes (a multiple of 4, at least 12).
App AppOfSize(size_t size, uint8_t fill) {
  App app;
  const std::vector<uint8_t> data(size - 12, fill);
  EXPECT_TRUE(app.SetData(data.data(), data.size()));
  return app;
}

struct Delivered {
  std::vector<Bytes> buffers;
  void operator()(rtc::ArrayView<const uint8_t> packet) {
    buffers.emplace_back(packet.begin(), packet.end());
  }
  std::vector<size_t> sizes() const {
    std::vector<size_t> result;
    for (const Bytes& buffer : buffers) result.push_back(buffer.size());
    return result;
  }
};

TEST(RtcpPacketBuildTest, DeliversWholePacketsPerBuffer) {
  App first = AppOfSize(1000, 1);
  App second = AppOfSize(800, 2);
  CompoundPacket compound;
  compound.Append(&first);
  compound.Append(&second);
  EXPECT_EQ(compound.BlockLength(), 1800u);
  Delivered delivered;
  ASSERT_TRUE(compound.Build(1500, delivered));
  EXPECT_EQ(delivered.sizes(), (std::vector<size_t>{1000, 800}));
  EXPECT_EQ(delivered.buffers[0], test::Serialize(first));
  EXPECT_EQ(delivered.buffers[1], test::Serialize(second));

  // Two that fill exactly 1500 bytes share one buffer.
  App small = AppOfSize(700, 3);
  CompoundPacket two_small;
  two_small.Append(&small);
  two_small.Append(&second);
  Delivered together;
  ASSERT_TRUE(two_small.Build(1500, together));
  EXPECT_EQ(together.sizes(), (std::vector<size_t>{1500}));
}

TEST(RtcpPacketBuildTest, RefusesWhatCannotFit) {
  Delivered delivered;
  EXPECT_FALSE(AppOfSize(1504, 1).Build(1500, delivered));
  EXPECT_TRUE(delivered.buffers.empty());

  // What was delivered before a packet that cannot fit stays delivered.
  App fits = AppOfSize(1000, 1);
  App too_big = AppOfSize(1504, 2);
  CompoundPacket compound;
  compound.Append(&fits);
  compound.Append(&too_big);
  EXPECT_FALSE(compound.Build(1500, delivered));
  EXPECT_EQ(delivered.sizes(), (std::vector<size_t>{1000}));

  // Nothing written is a failure too.
  Delivered none;
  EXPECT_FALSE(Nack().Build(1500, none));
  EXPECT_FALSE(CompoundPacket().Build(1500, none));
  EXPECT_TRUE(none.buffers.empty());
}

TEST(RtcpPacketBuildTest, MaxLengthAbove1500IsRefusedWithAnError) {
  const App app = AppOfSize(1500, 1);
  Delivered delivered;
  EXPECT_TRUE(app.Build(1500, delivered));
  EXPECT_EQ(delivered.sizes(), (std::vector<size_t>{1500}));

  WarningLog log;
  EXPECT_FALSE(AppOfSize(12, 1).Build(1501, delivered));
  EXPECT_TRUE(log.contains("Cannot build RTCP into buffers of 1501 bytes; the limit is 1500."));
  EXPECT_EQ(delivered.buffers.size(), 1u);
}

TEST(RtcpPacketBuildTest, AppendingNullIsFatal) {
  CompoundPacket compound;
  EXPECT_DEATH(compound.Append(nullptr), "packet");
}

TEST(RtcpPacketBuildTest, NackSplitsOverBuffers) {
  // Every id 17 apart: one packed item each.
  std::vector<uint16_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(static_cast<uint16_t>(65000 + 17 * i));
  Nack nack;
  nack.SetSenderSsrc(0x11111111);
  nack.SetMediaSsrc(0x22222222);
  nack.SetPacketIds(ids);
  EXPECT_EQ(nack.BlockLength(), 12u + 4 * 300);

  Delivered delivered;
  ASSERT_TRUE(nack.Build(1200, delivered));
  ASSERT_EQ(delivered.buffers.size(), 2u);
  std::vector<uint16_t> received;
  for (const Bytes& buffer : delivered.buffers) {
    EXPECT_LE(buffer.size(), 1200u);
    const uint8_t* const end = buffer.data() + buffer.size();
    CommonHeader header;
    for (const uint8_t* p = buffer.data(); p < end; p = header.NextPacket()) {
      ASSERT_TRUE(header.Parse(p, end - p));
      Nack part;
      ASSERT_TRUE(part.Parse(header));
      EXPECT_EQ(part.sender_ssrc(), 0x11111111u);
      EXPECT_EQ(part.media_ssrc(), 0x22222222u);
      received.insert(received.end(), part.packet_ids().begin(), part.packet_ids().end());
    }
  }
  EXPECT_EQ(received, ids);

  // With fewer than 16 bytes left the buffer is delivered first; with 16
  // the NACK starts in it.
  for (size_t used : {1188, 1184}) {
    SCOPED_TRACE(used);
    App filler = AppOfSize(used, 9);
    Nack small;
    const uint16_t few[] = {1, 30};
    small.SetPacketIds(few, 2);
    CompoundPacket compound;
    compound.Append(&filler);
    compound.Append(&small);
    Delivered split;
    ASSERT_TRUE(compound.Build(1200, split));
    if (used == 1188) {
      EXPECT_EQ(split.sizes(), (std::vector<size_t>{1188, 20}));
    } else {
      EXPECT_EQ(split.sizes(), (std::vector<size_t>{1200, 16}));
    }
  }
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
