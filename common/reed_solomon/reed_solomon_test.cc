#include "common/reed_solomon/reed_solomon.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rs {
namespace {

TEST(ReedSolomonFieldTest, TablesMatchTheField) {
  const GfTables& t = fieldTables();
  const uint8_t first[9] = {1, 2, 4, 8, 16, 32, 64, 128, 0x1D};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.exp[i], first[i]) << i;
  EXPECT_EQ(t.exp[255], 0);
  EXPECT_EQ(t.log[0], kA0);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(t.log[t.exp[i]], i);
  for (int a = 1; a < 256; ++a) {
    EXPECT_EQ(gfMul(static_cast<uint8_t>(a), gfInv(static_cast<uint8_t>(a))), 1);
  }
  EXPECT_EQ(modNn(254), 254);
  EXPECT_EQ(modNn(255), 0);
  EXPECT_EQ(modNn(255 * 3 + 7), 7);
}

// Parity of k data bytes through the shift-register encoder.
std::vector<uint8_t> encodeColumn(ByteCode* code, const std::vector<uint8_t>& data, int m) {
  uint8_t block[255] = {};
  std::memcpy(block, data.data(), data.size());
  std::vector<uint8_t> parity(static_cast<size_t>(m));
  code->genPoly(m);
  code->encode(block, parity.data(), m);
  return parity;
}

TEST(ReedSolomonCodeTest, GeneratorHasRootsAlphaOneToM) {
  for (int m : {1, 2, 10, 254}) {
    ByteCode code;
    code.genPoly(m);
    EXPECT_EQ(code.poly(m), 1);
    for (int r = 1; r <= m; ++r) {
      uint8_t value = 0;
      for (int j = m; j >= 0; --j) value = gfMul(value, fieldTables().exp[r]) ^ code.poly(j);
      ASSERT_EQ(value, 0) << "m " << m << " root " << r;
    }
  }
}

TEST(ReedSolomonCodeTest, MatrixRuleGivesTheEncoderRows) {
  std::mt19937 rng(7);
  for (auto km : {std::pair<int, int>{1, 1}, {10, 3}, {30, 10}, {200, 55}, {1, 254}}) {
    const int k = km.first, m = km.second;
    std::vector<uint8_t> matrix(static_cast<size_t>(k * m));
    ASSERT_TRUE(parityMatrix(k, m, matrix.data()));
    std::vector<uint8_t> data(static_cast<size_t>(k));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    ByteCode code;
    const std::vector<uint8_t> parity = encodeColumn(&code, data, m);
    for (int j = 0; j < m; ++j) {
      uint8_t sum = 0;
      for (int i = 0; i < k; ++i) sum ^= gfMul(matrix[j * k + i], data[i]);
      ASSERT_EQ(sum, parity[j]) << "k " << k << " m " << m << " row " << j;
    }
  }
  uint8_t unused[4];
  EXPECT_FALSE(parityMatrix(0, 1, unused));
  EXPECT_FALSE(parityMatrix(1, 0, unused));
  EXPECT_FALSE(parityMatrix(200, 56, unused));
}

// The transport's rule for the same matrix: parity Q of data e_i solves
// V Q = X_i with V[j][e] = a^((j+1) e) and X_i[j] = a^((j+1)(i+m)).
TEST(ReedSolomonCodeTest, VandermondeRuleGivesTheSameMatrix) {
  const GfTables& t = fieldTables();
  for (auto km : {std::pair<int, int>{1, 1}, {10, 3}, {30, 10}, {100, 40}}) {
    const int k = km.first, m = km.second;
    std::vector<uint8_t> v(static_cast<size_t>(m * m));
    for (int j = 0; j < m; ++j) {
      for (int e = 0; e < m; ++e) v[j * m + e] = t.exp[modNn((j + 1) * e)];
    }
    ASSERT_TRUE(invertMatrix(v.data(), m));
    std::vector<uint8_t> matrix(static_cast<size_t>(k * m));
    ASSERT_TRUE(parityMatrix(k, m, matrix.data()));
    for (int i = 0; i < k; ++i) {
      for (int e = 0; e < m; ++e) {
        uint8_t q = 0;
        for (int j = 0; j < m; ++j) q ^= gfMul(v[e * m + j], t.exp[modNn((j + 1) * (i + m))]);
        ASSERT_EQ(q, matrix[e * k + i]) << "k " << k << " m " << m << " data " << i;
      }
    }
  }
  // With k = m = 1 the parity byte is a times the data byte.
  uint8_t one[1];
  ASSERT_TRUE(parityMatrix(1, 1, one));
  EXPECT_EQ(gfMul(one[0], 0x01), 0x02);
  EXPECT_EQ(gfMul(one[0], 0x80), 0x1D);
}

