#include "media_engine2/webrtc/rtc_base/bit_buffer.h"

#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(BitBufferTest, ReadsBitsMostSignificantFirstAcrossBytes) {
  const uint8_t bytes[] = {0xA5, 0x3C, 0xFF};  // 1010 0101 0011 1100 1111 1111
  BitBuffer buffer(bytes, sizeof(bytes));
  uint32_t value = 0;
  EXPECT_EQ(buffer.BitsLeft(), 24u);
  ASSERT_TRUE(buffer.ReadBits(&value, 3));
  EXPECT_EQ(value, 0x5u);
  ASSERT_TRUE(buffer.ReadBits(&value, 7));  // 0 0101 00
  EXPECT_EQ(value, 0x14u);
  uint8_t byte = 0;
  ASSERT_TRUE(buffer.ReadByte(&byte));  // 11 1100 11
  EXPECT_EQ(byte, 0xF3u);
  EXPECT_EQ(buffer.BitsLeft(), 6u);
  uint16_t word = 0;
  EXPECT_FALSE(buffer.ReadUInt16(&word));
  ASSERT_TRUE(buffer.ReadBits(&value, 0));
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(buffer.ReadBits(&value, 6));
  EXPECT_EQ(value, 0x3Fu);
  EXPECT_FALSE(buffer.ReadBits(&value, 1));
}

TEST(BitBufferTest, FailedReadsLeaveThePositionAlone) {
  const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  BitBuffer buffer(bytes, sizeof(bytes));
  uint32_t value = 0;
  ASSERT_TRUE(buffer.SkipBits(5));
  EXPECT_FALSE(buffer.ReadBits(&value, 33));
  EXPECT_FALSE(buffer.ReadBits(nullptr, 3));
  EXPECT_FALSE(buffer.SkipBits(60));
  EXPECT_FALSE(buffer.SkipBytes(8));
  EXPECT_FALSE(buffer.SkipBytes(std::numeric_limits<size_t>::max()));
  size_t byte_offset = 0;
  size_t bit_offset = 0;
  buffer.CurrentOffset(&byte_offset, &bit_offset);
  EXPECT_EQ(byte_offset, 0u);
  EXPECT_EQ(bit_offset, 5u);
  ASSERT_TRUE(buffer.ReadBits(&value, 32));
  EXPECT_EQ(value, 0x468ACF13u);
}

TEST(BitBufferTest, Seek) {
  const uint8_t bytes[3] = {};
  BitBuffer buffer(bytes, sizeof(bytes));
  EXPECT_TRUE(buffer.Seek(3, 0));
  EXPECT_EQ(buffer.BitsLeft(), 0u);
  EXPECT_FALSE(buffer.Seek(3, 1));
  EXPECT_FALSE(buffer.Seek(4, 0));
  EXPECT_FALSE(buffer.Seek(1, 8));
  EXPECT_TRUE(buffer.Seek(2, 7));
  EXPECT_EQ(buffer.BitsLeft(), 1u);
}

TEST(BitBufferTest, ExpGolombCodes) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {{0x38}, true, 6},   // 00111
      {{0x80}, true, 0},   // 1
      {{0x00}, false, 0},  // no 1 bit before the end
      {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, true, 0xFFFFFFFEu},  // 31 zeros
      {{0x00, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}, false, 0},                 // 32 zeros: too long
      {{0x00, 0x01, 0xFF}, false, 0},  // value runs past the end
  };
  for (const Case& c : cases) {
    BitBuffer buffer(c.bytes.data(), c.bytes.size());
    uint32_t value = 12345;
    EXPECT_EQ(buffer.ReadExpGolomb(&value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(buffer.BitsLeft(), c.bytes.size() * 8) << "position must not move";
    }
  }
}

TEST(BitBufferTest, SignedExpGolomb) {
  const uint8_t code4[] = {0x28};  // 00101: unsigned 4
  const uint8_t code3[] = {0x20};  // 00100: unsigned 3
  int32_t value = 0;
  BitBuffer four(code4, 1);
  ASSERT_TRUE(four.ReadSignedExpGolomb(&value));
  EXPECT_EQ(value, -2);
  BitBuffer three(code3, 1);
  ASSERT_TRUE(three.ReadSignedExpGolomb(&value));
  EXPECT_EQ(value, 2);
}

TEST(BitBufferWriterTest, WritesAcrossByteBoundaryKeepingOtherBits) {
  uint8_t bytes[2] = {0xA8, 0x55};  // 101010 00, 0 1010101
  BitBufferWriter writer(bytes, sizeof(bytes));
  ASSERT_TRUE(writer.Seek(0, 6));
  ASSERT_TRUE(writer.WriteBits(0x5, 3));  // 10 | 1
  EXPECT_EQ(bytes[0], 0xAA);              // 101010 10
  EXPECT_EQ(bytes[1], 0xD5);              // 1 1010101
  size_t byte_offset = 0;
  size_t bit_offset = 0;
  writer.CurrentOffset(&byte_offset, &bit_offset);
  EXPECT_EQ(byte_offset, 1u);
  EXPECT_EQ(bit_offset, 1u);
  EXPECT_FALSE(writer.WriteBits(0, 8));
  EXPECT_FALSE(writer.WriteBits(0, 0));
  EXPECT_FALSE(writer.WriteBits(0, 65));
}

TEST(BitBufferWriterTest, ExpGolombRoundTrips) {
  const uint32_t unsigned_values[] = {0, 1, 2, 6, 255, 65535, 0x7FFFFFFF, 0xFFFFFFFEu};
  const int32_t signed_values[] = {0,
                                   1,
                                   -1,
                                   2,
                                   -2,
                                   1000,
                                   -1000,
                                   std::numeric_limits<int32_t>::max(),
                                   std::numeric_limits<int32_t>::min() + 1};
  uint8_t bytes[128] = {};
  BitBufferWriter writer(bytes, sizeof(bytes));
  for (uint32_t v : unsigned_values) ASSERT_TRUE(writer.WriteExpGolomb(v)) << v;
  for (int32_t v : signed_values) ASSERT_TRUE(writer.WriteSignedExpGolomb(v)) << v;
  EXPECT_FALSE(writer.WriteExpGolomb(0xFFFFFFFFu));
  EXPECT_FALSE(writer.WriteSignedExpGolomb(std::numeric_limits<int32_t>::min()));

  BitBuffer reader(bytes, sizeof(bytes));
  for (uint32_t v : unsigned_values) {
    uint32_t read = 0;
    ASSERT_TRUE(reader.ReadExpGolomb(&read));
    EXPECT_EQ(read, v);
  }
  for (int32_t v : signed_values) {
    int32_t read = 0;
    ASSERT_TRUE(reader.ReadSignedExpGolomb(&read));
    EXPECT_EQ(read, v);
  }
}

class BitBufferDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BitBufferDeathTest, CurrentOffsetNeedsBothOutputs) {
  const uint8_t bytes[1] = {};
  BitBuffer buffer(bytes, 1);
  size_t offset = 0;
  EXPECT_DEATH(buffer.CurrentOffset(nullptr, &offset), "out_byte_offset != nullptr");
  EXPECT_DEATH(buffer.CurrentOffset(&offset, nullptr), "out_bit_offset != nullptr");
}

}  // namespace
}  // namespace rtc
