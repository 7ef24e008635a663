#include <isa-l/erasure_code.h>

#include "common/reed_solomon/reed_solomon.h"
#include "gtest/gtest.h"

namespace qovix {
namespace rs {
namespace {

TEST(ReedSolomonFieldTest, MultiplyMatchesIsaL) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(gfMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                gf_mul(static_cast<unsigned char>(a), static_cast<unsigned char>(b)))
          << a << " * " << b;
    }
  }
}

}  // namespace
}  // namespace rs
}  // namespace qovix
