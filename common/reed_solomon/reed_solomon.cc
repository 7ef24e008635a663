#include "common/reed_solomon/reed_solomon.h"

#include <cstring>
#include <vector>

namespace qovix {
namespace rs {

namespace {

// 0x11D without its x^8 term.
constexpr int kPrimitiveLow = 0x1D;

GfTables* buildTables() {
  static GfTables tables;
  int x = 1;
  for (int i = 0; i < kNn; ++i) {
    tables.exp[i] = static_cast<uint8_t>(x);
    tables.log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    if (x & 0x100) x = (x & 0xFF) ^ kPrimitiveLow;
  }
  tables.exp[kNn] = 0;
  tables.log[0] = kA0;
  for (int a = 1; a < kFieldSize; ++a) {
    for (int b = 1; b < kFieldSize; ++b) {
      tables.mul[a][b] = tables.exp[modNn(tables.log[a] + tables.log[b])];
    }
  }
  for (int i = 0; i < kFieldSize; ++i) {
    tables.mul[0][i] = 0;
    tables.mul[i][0] = 0;
  }
  return &tables;
}

}  // namespace

const GfTables& fieldTables() {
  // Built once under the initialisation guard of a function-local static.
  static const GfTables* const kTables = buildTables();
  return *kTables;
}

uint8_t gfDiv(uint8_t a, uint8_t b) {
  const GfTables& t = fieldTables();
  if (a == 0) return 0;
  return t.exp[modNn(t.log[a] + kNn - t.log[b])];
}

uint8_t gfInv(uint8_t a) { return gfDiv(1, a); }

ByteCode::ByteCode() {
  fieldTables();
  std::memset(genpoly_, 0, sizeof(genpoly_));
  std::memset(genpoly_log_, kA0, sizeof(genpoly_log_));
}

void ByteCode::genPoly(int nroots) {
  const GfTables& t = fieldTables();
  if (nroots < 1 || nroots >= kNn) return;
  uint8_t g[kNn] = {};
  g[0] = t.exp[1];
  g[1] = 1;
  for (int i = 2; i <= nroots; ++i) {
    g[i] = 1;
    for (int j = i - 1; j >= 1; --j) {
      const uint8_t term = g[j] == 0 ? 0 : t.exp[modNn(t.log[g[j]] + i)];
      g[j] = g[j - 1] ^ term;
    }
    g[0] = t.exp[modNn(t.log[g[0]] + i)];
  }
  for (int i = 0; i < kNn; ++i) {
    genpoly_[i] = i <= nroots ? g[i] : 0;
    genpoly_log_[i] = t.log[genpoly_[i]];
  }
}

void ByteCode::encode(const uint8_t* data, uint8_t* parity, int nroots) const {
  const GfTables& t = fieldTables();
  if (nroots < 1) return;
  std::memset(parity, 0, static_cast<size_t>(nroots));
  if (nroots >= kNn) return;
  for (int i = kNn - 1 - nroots; i >= 0; --i) {
    const uint8_t feedback = t.log[data[i] ^ parity[nroots - 1]];
    if (feedback != kA0) {
      for (int j = nroots - 1; j >= 1; --j) {
        const uint8_t term = genpoly_log_[j] == kA0 ? 0 : t.exp[modNn(genpoly_log_[j] + feedback)];
        parity[j] = parity[j - 1] ^ term;
      }
      parity[0] = t.exp[modNn(genpoly_log_[0] + feedback)];
    } else {
      std::memmove(parity + 1, parity, static_cast<size_t>(nroots - 1));
      parity[0] = 0;
    }
  }
}

int ByteCode::decode(uint8_t* block, const int* erasures, int count, int k, int nroots) {
  const GfTables& t = fieldTables();
  if (nroots < 1) return 0;
  if (nroots >= kNn || k < 0 || k + nroots > kNn) return -1;

  // Syndromes S_1..S_nroots of the compact block.
  uint8_t syndromes[kNn];
  bool all_zero = true;
  for (int i = 1; i <= nroots; ++i) {
    const uint8_t* row = t.mul[t.exp[i]];
    uint8_t s = 0;
    for (int p = k + nroots - 1; p >= k; --p) s = row[s] ^ block[p];
    s = t.mul[s][t.exp[modNn(i * (kNn - k - nroots))]];
    for (int p = k - 1; p >= 0; --p) s = row[s] ^ block[p];
    syndromes[i - 1] = s;
    if (s != 0) all_zero = false;
  }
  if (all_zero) return 0;

  // Erasure locator over the code positions of the erasures.
  uint8_t positions[kNn];
  uint8_t lambda[kNn + 1] = {};
  lambda[0] = 1;
  const int used = count < 0 ? 0 : count;
  for (int e = 0; e < used; ++e) {
    const int loc = erasures[e] < k ? erasures[e] : erasures[e] + kNn - k - nroots;
    positions[e] = static_cast<uint8_t>(loc);
    const uint8_t root = t.exp[loc];
    for (int j = e + 1; j >= 1; --j) lambda[j] ^= t.mul[root][lambda[j - 1]];
  }

  // Evaluator Omega(x) = S(x) Lambda(x) mod x^nroots.
  uint8_t omega[kNn] = {};
  int deg_omega = 0;
  for (int r = 0; r < nroots; ++r) {
    uint8_t sum = 0;
    const int top = r < used ? r : used;
    for (int j = 0; j <= top; ++j) sum ^= t.mul[syndromes[r - j]][lambda[j]];
    omega[r] = sum;
    if (sum != 0) deg_omega = r;
  }
  if (count <= 0) return count;

  int top = count < nroots - 1 ? count : nroots - 1;
  top &= ~1;
  for (int e = count - 1; e >= 0; --e) {
    const int loc = positions[e];
    const int inv = kNn - loc;
    uint8_t num = 0;
    for (int q = 0; q <= deg_omega; ++q) num ^= t.mul[omega[q]][t.exp[modNn(inv * q)]];
    uint8_t den = 0;
    for (int j = 1; j <= top + 1; j += 2) den ^= t.mul[lambda[j]][t.exp[modNn(inv * (j - 1))]];
    if (den == 0) return -1;
    if (num != 0) block[loc] ^= t.exp[modNn(t.log[num] + kNn - t.log[den])];
  }
  return count;
}

bool parityMatrix(int k, int nroots, uint8_t* matrix) {
  if (k < 1 || nroots < 1 || k + nroots > kNn) return false;
  ByteCode code;
  code.genPoly(nroots);
  const GfTables& t = fieldTables();
  // r(x) = x^(nroots + i) mod g(x), starting from i = 0: g(x) less x^nroots.
  uint8_t r[kNn];
  for (int j = 0; j < nroots; ++j) r[j] = code.poly(j);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < nroots; ++j) matrix[j * k + i] = r[j];
    const uint8_t top = r[nroots - 1];
    for (int j = nroots - 1; j >= 1; --j) r[j] = r[j - 1] ^ t.mul[top][code.poly(j)];
    r[0] = t.mul[top][code.poly(0)];
  }
  return true;
}

