#include "qovix_universal_transport/zorvat/core/security/p256_curve.h"

#include <atomic>
#include <cstring>

#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"

namespace qovix {
namespace zorvat {
namespace {

using Word = uint32_t;
constexpr int kMaxWords = 8;
// A random scalar or Z that 64 draws cannot find gives up.
constexpr int kMaxRandomDraws = 64;
// Key generation gives up after this many keys whose point is at infinity.
constexpr int kMaxKeyAttempts = 64;

std::atomic<uECC_RandomHook> g_random_hook{nullptr};

// Clears a hot-path temporary; the barrier keeps the store.
inline void ClearTemporary(void* data, size_t length) {
  memset(data, 0, length);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// ---- Numbers of n 32-bit words, least significant word first. ----

void VliClear(Word* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = 0;
}

// No early exit: used on secret values.
bool VliIsZero(const Word* v, int n) {
  Word bits = 0;
  for (int i = 0; i < n; ++i) bits |= v[i];
  return bits == 0;
}

Word VliTestBit(const Word* v, int bit) { return v[bit >> 5] & (Word{1} << (bit & 31)); }

int VliNumBits(const Word* v, int n) {
  int words = n;
  while (words > 0 && v[words - 1] == 0) --words;
  if (words == 0) return 0;
  Word top = v[words - 1];
  int bits = 0;
  while (top != 0) {
    top >>= 1;
    ++bits;
  }
  return (words - 1) * 32 + bits;
}

void VliSet(Word* dest, const Word* src, int n) {
  for (int i = 0; i < n; ++i) dest[i] = src[i];
}

// -1, 0 or 1 with an early exit: for public values only.
int VliCmpUnsafe(const Word* left, const Word* right, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (left[i] > right[i]) return 1;
    if (left[i] < right[i]) return -1;
  }
  return 0;
}

bool VliEqual(const Word* left, const Word* right, int n) {
  Word diff = 0;
  for (int i = 0; i < n; ++i) diff |= left[i] ^ right[i];
  return diff == 0;
}

Word VliSub(Word* result, const Word* left, const Word* right, int n);

// Sign of left - right (1, 0 or -1) by a full subtraction without early exit.
int VliCompare(const Word* left, const Word* right, int n) {
  Word difference[kMaxWords];
  const Word borrow = VliSub(difference, left, right, n);
  const int nonzero = !VliIsZero(difference, n);
  ClearTemporary(difference, sizeof(difference));
  return nonzero - 2 * static_cast<int>(borrow);
}

void VliRshift1(Word* v, int n) {
  Word carry = 0;
  for (int i = n - 1; i >= 0; --i) {
    const Word word = v[i];
    v[i] = (word >> 1) | carry;
    carry = word << 31;
  }
}

Word VliAdd(Word* result, const Word* left, const Word* right, int n) {
  Word carry = 0;
  for (int i = 0; i < n; ++i) {
    const Word sum = left[i] + right[i] + carry;
    if (sum != left[i]) carry = sum < left[i];
    result[i] = sum;
  }
  return carry;
}

Word VliSub(Word* result, const Word* left, const Word* right, int n) {
  Word borrow = 0;
  for (int i = 0; i < n; ++i) {
    const Word diff = left[i] - right[i] - borrow;
    if (diff != left[i]) borrow = diff > left[i];
    result[i] = diff;
  }
  return borrow;
}

inline void MultiplyAccumulate(Word a, Word b, Word* r0, Word* r1, Word* r2) {
  const uint64_t product = static_cast<uint64_t>(a) * b;
  uint64_t r01 = (static_cast<uint64_t>(*r1) << 32) | *r0;
  r01 += product;
  *r2 += r01 < product;
  *r1 = static_cast<Word>(r01 >> 32);
  *r0 = static_cast<Word>(r01);
}

// Product scanning with a three-word accumulator; result has 2n words.
void VliMult(Word* result, const Word* left, const Word* right, int n) {
  Word r0 = 0, r1 = 0, r2 = 0;
  for (int k = 0; k < 2 * n - 1; ++k) {
    const int first = k < n ? 0 : k + 1 - n;
    const int last = k < n ? k : n - 1;
    for (int i = first; i <= last; ++i) MultiplyAccumulate(left[i], right[k - i], &r0, &r1, &r2);
    result[k] = r0;
    r0 = r1;
    r1 = r2;
    r2 = 0;
  }
  result[2 * n - 1] = r0;
}

void VliModAdd(Word* result, const Word* left, const Word* right, const Word* mod, int n) {
  const Word carry = VliAdd(result, left, right, n);
  if (carry || VliCmpUnsafe(mod, result, n) != 1) VliSub(result, result, mod, n);
}

void VliModSub(Word* result, const Word* left, const Word* right, const Word* mod, int n) {
  if (VliSub(result, left, right, n)) VliAdd(result, result, mod, n);
}

void VliModHalve(Word* v, const Word* mod, int n) {
  Word carry = 0;
  if (v[0] & 1) carry = VliAdd(v, v, mod, n);
  VliRshift1(v, n);
  if (carry) v[n - 1] |= Word{1} << 31;
}

// Binary extended Euclid; the inverse of 0 is 0.
void VliModInv(Word* result, const Word* input, const Word* mod, int n) {
  if (VliIsZero(input, n)) {
    VliClear(result, n);
    return;
  }
  struct {
    Word a[kMaxWords], b[kMaxWords], u[kMaxWords], v[kMaxWords];
  } t;
  ScopedWipe wipe(t);
  VliSet(t.a, input, n);
  VliSet(t.b, mod, n);
  VliClear(t.u, n);
  t.u[0] = 1;
  VliClear(t.v, n);
  int cmp;
  while ((cmp = VliCmpUnsafe(t.a, t.b, n)) != 0) {
    if (!(t.a[0] & 1)) {
      VliRshift1(t.a, n);
      VliModHalve(t.u, mod, n);
    } else if (!(t.b[0] & 1)) {
      VliRshift1(t.b, n);
      VliModHalve(t.v, mod, n);
    } else if (cmp > 0) {
      VliSub(t.a, t.a, t.b, n);
      VliRshift1(t.a, n);
      if (VliCmpUnsafe(t.u, t.v, n) < 0) VliAdd(t.u, t.u, mod, n);
      VliSub(t.u, t.u, t.v, n);
      VliModHalve(t.u, mod, n);
    } else {
      VliSub(t.b, t.b, t.a, n);
      VliRshift1(t.b, n);
      if (VliCmpUnsafe(t.v, t.u, n) < 0) VliAdd(t.v, t.v, mod, n);
      VliSub(t.v, t.v, t.u, n);
      VliModHalve(t.v, mod, n);
    }
  }
  VliSet(result, t.u, n);
}

// ---- Field arithmetic modulo p through the curve record. ----

void ModMult(Word* result, const Word* left, const Word* right, uECC_Curve curve) {
  Word product[2 * kMaxWords];
  VliMult(product, left, right, curve->num_words);
  curve->mmod_fast(result, product);
  ClearTemporary(product, sizeof(product));
}

void ModSquare(Word* result, const Word* value, uECC_Curve curve) {
  ModMult(result, value, value, curve);
}

void ModAdd(Word* result, const Word* left, const Word* right, uECC_Curve curve) {
  VliModAdd(result, left, right, curve->p, curve->num_words);
}

void ModSub(Word* result, const Word* left, const Word* right, uECC_Curve curve) {
  VliModSub(result, left, right, curve->p, curve->num_words);
}

// Fast reduction modulo the P-256 prime (FIPS 186-4, D.2.3) of a 16-word
// product c: T + 2 S1 + 2 S2 + S3 + S4 - D1 - D2 - D3 - D4.
void ReduceP256(Word* result, const Word* product) {
  int64_t c[16];
  for (int i = 0; i < 16; ++i) c[i] = product[i];
  const int64_t w[8] = {
      c[0] + c[8] + c[9] - c[11] - c[12] - c[13] - c[14],
      c[1] + c[9] + c[10] - c[12] - c[13] - c[14] - c[15],
      c[2] + c[10] + c[11] - c[13] - c[14] - c[15],
      c[3] + 2 * c[11] + 2 * c[12] + c[13] - c[15] - c[8] - c[9],
      c[4] + 2 * c[12] + 2 * c[13] + c[14] - c[9] - c[10],
      c[5] + 2 * c[13] + 2 * c[14] + c[15] - c[10] - c[11],
      c[6] + 3 * c[14] + 2 * c[15] + c[13] - c[8] - c[9],
      c[7] + 3 * c[15] + c[8] - c[10] - c[11] - c[12] - c[13],
  };
  int64_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    const int64_t sum = w[i] + carry;
    result[i] = static_cast<Word>(sum);
    carry = (sum - static_cast<int64_t>(result[i])) / (int64_t{1} << 32);
  }
  const Word* p = uECC_p256()->p;
  if (carry < 0) {
    while (carry < 0) carry += VliAdd(result, result, p, 8);
  } else {
    while (carry != 0 || VliCmpUnsafe(p, result, 8) != 1) carry -= VliSub(result, result, p, 8);
  }
  ClearTemporary(c, sizeof(c));
}

// ---- Points. ----

// Doubles (X, Y, Z) for a = -3: A = X Y^2, B = 3/2 (X - Z^2)(X + Z^2),
// X' = B^2 - 2A, Y' = B (A - X') - Y^4, Z' = Y Z. Z = 0 stays.
void PointDouble(Word* X, Word* Y, Word* Z, uECC_Curve curve) {
  const int n = curve->num_words;
  if (VliIsZero(Z, n)) return;
  struct {
    Word y2[kMaxWords], a[kMaxWords], y4[kMaxWords], z2[kMaxWords], sum[kMaxWords], diff[kMaxWords],
        b[kMaxWords], x3[kMaxWords], y3[kMaxWords], z3[kMaxWords], t[kMaxWords];
  } s;
  ScopedWipe wipe(s);
  ModSquare(s.y2, Y, curve);
  ModMult(s.a, X, s.y2, curve);
  ModSquare(s.y4, s.y2, curve);
  ModMult(s.z3, Y, Z, curve);
  ModSquare(s.z2, Z, curve);
  ModAdd(s.sum, X, s.z2, curve);
  ModSub(s.diff, X, s.z2, curve);
  ModMult(s.t, s.sum, s.diff, curve);
  ModAdd(s.b, s.t, s.t, curve);
  ModAdd(s.b, s.b, s.t, curve);
  VliModHalve(s.b, curve->p, n);
  ModSquare(s.x3, s.b, curve);
  ModSub(s.x3, s.x3, s.a, curve);
  ModSub(s.x3, s.x3, s.a, curve);
  ModSub(s.t, s.a, s.x3, curve);
  ModMult(s.y3, s.b, s.t, curve);
  ModSub(s.y3, s.y3, s.y4, curve);
  VliSet(X, s.x3, n);
  VliSet(Y, s.y3, n);
  VliSet(Z, s.z3, n);
}

// Brings the affine (X, Y) to Jacobian form with Z: (X Z^2, Y Z^3).
void ApplyZ(Word* X, Word* Y, const Word* Z, uECC_Curve curve) {
  Word t[kMaxWords];
  ModSquare(t, Z, curve);
  ModMult(X, X, t, curve);
  ModMult(t, t, Z, curve);
  ModMult(Y, Y, t, curve);
  ClearTemporary(t, sizeof(t));
}

struct CoZScratch {
  Word a[kMaxWords], b[kMaxWords], c[kMaxWords], d[kMaxWords], e[kMaxWords], s[kMaxWords],
      x3[kMaxWords], y3[kMaxWords], t[kMaxWords];
};

// Co-Z addition of P = (X1, Y1) and Q = (X2, Y2) sharing one Z:
// P becomes P re-expressed at the new Z, Q becomes P + Q.
void XyczAdd(Word* X1, Word* Y1, Word* X2, Word* Y2, CoZScratch* s, uECC_Curve curve) {
  const int n = curve->num_words;
  ModSub(s->t, X2, X1, curve);
  ModSquare(s->a, s->t, curve);    // A = (X2 - X1)^2
  ModMult(s->b, X1, s->a, curve);  // B = X1 A
  ModMult(s->c, X2, s->a, curve);  // C = X2 A
  ModSub(s->d, Y2, Y1, curve);     // Y2 - Y1
  ModSub(s->t, s->c, s->b, curve);
  ModMult(s->e, Y1, s->t, curve);  // E = Y1 (C - B)
  ModSquare(s->x3, s->d, curve);
  ModSub(s->x3, s->x3, s->b, curve);
  ModSub(s->x3, s->x3, s->c, curve);  // X3 = D - B - C
  ModSub(s->t, s->b, s->x3, curve);
  ModMult(s->y3, s->d, s->t, curve);
  ModSub(s->y3, s->y3, s->e, curve);  // Y3 = (Y2 - Y1)(B - X3) - E
  VliSet(X1, s->b, n);
  VliSet(Y1, s->e, n);
  VliSet(X2, s->x3, n);
  VliSet(Y2, s->y3, n);
}

// Conjugate co-Z addition: P becomes P - Q, Q becomes P + Q.
void XyczAddConjugate(Word* X1, Word* Y1, Word* X2, Word* Y2, CoZScratch* s, uECC_Curve curve) {
  const int n = curve->num_words;
  ModSub(s->t, X2, X1, curve);
  ModSquare(s->a, s->t, curve);    // A
  ModMult(s->b, X1, s->a, curve);  // B
  ModMult(s->c, X2, s->a, curve);  // C
  ModSub(s->t, s->c, s->b, curve);
  ModMult(s->e, Y1, s->t, curve);  // E
  ModSub(s->d, Y2, Y1, curve);     // Y2 - Y1
  ModAdd(s->s, Y1, Y2, curve);     // Y1 + Y2
  ModSquare(s->x3, s->d, curve);
  ModSub(s->x3, s->x3, s->b, curve);
  ModSub(s->x3, s->x3, s->c, curve);  // X3 = (Y2 - Y1)^2 - B - C
  ModSub(s->t, s->b, s->x3, curve);
  ModMult(s->y3, s->d, s->t, curve);
  ModSub(s->y3, s->y3, s->e, curve);  // Y3 = (Y2 - Y1)(B - X3) - E
  VliSet(X2, s->x3, n);
  VliSet(Y2, s->y3, n);
  ModSquare(s->x3, s->s, curve);
  ModSub(s->x3, s->x3, s->b, curve);
  ModSub(s->x3, s->x3, s->c, curve);  // X3' = (Y1 + Y2)^2 - B - C
  ModSub(s->t, s->x3, s->b, curve);
  ModMult(s->y3, s->s, s->t, curve);
  ModSub(s->y3, s->y3, s->e, curve);  // Y3' = (Y1 + Y2)(X3' - B) - E
  VliSet(X1, s->x3, n);
  VliSet(Y1, s->y3, n);
}

// Montgomery ladder on co-Z Jacobian coordinates over `num_bits` bits of
// `scalar`, whose top bit is taken as 1. `result` and `point` hold x then y.
void PointMult(Word* result, const Word* point, const Word* scalar, const Word* initial_z,
               int num_bits, uECC_Curve curve) {
  const int n = curve->num_words;
  struct {
    Word rx[2][kMaxWords], ry[2][kMaxWords], z[kMaxWords];
    CoZScratch scratch;
  } s;
  ScopedWipe wipe(s);
  VliSet(s.rx[1], point, n);
  VliSet(s.ry[1], point + n, n);
  VliSet(s.rx[0], point, n);
  VliSet(s.ry[0], point + n, n);
  if (initial_z != nullptr) {
    VliSet(s.z, initial_z, n);
  } else {
    VliClear(s.z, n);
    s.z[0] = 1;
  }
  ApplyZ(s.rx[1], s.ry[1], s.z, curve);
  curve->double_jacobian(s.rx[1], s.ry[1], s.z, curve);
  ApplyZ(s.rx[0], s.ry[0], s.z, curve);

  for (int i = num_bits - 2; i > 0; --i) {
    const int nb = !VliTestBit(scalar, i);
    XyczAddConjugate(s.rx[1 - nb], s.ry[1 - nb], s.rx[nb], s.ry[nb], &s.scratch, curve);
    XyczAdd(s.rx[nb], s.ry[nb], s.rx[1 - nb], s.ry[1 - nb], &s.scratch, curve);
  }
  const int nb = !VliTestBit(scalar, 0);
  XyczAddConjugate(s.rx[1 - nb], s.ry[1 - nb], s.rx[nb], s.ry[nb], &s.scratch, curve);

  // 1 / Z of the final addition, recovered from the point itself.
  ModSub(s.z, s.rx[1], s.rx[0], curve);
  ModMult(s.z, s.z, s.ry[1 - nb], curve);
  ModMult(s.z, s.z, point, curve);
  VliModInv(s.z, s.z, curve->p, n);
  ModMult(s.z, s.z, point + n, curve);
  ModMult(s.z, s.z, s.rx[1 - nb], curve);

  XyczAdd(s.rx[nb], s.ry[nb], s.rx[1 - nb], s.ry[1 - nb], &s.scratch, curve);
  ApplyZ(s.rx[0], s.ry[0], s.z, curve);
  VliSet(result, s.rx[0], n);
  VliSet(result + n, s.ry[0], n);
}

// k0 = k + n and k1 = k0 + n; answers which one has bit L(n) set (1: k0),
// so that every scalar takes the same number of ladder steps.
Word RegularizeScalar(const Word* k, Word* k0, Word* k1, uECC_Curve curve) {
  const int n = curve->num_words;
  Word carry = VliAdd(k0, k, curve->n, n);
  if (curve->num_n_bits < n * 32 && VliTestBit(k0, curve->num_n_bits)) carry = 1;
  VliAdd(k1, k0, curve->n, n);
  return carry;
}

// 1 when d G is not the point at infinity.
int PublicPoint(Word* result, const Word* d, uECC_Curve curve) {
  struct {
    Word k0[kMaxWords], k1[kMaxWords];
  } s;
  ScopedWipe wipe(s);
  const Word carry = RegularizeScalar(d, s.k0, s.k1, curve);
  PointMult(result, curve->G, carry ? s.k0 : s.k1, nullptr, curve->num_n_bits + 1, curve);
  return !VliIsZero(result, 2 * curve->num_words);
}

// A random number in [1, bound - 1] from the hook; 0 when there is no
// context or hook, the hook fails, or 64 draws miss.
int RandomBelow(Word* result, const Word* bound, int n, void* context) {
  const uECC_RandomHook hook = g_random_hook.load(std::memory_order_acquire);
  if (context == nullptr || hook == nullptr) return 0;
  const int bits = VliNumBits(bound, n);
  const Word mask = ~Word{0} >> ((32 * n - bits) % 32);
  uint8_t bytes[4 * kMaxWords];
  ScopedWipe wipe(bytes);
  for (int draw = 0; draw < kMaxRandomDraws; ++draw) {
    if (!hook(bytes, static_cast<unsigned>(4 * n), context)) return 0;
    for (int i = 0; i < n; ++i) {
      result[i] = static_cast<Word>(bytes[4 * i]) | static_cast<Word>(bytes[4 * i + 1]) << 8 |
                  static_cast<Word>(bytes[4 * i + 2]) << 16 |
                  static_cast<Word>(bytes[4 * i + 3]) << 24;
    }
    result[n - 1] &= mask;
    if (!VliIsZero(result, n) && VliCompare(bound, result, n) == 1) return 1;
  }
  VliClear(result, n);
  return 0;
}

void NativeFromBytes(Word* native, const uint8_t* bytes, int num_bytes) {
  VliClear(native, (num_bytes + 3) / 4);
  for (int i = 0; i < num_bytes; ++i) {
    const int b = num_bytes - 1 - i;
    native[b / 4] |= static_cast<Word>(bytes[i]) << (8 * (b % 4));
  }
}

void NativeToBytes(uint8_t* bytes, int num_bytes, const Word* native) {
  for (int i = 0; i < num_bytes; ++i) {
    const int b = num_bytes - 1 - i;
    bytes[i] = static_cast<uint8_t>(native[b / 4] >> (8 * (b % 4)));
  }
}

// The point's x then y, big-endian.
void WritePublicKey(uint8_t* public_key, const Word* point, uECC_Curve curve) {
  NativeToBytes(public_key, curve->num_bytes, point);
  NativeToBytes(public_key + curve->num_bytes, curve->num_bytes, point + curve->num_words);
}

// A private key is usable when it lies in [1, n - 1].
bool ScalarInRange(const Word* d, uECC_Curve curve) {
  return !VliIsZero(d, curve->num_words) && VliCompare(curve->n, d, curve->num_words) == 1;
}

// Both coordinates below p, not both zero, and y^2 = x^3 - 3x + b.
bool PeerPointValid(const Word* point, uECC_Curve curve) {
  const int n = curve->num_words;
  if (VliIsZero(point, 2 * n)) return false;
  if (VliCmpUnsafe(curve->p, point, n) != 1 || VliCmpUnsafe(curve->p, point + n, n) != 1) {
    return false;
  }
  Word left[kMaxWords], right[kMaxWords];
  Word three[kMaxWords] = {3};
  ModSquare(left, point + n, curve);
  ModSquare(right, point, curve);
  ModSub(right, right, three, curve);
  ModMult(right, right, point, curve);
  ModAdd(right, right, curve->b, curve);
  return VliEqual(left, right, n);
}

const uECC_CurveRecord kP256 = {
    8,
    32,
    256,
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000, 0x00000001,
     0xFFFFFFFF},
    {0xFC632551, 0xF3B9CAC2, 0xA7179E84, 0xBCE6FAAD, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
     0xFFFFFFFF},
    {0xD898C296, 0xF4A13945, 0x2DEB33A0, 0x77037D81, 0x63A440F2, 0xF8BCE6E5, 0xE12C4247, 0x6B17D1F2,
     0x37BF51F5, 0xCBB64068, 0x6B315ECE, 0x2BCE3357, 0x7C0F9E16, 0x8EE7EB4A, 0xFE1A7F9B,
     0x4FE342E2},
    {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0, 0x769886BC, 0xB3EBBD55, 0xAA3A93E7,
     0x5AC635D8},
    PointDouble,
    ReduceP256,
};

}  // namespace

