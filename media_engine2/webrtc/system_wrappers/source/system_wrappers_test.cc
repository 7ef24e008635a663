#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/cpu_features.h"
#include "media_engine2/webrtc/system_wrappers/source/cpu_info.h"
#include "media_engine2/webrtc/system_wrappers/source/event_wrapper.h"
#include "media_engine2/webrtc/system_wrappers/source/rw_lock.h"

namespace webrtc {
namespace {

TEST(NtpTimeTest, FromWallClock) {
  struct Case {
    int64_t seconds;
    int64_t micros;
    uint32_t ntp_seconds;
    uint32_t fractions;
    int64_t ms;
  };
  const Case cases[] = {
      {0, 0, 2208988800u, 0, 2208988800000},
      {0, 500000, 2208988800u, 2147483648u, 2208988800500},
      {1, 1000000, 2208988802u, 0, 2208988802000},  // a whole second carries over
      {10, 250, 2208988810u, 1073742u, 2208988810000},
  };
  for (const Case& c : cases) {
    const NtpTime ntp = NtpFromWallClock(c.seconds, c.micros);
    EXPECT_EQ(ntp.seconds, c.ntp_seconds);
    EXPECT_EQ(ntp.fractions, c.fractions);
    EXPECT_EQ(ntp.ToMs(), c.ms);
    EXPECT_EQ(NtpMsFromWallClock(c.seconds, c.micros), c.ms);
  }
  // The NTP era wraps on 2036-02-07: seconds and milliseconds start over.
  const int64_t era_end = (int64_t{1} << 32) - kNtpJan1970;
  EXPECT_EQ(NtpFromWallClock(era_end + 5, 250000).seconds, 5u);
  EXPECT_EQ(NtpMsFromWallClock(era_end + 5, 250000), 5250);
  EXPECT_EQ(NtpMsFromWallClock(era_end - 1, 0), int64_t{0xFFFFFFFF} * 1000);
}

TEST(RealTimeClockTest, IsOneProcessWideClockOfMonotonicAndNtpTime) {
  Clock* clock = RealTimeClock();
  EXPECT_EQ(clock, RealTimeClock());
  const int64_t before = rtc::ClockNowMillis();
  const int64_t ms = clock->TimeInMilliseconds();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, rtc::ClockNowMillis());
  const int64_t wall_ntp_ms = rtc::WallClockMillis() + int64_t{kNtpJan1970} * 1000;
  EXPECT_NEAR(static_cast<double>(clock->CurrentNtpInMilliseconds()),
              static_cast<double>(wall_ntp_ms), 1000.0);
  const NtpTime ntp = clock->CurrentNtpTime();
  EXPECT_NEAR(static_cast<double>(ntp.ToMs()), static_cast<double>(wall_ntp_ms), 1000.0);
}

TEST(CpuInfoTest, CountsOnlineCoresOnce) {
  const int cores = CpuInfo::DetectNumberOfCores();
  EXPECT_GE(cores, 1);
  EXPECT_EQ(CpuInfo::DetectNumberOfCores(), cores);
}

// Identification answers of a processor that has the frequency leaf.
CpuidRegisters ProcessorWithFrequencyLeaf(uint32_t leaf) {
  CpuidRegisters r;
  if (leaf == 0) r.eax = 0x16;
  if (leaf == 1) {
    r.edx = 1u << 26;  // SSE2
    r.ecx = 0;         // no SSE3
  }
  if (leaf == 0x16) r.ebx = 3600;
  return r;
}

// ... and of one whose highest basic leaf is 13.
CpuidRegisters ProcessorWithoutFrequencyLeaf(uint32_t leaf) {
  CpuidRegisters r;
  if (leaf == 0) r.eax = 13;
  if (leaf == 1) r.ecx = 1;
  if (leaf == 0x16) r.ebx = 9999;  // must not be read
  return r;
}

TEST(CpuFeaturesTest, ReadsTheIdentificationLeaves) {
  EXPECT_EQ(g_cpu_info_query, &GetCpuInfo);
  SetCpuidForTest(&ProcessorWithFrequencyLeaf);
  EXPECT_EQ(g_cpu_info_query(kSSE2), 1);
  EXPECT_EQ(g_cpu_info_query(kSSE3), 0);
  EXPECT_EQ(g_cpu_info_query(kMaxFrequencyMhz), 3600);
  EXPECT_EQ(g_cpu_info_query(7), 0);
  SetCpuidForTest(&ProcessorWithoutFrequencyLeaf);
  EXPECT_EQ(g_cpu_info_query(kSSE2), 0);
  EXPECT_EQ(g_cpu_info_query(kSSE3), 1);
  EXPECT_EQ(g_cpu_info_query(kMaxFrequencyMhz), -1);
  SetCpuidForTest(nullptr);
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2.
  EXPECT_EQ(GetCpuInfo(kSSE2), 1);
#endif
  const int frequency = GetCpuInfo(kMaxFrequencyMhz);
  EXPECT_TRUE(frequency == -1 || frequency > 0) << frequency;
}

TEST(EventWrapperTest, SignalledOrTimedOut) {
  std::unique_ptr<EventWrapper> event = EventWrapper::Create();
  EXPECT_EQ(event->Wait(0), kEventTimeout);
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(kEventInfinite), kEventSignaled);
  EXPECT_EQ(event->Wait(1), kEventTimeout);
}

TEST(RwLockTest, ReadersShareWritersExclude) {
  std::unique_ptr<RwLock> lock = RwLock::Create();
  ASSERT_NE(lock, nullptr);
  {
    // A second reader gets in while the first holds the lock.
    ReadLockScoped first(lock.get());
    std::thread reader([&] { ReadLockScoped second(lock.get()); });
    reader.join();
  }
  int value = 0;
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        WriteLockScoped write(lock.get());
        ++value;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  ReadLockScoped read(lock.get());
  EXPECT_EQ(value, 8000);
}

}  // namespace
}  // namespace webrtc
