#include "media_engine2/webrtc/system_wrappers/source/cpu_info.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(CpuInfoTest, CountsOnlineCoresOnce) {
  const int cores = CpuInfo::DetectNumberOfCores();
  EXPECT_GE(cores, 1);
  EXPECT_EQ(CpuInfo::DetectNumberOfCores(), cores);
}

}  // namespace
}  // namespace webrtc
