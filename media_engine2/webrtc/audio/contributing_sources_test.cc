#include "media_engine2/webrtc/audio/contributing_sources.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

std::vector<uint32_t> Ids(const std::vector<RtpSource>& sources) {
  std::vector<uint32_t> ids;
  for (const RtpSource& s : sources) {
    EXPECT_EQ(s.source_type, RtpSourceType::CSRC);
    EXPECT_FALSE(s.audio_level);
    ids.push_back(s.source_id);
  }
  return ids;
}

TEST(ContributingSourcesTest, WindowAndPruning) {
  ContributingSources sources;
  sources.Update(0, {7, 3});
  sources.Update(1, {5});
  EXPECT_EQ(Ids(sources.GetSources(10000)), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_EQ(Ids(sources.GetSources(10001)), (std::vector<uint32_t>{5}));
  EXPECT_EQ(sources.GetSources(10001)[0].timestamp_ms, 1);

  // The first update scheduled pruning for 15000; an update at 15000 does not
  // prune, the next one after it does.
  sources.Update(15000, {9});
  sources.Update(14000 + 1, {});
  EXPECT_EQ(Ids(sources.GetSources(0)), (std::vector<uint32_t>{3, 5, 7, 9}));
  sources.Update(15001, {});
  EXPECT_EQ(Ids(sources.GetSources(0)), (std::vector<uint32_t>{9}));
}

}  // namespace
}  // namespace webrtc
