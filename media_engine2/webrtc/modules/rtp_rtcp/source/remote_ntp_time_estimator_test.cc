#include "media_engine2/webrtc/modules/rtp_rtcp/source/remote_ntp_time_estimator.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;

TEST(MovingMedianFilterTest, LowerMiddleAndWindow) {
  MovingMedianFilter filter(3);
  EXPECT_EQ(filter.GetFilteredValue(), 0);
  filter.Insert(10);
  filter.Insert(2);
  EXPECT_EQ(filter.GetFilteredValue(), 2);
  filter.Insert(7);
  EXPECT_EQ(filter.GetFilteredValue(), 7);
  filter.Insert(1);  // 10 leaves: {2, 7, 1}
  filter.Insert(1);  // 2 leaves: {7, 1, 1}
  EXPECT_EQ(filter.GetFilteredValue(), 1);
  EXPECT_EQ(filter.GetNumberOfSamplesStored(), 3u);
}

TEST(RemoteNtpTimeEstimatorTest, CaptureTimeInLocalNtp) {
  RtcLogLines log(rtc::LS_INFO);
  SimulatedClock clock(100000000000);  // local elapsed 100000 s
  RemoteNtpTimeEstimator estimator(&clock);
  EXPECT_EQ(estimator.Estimate(0), -1);
  // The remote NTP clock runs 5000 ms ahead of the local one; reports take
  // 10 ms each way.
  const int64_t remote_ahead_ms = 5000;
  auto send_report = [&](uint32_t rtp) {
    const NtpTime local = clock.CurrentNtpTime();
    NtpTime remote = local;
    remote.seconds += remote_ahead_ms / 1000;
    clock.AdvanceTimeMilliseconds(10);
    EXPECT_TRUE(estimator.UpdateRtcpTimestamp(20, remote.seconds, remote.fractions, rtp));
  };
  send_report(90000);
  EXPECT_EQ(estimator.Estimate(90000), -1);  // one report: no line yet
  clock.AdvanceTimeMilliseconds(990);
  send_report(180000);
  clock.AdvanceTimeMilliseconds(990);
  // Captured at the second report's send time: 1000 ms ago, local NTP.
  const int64_t expected = clock.CurrentNtpInMilliseconds() - 1000;
  EXPECT_NEAR(estimator.Estimate(180000), expected, 1);
  EXPECT_EQ(log.count("RTP timestamp: 180000 in NTP clock: ", rtc::LS_INFO), 1);
  // At most one timing line per 10 s.
  estimator.Estimate(180000);
  clock.AdvanceTimeMilliseconds(10001);
  estimator.Estimate(180000);
  EXPECT_EQ(log.count("RTP timestamp: ", rtc::LS_INFO), 2);
}

}  // namespace
}  // namespace webrtc
