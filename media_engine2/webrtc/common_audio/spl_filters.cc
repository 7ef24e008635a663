// Correlation, all-zero and all-pole filters, decimation and linear
// prediction of the fixed-point library.
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webrtc {

namespace {

// Largest order levinsonDurbin works for (its arrays hold 21 coefficients).
constexpr size_t kMaxLpcOrder = 20;

// Bounds of the Q12 filter sums before rounding to 16 bits.
constexpr int64_t kMaxQ12Sum = 134215679;
constexpr int64_t kMinQ12Sum = -134217728;

int16_t RoundQ12(int64_t sum) {
  if (sum > kMaxQ12Sum) sum = kMaxQ12Sum;
  if (sum < kMinQ12Sum) sum = kMinQ12Sum;
  return static_cast<int16_t>((sum + 2048) >> 12);
}

// A W32 value split into hi * 2^16 + low * 2.
struct HiLow {
  int16_t hi = 0;
  int16_t low = 0;
};
HiLow Split(int32_t value) {
  HiLow s;
  s.hi = static_cast<int16_t>(value >> 16);
  s.low = static_cast<int16_t>((value & 0xFFFF) >> 1);
  return s;
}
int32_t Join(HiLow s) { return AddWrap(ShlW32(s.hi, 16), ShlW32(s.low, 1)); }

// The product of two hi/low pairs, (a_hi b_hi + (a_hi b_low >> 15) +
// (a_low b_hi >> 15)) * 2, in 32-bit arithmetic.
int32_t MulHiLow(HiLow a, HiLow b) {
  int32_t t = AddWrap(a.hi * b.hi, (a.hi * b.low) >> 15);
  t = AddWrap(t, (a.low * b.hi) >> 15);
  return ShlW32(t, 1);
}

// 1 - K^2 in Q31 from the hi/low reflection coefficient (negative products
// are guarded by taking the magnitude).
HiLow OneMinusKSquared(HiLow k) {
  int32_t k2 = ShlW32(AddWrap((k.hi * k.low) >> 14, k.hi * k.hi), 1);
  k2 = AbsWrap(k2);
  return Split(SubWrap(0x7FFFFFFF, k2));
}

}  // namespace

size_t SplAutocorrelate(const int16_t* in, size_t in_length, size_t order, int32_t* result,
                        int* scale) {
  const int16_t smax = SplFunctions().SplPeakAbsW16(in, in_length);
  int scaling = 0;
  if (smax != 0) {
    const int t = SplNormW32(smax * smax);
    const int nbits = SplGetSizeInBits(static_cast<uint32_t>(in_length));
    scaling = t > nbits ? 0 : nbits - t;
  }
  for (size_t lag = 0; lag <= order; ++lag) {
    uint32_t sum = 0;  // 32-bit sum
    for (size_t j = 0; j + lag < in_length; ++j) {
      sum += static_cast<uint32_t>((in[j] * in[lag + j]) >> scaling);
    }
    result[lag] = static_cast<int32_t>(sum);
  }
  *scale = scaling;
  return order + 1;
}

void SplCrossCorrelate(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t dim_seq,
                       size_t dim_cross_correlation, int right_shifts, int step_seq2) {
  const int shift = right_shifts < 0 ? 0 : (right_shifts > 31 ? 31 : right_shifts);
  for (size_t i = 0; i < dim_cross_correlation; ++i) {
    uint32_t sum = 0;  // 32-bit sum
    for (size_t j = 0; j < dim_seq; ++j) {
      sum += static_cast<uint32_t>((seq1[j] * seq2[j]) >> shift);
    }
    out[i] = static_cast<int32_t>(sum);
    seq2 += step_seq2;
  }
}

int SplDecimateFir(const int16_t* in, size_t in_length, int16_t* out, size_t out_length,
                   const int16_t* coefficients, size_t coefficients_length, size_t factor,
                   size_t delay) {
  // A factor of 0 would never advance.
  if (out_length == 0 || coefficients_length == 0 || factor == 0) return -1;
  const size_t endpos = delay + factor * (out_length - 1) + 1;
  if (in_length < endpos) return -1;
  for (size_t i = delay; i < endpos; i += factor) {
    uint32_t sum = 2048;  // 32-bit sum
    // Negative offsets read the caller's history in front of `in`.
    const int16_t* sample = in + i;
    for (size_t j = 0; j < coefficients_length; ++j) {
      sum += static_cast<uint32_t>(coefficients[j] * *(sample - static_cast<ptrdiff_t>(j)));
    }
    *out++ = SatW32ToW16(static_cast<int32_t>(sum) >> 12);
  }
  return 0;
}

void SplFilterMaQ12(const int16_t* in, int16_t* out, const int16_t* coefficients,
                    size_t coefficients_length, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (coefficients_length == 0) {
      out[i] = 0;
      continue;
    }
    int64_t sum = 0;
    const int16_t* sample = in + i;
    for (size_t j = 0; j < coefficients_length; ++j)
      sum += coefficients[j] * *(sample - static_cast<ptrdiff_t>(j));
    out[i] = RoundQ12(sum);
  }
}

