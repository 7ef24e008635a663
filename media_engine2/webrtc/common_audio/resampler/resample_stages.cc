// Halving and doubling filters and the all-pass and fractional stages of the
// fixed-point converters.
#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"
#include "media_engine2/webrtc/common_audio/spl_inl.h"

namespace webrtc {

namespace {

// ---- ResampleDown2 / ResampleUp2: Q16 all-pass branches --------------------

const uint16_t kSetP[3] = {3284, 24441, 49528};
const uint16_t kSetQ[3] = {12199, 37471, 60255};

// c + floor(d * a / 65536), with the product formed exactly.
int32_t ScaleDiff(uint16_t a, int32_t d, int32_t c) {
  return WrapW32(static_cast<int64_t>(c) + ((static_cast<int64_t>(d) * a) >> 16));
}

// Three all-pass sections with states s[0..3]; returns the branch output s[3].
int32_t BranchQ16(int32_t x, const uint16_t* a, int32_t* s) {
  const int32_t t1 = ScaleDiff(a[0], SubWrap(x, s[1]), s[0]);
  s[0] = x;
  const int32_t t2 = ScaleDiff(a[1], SubWrap(t1, s[2]), s[1]);
  s[1] = t1;
  s[3] = ScaleDiff(a[2], SubWrap(t2, s[3]), s[2]);
  s[2] = t2;
  return s[3];
}

// ---- Internal stages: Q14 all-pass branches --------------------------------

const int16_t kSetA[3] = {821, 6110, 12382};
const int16_t kSetB[3] = {3050, 9368, 15063};

// d >> 14, moved one step toward zero for negative d.
int32_t DownQ14(int32_t d) {
  int32_t q = d >> 14;
  if (q < 0) q += 1;
  return q;
}

int32_t BranchQ14(int32_t x, const int16_t* c, int32_t* s) {
  int32_t d = AddWrap(SubWrap(x, s[1]), 8192) >> 14;
  const int32_t t1 = AddWrap(s[0], MulWrap(d, c[0]));
  s[0] = x;
  d = DownQ14(SubWrap(t1, s[2]));
  const int32_t t0 = AddWrap(s[1], MulWrap(d, c[1]));
  s[1] = t1;
  d = DownQ14(SubWrap(t0, s[3]));
  s[3] = AddWrap(s[2], MulWrap(d, c[2]));
  s[2] = t0;
  return s[3];
}

// 16-bit samples enter the internal stages as (x << 15) + 2^14.
int32_t FromShort(int16_t x) { return x * 32768 + 16384; }

int16_t SatShift15(int32_t value) { return SatW32ToW16(value >> 15); }

// The half-band low-pass of both sample types (16 states): even outputs from
// branches 1 and 2, odd outputs from branches 3 and 4, each branch run over
// the whole block before the next.
template <typename T, typename Convert>
void AllpassLowpass(const T* in, size_t len, int32_t* out, int32_t* state, Convert convert) {
  const size_t pairs = len / 2;
  // Branch 1 sees the odd sample of the previous pair; state[12] carries the
  // last one across calls.
  int32_t x = state[12];
  for (size_t i = 0; i < pairs; ++i) {
    out[2 * i] = BranchQ14(x, kSetB, &state[0]) >> 1;
    x = convert(in[2 * i + 1]);
  }
  for (size_t i = 0; i < pairs; ++i) {
    const int32_t branch = BranchQ14(convert(in[2 * i]), kSetA, &state[4]);
    out[2 * i] = static_cast<int32_t>((static_cast<int64_t>(out[2 * i]) + (branch >> 1)) >> 15);
  }
  for (size_t i = 0; i < pairs; ++i) {
    out[2 * i + 1] = BranchQ14(convert(in[2 * i]), kSetB, &state[8]) >> 1;
  }
  for (size_t i = 0; i < pairs; ++i) {
    const int32_t branch = BranchQ14(convert(in[2 * i + 1]), kSetA, &state[12]);
    out[2 * i + 1] =
        static_cast<int32_t>((static_cast<int64_t>(out[2 * i + 1]) + (branch >> 1)) >> 15);
  }
}

// 2^14 + sum of coefficient[j] * in[j], in 32-bit arithmetic.
int32_t Dot(const int16_t* coefficients, size_t taps, const int32_t* in) {
  int32_t sum = 16384;
  for (size_t j = 0; j < taps; ++j) sum = AddWrap(sum, MulWrap(coefficients[j], in[j]));
  return sum;
}
// The same with the row applied backwards from in[0]: coefficient j times in[-j].
int32_t DotReversed(const int16_t* coefficients, size_t taps, const int32_t* in) {
  int32_t sum = 16384;
  for (size_t j = 0; j < taps; ++j) {
    sum = AddWrap(sum, MulWrap(coefficients[j], in[-static_cast<ptrdiff_t>(j)]));
  }
  return sum;
}

const int16_t k3To2[2][8] = {{778, -2050, 1087, 23285, 12903, -3783, 441, 222},
                             {222, 441, -3783, 12903, 23285, 1087, -2050, 778}};
const int16_t k4To3[3][8] = {{767, -2362, 2434, 24406, 10620, -3838, 721, 90},
                             {386, -381, -2646, 19062, 19062, -2646, -381, 386},
                             {90, 721, -3838, 10620, 24406, 2434, -2362, 767}};
const int16_t k11To8[4][9] = {{117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138},
                              {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91},
                              {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53},
                              {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126}};
const int16_t k16To11[5][9] = {{127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154},
                               {-39, 230, -830, 2785, 32366, -2324, 760, -218, 38},
                               {117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137},
                               {-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71},
                               {98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110}};

// One 16-to-11 block; the stages write blocks in place over earlier input,
// so each block's outputs are formed before any is stored.
void Block16To11(const int32_t* in, int32_t* o) {
  o[0] = AddWrap(ShlW32(in[3], 15), 16384);
  o[1] = Dot(k16To11[0], 9, in);
  o[10] = DotReversed(k16To11[0], 9, in + 22);
  o[2] = Dot(k16To11[1], 9, in + 2);
  o[9] = DotReversed(k16To11[1], 9, in + 20);
  o[3] = Dot(k16To11[2], 9, in + 3);
  o[8] = DotReversed(k16To11[2], 9, in + 19);
  o[4] = Dot(k16To11[3], 9, in + 5);
  o[7] = DotReversed(k16To11[3], 9, in + 17);
  o[5] = Dot(k16To11[4], 9, in + 6);
  o[6] = DotReversed(k16To11[4], 9, in + 16);
}

}  // namespace

void ResampleDown2(const int16_t* in, size_t length, int16_t* out, int32_t* state) {
  for (size_t i = 0; i < length / 2; ++i) {
    const int32_t even = BranchQ16(in[2 * i] * 1024, kSetQ, &state[0]);
    const int32_t odd = BranchQ16(in[2 * i + 1] * 1024, kSetP, &state[4]);
    out[i] = SatW64ToW16((static_cast<int64_t>(even) + odd + 1024) >> 11);
  }
}

void ResampleUp2(const int16_t* in, size_t length, int16_t* out, int32_t* state) {
  for (size_t i = 0; i < length; ++i) {
    const int32_t x = in[i] * 1024;
    const int32_t first = BranchQ16(x, kSetP, &state[0]);
    out[2 * i] = SatW64ToW16((static_cast<int64_t>(first) + 512) >> 10);
    const int32_t second = BranchQ16(x, kSetQ, &state[4]);
    out[2 * i + 1] = SatW64ToW16((static_cast<int64_t>(second) + 512) >> 10);
  }
}

void AllpassDown2ShortToInt(const int16_t* in, size_t len, int32_t* out, int32_t* state) {
  const size_t half = len / 2;
  for (size_t i = 0; i < half; ++i) {
    out[i] = BranchQ14(FromShort(in[2 * i]), kSetB, &state[0]) >> 1;
  }
  for (size_t i = 0; i < half; ++i) {
    out[i] = AddWrap(out[i], BranchQ14(FromShort(in[2 * i + 1]), kSetA, &state[4]) >> 1);
  }
}

void AllpassDown2IntToShort(int32_t* in, size_t len, int16_t* out, int32_t* state) {
  const size_t half = len / 2;
  for (size_t i = 0; i < half; ++i) in[2 * i] = BranchQ14(in[2 * i], kSetB, &state[0]) >> 1;
  for (size_t i = 0; i < half; ++i) {
    in[2 * i + 1] = BranchQ14(in[2 * i + 1], kSetA, &state[4]) >> 1;
  }
  for (size_t i = 0; i < half; ++i) {
    out[i] = SatW64ToW16((static_cast<int64_t>(in[2 * i]) + in[2 * i + 1]) >> 15);
  }
}

void AllpassUp2ShortToInt(const int16_t* in, size_t len, int32_t* out, int32_t* state) {
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = BranchQ14(FromShort(in[i]), kSetA, &state[4]) >> 15;
  }
  for (size_t i = 0; i < len; ++i) {
    out[2 * i + 1] = BranchQ14(FromShort(in[i]), kSetB, &state[0]) >> 15;
  }
}

