#include "media_engine2/webrtc/common_video/h264/h264_common.h"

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
