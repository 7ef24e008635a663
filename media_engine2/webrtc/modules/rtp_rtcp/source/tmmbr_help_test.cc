#include "media_engine2/webrtc/modules/rtp_rtcp/source/tmmbr_help.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

using rtcp::TmmbItem;

// "ssrc:bitrate/overhead" of each item, in order.
std::string Describe(const std::vector<TmmbItem>& items) {
  std::string text;
  for (const TmmbItem& item : items) {
    text += (text.empty() ? "" : " ") + std::to_string(item.ssrc()) + ":" +
            std::to_string(item.bitrate_bps()) + "/" + std::to_string(item.packet_overhead());
  }
  return text;
}

TEST(TmmbrHelpTest, BoundingSetTable) {
  struct Case {
    const char* name;
    std::vector<TmmbItem> candidates;
    const char* bounding;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"one request", {{1, 100000, 40}}, "1:100000/40"},
      {"zero bitrates removed", {{1, 0, 10}, {2, 100000, 40}, {3, 0, 5}}, "2:100000/40"},
      // Maximum packet rate of the first 2500; the second meets it at 5000.
      {"steeper line above the first", {{1, 100000, 40}, {2, 200000, 60}}, "1:100000/40"},
      // Maximum packet rate of the first 10000; the second meets it at 5000.
      {"both bound", {{2, 300000, 40}, {1, 200000, 20}}, "1:200000/20 2:300000/40"},
      // The third is below the second: its rate difference wraps to about
      // 1.8e19 and it is not appended.
      {"lower bitrate later",
       {{1, 100000, 10}, {2, 150000, 20}, {3, 120000, 30}},
       "1:100000/10 2:150000/20"},
      {"equal overhead keeps the lowest",
       {{1, 300000, 40}, {2, 200000, 40}, {3, 250000, 40}},
       "2:200000/40"},
      {"equal bitrate keeps the highest overhead",
       {{1, 200000, 10}, {2, 200000, 60}, {3, 200000, 30}},
       "2:200000/60"},
      {"zero overhead first", {{1, 100000, 0}, {2, 200000, 20}}, "1:100000/0 2:200000/20"},
      // The third passes below where the second took over: the second goes.
      {"a member that never bounds is dropped",
       {{1, 100000, 10}, {2, 190000, 20}, {3, 200000, 30}},
       "1:100000/10 3:200000/30"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Describe(TmmbrHelp::FindBoundingSet(row.candidates)), row.bounding);
  }
}

TEST(TmmbrHelpTest, OwnerAndMinimum) {
  const std::vector<TmmbItem> set = {{1, 300000, 40}, {7, 200000, 20}};
  EXPECT_TRUE(TmmbrHelp::IsOwner(set, 7));
  EXPECT_FALSE(TmmbrHelp::IsOwner(set, 8));
  EXPECT_FALSE(TmmbrHelp::IsOwner({}, 1));
  EXPECT_EQ(TmmbrHelp::CalcMinBitrateBps(set), 200000u);
  EXPECT_EQ(TmmbrHelp::CalcMinBitrateBps({}), 18446744073709551615u);
}

}  // namespace
}  // namespace webrtc
