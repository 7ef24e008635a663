#include "media_engine2/webrtc/common_video/h264/h264_common.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(H264NaluTest, FindNaluIndicesTable) {
  const std::vector<uint8_t> one = Bytes({0, 0, 1, 0x65});
  std::vector<H264::NaluIndex> found = H264::FindNaluIndices(one.data(), one.size());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start_offset, 0u);
  EXPECT_EQ(found[0].payload_start_offset, 3u);
  EXPECT_EQ(found[0].payload_size, 1u);

  const std::vector<uint8_t> three = Bytes({0, 0, 1});
  EXPECT_TRUE(H264::FindNaluIndices(three.data(), three.size()).empty());
  const std::vector<uint8_t> last = Bytes({0xAA, 0, 0, 1});
  EXPECT_TRUE(H264::FindNaluIndices(last.data(), last.size()).empty());

  // A four-byte start code starts one byte earlier and ends the previous
  // unit before its extra zero.
  const std::vector<uint8_t> two = Bytes({0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE});
  found = H264::FindNaluIndices(two.data(), two.size());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].payload_size, 2u);
  EXPECT_EQ(found[1].start_offset, 5u);
  EXPECT_EQ(found[1].payload_start_offset, 9u);
  EXPECT_EQ(found[1].payload_size, 2u);
  EXPECT_EQ(H264::ParseNaluType(0x65), H264::kIdr);
  EXPECT_EQ(H264::ParseNaluType(0x67), H264::kSps);
}

// The plain definition of the scan, one position at a time: a start code
// 00 00 01 at i with at least one byte after it, one zero before it taken in.
std::vector<H264::NaluIndex> ReferenceIndices(const std::vector<uint8_t>& b) {
  std::vector<H264::NaluIndex> out;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (!out.empty() && i < out.back().payload_start_offset) continue;
    H264::NaluIndex index = {i > 0 && b[i - 1] == 0 ? i - 1 : i, i + 3, 0};
    if (!out.empty())
      out.back().payload_size = index.start_offset - out.back().payload_start_offset;
    out.push_back(index);
  }
  if (!out.empty()) out.back().payload_size = b.size() - out.back().payload_start_offset;
  return out;
}

void ExpectSameAsReference(const std::vector<uint8_t>& bytes) {
  const std::vector<H264::NaluIndex> want = ReferenceIndices(bytes);
  const std::vector<H264::NaluIndex> got = H264::FindNaluIndices(bytes.data(), bytes.size());
  ASSERT_EQ(got.size(), want.size()) << "buffer of " << bytes.size() << " bytes";
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].start_offset, want[k].start_offset) << "unit " << k;
    EXPECT_EQ(got[k].payload_start_offset, want[k].payload_start_offset) << "unit " << k;
    EXPECT_EQ(got[k].payload_size, want[k].payload_size) << "unit " << k;
  }
}

// The scan skips ahead to 01 bytes and steps byte by byte through stretches
// dense in them; the units it finds must not depend on which way it went.
// Every buffer of up to 8 bytes over {0, 1, 2}, then long buffers where
// sparse and dense stretches meet at every offset around the stepped ones.
TEST(H264NaluTest, FindNaluIndicesMatchesTheDefinitionOnAnyBytes) {
  for (size_t size = 0; size <= 8; ++size) {
    size_t count = 1;
    for (size_t k = 0; k < size; ++k) count *= 3;
    for (size_t code = 0; code < count; ++code) {
      std::vector<uint8_t> bytes(size);
      size_t rest = code;
      for (size_t k = 0; k < size; ++k, rest /= 3) bytes[k] = static_cast<uint8_t>(rest % 3);
      ExpectSameAsReference(bytes);
      if (HasFailure()) return;
    }
  }
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes(1 + random() % 400);
    // Runs of coded-looking bytes (0x40..0xFF), of 0/1 noise and of start codes.
    for (size_t k = 0; k < bytes.size();) {
      const size_t run = 1 + random() % 90;
      const int kind = static_cast<int>(random() % 3);
      for (size_t n = 0; n < run && k < bytes.size(); ++n, ++k) {
        if (kind == 0) bytes[k] = static_cast<uint8_t>(0x40 + random() % 0xC0);
        if (kind == 1) bytes[k] = static_cast<uint8_t>(random() % 2);
        if (kind == 2) bytes[k] = static_cast<uint8_t>(n % 4 == 2 ? 1 : n % 4 == 3 ? 0x41 : 0);
      }
    }
    ExpectSameAsReference(bytes);
    if (HasFailure()) return;
  }
}

TEST(H264NaluTest, RbspTable) {
  struct Case {
    std::vector<uint8_t> escaped;
    std::vector<uint8_t> rbsp;
  };
  const Case parse_cases[] = {
      {Bytes({0, 0, 3, 1}), Bytes({0, 0, 1})},
      {Bytes({0, 0, 3}), Bytes({0, 0})},
      {Bytes({0, 0, 3, 0, 0, 3, 3}), Bytes({0, 0, 0, 0, 3})},
      {Bytes({1, 2, 3}), Bytes({1, 2, 3})},
  };
  for (const Case& c : parse_cases) {
    EXPECT_EQ(H264::ParseRbsp(c.escaped.data(), c.escaped.size()), c.rbsp);
  }
  const Case write_cases[] = {
      {Bytes({0, 0, 3, 1}), Bytes({0, 0, 1})},
      {Bytes({0, 0, 4}), Bytes({0, 0, 4})},
      {Bytes({0, 0, 3, 0, 0, 3, 0}), Bytes({0, 0, 0, 0, 0})},
  };
  for (const Case& c : write_cases) {
    rtc::Buffer out;
    H264::WriteRbsp(c.rbsp.data(), c.rbsp.size(), &out);
    EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), c.escaped);
    EXPECT_EQ(H264::ParseRbsp(out.data(), out.size()), c.rbsp);
  }
}

}  // namespace
}  // namespace webrtc