void AllpassUp2IntToShort(const int32_t* in, size_t len, int16_t* out, int32_t* state) {
  for (size_t i = 0; i < len; ++i) out[2 * i] = SatShift15(BranchQ14(in[i], kSetA, &state[4]));
  for (size_t i = 0; i < len; ++i) {
    out[2 * i + 1] = SatShift15(BranchQ14(in[i], kSetB, &state[0]));
  }
}

void AllpassLowpassShortToInt(const int16_t* in, size_t len, int32_t* out, int32_t* state) {
  AllpassLowpass(in, len, out, state, FromShort);
}

void AllpassLowpassIntToInt(const int32_t* in, size_t len, int32_t* out, int32_t* state) {
  AllpassLowpass(in, len, out, state, [](int32_t x) { return x; });
}

void Fractional3To2(const int32_t* in, int32_t* out, size_t blocks) {
  for (size_t m = 0; m < blocks; ++m, in += 3, out += 2) {
    const int32_t o0 = Dot(k3To2[0], 8, in);
    const int32_t o1 = Dot(k3To2[1], 8, in + 1);
    out[0] = o0;
    out[1] = o1;
  }
}

void Fractional4To3(const int32_t* in, int32_t* out, size_t blocks) {
  for (size_t m = 0; m < blocks; ++m, in += 4, out += 3) {
    const int32_t o0 = Dot(k4To3[0], 8, in);
    const int32_t o1 = Dot(k4To3[1], 8, in + 1);
    const int32_t o2 = Dot(k4To3[2], 8, in + 2);
    out[0] = o0;
    out[1] = o1;
    out[2] = o2;
  }
}

