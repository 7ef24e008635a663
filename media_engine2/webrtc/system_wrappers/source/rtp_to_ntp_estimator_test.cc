#include "media_engine2/webrtc/system_wrappers/source/rtp_to_ntp_estimator.h"

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;

constexpr uint32_t kOneMsInNtpFrac = 4294967;  // 2^32 / 1000, rounded down
constexpr uint32_t kNtpSec = 3900000000u;

// An NTP time `ms` milliseconds after kNtpSec.
void NtpAt(int64_t ms, uint32_t* secs, uint32_t* frac) {
  *secs = kNtpSec + static_cast<uint32_t>(ms / 1000);
  *frac = static_cast<uint32_t>((ms % 1000) * kOneMsInNtpFrac + kOneMsInNtpFrac / 2);
}

struct Report {
  int64_t ms;
  uint32_t rtp;
};

bool Update(RtpToNtpEstimator* estimator, Report report, bool* new_sr) {
  uint32_t secs, frac;
  NtpAt(report.ms, &secs, &frac);
  return estimator->UpdateMeasurements(secs, frac, report.rtp, new_sr);
}

int64_t NtpMs(int64_t ms) { return int64_t{kNtpSec} * 1000 + ms; }

TEST(RtpToNtpEstimatorTest, FitsNinetyKilohertz) {
  RtpToNtpEstimator estimator;
  bool new_sr = false;
  int64_t ms = 0;
  EXPECT_FALSE(estimator.Estimate(1000, &ms));  // no parameters yet
  ASSERT_TRUE(Update(&estimator, {0, 1000}, &new_sr));
  EXPECT_TRUE(new_sr);
  EXPECT_FALSE(estimator.params().valid);
  ASSERT_TRUE(Update(&estimator, {1000, 91000}, &new_sr));
  ASSERT_TRUE(estimator.params().valid);
  EXPECT_NEAR(estimator.params().frequency_khz, 90.0, 0.01);
  ASSERT_TRUE(estimator.Estimate(1000, &ms));
  EXPECT_EQ(ms, NtpMs(0));
  ASSERT_TRUE(estimator.Estimate(91000, &ms));
  EXPECT_EQ(ms, NtpMs(1000));
  ASSERT_TRUE(estimator.Estimate(46000, &ms));
  EXPECT_EQ(ms, NtpMs(500));
}

TEST(RtpToNtpEstimatorTest, RepeatedAndRefusedReports) {
  RtcLogLines log;
  RtpToNtpEstimator estimator;
  bool new_sr = true;
  ASSERT_TRUE(Update(&estimator, {0, 1000}, &new_sr));
  ASSERT_TRUE(Update(&estimator, {1000, 91000}, &new_sr));
  const RtpToNtpEstimator::Parameters params = estimator.params();
  // The same report again, by NTP time or by RTP timestamp.
  EXPECT_TRUE(Update(&estimator, {1000, 99999}, &new_sr));
  EXPECT_FALSE(new_sr);
  EXPECT_TRUE(Update(&estimator, {5000, 91000}, &new_sr));
  EXPECT_FALSE(new_sr);
  EXPECT_FALSE(estimator.UpdateMeasurements(0, 0, 5, &new_sr));  // NTP 0
  EXPECT_FALSE(new_sr);

  struct Case {
    const char* name;
    Report report;
  };
  const Case refused[] = {
      {"ntp not later", {900, 200000}},
      {"ntp over an hour later", {1000 + 3600001, 200000}},
      {"rtp not larger", {2000, 90000}},
      {"rtp jump over 2^25", {2000, 91000 + (1u << 25) + 1}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    RtpToNtpEstimator fresh;
    ASSERT_TRUE(Update(&fresh, {0, 1000}, &new_sr));
    ASSERT_TRUE(Update(&fresh, {1000, 91000}, &new_sr));
    EXPECT_FALSE(Update(&fresh, c.report, &new_sr));
    EXPECT_FALSE(new_sr);
  }
  EXPECT_TRUE(
      log.contains("Newer RTCP SR report with older RTP timestamp, dropping", rtc::LS_WARNING));
  EXPECT_EQ(estimator.params().frequency_khz, params.frequency_khz);
}

TEST(RtpToNtpEstimatorTest, ThirdInvalidReportRestarts) {
  RtcLogLines log;
  RtpToNtpEstimator estimator;
  bool new_sr = false;
  ASSERT_TRUE(Update(&estimator, {0, 1000}, &new_sr));
  ASSERT_TRUE(Update(&estimator, {1000, 91000}, &new_sr));
  EXPECT_FALSE(Update(&estimator, {500, 500000}, &new_sr));
  EXPECT_FALSE(Update(&estimator, {600, 600000}, &new_sr));
  EXPECT_TRUE(estimator.params().valid);
  EXPECT_TRUE(Update(&estimator, {700, 700000}, &new_sr));
  EXPECT_TRUE(new_sr);
  EXPECT_TRUE(log.contains("Multiple consecutively invalid RTCP SR reports, clearing measurements.",
                           rtc::LS_WARNING));
  // The third one alone: no parameters until the next valid report.
  EXPECT_FALSE(estimator.params().valid);
  ASSERT_TRUE(Update(&estimator, {1700, 748000}, &new_sr));
  ASSERT_TRUE(estimator.params().valid);
  EXPECT_NEAR(estimator.params().frequency_khz, 48.0, 0.01);
}

TEST(RtpToNtpEstimatorTest, KeepsNewestTwenty) {
  RtpToNtpEstimator estimator;
  bool new_sr = false;
  // The first report lies off the line: once it is dropped the fit is exact.
  ASSERT_TRUE(Update(&estimator, {0, 1000}, &new_sr));
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(Update(&estimator, {i * 1000, 50000u + i * 90000u}, &new_sr));
  }
  EXPECT_NEAR(estimator.params().frequency_khz, 90.0, 1e-6);
  int64_t ms = 0;
  ASSERT_TRUE(estimator.Estimate(50000, &ms));
  EXPECT_EQ(ms, NtpMs(0));
}

TEST(RtpToNtpEstimatorTest, UnwrapsAcrossTheWrap) {
  RtpToNtpEstimator estimator;
  bool new_sr = false;
  ASSERT_TRUE(Update(&estimator, {0, 4294967280u}, &new_sr));
  ASSERT_TRUE(Update(&estimator, {1, 16}, &new_sr));  // 4294967312 unwrapped: 32 ticks in 1 ms
  EXPECT_NEAR(estimator.params().frequency_khz, 32.0, 0.01);
  int64_t ms = 0;
  ASSERT_TRUE(estimator.Estimate(48, &ms));
  EXPECT_EQ(ms, NtpMs(2));

  // A value older than the first one ever seen across the wrap does not go
  // below 0: 4294967290 after 10 stays 4294967290, a jump beyond 2^25.
  RtpToNtpEstimator early;
  ASSERT_TRUE(Update(&early, {0, 10}, &new_sr));
  EXPECT_FALSE(Update(&early, {1000, 4294967290u}, &new_sr));
  EXPECT_FALSE(new_sr);
  // Slightly older than the first but not across the wrap: older, refused.
  EXPECT_FALSE(Update(&early, {2000, 5}, &new_sr));
}

}  // namespace
}  // namespace webrtc