void mulAddRegion(uint8_t c, const uint8_t* src, uint8_t* dst, size_t length) {
  if (c == 0) return;
  if (c == 1) {
    for (size_t b = 0; b < length; ++b) dst[b] ^= src[b];
    return;
  }
  const uint8_t* row = fieldTables().mul[c];
  for (size_t b = 0; b < length; ++b) dst[b] ^= row[src[b]];
}

int encodeShards(const uint8_t* const* data, int k, uint8_t* const* parity, int m, size_t length) {
  std::vector<uint8_t> matrix(static_cast<size_t>(k > 0 && m > 0 ? k * m : 1));
  if (!parityMatrix(k, m, matrix.data())) return -1;
  for (int j = 0; j < m; ++j) {
    std::memset(parity[j], 0, length);
    for (int i = 0; i < k; ++i) mulAddRegion(matrix[j * k + i], data[i], parity[j], length);
  }
  return 0;
}

bool invertMatrix(uint8_t* matrix, int n) {
  const GfTables& t = fieldTables();
  std::vector<uint8_t> inverse(static_cast<size_t>(n) * n, 0);
  for (int i = 0; i < n; ++i) inverse[i * n + i] = 1;
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    while (pivot < n && matrix[pivot * n + col] == 0) ++pivot;
    if (pivot == n) return false;
    if (pivot != col) {
      for (int c = 0; c < n; ++c) {
        std::swap(matrix[pivot * n + c], matrix[col * n + c]);
        std::swap(inverse[pivot * n + c], inverse[col * n + c]);
      }
    }
    const uint8_t scale = gfInv(matrix[col * n + col]);
    for (int c = 0; c < n; ++c) {
      matrix[col * n + c] = t.mul[scale][matrix[col * n + c]];
      inverse[col * n + c] = t.mul[scale][inverse[col * n + c]];
    }
    for (int r = 0; r < n; ++r) {
      const uint8_t factor = matrix[r * n + col];
      if (r == col || factor == 0) continue;
      for (int c = 0; c < n; ++c) {
        matrix[r * n + c] ^= t.mul[factor][matrix[col * n + c]];
        inverse[r * n + c] ^= t.mul[factor][inverse[col * n + c]];
      }
    }
  }
  std::memcpy(matrix, inverse.data(), inverse.size());
  return true;
}

int reconstructShards(uint8_t* const* shards, const bool* present, int k, int m, size_t length,
                      bool data_only) {
  if (k < 1 || m < 0 || k + m > kNn) return -1;
  std::vector<int> rows;
  for (int i = 0; i < k + m && static_cast<int>(rows.size()) < k; ++i) {
    if (present[i]) rows.push_back(i);
  }
  if (static_cast<int>(rows.size()) < k) return -1;
  std::vector<uint8_t> parity(static_cast<size_t>(k) * (m > 0 ? m : 1));
  if (m > 0 && !parityMatrix(k, m, parity.data())) return -1;

  bool data_missing = false;
  for (int i = 0; i < k; ++i) data_missing = data_missing || !present[i];
  if (data_missing) {
    // Rows of the generator matrix [I; P] that the present shards satisfy.
    std::vector<uint8_t> sub(static_cast<size_t>(k) * k, 0);
    for (int r = 0; r < k; ++r) {
      if (rows[r] < k) {
        sub[r * k + rows[r]] = 1;
      } else {
        std::memcpy(&sub[r * k], &parity[(rows[r] - k) * k], static_cast<size_t>(k));
      }
    }
    if (!invertMatrix(sub.data(), k)) return -1;
    for (int i = 0; i < k; ++i) {
      if (present[i]) continue;
      std::memset(shards[i], 0, length);
      for (int r = 0; r < k; ++r) mulAddRegion(sub[i * k + r], shards[rows[r]], shards[i], length);
    }
  }
  for (int j = 0; j < m && !data_only; ++j) {
    if (present[k + j]) continue;
    std::memset(shards[k + j], 0, length);
    for (int i = 0; i < k; ++i) mulAddRegion(parity[j * k + i], shards[i], shards[k + j], length);
  }
  return 0;
}

}  // namespace rs
}  // namespace qovix