void uECC_set_random_hook(uECC_RandomHook hook) {
  g_random_hook.store(hook, std::memory_order_release);
}

uECC_Curve uECC_p256() { return &kP256; }

int uECC_private_key_length(uECC_Curve curve) { return (curve->num_n_bits + 7) / 8; }

int uECC_public_key_length(uECC_Curve curve) { return 2 * curve->num_bytes; }

int uECC_generate_key_pair(uint8_t* public_key, uint8_t* private_key, uECC_Curve curve,
                           void* random_context) {
  const int n = curve->num_words;
  struct {
    Word d[kMaxWords];
    Word point[2 * kMaxWords];
  } s;
  ScopedWipe wipe(s);
  for (int attempt = 0; attempt < kMaxKeyAttempts; ++attempt) {
    if (!RandomBelow(s.d, curve->n, n, random_context)) return 0;
    if (PublicPoint(s.point, s.d, curve)) {
      NativeToBytes(private_key, uECC_private_key_length(curve), s.d);
      WritePublicKey(public_key, s.point, curve);
      return 1;
    }
  }
  return 0;
}

int uECC_compute_public_key(const uint8_t* private_key, uint8_t* public_key, uECC_Curve curve) {
  struct {
    Word d[kMaxWords];
    Word point[2 * kMaxWords];
  } s;
  ScopedWipe wipe(s);
  NativeFromBytes(s.d, private_key, uECC_private_key_length(curve));
  if (!ScalarInRange(s.d, curve)) return 0;
  if (!PublicPoint(s.point, s.d, curve)) return 0;
  WritePublicKey(public_key, s.point, curve);
  return 1;
}

