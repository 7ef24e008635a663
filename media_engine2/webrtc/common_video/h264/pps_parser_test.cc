#include "media_engine2/webrtc/common_video/h264/pps_parser.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/h264_test_support.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {
namespace {

using h264_testing::PpsBody;
TEST(H264PpsTest, LimitsTable) {
  struct Case {
    uint32_t pps_id;
    uint32_t sps_id;
    uint32_t slice_groups_minus1;
    int32_t qp;
    bool parses;
  };
  const Case cases[] = {
      {255, 31, 7, 25, true}, {0, 0, 0, -26, true},  {256, 0, 0, 0, false}, {0, 32, 0, 0, false},
      {0, 0, 8, 0, false},    {0, 0, 0, -27, false}, {0, 0, 0, 26, false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> body = PpsBody(c.pps_id, c.sps_id, c.slice_groups_minus1, c.qp);
    absl::optional<PpsParser::PpsState> pps = PpsParser::ParsePps(body.data(), body.size());
    EXPECT_EQ(pps.has_value(), c.parses) << c.pps_id << " " << c.sps_id << " " << c.qp;
    if (pps) {
      EXPECT_EQ(pps->id, c.pps_id);
      EXPECT_EQ(pps->sps_id, c.sps_id);
      EXPECT_EQ(pps->pic_init_qp_minus26, c.qp);
    }
    uint32_t pps_id = 99;
    uint32_t sps_id = 99;
    EXPECT_TRUE(PpsParser::ParsePpsIds(body.data(), body.size(), &pps_id, &sps_id));
    EXPECT_EQ(pps_id, c.pps_id);
    EXPECT_EQ(sps_id, c.sps_id);
  }
}

// The slice's PPS id follows first_mb_in_slice and slice_type: the longest
// codes, escaped (their runs of zeros take emulation-prevention bytes) and
// followed by a packet's worth of slice data, still parse; a header cut
// short does not.
TEST(H264PpsTest, PpsIdFromSliceHeaderTable) {
  struct Case {
    uint32_t first_mb;
    uint32_t slice_type;
    uint32_t pps_id;
  };
  const Case cases[] = {
      {0, 5, 0}, {8159, 7, 255}, {0xFFFFFFFE, 9, 0xFFFFFFFE}, {0xFFFFFFFE, 0xFFFFFFFE, 3}};
  for (const Case& c : cases) {
    uint8_t header[32] = {};
    rtc::BitBufferWriter writer(header, sizeof(header));
    ASSERT_TRUE(writer.WriteExpGolomb(c.first_mb));
    ASSERT_TRUE(writer.WriteExpGolomb(c.slice_type));
    ASSERT_TRUE(writer.WriteExpGolomb(c.pps_id));
    std::vector<uint8_t> raw(header, header + sizeof(header));
    raw.resize(raw.size() + 1200, 0);  // slice data of zeros: escaped all along
    rtc::Buffer escaped;
    H264::WriteRbsp(raw.data(), raw.size(), &escaped);
    EXPECT_EQ(PpsParser::ParsePpsIdFromSlice(escaped.data(), escaped.size()), c.pps_id)
        << c.first_mb << " " << c.slice_type;
    // A header of three bytes ends inside the values.
    if (c.first_mb > 0xFFFF) {
      EXPECT_FALSE(PpsParser::ParsePpsIdFromSlice(escaped.data(), 3).has_value());
    }
  }
}

}  // namespace
}  // namespace webrtc
