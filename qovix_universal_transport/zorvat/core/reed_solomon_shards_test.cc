#include "qovix_universal_transport/zorvat/core/reed_solomon_shards.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

// Field arithmetic written out here, apart from the code under test.
uint8_t Mul(uint8_t a, uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (; b != 0; b >>= 1) {
    if ((b & 1) != 0) product ^= x;
    x <<= 1;
    if ((x & 0x100) != 0) x ^= 0x11D;
  }
  return static_cast<uint8_t>(product);
}

// Every offset of a codeword, read as c(x) = sum Q_j x^j + sum D_i x^(m+i),
// must vanish at a^1 .. a^m.
void ExpectCodewords(const std::vector<std::string>& shards, int k, int m) {
  const size_t n = shards[0].size();
  for (size_t t = 0; t < n; ++t) {
    uint8_t root = 1;
    for (int s = 1; s <= m; ++s) {
      root = Mul(root, 2);
      // Horner from the highest power, x^(m + k - 1), down to x^0.
      uint8_t value = 0;
      for (int i = k - 1; i >= 0; --i) value = Mul(value, root) ^ uint8_t(shards[i][t]);
      for (int j = m - 1; j >= 0; --j) value = Mul(value, root) ^ uint8_t(shards[k + j][t]);
      ASSERT_EQ(value, 0) << "offset " << t << " root " << s;
    }
  }
}

std::string RandomBytes(size_t n, std::mt19937& rng) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

TEST(ReedSolomonShardsTest, SingleParityIsAlphaTimesTheData) {
  const std::vector<std::string> shards = ReedSolomonEncode(std::string("\x01\x80", 2), 2, 1);
  ASSERT_EQ(shards.size(), 3u);
  // k = 1: n = 1.
  std::vector<std::string> one = ReedSolomonEncode("\x01", 1, 1);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1], "\x02");
  one = ReedSolomonEncode("\x80", 1, 1);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1], "\x1D");
  ExpectCodewords(shards, 2, 1);
}

TEST(ReedSolomonShardsTest, CertificateSizedChainSplitsEvenly) {
  std::mt19937 rng(7);
  const std::string chain = RandomBytes(1601, rng);
  const int k = static_cast<int>((chain.size() - 1) / kMaxRsShardLength + 1);
  ASSERT_EQ(k, 3);
  const std::vector<std::string> shards = ReedSolomonEncode(chain, k, k);
  ASSERT_EQ(shards.size(), 6u);
  for (const std::string& shard : shards) EXPECT_EQ(shard.size(), 534u);
  EXPECT_EQ(shards[0], chain.substr(0, 534));
  EXPECT_EQ(shards[1], chain.substr(534, 534));
  EXPECT_EQ(shards[2], chain.substr(1068) + std::string(1, '\0'));
  ExpectCodewords(shards, k, k);

  // All data and no parity: the data comes back, parity slots stay zero.
  std::map<uint8_t, std::string> held{{0, shards[0]}, {1, shards[1]}, {2, shards[2]}};
  std::string out = ReedSolomonDecode(held, k, k);
  ASSERT_EQ(out.size(), 6u * 534);
  EXPECT_EQ(out.substr(0, chain.size()), chain);
  EXPECT_EQ(out.substr(3 * 534), std::string(3 * 534, '\0'));
}

// Every pattern of up to m losses is recovered, for several small shapes.
TEST(ReedSolomonShardsTest, EveryPatternOfAtMostMLossesRecovers) {
  std::mt19937 rng(11);
  for (const auto& [k, m] :
       std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 2}, {4, 3}, {2, 5}}) {
    const std::string message = RandomBytes(static_cast<size_t>(k) * 17 - 3, rng);
    const std::vector<std::string> shards = ReedSolomonEncode(message, k, m);
    ASSERT_EQ(shards.size(), static_cast<size_t>(k + m));
    ExpectCodewords(shards, k, m);
    const int total = k + m;
    for (unsigned lost = 0; lost < (1u << total); ++lost) {
      const int losses = __builtin_popcount(lost);
      std::map<uint8_t, std::string> held;
      for (int s = 0; s < total; ++s) {
        if ((lost & (1u << s)) == 0) held[static_cast<uint8_t>(s)] = shards[s];
      }
      const std::string out = ReedSolomonDecode(held, k, m);
      if (losses <= m) {
        ASSERT_EQ(out.substr(0, message.size()), message) << k << "+" << m << " lost " << lost;
      } else {
        EXPECT_TRUE(out.empty()) << k << "+" << m << " lost " << lost;
      }
    }
  }
}