void SplFilterArQ12(const int16_t* in, int16_t* out, const int16_t* coefficients,
                    size_t coefficients_length, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (coefficients_length == 0) {
      out[i] = 0;
      continue;
    }
    int64_t sum = 0;
    const int16_t* previous = out + i;
    for (size_t j = coefficients_length - 1; j > 0; --j) {
      sum += coefficients[j] * *(previous - static_cast<ptrdiff_t>(j));
    }
    out[i] = RoundQ12(static_cast<int64_t>(coefficients[0]) * in[i] - sum);
  }
}

namespace {

// Room for the outputs of one call behind the history the filter reads:
// the largest comfort-noise block (640) and order.
constexpr size_t kHiLowRoom = 640 + 32;

// The all-pole filter over `hi` and `lo`, which hold `order` past outputs
// and receive the new ones behind them: one contiguous history, so the
// taps need no split between the states and this call's outputs. The sums
// wrap, so they may be taken in any order: the older taps in two sums with
// the coefficients reversed to run along the history, and the newest
// output's tap last, so that the others are ready while it is being made.
// kOrder 0: the order given at run time.
template <size_t kOrder>
void FilterHiLow(const int16_t* a, size_t order, const int16_t* x, size_t x_length, int16_t* hi,
                 int16_t* lo, int16_t* filtered, int16_t* filtered_low) {
  if (kOrder != 0) order = kOrder;
  // reversed[k] multiplies the history entry k places after the oldest tap.
  int16_t reversed[32] = {};
  for (size_t k = 0; k + 2 <= order; ++k) reversed[k] = a[order - k];
  const size_t older = order >= 2 ? order - 1 : 0;
  // The newest output stays in registers rather than making a round trip
  // through memory on the path from one output to the next.
  int32_t newest = order >= 1 ? hi[order - 1] : 0;
  int32_t newest_low = order >= 1 ? lo[order - 1] : 0;
  for (size_t i = 0; i < x_length; ++i) {
    const int16_t* h = hi + i;
    const int16_t* l = lo + i;
    uint32_t o_even = static_cast<uint32_t>(ShlW32(x[i], 12));
    uint32_t o_odd = 0;
    uint32_t low_even = 0;
    uint32_t low_odd = 0;
#pragma GCC unroll 16
    for (size_t k = 0; k + 1 < older + 1; k += 2) {
      o_even -= static_cast<uint32_t>(reversed[k] * h[k]);
      low_even -= static_cast<uint32_t>(reversed[k] * l[k]);
      if (k + 1 < older) {
        o_odd -= static_cast<uint32_t>(reversed[k + 1] * h[k + 1]);
        low_odd -= static_cast<uint32_t>(reversed[k + 1] * l[k + 1]);
      }
    }
    uint32_t o = o_even + o_odd;
    uint32_t o_low = low_even + low_odd;
    if (order >= 1) {
      o -= static_cast<uint32_t>(a[1] * newest);
      o_low -= static_cast<uint32_t>(a[1] * newest_low);
    }
    const int32_t sum = AddWrap(static_cast<int32_t>(o), static_cast<int32_t>(o_low) >> 12);
    const int16_t out = WrapW16(AddWrap(sum, 2048) >> 12);
    const int16_t out_low = WrapW16(SubWrap(sum, ShlW32(out, 12)));
    hi[order + i] = filtered[i] = out;
    lo[order + i] = filtered_low[i] = out_low;
    newest = out;
    newest_low = out_low;
  }
}

#if defined(__SSE2__)
// The order-12 filter four outputs at a time, for histories whose low parts
// lie in [-2048, 2047] (every low part the filter makes does). With such low
// parts the 32-bit sum of the low products never wraps, and since
//   floor((n - 4096 m) / 4096) = floor(n / 4096) - m,
// a tap may carry the whole output s = 4096 hi + lo in one 64-bit product
// instead of two 32-bit ones. The newest output goes through the next one
// that way: one multiply, a shift and a mask per output, instead of the
// rounding and splitting of two halves. The outputs are kept offset,
// s + kOffset in [0, 2^28), so that wrapping an output to 16 bits is the
// mask. The taps on older outputs are summed in vectors, hi and lo halves
// side by side (see FilterHiLowBlocks). Bit-identical to FilterHiLow; on
// targets without SSE2 FilterHiLow does all the work.
constexpr uint32_t kOffset = (1u << 27) + 2048;
constexpr uint32_t kOffsetMask = (1u << 28) - 1;
constexpr size_t kBlockOrder = 12;

// hi/lo pairs of four outputs: hi in lanes 0-3, lo in lanes 4-7.
__m128i PairsOfOffsetOutputs(__m128i offset_outputs) {
  const __m128i hi = _mm_sub_epi32(_mm_srli_epi32(offset_outputs, 12), _mm_set1_epi32(32768));
  const __m128i lo =
      _mm_sub_epi32(_mm_and_si128(offset_outputs, _mm_set1_epi32(4095)), _mm_set1_epi32(2048));
  return _mm_packs_epi32(hi, lo);
}

// Answers how many outputs were made (a multiple of four).
size_t FilterHiLowBlocks(const int16_t* a, const int16_t* x, size_t x_length, int16_t* hi,
                         int16_t* lo, int16_t* filtered, int16_t* filtered_low) {
  constexpr size_t kOrder = kBlockOrder;
  // Output k of a block takes the taps on the blocks three and two back,
  // and for k >= 2 those on the previous block, in vectors (both halves);
  // the rest are scalar (j = 1 .. k + 4 for k < 2, j = 1 .. k for k >= 2)
  // and carry the offset of their outputs, taken off again through
  // offset_taps[k].
  __m128i taps3[4];
  __m128i taps2[4];
  __m128i taps1[4];
  int64_t offset_taps[4];
  for (int k = 0; k < 4; ++k) {
    alignas(16) int16_t c3[8];
    alignas(16) int16_t c2[8];
    alignas(16) int16_t c1[8];
    for (int m = 0; m < 4; ++m) {
      c3[m] = c3[m + 4] = m >= k ? a[kOrder + k - m] : 0;
      c2[m] = c2[m + 4] = a[8 + k - m];
      c1[m] = c1[m + 4] = k >= 2 ? a[4 + k - m] : 0;
    }
    taps3[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(c3));
    taps2[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(c2));
    taps1[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(c1));
    int64_t sum = 0;
    for (int j = 1; j <= (k >= 2 ? k : k + 4); ++j) sum += a[j];
    offset_taps[k] = sum * int64_t{kOffset};
  }
  const int64_t a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5];
  auto pairs_at = [&](size_t first) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi + first)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + first)));
  };
  // The history: the last three blocks as pairs, the previous one also as
  // offset outputs p0 (oldest) .. p3.
  __m128i back3 = pairs_at(0);
  __m128i back2 = pairs_at(4);
  __m128i back1 = pairs_at(8);
  auto offset_output = [&](size_t m) {
    return static_cast<int64_t>(static_cast<uint32_t>((hi[m] + 32768) * 4096 + lo[m] + 2048));
  };
  int64_t p0 = offset_output(8), p1 = offset_output(9), p2 = offset_output(10),
          p3 = offset_output(11);
  // [hi sum of output k, hi sum of k + 1, lo sum of k, lo sum of k + 1]
  // from v[k] and v[k + 1], which hold hi parts in lanes 0-1 and lo parts
  // in lanes 2-3.
  auto sums_of_two = [](__m128i first, __m128i second) {
    const __m128i t = _mm_unpacklo_epi32(first, second);
    const __m128i u = _mm_unpackhi_epi32(first, second);
    return _mm_add_epi32(_mm_unpacklo_epi64(t, u), _mm_unpackhi_epi64(t, u));
  };
  auto next = [](int32_t x_k, int32_t hi_sum, int64_t rest) {
    const uint32_t base = static_cast<uint32_t>(x_k) * 4096u - static_cast<uint32_t>(hi_sum);
    return static_cast<int64_t>(
        (base + kOffset + static_cast<uint32_t>(static_cast<uint64_t>(rest >> 12))) & kOffsetMask);
  };
  size_t i = 0;
  for (; i + 4 <= x_length; i += 4) {
    alignas(16) int32_t early[4];
    alignas(16) int32_t late[4];
    _mm_store_si128(
        reinterpret_cast<__m128i*>(early),
        sums_of_two(
            _mm_add_epi32(_mm_madd_epi16(back3, taps3[0]), _mm_madd_epi16(back2, taps2[0])),
            _mm_add_epi32(_mm_madd_epi16(back3, taps3[1]), _mm_madd_epi16(back2, taps2[1]))));
    const __m128i v2 = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(back3, taps3[2]), _mm_madd_epi16(back2, taps2[2])),
        _mm_madd_epi16(back1, taps1[2]));
    const __m128i v3 = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(back3, taps3[3]), _mm_madd_epi16(back2, taps2[3])),
        _mm_madd_epi16(back1, taps1[3]));
    _mm_store_si128(reinterpret_cast<__m128i*>(late), sums_of_two(v2, v3));
    const int64_t q0 =
        next(x[i], early[0], offset_taps[0] - early[2] - a4 * p0 - a3 * p1 - a2 * p2 - a1 * p3);
    const int64_t q1 =
        next(x[i + 1], early[1],
             offset_taps[1] - early[3] - a5 * p0 - a4 * p1 - a3 * p2 - a2 * p3 - a1 * q0);
    const int64_t q2 = next(x[i + 2], late[0], offset_taps[2] - late[2] - a2 * q0 - a1 * q1);
    const int64_t q3 =
        next(x[i + 3], late[1], offset_taps[3] - late[3] - a3 * q0 - a2 * q1 - a1 * q2);
    const __m128i pairs =
        PairsOfOffsetOutputs(_mm_set_epi32(static_cast<int32_t>(q3), static_cast<int32_t>(q2),
                                           static_cast<int32_t>(q1), static_cast<int32_t>(q0)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(filtered + i), pairs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(hi + kOrder + i), pairs);
    const __m128i lows = _mm_unpackhi_epi64(pairs, pairs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(filtered_low + i), lows);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lo + kOrder + i), lows);
    back3 = back2;
    back2 = back1;
    back1 = pairs;
    p0 = q0;
    p1 = q1;
    p2 = q2;
    p3 = q3;
  }
  return i;
}
#endif

}  // namespace

