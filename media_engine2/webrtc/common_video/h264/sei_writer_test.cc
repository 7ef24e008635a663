#include "media_engine2/webrtc/common_video/h264/sei_writer.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"

namespace webrtc {
namespace H264 {
namespace {

TEST(SeiWriterTest, LayoutAndEscaping) {
  rtc::Buffer out;
  const uint8_t payload[] = {0x00, 0x00, 0x01, 0xAB};
  const size_t n = SeiWriter(6, kMetadataSeiPayloadType, payload, sizeof(payload), 0x80, &out);
  // 00 00 01 in the payload gets an emulation-prevention byte.
  const std::vector<uint8_t> expected = {6, 101, 4, 0x00, 0x00, 0x03, 0x01, 0xAB, 0x80};
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), expected);
  EXPECT_EQ(n, expected.size());
  // Unescaped, the bytes are the raw message.
  EXPECT_EQ(ParseRbsp(out.data(), out.size()),
            (std::vector<uint8_t>{6, 101, 4, 0, 0, 1, 0xAB, 0x80}));
}

TEST(SeiWriterTest, LongSizesRunOf255) {
  struct Case {
    uint32_t type;
    size_t size;
    std::vector<uint8_t> prefix;
  };
  const Case cases[] = {{101, 254, {6, 101, 254}},
                        {101, 255, {6, 101, 255, 0}},
                        {300, 600, {6, 255, 45, 255, 255, 90}}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> payload(c.size, 0x55);
    rtc::Buffer out;
    SeiWriter(6, c.type, payload.data(), payload.size(), 0x80, &out);
    ASSERT_EQ(out.size(), c.prefix.size() + c.size + 1);
    EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + c.prefix.size()), c.prefix);
    EXPECT_EQ(out.data()[out.size() - 1], 0x80);
  }
}

}  // namespace
}  // namespace H264
}  // namespace webrtc
