#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_bitstream.h"

#include <random>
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

// The end of the unit starting at `start` as a byte-by-byte walk finds it
// (-1 where ReadOneNalu fails), and the header's offset.
int64_t WalkedNaluEnd(const Bytes& data, size_t start, size_t* header) {
  size_t i = start;
  size_t zeros = 0;
  while (i < data.size() && data[i] == 0) {
    ++zeros;
    ++i;
  }
  if (i + 1 >= data.size() || data[i] != 1 || zeros < 2) return -1;
  *header = i + 1;
  size_t end = data.size();
  zeros = 0;
  for (size_t j = *header + 1; j < data.size(); ++j) {
    if (data[j] == 0) {
      ++zeros;
    } else if (data[j] == 1 && zeros >= 2) {
      end = j - zeros;
      break;
    } else {
      zeros = 0;
    }
  }
  if ((data[*header] & 0x80) != 0 || end <= *header + 1) return -1;
  return static_cast<int64_t>(end);
}

// Streams of units whose bytes are mostly 0, 1 and 3 (runs of zeros before a
// 0x01 that is no start code, start codes of three and four bytes, zeros
// before the next start code): every unit found is where the walk finds it,
// with the same bytes, and the index holds the same units.
TEST(H264BitstreamTest, UnitsAreFoundWhereAByteWalkFindsThem) {
  std::mt19937 random(264);
  std::uniform_int_distribution<int> pick(0, 15);
  int units = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes stream;
    const int count = 1 + pick(random) % 5;
    for (int u = 0; u < count; ++u) {
      if (pick(random) < 8) stream.push_back(0);
      stream.insert(stream.end(), {0, 0, 1});
      stream.push_back(static_cast<uint8_t>(pick(random) < 15 ? 0x41 + u : 0xC1));
      const int length = pick(random) * 3;
      for (int k = 0; k < length; ++k) {
        const int b = pick(random);
        stream.push_back(b < 6 ? 0 : b < 9 ? 1 : b < 11 ? 3 : static_cast<uint8_t>(0x20 + b));
      }
    }
    qovix::testing::RtcLogLines log;
    NalUnit nalu;
    NaluIndex index;
    Bytes types;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> sizes;
    bool walked_whole = true;
    size_t at = 0;
    while (at < stream.size()) {
      size_t header = 0;
      const int64_t walked = WalkedNaluEnd(stream, at, &header);
      size_t found_header = 0;
      const int64_t found = ReadOneNalu(stream.data(), stream.size(), at, &nalu, &found_header);
      ASSERT_EQ(found, walked) << "round " << round << " at " << at;
      if (walked < 0) {
        walked_whole = false;
        break;
      }
      ++units;
      EXPECT_EQ(found_header, header);
      EXPECT_EQ(nalu.nal_unit_type, stream[header] & 0x1F);
      EXPECT_EQ(nalu.buffer.bytes(), Bytes(stream.begin() + static_cast<std::ptrdiff_t>(header) + 1,
                                           stream.begin() + static_cast<std::ptrdiff_t>(walked)));
      types.push_back(stream[header] & 0x1F);
      offsets.push_back(static_cast<uint32_t>(header));
      sizes.push_back(static_cast<uint32_t>(static_cast<size_t>(walked) - header));
      at = static_cast<size_t>(walked);
    }
    // The index ignores zeros at the very end; the walk above stops on them
    // as a failure only when nothing follows.
    Bytes trimmed = stream;
    while (!trimmed.empty() && trimmed.back() == 0) trimmed.pop_back();
    if (walked_whole && trimmed.size() == stream.size()) {
      ASSERT_EQ(BuildNaluIndex(stream.data(), stream.size(), &nalu, &index), 0);
      EXPECT_EQ(index.types, types);
      EXPECT_EQ(index.offsets, offsets);
      EXPECT_EQ(index.sizes, sizes);
    }
  }
  EXPECT_GT(units, 500);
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