size_t SplFilterArHiLow(const int16_t* a, size_t a_length, const int16_t* x, size_t x_length,
                        int16_t* state, size_t state_length, int16_t* state_low,
                        size_t state_low_length, int16_t* filtered, int16_t* filtered_low,
                        size_t filtered_low_length) {
  (void)state_low_length;
  (void)filtered_low_length;
  const size_t order = a_length > 0 ? a_length - 1 : 0;
  if (order <= state_length && order <= 32 && order + x_length <= kHiLowRoom) {
    int16_t hi[kHiLowRoom];
    int16_t lo[kHiLowRoom];
    // The states hold the latest outputs at their end.
    for (size_t m = 0; m < order; ++m) {
      hi[m] = state[state_length - order + m];
      lo[m] = state_low[state_length - order + m];
    }
    // The comfort-noise order, with its taps unrolled.
    if (order == 12) {
      size_t done = 0;
#if defined(__SSE2__)
      bool lows_in_range = true;
      for (size_t m = 0; m < order; ++m) lows_in_range &= lo[m] >= -2048 && lo[m] <= 2047;
      if (lows_in_range) {
        done = FilterHiLowBlocks(a, x, x_length, hi, lo, filtered, filtered_low);
      }
#endif
      FilterHiLow<12>(a, order, x + done, x_length - done, hi + done, lo + done, filtered + done,
                      filtered_low + done);
    } else {
      FilterHiLow<0>(a, order, x, x_length, hi, lo, filtered, filtered_low);
    }
  } else {
    for (size_t i = 0; i < x_length; ++i) {
      int32_t o = ShlW32(x[i], 12);
      int32_t o_low = 0;
      const size_t from_output = i + 1 < a_length ? i + 1 : a_length;
      for (size_t j = 1; j < from_output; ++j) {
        o = SubWrap(o, a[j] * filtered[i - j]);
        o_low = SubWrap(o_low, a[j] * filtered_low[i - j]);
      }
      for (size_t j = i + 1; j < a_length; ++j) {
        // The states hold the latest outputs at their end.
        const size_t k = state_length - 1 - (j - i - 1);
        o = SubWrap(o, a[j] * state[k]);
        o_low = SubWrap(o_low, a[j] * state_low[k]);
      }
      o = AddWrap(o, o_low >> 12);
      filtered[i] = WrapW16(AddWrap(o, 2048) >> 12);
      filtered_low[i] = WrapW16(SubWrap(o, ShlW32(filtered[i], 12)));
    }
  }
  if (x_length >= state_length) {
    size_t tail = a_length > 0 ? a_length - 1 : 0;
    if (tail > x_length) tail = x_length;
    if (tail > state_length) tail = state_length;
    SplCopyTailW16(filtered, x_length, tail, state);
    SplCopyTailW16(filtered_low, x_length, tail, state_low);
  } else {
    for (size_t i = 0; i < state_length - x_length; ++i) {
      state[i] = state[i + x_length];
      state_low[i] = state_low[i + x_length];
    }
    for (size_t i = 0; i < x_length; ++i) {
      state[state_length - x_length + i] = filtered[i];
      state_low[state_length - x_length + i] = filtered_low[i];
    }
  }
  return x_length;
}

