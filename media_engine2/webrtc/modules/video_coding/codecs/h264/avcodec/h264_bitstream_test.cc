#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_bitstream.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace h264_parser {
namespace {

using Bytes = std::vector<uint8_t>;

std::string BitString(const BitstreamBuffer& b) {
  std::string bits;
  for (int i = 0; i < b.bit_pos(); ++i) bits += ((b.bytes()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return bits;
}

TEST(H264BitstreamTest, GetBitsReadsMostSignificantFirstAndFailsPastTheEnd) {
  BitstreamBuffer b;
  b.bytes() = {0xA5, 0x0F};
  EXPECT_EQ(b.GetBits(0), 0u);
  EXPECT_EQ(b.GetBits(4), 0xAu);
  EXPECT_EQ(b.GetBits(8), 0x50u);
  qovix::testing::RtcLogLines log;
  EXPECT_EQ(b.GetBits(5), kReadFailed);
  EXPECT_EQ(b.bit_pos(), 12);
  EXPECT_TRUE(log.contains("exceeds bitcount. "));
  EXPECT_TRUE(log.contains("Fail to parse: GetBits Failed."));
  EXPECT_EQ(b.GetBits(4), 0xFu);
  EXPECT_TRUE(b.Empty());
}

TEST(H264BitstreamTest, ExpGolombRoundTripsAndRefusesLongCodes) {
  BitstreamBuffer w;
  const std::vector<uint32_t> values = {0, 1, 2, 7, 254, 65535, 0x7FFFFFFF, 0xFFFFFFFE};
  for (uint32_t v : values) w.PutVlcSymbol(v);
  const std::vector<int32_t> signed_values = {0, 1, -1, 127, -128, 1 << 30};
  for (int32_t v : signed_values) w.PutSignedVlcSymbol(v);
  w.PutBits(1, 1);
  BitstreamBuffer r;
  r.bytes() = w.bytes();
  for (uint32_t v : values) EXPECT_EQ(r.ReadUe(), v);
  for (int32_t v : signed_values) EXPECT_EQ(r.ReadSe(), v);

  // 32 leading zero bits do not fit a 32-bit value.
  BitstreamBuffer too_long;
  too_long.bytes() = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
  qovix::testing::RtcLogLines log;
  EXPECT_EQ(too_long.ReadUe(), kReadFailed);
  EXPECT_EQ(too_long.bit_pos(), 0);
  EXPECT_TRUE(log.contains("Fail to parse: GetVlcSymbol Failed. "));
  // A code word cut by the end of the bytes.
  BitstreamBuffer cut;
  cut.bytes() = {0x00, 0x10};
  EXPECT_EQ(cut.ReadUe(), kReadFailed);
  EXPECT_EQ(cut.bit_pos(), 0);
}

TEST(H264BitstreamTest, VlcCodeWords) {
  struct Case {
    int64_t value;
    bool is_signed;
    const char* bits;
  };
  const Case cases[] = {{0, false, "1"},       {1, false, "010"}, {2, false, "011"},
                        {7, false, "0001000"}, {1, true, "010"},  {-1, true, "011"},
                        {0, true, "1"}};
  for (const Case& c : cases) {
    BitstreamBuffer b;
    if (c.is_signed) {
      b.PutSignedVlcSymbol(static_cast<int32_t>(c.value));
    } else {
      b.PutVlcSymbol(static_cast<uint32_t>(c.value));
    }
    EXPECT_EQ(BitString(b), c.bits) << c.value;
  }
}

TEST(H264BitstreamTest, ReadOneNaluCases) {
  struct Case {
    Bytes input;
    int64_t end;
    const char* line;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, -1, "Fail to parse: Incorrect bitstream. "},
      {{0, 0, 2, 9, 0x10}, -1, "Fail to parse: Incorrect bitstream. "},
      {{0, 1, 9, 0x10}, -1, "Fail to parse: Incorrect bitstream. "},
      {{0, 0, 1}, -1, "Fail to parse: Incorrect bitstream. "},
      {{0, 0, 1, 0x0A}, -1, "Fail to parse: Nalu is empty. "},
      {{0, 0, 1, 0x89, 0x10}, -1, "Fail to parse: Nalu forbidden bit is 1. "},
      {{0, 0, 1, 0x09, 0x10}, 5, nullptr},
  };
  for (const Case& c : cases) {
    qovix::testing::RtcLogLines log;
    NalUnit nalu;
    EXPECT_EQ(ReadOneNalu(c.input.data(), c.input.size(), 0, &nalu), c.end);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
  }
  const Bytes aud = {0, 0, 1, 0x09, 0x10};
  NalUnit nalu;
  ASSERT_EQ(ReadOneNalu(aud.data(), aud.size(), 0, &nalu), 5);
  EXPECT_EQ(nalu.nal_unit_type, 9);
  EXPECT_EQ(nalu.buffer.bytes(), Bytes({0x10}));
}

TEST(H264BitstreamTest, NaluIndexExcludesZerosBeforeTheNextStartCode) {
  const Bytes stream = {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 0, 1, 0x41, 0x9A};
  NalUnit nalu;
  EXPECT_EQ(ReadOneNalu(stream.data(), stream.size(), 0, &nalu), 6);
  EXPECT_EQ(nalu.nal_unit_type, 5);
  EXPECT_EQ(nalu.nal_ref_idc, 3);
  EXPECT_EQ(nalu.buffer.bytes(), Bytes({0x88}));
  NaluIndex index;
  ASSERT_EQ(BuildNaluIndex(stream.data(), stream.size(), &nalu, &index), 0);
  EXPECT_EQ(index.types, Bytes({5, 1}));
  EXPECT_EQ(index.offsets, std::vector<uint32_t>({4, 11}));
  EXPECT_EQ(index.sizes, std::vector<uint32_t>({2, 2}));
  // Zero size keeps the index; zeros only empty it.
  EXPECT_EQ(BuildNaluIndex(stream.data(), 0, &nalu, &index), 0);
  EXPECT_EQ(index.types.size(), 2u);
  const Bytes zeros = {0, 0, 0};
  EXPECT_EQ(BuildNaluIndex(zeros.data(), zeros.size(), &nalu, &index), 0);
  EXPECT_TRUE(index.types.empty());
  const Bytes header_only = {0, 0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x0A};
  EXPECT_EQ(BuildNaluIndex(header_only.data(), header_only.size(), &nalu, &index), -1);
}

TEST(H264BitstreamTest, Unescaping) {
  struct Case {
    Bytes payload;
    Bytes rbsp;
    const char* line;
  };
  const Case cases[] = {
      {{0x88, 0, 0, 3, 1, 0x80}, {0x88, 0, 0, 1, 0x80}, nullptr},
      {{0x88, 0, 0, 3}, {0x88, 0, 0, 3}, nullptr},
      {{0x88, 0, 0, 2, 0x80}, {0x88}, "Fail to parse: Incorrect bitstream. 0 0 2"},
      {{0x88, 0, 0, 3, 7, 0x80}, {0x88}, "Fail to parse: Incorrect bitstream. 0 0 3 7"},
      {{0x88, 0, 0, 3, 0, 0, 3, 0}, {0x88, 0, 0, 0, 0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    qovix::testing::RtcLogLines log;
    Bytes bytes = c.payload;
    EXPECT_EQ(EbspToRbsp(&bytes), 0);
    EXPECT_EQ(bytes, c.rbsp);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
  }
  Bytes empty;
  EXPECT_EQ(EbspToRbsp(&empty), -1);
  NalUnit all_zero;
  all_zero.buffer.bytes() = {0, 0};
  qovix::testing::RtcLogLines log;
  EXPECT_EQ(NaluToSodb(&all_zero), -1);
  EXPECT_TRUE(log.contains("Fail to parse: RbspToSodb. "));
  NalUnit trailing;
  trailing.buffer.bytes() = {0x12, 0x80, 0, 0};
  EXPECT_EQ(NaluToSodb(&trailing), 0);
  EXPECT_EQ(trailing.buffer.bytes(), Bytes({0x12, 0x80}));
}

TEST(H264BitstreamTest, WriteNaluAddsStopBitAndEscapesOnlyLowBytes) {
  struct Case {
    Bytes payload;
    int bits;  // written bits of the last byte (0 means whole bytes)
    Bytes out;
  };
  // Whole bytes: the stop bit becomes its own 0x80 byte, which needs no 0x03.
  // Partial byte ending in 00 00 then 0x01..0x03: a 0x03 goes before it.
  const Case cases[] = {
      {{0x11, 0, 0}, 0, {0, 0, 0, 1, 0x67, 0x11, 0, 0, 0x80}},
      {{0x11, 0, 0, 0x00}, 6, {0, 0, 0, 1, 0x67, 0x11, 0, 0, 3, 0x02}},
      {{0x11, 0, 0, 0, 0x10}, 0, {0, 0, 0, 1, 0x67, 0x11, 0, 0, 3, 0, 0x10, 0x80}},
  };
  for (const Case& c : cases) {
    NalUnit nalu;
    nalu.nal_unit_type = 7;
    nalu.nal_ref_idc = 3;
    nalu.buffer.bytes() = c.payload;
    nalu.buffer.set_bit_pos(static_cast<int32_t>(8 * c.payload.size() - (c.bits ? 8 - c.bits : 0)));
    Bytes out(64);
    OutputWriter writer(out.data(), out.size());
    rtc::Buffer scratch;
    ASSERT_TRUE(WriteNalu(&nalu, &scratch, &writer));
    out.resize(writer.length());
    EXPECT_EQ(out, c.out);
  }
  // A destination that is too small takes nothing past its end.
  NalUnit nalu;
  nalu.nal_unit_type = 1;
  nalu.buffer.PutBits(16, 0x1234);
  Bytes out(6, 0xEE);
  OutputWriter writer(out.data(), 5);
  rtc::Buffer scratch;
  EXPECT_FALSE(WriteNalu(&nalu, &scratch, &writer));
  EXPECT_TRUE(writer.overflow());
  EXPECT_EQ(out[5], 0xEE);
}

TEST(H264BitstreamTest, SeiMessages) {
  Bytes messages;
  const Bytes payload(255, 0);
  AppendSeiMessage(&messages, 300, payload.data(), payload.size());
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(Bytes(messages.begin(), messages.begin() + 4), Bytes({0xFF, 0x2D, 0xFF, 0x00}));
  EXPECT_EQ(messages.size(), 4u + 255u);

  Bytes two;
  const Bytes a = {0, 0, 1};
  const Bytes b = {0x42};
  AppendSeiMessage(&two, 98, a.data(), a.size());
  AppendSeiMessage(&two, 5, b.data(), b.size());
  rtc::Buffer nal;
  FinishSeiNalu(two, &nal);
  const Bytes expected = {0, 0, 0, 1, 6, 98, 3, 0, 0, 3, 1, 5, 1, 0x42, 0x80};
  EXPECT_EQ(Bytes(nal.data(), nal.data() + nal.size()), expected);
}

}  // namespace
}  // namespace h264_parser
}  // namespace webrtc
