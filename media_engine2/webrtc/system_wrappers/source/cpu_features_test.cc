#include "media_engine2/webrtc/system_wrappers/source/cpu_features.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace {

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
  // The leaf's EBX as it stands: virtual machines often report the leaf
  // with a zero frequency.
  const int frequency = GetCpuInfo(kMaxFrequencyMhz);
  EXPECT_GE(frequency, -1);
}

}  // namespace
}  // namespace webrtc
