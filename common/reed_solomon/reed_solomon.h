#ifndef COMMON_REED_SOLOMON_REED_SOLOMON_H_
#define COMMON_REED_SOLOMON_REED_SOLOMON_H_

// The one Reed-Solomon code of the system, shared by the video frame FEC of
// the media engine and by the transport's shard framing. Symbols are bytes of
// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1 (0x11D) with primitive element 2. The
// generator polynomial is g(x) = (x + a^1)(x + a^2)...(x + a^m); a block of k
// data and m parity shards puts data byte i at x^(m + i) and parity byte j at
// x^j, with k + m <= 255.
//
//   uint8_t* data[3] = {...};   // 3 shards of 1200 bytes
//   uint8_t* parity[2] = {...};
//   qovix::rs::encodeShards(data, 3, parity, 2, 1200);
//   // lose any two of the five, then:
//   qovix::rs::reconstructShards(shards, present, 3, 2, 1200);
//
// Leaf library: no logging, no runtime. The tables are built once per process
// and only read afterwards, so every function may run on any thread.

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace rs {

constexpr int kFieldSize = 256;
constexpr int kNn = 255;      // natural code length
constexpr uint8_t kA0 = 255;  // logarithm of zero

struct GfTables {
  uint8_t exp[256];       // exp[i] = a^i for i < 255; exp[255] = 0
  uint8_t log[256];       // log[a^i] = i; log[0] = kA0
  uint8_t mul[256][256];  // mul[a][b] = a * b
};

// The process-wide tables, built on first use.
const GfTables& fieldTables();

inline uint8_t gfMul(uint8_t a, uint8_t b) { return fieldTables().mul[a][b]; }
// a / b for b != 0.
uint8_t gfDiv(uint8_t a, uint8_t b);
// 1 / a for a != 0.
uint8_t gfInv(uint8_t a);
// Reduces a non-negative exponent modulo 255.
inline int modNn(int x) {
  while (x >= kNn) {
    x -= kNn;
    x = (x >> 8) + (x & kNn);
  }
  return x;
}

// The byte-wise code for one nroots value: generator, systematic
// shift-register encoder and erasure-only decoder of one 255-byte block.
class ByteCode {
 public:
  ByteCode();
  // Builds g(x) for `nroots` (1 to 254) parity symbols; Encode uses it.
  void genPoly(int nroots);
  // Parity of one block: data[i] is the coefficient of x^(i + nroots) for
  // i < 255 - nroots, parity[j] that of x^j. Needs genPoly(nroots) first.
  void encode(const uint8_t* data, uint8_t* parity, int nroots) const;
  // Fills the erased symbols of a compact block (k data bytes at code
  // positions 0..k-1, then nroots parity bytes at 255 - nroots + j); `block`
  // is 255 bytes long since an erased parity symbol is corrected at its code
  // position. Answers `count` when the erasures were filled, 0 when the
  // block was already a codeword (left as is), -1 when the erasures repeat.
  // Callers keep count <= nroots and distinct erasures below k + nroots.
  static int decode(uint8_t* block, const int* erasures, int count, int k, int nroots);

  // g(x) coefficient i (0..nroots), polynomial and logarithm form.
  uint8_t poly(int i) const { return genpoly_[i]; }
  uint8_t polyLog(int i) const { return genpoly_log_[i]; }

 private:
  uint8_t genpoly_[kNn];
  uint8_t genpoly_log_[kNn];
};

// Coefficient j of x^(nroots + i) mod g(x): the weight of data byte i in
// parity byte j. `matrix` receives nroots rows of k bytes (row j, column i).
// Answers false unless 1 <= k, 1 <= nroots and k + nroots <= 255.
bool parityMatrix(int k, int nroots, uint8_t* matrix);

// dst[b] ^= c * src[b] over `length` bytes.
void mulAddRegion(uint8_t c, const uint8_t* src, uint8_t* dst, size_t length);

// Systematic encode of k data shards into m parity shards, each `length`
// bytes. Answers 0, or -1 for k < 1, m < 1 or k + m > 255.
int encodeShards(const uint8_t* const* data, int k, uint8_t* const* parity, int m, size_t length);

// Rebuilds the absent shards of a block in place: shards[0..k-1] are data,
// shards[k..k+m-1] parity, present[i] tells which hold bytes. Any k present
// shards suffice; the absent ones (data and parity) are written. Answers 0,
// or -1 when fewer than k shards are present or k, m are out of range.
// With `data_only` the absent parity shards are left as they are.
int reconstructShards(uint8_t* const* shards, const bool* present, int k, int m, size_t length,
                      bool data_only = false);

// Inverts the n x n matrix in place (Gauss-Jordan). False when singular.
bool invertMatrix(uint8_t* matrix, int n);

}  // namespace rs
}  // namespace qovix

#endif  // COMMON_REED_SOLOMON_REED_SOLOMON_H_
