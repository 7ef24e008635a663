#include "media_engine2/qovix/modules/audio_processing/aec/aec_rdft.h"

#include <cmath>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media_engine2/webrtc/system_wrappers/source/cpu_features.h"

namespace webrtc {
namespace {

struct Tables {
  float w[32];
  float c[32];
};

// Written once under g_tables_once, read-only afterwards.
Tables g_tables;
std::once_flag g_tables_once;

void BitReversePairs(float* a, int pairs_log2) {
  const int pairs = 1 << pairs_log2;
  for (int i = 0; i < pairs; ++i) {
    int r = 0;
    for (int b = 0; b < pairs_log2; ++b) r |= ((i >> b) & 1) << (pairs_log2 - 1 - b);
    if (i < r) {
      std::swap(a[2 * i], a[2 * r]);
      std::swap(a[2 * i + 1], a[2 * r + 1]);
    }
  }
}

void FillTables() {
  // Twiddles in double, stored as float.
  const double delta = std::atan(1.0) / 16.0;
  double w[32] = {};
  w[0] = 1.0;
  w[1] = 0.0;
  w[16] = std::cos(delta * 16);
  w[17] = w[16];
  for (int j = 2; j < 16; j += 2) {
    const double x = std::cos(delta * j);
    const double y = std::sin(delta * j);
    w[j] = x;
    w[j + 1] = y;
    w[32 - j] = y;
    w[33 - j] = x;
  }
  for (int i = 0; i < 32; ++i) g_tables.w[i] = static_cast<float>(w[i]);
  BitReversePairs(g_tables.w, 4);

  g_tables.c[0] = static_cast<float>(std::cos(delta * 16));
  g_tables.c[16] = 0.5f * g_tables.c[0];
  for (int j = 1; j < 16; ++j) {
    g_tables.c[j] = static_cast<float>(0.5 * std::cos(delta * j));
    g_tables.c[32 - j] = static_cast<float>(0.5 * std::sin(delta * j));
  }
}

void EnsureTables() { std::call_once(g_tables_once, FillTables); }

// 64 complex values, fixed 6-bit reversal.
void BitReverse128(float* a) { BitReversePairs(a, 6); }

// One radix-4 butterfly on the complex values at a[j], a[j1], a[j2], a[j3]
// without twiddles (the first group of a stage).
inline void Butterfly(float* a, int j, int j1, int j2, int j3) {
  const float x0r = a[j] + a[j1];
  const float x0i = a[j + 1] + a[j1 + 1];
  const float x1r = a[j] - a[j1];
  const float x1i = a[j + 1] - a[j1 + 1];
  const float x2r = a[j2] + a[j3];
  const float x2i = a[j2 + 1] + a[j3 + 1];
  const float x3r = a[j2] - a[j3];
  const float x3i = a[j2 + 1] - a[j3 + 1];
  a[j] = x0r + x2r;
  a[j + 1] = x0i + x2i;
  a[j2] = x0r - x2r;
  a[j2 + 1] = x0i - x2i;
  a[j1] = x1r - x3i;
  a[j1 + 1] = x1i + x3r;
  a[j3] = x1r + x3i;
  a[j3 + 1] = x1i - x3r;
}

// The butterfly of the second group (twiddle e^{i pi/4}, and -i on the
// middle output).
inline void ButterflyQuarter(float* a, int j, int j1, int j2, int j3, float wk1r) {
  const float x0r = a[j] + a[j1];
  const float x0i = a[j + 1] + a[j1 + 1];
  const float x1r = a[j] - a[j1];
  const float x1i = a[j + 1] - a[j1 + 1];
  const float x2r = a[j2] + a[j3];
  const float x2i = a[j2 + 1] + a[j3 + 1];
  const float x3r = a[j2] - a[j3];
  const float x3i = a[j2 + 1] - a[j3 + 1];
  a[j] = x0r + x2r;
  a[j + 1] = x0i + x2i;
  a[j2] = x2i - x0i;
  a[j2 + 1] = x0r - x2r;
  float yr = x1r - x3i;
  float yi = x1i + x3r;
  a[j1] = wk1r * (yr - yi);
  a[j1 + 1] = wk1r * (yr + yi);
  yr = x3i + x1r;
  yi = x3r - x1i;
  a[j3] = wk1r * (yi - yr);
  a[j3 + 1] = wk1r * (yi + yr);
}

// The general butterfly with twiddles wk1, wk2, wk3; `rotate_wk2` rotates the
// wk2 output by another quarter turn (odd groups).
inline void ButterflyTwiddled(float* a, int j, int j1, int j2, int j3, float wk1r, float wk1i,
                              float wk2r, float wk2i, float wk3r, float wk3i, bool rotate_wk2) {
  const float x0r = a[j] + a[j1];
  const float x0i = a[j + 1] + a[j1 + 1];
  const float x1r = a[j] - a[j1];
  const float x1i = a[j + 1] - a[j1 + 1];
  const float x2r = a[j2] + a[j3];
  const float x2i = a[j2 + 1] + a[j3 + 1];
  const float x3r = a[j2] - a[j3];
  const float x3i = a[j2 + 1] - a[j3 + 1];
  a[j] = x0r + x2r;
  a[j + 1] = x0i + x2i;
  float yr = x0r - x2r;
  float yi = x0i - x2i;
  if (rotate_wk2) {
    a[j2] = -wk2i * yr - wk2r * yi;
    a[j2 + 1] = -wk2i * yi + wk2r * yr;
  } else {
    a[j2] = wk2r * yr - wk2i * yi;
    a[j2 + 1] = wk2r * yi + wk2i * yr;
  }
  yr = x1r - x3i;
  yi = x1i + x3r;
  a[j1] = wk1r * yr - wk1i * yi;
  a[j1 + 1] = wk1r * yi + wk1i * yr;
  yr = x1r + x3i;
  yi = x1i - x3r;
  a[j3] = wk3r * yr - wk3i * yi;
  a[j3 + 1] = wk3r * yi + wk3i * yr;
}

// First radix-4 stage: groups of 16 floats (4 butterflies of span 2 each
// pair of groups).
void Cft1st128(float* a) {
  const float* w = g_tables.w;
  Butterfly(a, 0, 2, 4, 6);
  ButterflyQuarter(a, 8, 10, 12, 14, w[2]);
  int k1 = 0;
  for (int j = 16; j < 128; j += 16) {
    k1 += 2;
    const int k2 = 2 * k1;
    const float wk2r = w[k1];
    const float wk2i = w[k1 + 1];
    float wk1r = w[k2];
    float wk1i = w[k2 + 1];
    float wk3r = wk1r - 2 * wk2i * wk1i;
    float wk3i = 2 * wk2i * wk1r - wk1i;
    ButterflyTwiddled(a, j, j + 2, j + 4, j + 6, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i, false);
    wk1r = w[k2 + 2];
    wk1i = w[k2 + 3];
    wk3r = wk1r - 2 * wk2r * wk1i;
    wk3i = 2 * wk2r * wk1r - wk1i;
    ButterflyTwiddled(a, j + 8, j + 10, j + 12, j + 14, wk1r, wk1i, wk2r, wk2i, wk3r, wk3i, true);
  }
}

// Middle radix-4 stage: span 8 floats, groups of 32.
void Cftmdl128(float* a) {
  const float* w = g_tables.w;
  constexpr int kSpan = 8;
  constexpr int kGroup = 32;
  for (int j = 0; j < kSpan; j += 2) Butterfly(a, j, j + kSpan, j + 2 * kSpan, j + 3 * kSpan);
  for (int j = kGroup; j < kSpan + kGroup; j += 2)
    ButterflyQuarter(a, j, j + kSpan, j + 2 * kSpan, j + 3 * kSpan, w[2]);
  // One twiddled pair of groups at k = 64 for n = 128.
  const int k1 = 2;
  const int k2 = 4;
  const float wk2r = w[k1];
  const float wk2i = w[k1 + 1];
  float wk1r = w[k2];
  float wk1i = w[k2 + 1];
  float wk3r = wk1r - 2 * wk2i * wk1i;
  float wk3i = 2 * wk2i * wk1r - wk1i;
  for (int j = 64; j < kSpan + 64; j += 2) {
    ButterflyTwiddled(a, j, j + kSpan, j + 2 * kSpan, j + 3 * kSpan, wk1r, wk1i, wk2r, wk2i, wk3r,
                      wk3i, false);
  }
  wk1r = w[k2 + 2];
  wk1i = w[k2 + 3];
  wk3r = wk1r - 2 * wk2r * wk1i;
  wk3i = 2 * wk2r * wk1r - wk1i;
  for (int j = 64 + kGroup; j < kSpan + 64 + kGroup; j += 2) {
    ButterflyTwiddled(a, j, j + kSpan, j + 2 * kSpan, j + 3 * kSpan, wk1r, wk1i, wk2r, wk2i, wk3r,
                      wk3i, true);
  }
}

void LastStageForward(float* a) {
  for (int j = 0; j < 32; j += 2) Butterfly(a, j, j + 32, j + 64, j + 96);
}

void LastStageBackward(float* a) {
  for (int j = 0; j < 32; j += 2) {
    const int j1 = j + 32;
    const int j2 = j1 + 32;
    const int j3 = j2 + 32;
    const float x0r = a[j] + a[j1];
    const float x0i = -a[j + 1] - a[j1 + 1];
    const float x1r = a[j] - a[j1];
    const float x1i = -a[j + 1] + a[j1 + 1];
    const float x2r = a[j2] + a[j3];
    const float x2i = a[j2 + 1] + a[j3 + 1];
    const float x3r = a[j2] - a[j3];
    const float x3i = a[j2 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i - x2i;
    a[j2] = x0r - x2r;
    a[j2 + 1] = x0i + x2i;
    a[j1] = x1r - x3i;
    a[j1 + 1] = x1i - x3r;
    a[j3] = x1r + x3i;
    a[j3 + 1] = x1i + x3r;
  }
}

inline void RftfsubScalar(float* a, int j1) {
  const float* c = g_tables.c;
  const int j2 = 2 * j1;
  const int k2 = 128 - j2;
  const float wkr = 0.5f - c[32 - j1];
  const float wki = c[j1];
  const float xr = a[j2] - a[k2];
  const float xi = a[j2 + 1] + a[k2 + 1];
  const float yr = wkr * xr - wki * xi;
  const float yi = wkr * xi + wki * xr;
  a[j2] -= yr;
  a[j2 + 1] -= yi;
  a[k2] += yr;
  a[k2 + 1] -= yi;
}

inline void RftbsubScalar(float* a, int j1) {
  const float* c = g_tables.c;
  const int j2 = 2 * j1;
  const int k2 = 128 - j2;
  const float wkr = 0.5f - c[32 - j1];
  const float wki = c[j1];
  const float xr = a[j2] - a[k2];
  const float xi = a[j2 + 1] + a[k2 + 1];
  const float yr = wkr * xr + wki * xi;
  const float yi = wkr * xi - wki * xr;
  a[j2] -= yr;
  a[j2 + 1] = yi - a[j2 + 1];
  a[k2] += yr;
  a[k2 + 1] = yi - a[k2 + 1];
}

void Rftfsub128(float* a) {
  for (int j1 = 1; j1 < 32; ++j1) RftfsubScalar(a, j1);
}

void Rftbsub128(float* a) {
  a[1] = -a[1];
  for (int j1 = 1; j1 < 32; ++j1) RftbsubScalar(a, j1);
  a[65] = -a[65];
}

#if defined(__SSE2__)
// Four consecutive j1 per step: the j2 side is read forwards, the k2 side
// backwards, both de-interleaved into real and imaginary lanes.
struct Lanes {
  __m128 wkr, wki, rj, ij, rk, ik;
};

inline Lanes LoadLanes(const float* a, int j1) {
  const float* c = g_tables.c;
  const int j2 = 2 * j1;
  const int k2 = 128 - j2;
  Lanes l;
  const __m128 c_rev = _mm_loadu_ps(&c[29 - j1]);
  l.wkr = _mm_sub_ps(_mm_set1_ps(0.5f), _mm_shuffle_ps(c_rev, c_rev, _MM_SHUFFLE(0, 1, 2, 3)));
  l.wki = _mm_loadu_ps(&c[j1]);
  const __m128 j_lo = _mm_loadu_ps(&a[j2]);
  const __m128 j_hi = _mm_loadu_ps(&a[j2 + 4]);
  const __m128 k_lo = _mm_loadu_ps(&a[k2 - 6]);
  const __m128 k_hi = _mm_loadu_ps(&a[k2 - 2]);
  l.rj = _mm_shuffle_ps(j_lo, j_hi, _MM_SHUFFLE(2, 0, 2, 0));
  l.ij = _mm_shuffle_ps(j_lo, j_hi, _MM_SHUFFLE(3, 1, 3, 1));
  l.rk = _mm_shuffle_ps(k_hi, k_lo, _MM_SHUFFLE(0, 2, 0, 2));
  l.ik = _mm_shuffle_ps(k_hi, k_lo, _MM_SHUFFLE(1, 3, 1, 3));
  return l;
}

inline void StoreLanes(float* a, int j1, __m128 rj, __m128 ij, __m128 rk, __m128 ik) {
  const int j2 = 2 * j1;
  const int k2 = 128 - j2;
  _mm_storeu_ps(&a[j2], _mm_unpacklo_ps(rj, ij));
  _mm_storeu_ps(&a[j2 + 4], _mm_unpackhi_ps(rj, ij));
  const __m128 k_first = _mm_unpacklo_ps(rk, ik);
  const __m128 k_second = _mm_unpackhi_ps(rk, ik);
  _mm_storeu_ps(&a[k2 - 2], _mm_shuffle_ps(k_first, k_first, _MM_SHUFFLE(1, 0, 3, 2)));
  _mm_storeu_ps(&a[k2 - 6], _mm_shuffle_ps(k_second, k_second, _MM_SHUFFLE(1, 0, 3, 2)));
}

// Two complex values per register, [r0, i0, r1, i1]; a twiddle register
// holds one complex factor per value.
struct Twiddle2 {
  __m128 re;  // [wr0, wr0, wr1, wr1]
  __m128 im;  // [wi0, wi0, wi1, wi1]
};

inline Twiddle2 MakeTwiddle(float r0, float i0, float r1, float i1) {
  return {_mm_setr_ps(r0, r0, r1, r1), _mm_setr_ps(i0, i0, i1, i1)};
}

inline __m128 SwapReIm(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }

// i * v.
inline __m128 TimesI(__m128 v) {
  return _mm_mul_ps(SwapReIm(v), _mm_setr_ps(-1.f, 1.f, -1.f, 1.f));
}

inline __m128 ComplexMul(__m128 v, const Twiddle2& w) {
  return _mm_add_ps(_mm_mul_ps(w.re, v), _mm_mul_ps(w.im, TimesI(v)));
}

// Radix-4 butterfly on two columns at once; outputs 1, 2 and 3 are rotated
// by their twiddles.
inline void Butterfly2(__m128* p0, __m128* p1, __m128* p2, __m128* p3, const Twiddle2& w1,
                       const Twiddle2& w2, const Twiddle2& w3) {
  const __m128 x0 = _mm_add_ps(*p0, *p1);
  const __m128 x1 = _mm_sub_ps(*p0, *p1);
  const __m128 x2 = _mm_add_ps(*p2, *p3);
  const __m128 x3 = _mm_sub_ps(*p2, *p3);
  const __m128 ix3 = TimesI(x3);
  *p0 = _mm_add_ps(x0, x2);
  *p2 = ComplexMul(_mm_sub_ps(x0, x2), w2);
  *p1 = ComplexMul(_mm_add_ps(x1, ix3), w1);
  *p3 = ComplexMul(_mm_sub_ps(x1, ix3), w3);
}

// The three twiddles of one group of butterflies: the first group needs
// none, the second a quarter turn, the others come from w in pairs (the
// second of a pair rotated by another quarter turn on output 2).
struct GroupTwiddles {
  float w1r, w1i, w2r, w2i, w3r, w3i;
};

GroupTwiddles TwiddlesOfGroup(int group) {
  const float* w = g_tables.w;
  if (group == 0) return {1.f, 0.f, 1.f, 0.f, 1.f, 0.f};
  if (group == 1) return {w[2], w[2], 0.f, 1.f, -w[2], w[2]};
  const int k1 = 2 * (group / 2);
  const int k2 = 2 * k1;
  const float wk2r = w[k1];
  const float wk2i = w[k1 + 1];
  if (group % 2 == 0) {
    const float wk1r = w[k2];
    const float wk1i = w[k2 + 1];
    return {wk1r, wk1i, wk2r, wk2i, wk1r - 2 * wk2i * wk1i, 2 * wk2i * wk1r - wk1i};
  }
  const float wk1r = w[k2 + 2];
  const float wk1i = w[k2 + 3];
  return {wk1r, wk1i, -wk2i, wk2r, wk1r - 2 * wk2r * wk1i, 2 * wk2r * wk1r - wk1i};
}

// First stage: each register pairs one column of group g with the same
// column of group g + 1 (8 floats apart).
void Cft1st128Sse2(float* a) {
  for (int g = 0; g < 16; g += 2) {
    const GroupTwiddles t0 = TwiddlesOfGroup(g);
    const GroupTwiddles t1 = TwiddlesOfGroup(g + 1);
    const Twiddle2 w1 = MakeTwiddle(t0.w1r, t0.w1i, t1.w1r, t1.w1i);
    const Twiddle2 w2 = MakeTwiddle(t0.w2r, t0.w2i, t1.w2r, t1.w2i);
    const Twiddle2 w3 = MakeTwiddle(t0.w3r, t0.w3i, t1.w3r, t1.w3i);
    float* base = a + 8 * g;
    const __m128 a01 = _mm_loadu_ps(base);
    const __m128 a23 = _mm_loadu_ps(base + 4);
    const __m128 b01 = _mm_loadu_ps(base + 8);
    const __m128 b23 = _mm_loadu_ps(base + 12);
    __m128 p0 = _mm_movelh_ps(a01, b01);
    __m128 p1 = _mm_movehl_ps(b01, a01);
    __m128 p2 = _mm_movelh_ps(a23, b23);
    __m128 p3 = _mm_movehl_ps(b23, a23);
    Butterfly2(&p0, &p1, &p2, &p3, w1, w2, w3);
    _mm_storeu_ps(base, _mm_movelh_ps(p0, p1));
    _mm_storeu_ps(base + 4, _mm_movelh_ps(p2, p3));
    _mm_storeu_ps(base + 8, _mm_movehl_ps(p1, p0));
    _mm_storeu_ps(base + 12, _mm_movehl_ps(p3, p2));
  }
}

// Middle stage: span 8, four groups of 32 floats; both values of a register
// belong to the same group and share its twiddles.
void Cftmdl128Sse2(float* a) {
  for (int g = 0; g < 4; ++g) {
    const GroupTwiddles t = TwiddlesOfGroup(g);
    const Twiddle2 w1 = MakeTwiddle(t.w1r, t.w1i, t.w1r, t.w1i);
    const Twiddle2 w2 = MakeTwiddle(t.w2r, t.w2i, t.w2r, t.w2i);
    const Twiddle2 w3 = MakeTwiddle(t.w3r, t.w3i, t.w3r, t.w3i);
    for (int j = 32 * g; j < 32 * g + 8; j += 4) {
      __m128 p0 = _mm_loadu_ps(a + j);
      __m128 p1 = _mm_loadu_ps(a + j + 8);
      __m128 p2 = _mm_loadu_ps(a + j + 16);
      __m128 p3 = _mm_loadu_ps(a + j + 24);
      Butterfly2(&p0, &p1, &p2, &p3, w1, w2, w3);
      _mm_storeu_ps(a + j, p0);
      _mm_storeu_ps(a + j + 8, p1);
      _mm_storeu_ps(a + j + 16, p2);
      _mm_storeu_ps(a + j + 24, p3);
    }
  }
}

void Rftfsub128Sse2(float* a) {
  int j1 = 1;
  for (; j1 + 3 <= 28; j1 += 4) {
    const Lanes l = LoadLanes(a, j1);
    const __m128 xr = _mm_sub_ps(l.rj, l.rk);
    const __m128 xi = _mm_add_ps(l.ij, l.ik);
    const __m128 yr = _mm_sub_ps(_mm_mul_ps(l.wkr, xr), _mm_mul_ps(l.wki, xi));
    const __m128 yi = _mm_add_ps(_mm_mul_ps(l.wkr, xi), _mm_mul_ps(l.wki, xr));
    StoreLanes(a, j1, _mm_sub_ps(l.rj, yr), _mm_sub_ps(l.ij, yi), _mm_add_ps(l.rk, yr),
               _mm_sub_ps(l.ik, yi));
  }
  for (; j1 < 32; ++j1) RftfsubScalar(a, j1);
}

void Rftbsub128Sse2(float* a) {
  a[1] = -a[1];
  int j1 = 1;
  for (; j1 + 3 <= 28; j1 += 4) {
    const Lanes l = LoadLanes(a, j1);
    const __m128 xr = _mm_sub_ps(l.rj, l.rk);
    const __m128 xi = _mm_add_ps(l.ij, l.ik);
    const __m128 yr = _mm_add_ps(_mm_mul_ps(l.wkr, xr), _mm_mul_ps(l.wki, xi));
    const __m128 yi = _mm_sub_ps(_mm_mul_ps(l.wkr, xi), _mm_mul_ps(l.wki, xr));
    StoreLanes(a, j1, _mm_sub_ps(l.rj, yr), _mm_sub_ps(yi, l.ij), _mm_add_ps(l.rk, yr),
               _mm_sub_ps(yi, l.ik));
  }
  for (; j1 < 32; ++j1) RftbsubScalar(a, j1);
  a[65] = -a[65];
}
#endif

struct Kernels {
  void (*cft1st)(float*);
  void (*cftmdl)(float*);
  void (*rftfsub)(float*);
  void (*rftbsub)(float*);
};

constexpr Kernels kPortable = {Cft1st128, Cftmdl128, Rftfsub128, Rftbsub128};
#if defined(__SSE2__)
constexpr Kernels kSse2 = {Cft1st128Sse2, Cftmdl128Sse2, Rftfsub128Sse2, Rftbsub128Sse2};
#endif

void Forward(const Kernels& k, float* a) {
  BitReverse128(a);
  k.cft1st(a);
  k.cftmdl(a);
  LastStageForward(a);
  k.rftfsub(a);
  const float xi = a[0] - a[1];
  a[0] += a[1];
  a[1] = xi;
}

void Inverse(const Kernels& k, float* a) {
  a[1] = 0.5f * (a[0] - a[1]);
  a[0] -= a[1];
  k.rftbsub(a);
  BitReverse128(a);
  k.cft1st(a);
  k.cftmdl(a);
  LastStageBackward(a);
}

}  // namespace

void rdft128Init() { EnsureTables(); }

void rdft128Forward(float a[kRdft128Length]) { Forward(kPortable, a); }

void rdft128Inverse(float a[kRdft128Length]) { Inverse(kPortable, a); }

const float* rdft128TwiddleW() {
  EnsureTables();
  return g_tables.w;
}

const float* rdft128TwiddleC() {
  EnsureTables();
  return g_tables.c;
}

OouraFft128::OouraFft128() : OouraFft128(g_cpu_info_query(kSSE2) != 0) {}

OouraFft128::OouraFft128(bool use_sse2) : use_sse2_(use_sse2) {
#if !defined(__SSE2__)
  use_sse2_ = false;
#endif
  EnsureTables();
}

void OouraFft128::Forward(float a[kRdft128Length]) const {
#if defined(__SSE2__)
  if (use_sse2_) {
    webrtc::Forward(kSse2, a);
    return;
  }
#endif
  webrtc::Forward(kPortable, a);
}

void OouraFft128::Inverse(float a[kRdft128Length]) const {
#if defined(__SSE2__)
  if (use_sse2_) {
    webrtc::Inverse(kSse2, a);
    return;
  }
#endif
  webrtc::Inverse(kPortable, a);
}

}  // namespace webrtc
