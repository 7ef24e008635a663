#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CPU_FEATURES_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CPU_FEATURES_H_

// Processor feature query from the x86 identification instruction (CPUID).
//
//   if (g_cpu_info_query(kSSE2)) ...  // callers always go through the pointer
//
// Stateless and callable from any thread.

#include <cstdint>

namespace webrtc {

enum CpuFeature {
  kSSE2 = 0,             // 0 or 1: EDX bit 26 of leaf 1
  kSSE3 = 1,             // 0 or 1: ECX bit 0 of leaf 1
  kMaxFrequencyMhz = 2,  // EBX of leaf 0x16, or -1 when the processor has no such leaf
};

// The feature's value as listed above; 0 for other features (and for every
// feature on processors without the instruction).
int GetCpuInfo(int feature);

using CpuInfoFunction = int (*)(int feature);
// The process-wide query, statically GetCpuInfo. Replace it only before
// other threads use it.
extern CpuInfoFunction g_cpu_info_query;

// What one identification leaf answers.
struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};
using CpuidFunction = CpuidRegisters (*)(uint32_t leaf);
// Makes GetCpuInfo read `cpuid` instead of the processor; null restores the
// processor. For tests.
void SetCpuidForTest(CpuidFunction cpuid);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CPU_FEATURES_H_
