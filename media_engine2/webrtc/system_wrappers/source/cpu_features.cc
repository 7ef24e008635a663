#include "media_engine2/webrtc/system_wrappers/source/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QOVIX_HAS_CPUID 1
#else
#define QOVIX_HAS_CPUID 0
#endif

namespace webrtc {

namespace {

constexpr uint32_t kFrequencyLeaf = 0x16;

CpuidRegisters ProcessorCpuid(uint32_t leaf) {
  CpuidRegisters r;
#if QOVIX_HAS_CPUID
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
#endif
  return r;
}

std::atomic<CpuidFunction> g_cpuid{nullptr};

CpuidRegisters Cpuid(uint32_t leaf) {
  const CpuidFunction replacement = g_cpuid.load(std::memory_order_acquire);
  return replacement != nullptr ? replacement(leaf) : ProcessorCpuid(leaf);
}

}  // namespace

CpuInfoFunction g_cpu_info_query = &GetCpuInfo;

int GetCpuInfo(int feature) {
  // Without the instruction (and without a replacement) nothing is known.
  if (!QOVIX_HAS_CPUID && g_cpuid.load(std::memory_order_acquire) == nullptr) {
    return feature == kMaxFrequencyMhz ? -1 : 0;
  }
  switch (feature) {
    case kSSE2:
      return (Cpuid(1).edx >> 26) & 1;
    case kSSE3:
      return Cpuid(1).ecx & 1;
    case kMaxFrequencyMhz: {
      // Leaf 0 gives the highest basic leaf.
      if (Cpuid(0).eax < kFrequencyLeaf) return -1;
      return static_cast<int>(Cpuid(kFrequencyLeaf).ebx);
    }
    default:
      return 0;
  }
}

void SetCpuidForTest(CpuidFunction cpuid) { g_cpuid.store(cpuid, std::memory_order_release); }

}  // namespace webrtc
