#include "media_engine2/webrtc/common_video/h264/pps_parser.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_test_support.h"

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

}  // namespace
}  // namespace webrtc