TEST(ReedSolomonShardsTest, MoreThanMErasuresFail) {
  const std::vector<std::string> shards = ReedSolomonEncode("abcdefgh", 4, 2);
  ASSERT_EQ(shards.size(), 6u);
  std::vector<uint8_t> bytes[6];
  uint8_t* pointers[6];
  for (int s = 0; s < 6; ++s) {
    bytes[s].assign(shards[s].begin(), shards[s].end());
    pointers[s] = bytes[s].data();
  }
  const uint8_t three_lost[6] = {1, 0, 1, 0, 1, 0};
  EXPECT_EQ(RsReconstruct(pointers, 2, 4, 2, three_lost), kRsShardsRefused);
  const uint8_t two_lost[6] = {1, 0, 0, 0, 1, 0};
  bytes[0].assign(2, 0);
  EXPECT_EQ(RsReconstruct(pointers, 2, 4, 2, two_lost), kRsShardsDone);
  EXPECT_EQ(std::string(bytes[0].begin(), bytes[0].end()), "ab");

  // Entries at k + m and above are not shards: three real ones of four
  // needed are refused quietly.
  testing::LogCapture log;
  const std::map<uint8_t, std::string> held{
      {1, shards[1]}, {3, shards[3]}, {5, shards[5]}, {6, shards[1]}, {200, shards[1]}};
  EXPECT_TRUE(ReedSolomonDecode(held, 4, 2).empty());
  EXPECT_EQ(log.count("rs decode fail"), 0);
}

TEST(ReedSolomonShardsTest, ShapesOutsideTheLimitsAreRefused) {
  struct Case {
    int k;
    int m;
    size_t length;
    bool accepted;
  };
  const Case cases[] = {
      {127, 127, 127, true}, {128, 127, 128, false}, {254, 0, 254, true},
      {0, 1, 0, false},      {1, -1, 1, false},      {1, 1, 800, true},
      {1, 1, 801, false},    {2, 2, 1601, false},    {3, 3, 2400, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> shards = ReedSolomonEncode(std::string(c.length, 'x'), c.k, c.m);
    EXPECT_EQ(!shards.empty(), c.accepted) << c.k << "+" << c.m << " " << c.length;
    if (c.accepted) {
      std::map<uint8_t, std::string> held;
      for (int s = 0; s < c.k; ++s) held[static_cast<uint8_t>(s)] = shards[s];
      const std::string out = ReedSolomonDecode(held, c.k, c.m);
      EXPECT_EQ(out.substr(0, c.length), std::string(c.length, 'x'));
    }
  }
  // Decoding checks the same bounds on what arrives.
  std::map<uint8_t, std::string> held{{0, std::string(801, 'a')}, {1, std::string(801, 'b')}};
  EXPECT_TRUE(ReedSolomonDecode(held, 1, 1).empty());
  held = {{0, std::string(800, 'a')}};
  EXPECT_TRUE(ReedSolomonDecode(held, 200, 55).empty());
  EXPECT_EQ(ReedSolomonDecode(held, 1, 0), std::string(800, 'a'));
}

TEST(ReedSolomonShardsTest, UnequalShardLengthsFailWithNothingWritten) {
  const std::vector<std::string> shards = ReedSolomonEncode("0123456789ab", 3, 2);
  ASSERT_EQ(shards.size(), 5u);
  testing::LogCapture log;
  for (const std::string& odd : {shards[2] + "x", shards[2].substr(1), std::string()}) {
    std::map<uint8_t, std::string> held{{0, shards[0]}, {2, odd}, {3, shards[3]}, {4, shards[4]}};
    EXPECT_TRUE(ReedSolomonDecode(held, 3, 2).empty());
  }
  EXPECT_EQ(log.count("rs decode fail"), 3);
  // A lowest-indexed shard shorter than the rest is refused too.
  std::map<uint8_t, std::string> held{{0, "ab"}, {1, shards[1]}, {2, shards[2]}};
  EXPECT_TRUE(ReedSolomonDecode(held, 3, 2).empty());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
