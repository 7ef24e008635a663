// Field trials and histograms.

#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

#include <map>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(FieldTrialTest, LookupsWalkNameValuePairs) {
  EXPECT_EQ(FindFieldTrial("WebRTC-Foo"), "");  // nothing sets the trials
  EXPECT_FALSE(IsRuntimeFeatureEnabled("WebRtcDualStreamMode"));
  struct Case {
    const char* trials;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"WebRTC-Foo/Enabled-10/", "WebRTC-Foo", "Enabled-10"},
      {"WebRTC-Foo/Enabled-10/", "WebRTC-Fo", ""},
      {"A/x/B/y/", "B", "y"},
      {"A/x/B/y", "B", ""},
      {"A//B/y/", "B", ""},
      {"/x/B/y/", "B", ""},
      {"", "A", ""},
  };
  for (const Case& c : cases) {
    field_trial::InitFieldTrialsFromString(c.trials);
    EXPECT_EQ(FindFieldTrial(c.name), c.value) << c.trials << " " << c.name;
  }
  field_trial::InitFieldTrialsFromString(nullptr);
}

TEST(HistogramTest, SamplesAreClampedAndCapped) {
  metrics::Enable();
  metrics::RtcHistogram* h = metrics::HistogramFactoryGetCounts("Clamp", 1, 100, 50);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(metrics::HistogramFactoryGetCounts("Clamp", 5, 10, 3), h) << "first bounds stay";
  metrics::HistogramAdd(h, 250);
  metrics::HistogramAdd(h, -7);
  metrics::HistogramAdd(h, 1);
  metrics::HistogramAdd(h, 1);
  EXPECT_EQ(metrics::Samples("Clamp"), (std::map<int, int>{{0, 1}, {1, 2}, {100, 1}}));

  metrics::RtcHistogram* big = metrics::HistogramFactoryGetCounts("Cap", 1, 1000, 50);
  for (int i = 1; i <= 300; ++i) metrics::HistogramAdd(big, i);
  metrics::HistogramAdd(big, 301);
  metrics::HistogramAdd(big, 150);
  std::map<int, int> samples = metrics::Samples("Cap");
  EXPECT_EQ(samples.size(), 300u);
  EXPECT_EQ(samples.count(301), 0u);
  EXPECT_EQ(samples[150], 2);

  metrics::RtcHistogram* e = metrics::HistogramFactoryGetEnumeration("Enum", 4);
  metrics::HistogramAdd(e, 9);
  metrics::HistogramAdd(e, 0);
  EXPECT_EQ(metrics::Samples("Enum"), (std::map<int, int>{{0, 1}, {4, 1}}));
}

}  // namespace
}  // namespace webrtc
