#include "media_engine2/webrtc/system_wrappers/source/aligned_malloc.h"

#include <cstring>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(AlignedMallocTest, Table) {
  EXPECT_EQ(AlignedMalloc(0, 64), nullptr);
  EXPECT_EQ(AlignedMalloc(100, 0), nullptr);
  EXPECT_EQ(AlignedMalloc(100, 48), nullptr);
  for (size_t alignment : {1u, 2u, 16u, 64u, 4096u}) {
    void* p = AlignedMalloc(100, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    memset(p, 1, 100);
    AlignedFree(p);
  }
  AlignedFree(nullptr);
}

}  // namespace
}  // namespace webrtc