// Decodes the compact block of (data, parity) with `lost` erased (zeroed).
void expectColumnRebuilt(const std::vector<uint8_t>& data, const std::vector<uint8_t>& parity,
                         const std::vector<int>& lost) {
  const int k = static_cast<int>(data.size()), m = static_cast<int>(parity.size());
  uint8_t block[255] = {};
  std::memcpy(block, data.data(), data.size());
  std::memcpy(block + k, parity.data(), parity.size());
  bool lost_nonzero = false;
  for (int e : lost) {
    lost_nonzero = lost_nonzero || block[e] != 0;
    block[e] = 0;
  }
  const int result = ByteCode::decode(block, lost.data(), static_cast<int>(lost.size()), k, m);
  EXPECT_EQ(result, lost_nonzero ? static_cast<int>(lost.size()) : 0);
  for (int p = 0; p < k; ++p) ASSERT_EQ(block[p], data[p]) << "byte " << p;
}

TEST(ReedSolomonCodeTest, AnyKOfNRebuildEveryLossPatternForSmallN) {
  std::mt19937 rng(11);
  for (int k = 1; k <= 5; ++k) {
    for (int m = 1; m <= 4; ++m) {
      const int n = k + m;
      std::vector<uint8_t> data(static_cast<size_t>(k));
      for (auto& b : data) b = static_cast<uint8_t>(rng() | 1);
      ByteCode code;
      const std::vector<uint8_t> parity = encodeColumn(&code, data, m);
      for (int mask = 0; mask < (1 << n); ++mask) {
        std::vector<int> lost;
        for (int i = 0; i < n; ++i) {
          if (mask & (1 << i)) lost.push_back(i);
        }
        if (static_cast<int>(lost.size()) > m) continue;
        SCOPED_TRACE(::testing::Message() << "k " << k << " m " << m << " mask " << mask);
        expectColumnRebuilt(data, parity, lost);
      }
    }
  }
}