int uECC_compute_shared_secret(const uint8_t* public_key, const uint8_t* private_key,
                               uint8_t* secret, uECC_Curve curve, void* random_context) {
  const int n = curve->num_words;
  struct {
    Word d[kMaxWords], k0[kMaxWords], k1[kMaxWords], z[kMaxWords];
    Word point[2 * kMaxWords], product[2 * kMaxWords];
  } s;
  ScopedWipe wipe(s);
  NativeFromBytes(s.d, private_key, uECC_private_key_length(curve));
  NativeFromBytes(s.point, public_key, curve->num_bytes);
  NativeFromBytes(s.point + n, public_key + curve->num_bytes, curve->num_bytes);
  if (!ScalarInRange(s.d, curve) || !PeerPointValid(s.point, curve)) return 0;

  const Word carry = RegularizeScalar(s.d, s.k0, s.k1, curve);
  const Word* initial_z = nullptr;
  if (random_context != nullptr && g_random_hook.load(std::memory_order_acquire) != nullptr) {
    if (!RandomBelow(s.z, curve->p, n, random_context)) return 0;
    initial_z = s.z;
  }
  PointMult(s.product, s.point, carry ? s.k0 : s.k1, initial_z, curve->num_n_bits + 1, curve);
  NativeToBytes(secret, curve->num_bytes, s.product);
  return !VliIsZero(s.product, 2 * n);
}

}  // namespace zorvat
}  // namespace qovix
