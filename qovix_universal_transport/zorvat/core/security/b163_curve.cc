#include "qovix_universal_transport/zorvat/core/security/b163_curve.h"

#include <cstring>

#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"

namespace qovix {
namespace zorvat {
namespace {

using Word = uint32_t;
constexpr int kWords = 6;
constexpr int kFieldDegree = 163;
// The masked private scalar stays below 2^162, under the group order.
constexpr int kScalarBits = 162;
// A private key needs at least this many bits (half the field degree, up).
constexpr int kMinPrivateKeyBits = 81;

using Element = Word[kWords];

struct Point {
  Element x;
  Element y;
};

// f(x) = x^163 + x^7 + x^6 + x^3 + 1.
constexpr Element kFieldPolynomial = {0x000000C9, 0, 0, 0, 0, 0x00000008};
constexpr Element kCurveB = {0x4A3205FD, 0x512F7874, 0x1481EB10,
                             0xB8C953CA, 0x0A601907, 0x00000002};
constexpr Point kBasePoint = {
    {0xE8343E36, 0xD4994637, 0xA0991168, 0x86A2D57E, 0xF0EBA162, 0x00000003},
    {0x797324F1, 0xB11C5C0C, 0xA2CDD545, 0x71A0094F, 0xD51FBC6C, 0x00000000}};
// The prime order of the subgroup G generates (cofactor 2).
constexpr Element kGroupOrder = {0xA4234C33, 0x77E70C12, 0x000292FE, 0, 0, 0x00000004};

void Set(Word* dest, const Word* src) {
  for (int i = 0; i < kWords; ++i) dest[i] = src[i];
}

void Clear(Word* v) {
  for (int i = 0; i < kWords; ++i) v[i] = 0;
}

bool IsZero(const Word* v) {
  Word bits = 0;
  for (int i = 0; i < kWords; ++i) bits |= v[i];
  return bits == 0;
}

bool IsOne(const Word* v) {
  Word bits = v[0] ^ 1;
  for (int i = 1; i < kWords; ++i) bits |= v[i];
  return bits == 0;
}

bool Equal(const Word* a, const Word* b) {
  Word diff = 0;
  for (int i = 0; i < kWords; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

bool TestBit(const Word* v, int bit) { return (v[bit / 32] >> (bit % 32)) & 1; }

// Index of the highest set bit plus one; 0 for zero.
int BitLength(const Word* v) {
  for (int i = kWords - 1; i >= 0; --i) {
    if (v[i] == 0) continue;
    int bits = 0;
    for (Word top = v[i]; top != 0; top >>= 1) ++bits;
    return i * 32 + bits;
  }
  return 0;
}

void Add(Word* result, const Word* a, const Word* b) {
  for (int i = 0; i < kWords; ++i) result[i] = a[i] ^ b[i];
}

// result ^= v << shift (bits shifted past 192 are dropped).
void AddShifted(Word* result, const Word* v, int shift) {
  const int words = shift / 32;
  const int bits = shift % 32;
  for (int i = kWords - 1; i >= words; --i) {
    Word word = v[i - words] << bits;
    if (bits != 0 && i - words - 1 >= 0) word |= v[i - words - 1] >> (32 - bits);
    result[i] ^= word;
  }
}

void ShiftLeft1(Word* v) {
  for (int i = kWords - 1; i > 0; --i) v[i] = (v[i] << 1) | (v[i - 1] >> 31);
  v[0] <<= 1;
}

// z = x·y mod f, bit by bit over y; x and y reduced.
void FieldMult(Word* z, const Word* x, const Word* y) {
  Element t, r;
  Set(t, x);
  if (TestBit(y, 0)) {
    Set(r, x);
  } else {
    Clear(r);
  }
  for (int i = 1; i < kFieldDegree; ++i) {
    ShiftLeft1(t);
    if (TestBit(t, kFieldDegree)) Add(t, t, kFieldPolynomial);
    if (TestBit(y, i)) Add(r, r, t);
  }
  Set(z, r);
  WipeMemory(t, sizeof(t));
  WipeMemory(r, sizeof(r));
}

void FieldSquare(Word* z, const Word* x) { FieldMult(z, x, x); }

// z = 1/a for a non-zero reduced a (binary extended Euclid).
void FieldInverse(Word* z, const Word* a) {
  struct {
    Element u, v, g, r;
  } s;
  ScopedWipe wipe(s);
  Set(s.u, a);
  Set(s.v, kFieldPolynomial);
  Clear(s.g);
  Clear(s.r);
  s.r[0] = 1;
  while (!IsOne(s.u)) {
    int j = BitLength(s.u) - BitLength(s.v);
    if (j < 0) {
      Element swap;
      Set(swap, s.u);
      Set(s.u, s.v);
      Set(s.v, swap);
      Set(swap, s.r);
      Set(s.r, s.g);
      Set(s.g, swap);
      WipeMemory(swap, sizeof(swap));
      j = -j;
    }
    AddShifted(s.u, s.v, j);
    AddShifted(s.r, s.g, j);
  }
  Set(z, s.r);
}

bool IsInfinity(const Point& p) { return IsZero(p.x) && IsZero(p.y); }

void SetInfinity(Point* p) {
  Clear(p->x);
  Clear(p->y);
}

// P = 2P: lambda = x + y/x, x3 = lambda^2 + lambda + 1, y3 = x^2 + (lambda + 1) x3.
void PointDouble(Point* p) {
  if (IsZero(p->x)) {
    SetInfinity(p);
    return;
  }
  struct {
    Element lambda, t, x3;
  } s;
  ScopedWipe wipe(s);
  FieldInverse(s.t, p->x);
  FieldMult(s.lambda, p->y, s.t);
  Add(s.lambda, s.lambda, p->x);
  FieldSquare(s.x3, s.lambda);
  Add(s.x3, s.x3, s.lambda);
  s.x3[0] ^= 1;
  s.lambda[0] ^= 1;
  FieldMult(s.t, s.lambda, s.x3);
  FieldSquare(p->y, p->x);
  Add(p->y, p->y, s.t);
  Set(p->x, s.x3);
}

// P = P + Q.
void PointAdd(Point* p, const Point& q) {
  if (IsInfinity(q)) return;
  if (IsInfinity(*p)) {
    *p = q;
    return;
  }
  if (Equal(p->x, q.x)) {
    if (Equal(p->y, q.y)) {
      PointDouble(p);
    } else {
      SetInfinity(p);
    }
    return;
  }
  struct {
    Element lambda, t, x3;
  } s;
  ScopedWipe wipe(s);
  Add(s.t, p->x, q.x);
  FieldInverse(s.t, s.t);
  Add(s.lambda, p->y, q.y);
  FieldMult(s.lambda, s.lambda, s.t);
  FieldSquare(s.x3, s.lambda);
  Add(s.x3, s.x3, s.lambda);
  Add(s.x3, s.x3, p->x);
  Add(s.x3, s.x3, q.x);
  s.x3[0] ^= 1;
  Add(s.t, p->x, s.x3);
  FieldMult(s.t, s.lambda, s.t);
  Add(s.t, s.t, s.x3);
  Add(p->y, s.t, p->y);
  Set(p->x, s.x3);
}

// Left-to-right double-and-add; a zero scalar gives (0, 0).
void PointMult(Point* result, const Point& point, const Word* scalar) {
  Point r;
  ScopedWipe wipe(r);
  SetInfinity(&r);
  for (int i = BitLength(scalar) - 1; i >= 0; --i) {
    PointDouble(&r);
    if (TestBit(scalar, i)) PointAdd(&r, point);
  }
  *result = r;
}

bool OnCurve(const Point& p) {
  struct {
    Element left, right, t;
  } s;
  ScopedWipe wipe(s);
  // x·y = x^2 + x^3 + y^2 + b.
  FieldMult(s.left, p.x, p.y);
  FieldSquare(s.t, p.x);
  FieldMult(s.right, s.t, p.x);
  Add(s.right, s.right, s.t);
  FieldSquare(s.t, p.y);
  Add(s.right, s.right, s.t);
  Add(s.right, s.right, kCurveB);
  return Equal(s.left, s.right);
}

bool Reduced(const Word* v) { return BitLength(v) <= kFieldDegree; }

void LoadWords(Word* words, const uint8_t* bytes) {
  for (int i = 0; i < kWords; ++i) {
    words[i] = static_cast<Word>(bytes[4 * i]) | static_cast<Word>(bytes[4 * i + 1]) << 8 |
               static_cast<Word>(bytes[4 * i + 2]) << 16 |
               static_cast<Word>(bytes[4 * i + 3]) << 24;
  }
}

void StoreWords(uint8_t* bytes, const Word* words) {
  for (int i = 0; i < kWords; ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
}

void StorePoint(uint8_t* bytes, const Point& p) {
  StoreWords(bytes, p.x);
  StoreWords(bytes + kTidhPrivateKeySize, p.y);
}

}  // namespace

int tidh_generate_public_key(uint8_t* public_key, uint8_t* private_key) {
  StorePoint(public_key, kBasePoint);
  struct {
    Element d;
    Point result;
  } s;
  ScopedWipe wipe(s);
  LoadWords(s.d, private_key);
  if (BitLength(s.d) < kMinPrivateKeyBits) return 0;
  for (int bit = kScalarBits; bit < 32 * kWords; ++bit) s.d[bit / 32] &= ~(Word{1} << (bit % 32));
  StoreWords(private_key, s.d);
  PointMult(&s.result, kBasePoint, s.d);
  StorePoint(public_key, s.result);
  return 1;
}

int tidh_compute_shared_point(const uint8_t* private_key, const uint8_t* peer_public_key,
                              uint8_t* output) {
  struct {
    Element d;
    Point peer, check, result;
  } s;
  ScopedWipe wipe(s);
  LoadWords(s.peer.x, peer_public_key);
  LoadWords(s.peer.y, peer_public_key + kTidhPrivateKeySize);
  // Every field operation below assumes reduced elements.
  if (!Reduced(s.peer.x) || !Reduced(s.peer.y)) return 0;
  if (IsInfinity(s.peer) || !OnCurve(s.peer)) return 0;
  // A point of even order (such as (0, sqrt(b)), which passes the curve
  // test) would leak the scalar's parity.
  PointMult(&s.check, s.peer, kGroupOrder);
  if (!IsInfinity(s.check)) return 0;
  LoadWords(s.d, private_key);
  PointMult(&s.result, s.peer, s.d);
  if (IsInfinity(s.result)) return 0;
  StorePoint(output, s.result);
  return 1;
}

}  // namespace zorvat
}  // namespace qovix