void Fractional11To8(const int32_t* in, int32_t* out, size_t blocks) {
  for (size_t m = 0; m < blocks; ++m, in += 11, out += 8) {
    int32_t o[8];
    o[0] = AddWrap(ShlW32(in[3], 15), 16384);
    o[4] = Dot(k11To8[3], 9, in + 5);
    o[1] = Dot(k11To8[0], 9, in);
    o[7] = DotReversed(k11To8[0], 9, in + 17);
    o[2] = Dot(k11To8[1], 9, in + 2);
    o[6] = DotReversed(k11To8[1], 9, in + 15);
    o[3] = Dot(k11To8[2], 9, in + 3);
    o[5] = DotReversed(k11To8[2], 9, in + 14);
    for (int k = 0; k < 8; ++k) out[k] = o[k];
  }
}

void Fractional16To11(const int32_t* in, int32_t* out, size_t blocks) {
  for (size_t m = 0; m < blocks; ++m, in += 16, out += 11) {
    int32_t o[11];
    Block16To11(in, o);
    for (int k = 0; k < 11; ++k) out[k] = o[k];
  }
}

void Fractional16To11Short(const int32_t* in, int16_t* out, size_t blocks) {
  for (size_t m = 0; m < blocks; ++m, in += 16, out += 11) {
    int32_t o[11];
    Block16To11(in, o);
    out[0] = SatW32ToW16(in[3]);
    for (int k = 1; k < 11; ++k) out[k] = SatShift15(o[k]);
  }
}

}  // namespace webrtc