int16_t levinsonDurbin(const int32_t* autocorrelation, int16_t* lpc, int16_t* reflection,
                       size_t order) {
  if (order < 1 || order > kMaxLpcOrder) return 0;
  HiLow r[kMaxLpcOrder + 1];
  HiLow a[kMaxLpcOrder + 1];
  HiLow a_update[kMaxLpcOrder + 1];

  // Normalise the autocorrelation and split it.
  const int norm = SplNormW32(autocorrelation[0]);
  for (size_t i = 0; i <= order; ++i) r[i] = Split(ShlW32(autocorrelation[i], norm));

  // First reflection coefficient: K = -R[1] / R[0].
  const int32_t r1 = ShlW32(autocorrelation[1], norm);
  int32_t t = SplDivByHiLow(AbsWrap(r1), r[0].hi, r[0].low);
  if (r1 > 0) t = NegWrap(t);
  HiLow k = Split(t);
  reflection[0] = k.hi;
  a[1] = Split(t >> 4);  // Q27

  // Prediction error: Alpha = R[0] * (1 - K^2).
  int32_t alpha = MulHiLow(r[0], OneMinusKSquared(k));
  int alpha_exp = SplNormW32(alpha);
  HiLow alpha_hl = Split(ShlW32(alpha, alpha_exp));

  for (size_t i = 2; i <= order; ++i) {
    // t = sum over j of R[j] * A[i - j] (Q27 to Q31) + R[i].
    t = 0;
    for (size_t j = 1; j < i; ++j) t = AddWrap(t, MulHiLow(r[j], a[i - j]));
    t = ShlW32(t, 4);
    t = AddWrap(t, Join(r[i]));

    // K = -t / Alpha, denormalised by Alpha's exponent with saturation.
    int32_t t3 = SplDivByHiLow(AbsWrap(t), alpha_hl.hi, alpha_hl.low);
    if (t > 0) t3 = NegWrap(t3);
    const int n = SplNormW32(t3);
    if (alpha_exp <= n || t3 == 0) {
      t3 = ShlW32(t3, alpha_exp);
    } else {
      t3 = t3 > 0 ? 0x7FFFFFFF : INT32_MIN;
    }
    k = Split(t3);
    reflection[i - 1] = k.hi;
    if (k.hi > 32750 || k.hi < -32750) return 0;  // unstable

    // A_new[j] = A[j] + K * A[i - j]; A_new[i] = K (Q27).
    for (size_t j = 1; j < i; ++j) {
      a_update[j] = Split(AddWrap(Join(a[j]), MulHiLow(k, a[i - j])));
    }
    a_update[i] = Split(t3 >> 4);
    for (size_t j = 1; j <= i; ++j) a[j] = a_update[j];

    // Alpha = Alpha * (1 - K^2), renormalised.
    alpha = MulHiLow(alpha_hl, OneMinusKSquared(k));
    const int shift = SplNormW32(alpha);
    alpha_hl = Split(ShlW32(alpha, shift));
    alpha_exp += shift;
  }

  lpc[0] = 4096;
  for (size_t i = 1; i <= order; ++i) {
    const int32_t q27 = Join(a[i]);
    lpc[i] = static_cast<int16_t>(AddWrap(ShlW32(q27, 1), 32768) >> 16);
  }
  return 1;
}

}  // namespace webrtc
