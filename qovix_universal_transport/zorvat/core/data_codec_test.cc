#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes WriteVarInt(uint64_t value) {
  uint8_t buffer[8];
  DataWriter writer(sizeof(buffer), buffer);
  if (!writer.WriteVarInt62(value)) return {};
  return Bytes(buffer, buffer + writer.length());
}

TEST(VarInt62Test, ShortestFormsAtEveryBoundary) {
  const struct {
    uint64_t value;
    Bytes bytes;
  } kCases[] = {
      {0, {0x00}},
      {63, {0x3F}},
      {64, {0x40, 0x40}},
      {16383, {0x7F, 0xFF}},
      {16384, {0x80, 0x00, 0x40, 0x00}},
      {1073741823, {0xBF, 0xFF, 0xFF, 0xFF}},
      {1073741824, {0xC0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
      {kVarInt62MaxValue, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      // RFC 9000, appendix A.1.
      {151288809941952652ull, {0xC2, 0x19, 0x7C, 0x5E, 0xFF, 0x14, 0xE8, 0x8C}},
      {494878333, {0x9D, 0x7F, 0x3E, 0x7D}},
      {15293, {0x7B, 0xBD}},
      {37, {0x25}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(WriteVarInt(c.value), c.bytes);
    EXPECT_EQ(VarInt62Length(c.value), c.bytes.size());
    DataReader reader(c.bytes.data(), c.bytes.size());
    uint64_t read = 0;
    ASSERT_TRUE(reader.ReadVarInt62(read));
    EXPECT_EQ(read, c.value);
    EXPECT_TRUE(reader.IsDoneReading());
  }
}

TEST(VarInt62Test, LongerFormIsAcceptedAndOversizedValueRefused) {
  const uint8_t long_form[] = {0x40, 0x25};
  DataReader reader(long_form, sizeof(long_form));
  uint64_t value = 0;
  ASSERT_TRUE(reader.ReadVarInt62(value));
  EXPECT_EQ(value, 37u);

  testing::LogCapture log;
  uint8_t buffer[16] = {};
  DataWriter writer(sizeof(buffer), buffer);
  EXPECT_FALSE(writer.WriteVarInt62(kVarInt62MaxValue + 1));
  EXPECT_EQ(writer.length(), 0u);
  EXPECT_EQ(VarInt62Length(kVarInt62MaxValue + 1), 0u);
  EXPECT_EQ(log.count("Attempted to encode a value, 4611686018427387904, that is too big for "
                      "VarInt62"),
            1);
}

TEST(DataReaderTest, ShortReadsEndWhereTheyShould) {
  const uint8_t one[] = {0x80};
  {
    // A VarInt62 read that does not fit stays put.
    DataReader reader(one, 1);
    uint64_t value = 7;
    EXPECT_FALSE(reader.ReadVarInt62(value));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(reader.position(), 0u);
  }
  {
    // A fixed-width read that does not fit moves to the end.
    DataReader reader(one, 1);
    uint16_t value = 0;
    EXPECT_FALSE(reader.ReadUInt16(value));
    EXPECT_EQ(reader.position(), 1u);
    uint8_t byte = 0;
    EXPECT_FALSE(reader.ReadUInt8(byte));
  }
  {
    // A length read without its bytes, and a missing output object.
    const uint8_t truncated[] = {0x05, 0x00, 'a', 'b'};
    DataReader reader(truncated, sizeof(truncated));
    std::string value;
    EXPECT_FALSE(reader.ReadStringPiece16(&value));
    EXPECT_TRUE(reader.IsDoneReading());
    DataReader again(truncated, sizeof(truncated));
    EXPECT_FALSE(again.ReadStringPiece16(nullptr));
    EXPECT_TRUE(again.IsDoneReading());
    DataReader slice_reader(truncated, sizeof(truncated));
    EXPECT_FALSE(slice_reader.ReadSlice(nullptr, 1));
    EXPECT_TRUE(slice_reader.IsDoneReading());
  }
}

TEST(DataReaderTest, ReadsLittleEndianIntegersSlicesAndStrings) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                           0x0C, 0x0D, 0x0E, 0x0F, 0x03, 0x00, 'a',  'b',  'c',  'x',  'y'};
  DataReader reader(bytes, sizeof(bytes));
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  std::string text;
  std::string_view view;
  ASSERT_TRUE(reader.ReadUInt8(u8));
  ASSERT_TRUE(reader.ReadUInt16(u16));
  ASSERT_TRUE(reader.ReadUInt32(u32));
  ASSERT_TRUE(reader.ReadUInt64(u64));
  ASSERT_TRUE(reader.ReadStringPiece16(&text));
  ASSERT_TRUE(reader.ReadSlice(&view, 1));
  EXPECT_EQ(u8, 0x01);
  EXPECT_EQ(u16, 0x0302);
  EXPECT_EQ(u32, 0x07060504u);
  EXPECT_EQ(u64, 0x0F0E0D0C0B0A0908ull);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(view, "x");
  EXPECT_TRUE(reader.Seek(1));
  EXPECT_TRUE(reader.IsDoneReading());
  EXPECT_FALSE(reader.Seek(1));
}

TEST(DataWriterTest, WritesNothingWhenAWriteDoesNotFit) {
  uint8_t buffer[8] = {};
  DataWriter writer(sizeof(buffer), buffer);
  EXPECT_TRUE(writer.WriteUInt16(0x0201));
  EXPECT_TRUE(writer.WriteUInt32(0x06050403));
  EXPECT_FALSE(writer.WriteUInt32(0xFFFFFFFF));
  EXPECT_TRUE(writer.WriteUInt8(0x07));
  EXPECT_FALSE(writer.WriteStringPiece16(std::string_view("")));  // needs 2 bytes, 1 left
  EXPECT_FALSE(writer.WriteBytes("ab", 2));
  EXPECT_FALSE(writer.WriteVarInt62(64));
  EXPECT_TRUE(writer.Skip(1));
  EXPECT_EQ(writer.length(), 8u);
  EXPECT_EQ(Bytes(buffer, buffer + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));

  DataWriter no_buffer(0, static_cast<uint8_t*>(nullptr));
  EXPECT_FALSE(no_buffer.WriteBytes("", 0));
  EXPECT_TRUE(no_buffer.WriteBytesOrEmpty("", 0));
}

TEST(DataWriterTest, StringPiece16CarriesItsLengthAndRefusesTooLongStrings) {
  uint8_t buffer[8] = {};
  DataWriter writer(sizeof(buffer), buffer);
  ASSERT_TRUE(writer.WriteStringPiece16(std::string_view("abc")));
  ASSERT_TRUE(writer.WriteStringPiece16(std::string_view("")));
  EXPECT_EQ(Bytes(buffer, buffer + writer.length()), (Bytes{0x03, 0x00, 'a', 'b', 'c', 0, 0}));

  // The 16-bit length cannot describe more: refused, not truncated.
  std::vector<uint8_t> big(70000);
  std::string oversized(65536, 'x');
  DataWriter big_writer(big.size(), big.data());
  EXPECT_FALSE(big_writer.WriteStringPiece16(oversized));
  EXPECT_EQ(big_writer.length(), 0u);
  oversized.pop_back();
  EXPECT_TRUE(big_writer.WriteStringPiece16(oversized));
  EXPECT_EQ(big_writer.length(), 65537u);
}

TEST(TagValueMapTest, KeepsItsEncodedSizeInStepAndSerialisesInTagOrder) {
  TagValueMap map;
  ASSERT_TRUE(map.Set(2, 20000));
  ASSERT_TRUE(map.Set(1, 100));
  EXPECT_EQ(map.encoded_size(), 8u);
  std::vector<uint8_t> out = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(map.Serialize(&out));
  EXPECT_EQ(out, (Bytes{0x01, 0x40, 0x64, 0x02, 0x80, 0x00, 0x4E, 0x20}));
  ASSERT_TRUE(map.Set(1, 5));
  EXPECT_EQ(map.encoded_size(), 7u);
  EXPECT_EQ(map.Serialize(), (Bytes{0x01, 0x05, 0x02, 0x80, 0x00, 0x4E, 0x20}));

  EXPECT_FALSE(map.Set(3, kVarInt62MaxValue + 1));
  EXPECT_FALSE(map.Get(3).has_value());
  EXPECT_EQ(map.encoded_size(), 7u);
  EXPECT_FALSE(map.Serialize(nullptr));
  EXPECT_TRUE(TagValueMap().Serialize().empty());
}

TEST(TagValueMapTest, ParseAddsPairsAndRefusesADanglingTag) {
  TagValueMap map;
  ASSERT_TRUE(map.Set(7, 1));
  const Bytes bytes = {0x01, 0x05, 0x01, 0x06, 0x02, 0x40, 0x64};
  ASSERT_TRUE(map.Parse(bytes));
  EXPECT_EQ(map.Get(1), 6u);  // the later of two values
  EXPECT_EQ(map.Get(2), 100u);
  EXPECT_EQ(map.Get(7), 1u);
  uint64_t value = 0;
  EXPECT_TRUE(map.GetValue(2, value));
  EXPECT_EQ(value, 100u);
  EXPECT_FALSE(map.GetValue(3, value));

  TagValueMap dangling;
  EXPECT_FALSE(dangling.Parse(Bytes{0x01}));
  EXPECT_TRUE(dangling.Parse(Bytes{}));
  EXPECT_TRUE(dangling.empty());
  // Pairs before the failure stay.
  EXPECT_FALSE(dangling.Parse(Bytes{0x04, 0x05, 0x40}));
  EXPECT_EQ(dangling.Get(4), 5u);
}

TEST(TransportTextTest, HexEncodesLowerCaseHighNibbleFirst) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x5F};
  EXPECT_EQ(HexEncodeBytes(bytes, 2), "00ab");
  EXPECT_EQ(HexEncodeBytes(bytes, 3), "00ab5f");
  EXPECT_EQ(HexEncodeBytes(bytes, 0), "");
  EXPECT_EQ(HexEncode(std::string_view("\x01\xfe", 2)), "01fe");
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
