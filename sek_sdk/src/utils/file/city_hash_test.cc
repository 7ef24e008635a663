#include "sek_sdk/src/utils/file/city_hash.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

std::vector<uint8_t> testBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + 17) & 255);
  return bytes;
}

// Reference values computed with an independent CityHash v1.1 implementation.
// Lengths sit on both sides of every branch of the algorithm.
TEST(CityHashTest, MatchesReferenceValuesAcrossAllLengthBranches) {
  struct Case {
    uint32_t length;
    uint64_t hash;
    uint64_t seeded17;
  } cases[] = {
      {0, 0x9ae16a3b2f90404full, 0x3edc8396bd56e8afull},
      {1, 0xc1e85b3b818699e7ull, 0xa35b7c99e5cf5d93ull},
      {3, 0x7132d2b3725b6cf8ull, 0x95df47975387fc7bull},
      {4, 0x84e71ea48cad56baull, 0x1ec3abe16b092b24ull},
      {7, 0xe6d810c948bf6f84ull, 0x7209d844157b92e8ull},
      {8, 0x172890724578852dull, 0xb63ea004e2d2bedbull},
      {15, 0x68a25264134eb372ull, 0x5bb62aa6bdff463cull},
      {16, 0xca0d191ba976e82bull, 0x6be16285658a8123ull},
      {17, 0x65b124e20258da5bull, 0x1265358c5acb997full},
      {31, 0x200c564e1aa07fa8ull, 0xcefa6af88d9148dcull},
      {32, 0x5a946ce46da3bcd8ull, 0x96dd197dd77a1459ull},
      {33, 0x9b1c85fb68be9414ull, 0x7a8cdec4be1b7848ull},
      {63, 0x75a85eae31639a52ull, 0x2caec08af937ecc6ull},
      {64, 0x95318b63b85966fbull, 0x7c29df1a39fddebdull},
      {65, 0x1367a77f0dae70a6ull, 0x7bdd684e681cce4dull},
      {127, 0x621e649009dfb90full, 0xe47baf2b7d836663ull},
      {128, 0xacf9321d23fe92fbull, 0x8abf266d08763cbdull},
      {129, 0x14680fc926a19bd2ull, 0xaf87de0912162eacull},
      {200, 0x4c563d92f11a714cull, 0x91c850951b6587fdull},
  };
  std::vector<uint8_t> bytes = testBytes(200);
  for (const Case& c : cases) {
    EXPECT_EQ(CityHash64(bytes.data(), c.length), c.hash) << c.length;
    EXPECT_EQ(CityHash64WithSeed(bytes.data(), c.length, 17), c.seeded17) << c.length;
  }
  // The empty input hashes to the constant k2.
  EXPECT_EQ(CityHash64(nullptr, 0), 0x9ae16a3b2f90404full);
  EXPECT_EQ(CityHash64("hello world", 11), 0x588fb7478bd6b01bull);
  const char* fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(CityHash64(fox, static_cast<uint32_t>(strlen(fox))), 0xc268724928feca7dull);
  EXPECT_EQ(CityHash64WithSeed(fox, static_cast<uint32_t>(strlen(fox)), 17), 0x3814b4126d2c0ce9ull);
}

TEST(CityHashTest, EveryByteCountsAndAlignmentDoesNot) {
  for (uint32_t n : {1u, 2u, 4u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 191u}) {
    std::vector<uint8_t> bytes = testBytes(n);
    const uint64_t h = CityHash64(bytes.data(), n);
    std::vector<uint8_t> shifted(n + 1);
    memcpy(shifted.data() + 1, bytes.data(), n);
    EXPECT_EQ(CityHash64(shifted.data() + 1, n), h) << n;
    std::set<uint64_t> seen{h};
    for (uint32_t i = 0; i < n; ++i) {
      bytes[i] ^= 0x01;
      EXPECT_TRUE(seen.insert(CityHash64(bytes.data(), n)).second)
          << "length " << n << " byte " << i;
      bytes[i] ^= 0x01;
    }
  }
  std::vector<uint8_t> bytes = testBytes(300);
  std::set<uint64_t> byLength;
  for (uint32_t n = 0; n <= 300; ++n) byLength.insert(CityHash64(bytes.data(), n));
  EXPECT_EQ(byLength.size(), 301u);
  EXPECT_NE(CityHash64WithSeed(bytes.data(), 22, 1), CityHash64WithSeed(bytes.data(), 22, 2));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