TEST(ReedSolomonCodeTest, RandomLossUpTo255) {
  std::mt19937 rng(13);
  for (int round = 0; round < 40; ++round) {
    const int n = 2 + static_cast<int>(rng() % 254);
    const int m = 1 + static_cast<int>(rng() % (n - 1));
    const int k = n - m;
    std::vector<uint8_t> data(static_cast<size_t>(k));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    ByteCode code;
    const std::vector<uint8_t> parity = encodeColumn(&code, data, m);
    std::vector<int> all(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<int> lost(all.begin(), all.begin() + (rng() % (m + 1)));
    SCOPED_TRACE(::testing::Message() << "k " << k << " m " << m);
    expectColumnRebuilt(data, parity, lost);
  }
}

TEST(ReedSolomonCodeTest, DecodeEdgeAnswers) {
  const std::vector<uint8_t> data = {9, 8, 7};
  ByteCode code;
  const std::vector<uint8_t> parity = encodeColumn(&code, data, 2);
  uint8_t block[255] = {9, 8, 7, parity[0], parity[1]};
  // A codeword answers 0 even with erasures listed.
  const int erasures[2] = {1, 1};
  EXPECT_EQ(ByteCode::decode(block, erasures, 1, 3, 2), 0);
  // A repeated erasure leaves the locator's derivative at zero.
  block[1] = 0;
  EXPECT_EQ(ByteCode::decode(block, erasures, 2, 3, 2), -1);
  EXPECT_EQ(ByteCode::decode(block, erasures, 1, 3, 0), 0);
}

std::vector<std::vector<uint8_t>> randomShards(std::mt19937* rng, int count, size_t length) {
  std::vector<std::vector<uint8_t>> shards(static_cast<size_t>(count),
                                           std::vector<uint8_t>(length));
  for (auto& shard : shards) {
    for (auto& b : shard) b = static_cast<uint8_t>((*rng)());
  }
  return shards;
}

// Encodes k random shards, loses those of `lost`, rebuilds and compares.
void expectShardsRebuilt(std::mt19937* rng, int k, int m, size_t length,
                         const std::vector<int>& lost) {
  auto shards = randomShards(rng, k + m, length);
  std::vector<const uint8_t*> data;
  std::vector<uint8_t*> all;
  for (auto& shard : shards) all.push_back(shard.data());
  for (int i = 0; i < k; ++i) data.push_back(all[i]);
  ASSERT_EQ(encodeShards(data.data(), k, all.data() + k, m, length), 0);
  const auto original = shards;
  std::vector<uint8_t> present(static_cast<size_t>(k + m), 1);
  for (int e : lost) {
    present[e] = 0;
    std::memset(all[e], 0xEE, length);
  }
  std::unique_ptr<bool[]> flags(new bool[k + m]);
  for (int i = 0; i < k + m; ++i) flags[i] = present[i] != 0;
  ASSERT_EQ(reconstructShards(all.data(), flags.get(), k, m, length), 0);
  for (int i = 0; i < k + m; ++i) ASSERT_EQ(shards[i], original[i]) << "shard " << i;
}

TEST(ReedSolomonShardsTest, EveryLossPatternForSmallBlocks) {
  std::mt19937 rng(17);
  for (int k = 1; k <= 4; ++k) {
    for (int m = 1; m <= 3; ++m) {
      for (int mask = 0; mask < (1 << (k + m)); ++mask) {
        std::vector<int> lost;
        for (int i = 0; i < k + m; ++i) {
          if (mask & (1 << i)) lost.push_back(i);
        }
        if (static_cast<int>(lost.size()) > m) continue;
        SCOPED_TRACE(::testing::Message() << "k " << k << " m " << m << " mask " << mask);
        expectShardsRebuilt(&rng, k, m, 17, lost);
      }
    }
  }
}

TEST(ReedSolomonShardsTest, RandomLossUpTo255AndRefusals) {
  std::mt19937 rng(19);
  for (auto km : {std::pair<int, int>{10, 3}, {30, 10}, {128, 127}, {250, 5}}) {
    std::vector<int> all(static_cast<size_t>(km.first + km.second));
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    std::shuffle(all.begin(), all.end(), rng);
    expectShardsRebuilt(&rng, km.first, km.second, 64,
                        std::vector<int>(all.begin(), all.begin() + km.second));
  }
  uint8_t a[4] = {}, b[4] = {}, c[4] = {};
  uint8_t* shards[3] = {a, b, c};
  const bool too_few[3] = {true, false, false};
  EXPECT_EQ(reconstructShards(shards, too_few, 2, 1, 4), -1);
  EXPECT_EQ(reconstructShards(shards, too_few, 0, 1, 4), -1);
  const uint8_t* data[1] = {a};
  EXPECT_EQ(encodeShards(data, 1, shards, 255, 4), -1);
}

TEST(ReedSolomonShardsTest, SingularMatrixIsRefused) {
  uint8_t singular[4] = {1, 2, 2, 4};  // second row = 2 x first
  EXPECT_FALSE(invertMatrix(singular, 2));
  uint8_t m[4] = {1, 2, 3, 4};
  uint8_t original[4];
  std::memcpy(original, m, 4);
  ASSERT_TRUE(invertMatrix(m, 2));
  // m x m^-1 = I
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      const uint8_t v = gfMul(original[r * 2], m[c]) ^ gfMul(original[r * 2 + 1], m[2 + c]);
      EXPECT_EQ(v, r == c ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace rs
}  // namespace qovix
