// Fixed-point radix-2 complex FFT and the real-input FFT built on it.
#include <cstring>
#include <new>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

namespace {

constexpr int kMaxFftSize = 1 << kSplMaxFftStages;

// Reverses the low `bits` bits of `index`.
constexpr int ReverseBits(int index, int bits) {
  int reversed = 0;
  for (int b = 0; b < bits; ++b) {
    reversed = (reversed << 1) | ((index >> b) & 1);
  }
  return reversed;
}

// The swap pairs (i, rev(i)) with i < rev(i), in increasing i, of the two
// sizes the echo canceller uses (128 and 256 points).
template <int kStages>
struct SwapList {
  static constexpr int kSize = 1 << kStages;
  // Pairs of a 2^s-point reversal: (2^s - 2^(s/2 rounded up)) / 2.
  static constexpr int kPairs = (kSize - (1 << ((kStages + 1) / 2))) / 2;
  int16_t first[kPairs];
  int16_t second[kPairs];
};

template <int kStages>
constexpr SwapList<kStages> MakeSwapList() {
  SwapList<kStages> list{};
  int n = 0;
  for (int i = 0; i < SwapList<kStages>::kSize; ++i) {
    const int reversed = ReverseBits(i, kStages);
    if (i < reversed) {
      list.first[n] = static_cast<int16_t>(i);
      list.second[n] = static_cast<int16_t>(reversed);
      ++n;
    }
  }
  return list;
}

constexpr SwapList<7> kSwaps7 = MakeSwapList<7>();
constexpr SwapList<8> kSwaps8 = MakeSwapList<8>();
static_assert(SwapList<7>::kPairs == 56 && SwapList<8>::kPairs == 120, "swap lists");
static_assert(kSwaps7.first[0] == 1 && kSwaps7.second[0] == 64, "7-stage list");
static_assert(kSwaps8.first[3] == 4 && kSwaps8.second[3] == 32, "8-stage list");

void SwapComplex(int16_t* data, int i, int j) {
  int16_t t = data[2 * i];
  data[2 * i] = data[2 * j];
  data[2 * j] = t;
  t = data[2 * i + 1];
  data[2 * i + 1] = data[2 * j + 1];
  data[2 * j + 1] = t;
}

template <int kStages>
void SwapByList(int16_t* data, const SwapList<kStages>& list) {
  for (int n = 0; n < SwapList<kStages>::kPairs; ++n)
    SwapComplex(data, list.first[n], list.second[n]);
}

}  // namespace

void SplBitReversePermute(int16_t* data, int stages) {
  if (stages < 0 || stages > kSplMaxFftStages) return;
  if (stages == 7) return SwapByList(data, kSwaps7);
  if (stages == 8) return SwapByList(data, kSwaps8);
  const int n = 1 << stages;
  for (int i = 0; i < n; ++i) {
    const int reversed = ReverseBits(i, stages);
    if (i < reversed) SwapComplex(data, i, reversed);
  }
}

namespace {

// One radix-2 stage over butterflies `l` apart, table step `k`; `wi_sign` is
// -1 forward and +1 inverse. Mode 0 shifts the sums right by `shift`; mode 1
// works in Q14 with `round` and shifts by 14 + `shift`. The forward
// transform always uses shift 1 (rounding 16384).
void RunStage(int16_t* data, int n, int l, int k, int32_t wi_sign, int mode, int shift,
              int32_t round) {
  const int istep = l << 1;
  for (int m = 0; m < l; ++m) {
    const int j = m << k;
    const int32_t wr = SplSinTable[j + 256];
    const int32_t wi = wi_sign * SplSinTable[j];
    for (int i = m; i < n; i += istep) {
      const int p = i + l;
      const int32_t re = data[2 * p];
      const int32_t im = data[2 * p + 1];
      const int32_t qr = data[2 * i];
      const int32_t qi = data[2 * i + 1];
      // |w| <= 32767 and |x| <= 32768 keep every sum below 2^31.
      if (mode == 0) {
        const int32_t tr = (wr * re - wi * im) >> 15;
        const int32_t ti = (wr * im + wi * re) >> 15;
        data[2 * p] = WrapW16((qr - tr) >> shift);
        data[2 * p + 1] = WrapW16((qi - ti) >> shift);
        data[2 * i] = WrapW16((qr + tr) >> shift);
        data[2 * i + 1] = WrapW16((qi + ti) >> shift);
      } else {
        const int32_t tr = (wr * re - wi * im + 1) >> 1;
        const int32_t ti = (wr * im + wi * re + 1) >> 1;
        const int32_t qr32 = qr * 16384;
        const int32_t qi32 = qi * 16384;
        const int out_shift = 14 + shift;
        data[2 * p] = WrapW16((qr32 - tr + round) >> out_shift);
        data[2 * p + 1] = WrapW16((qi32 - ti + round) >> out_shift);
        data[2 * i] = WrapW16((qr32 + tr + round) >> out_shift);
        data[2 * i + 1] = WrapW16((qi32 + ti + round) >> out_shift);
      }
    }
  }
}

}  // namespace

int SplComplexFftForward(int16_t* data, int stages, int mode) {
  if (stages < 0 || stages > kSplMaxFftStages) return -1;
  const int n = 1 << stages;
  int k = 9;  // table step: 1024 / (2 * l)
  for (int l = 1; l < n; l <<= 1, --k) RunStage(data, n, l, k, -1, mode, 1, 16384);
  return 0;
}

int SplComplexFftInverse(int16_t* data, int stages, int mode) {
  if (stages < 0 || stages > kSplMaxFftStages) return -1;
  const int n = 1 << stages;
  int total_shift = 0;
  int k = 9;
  for (int l = 1; l < n; l <<= 1, --k) {
    // Scale each stage by what the data's peak needs to stay in 16 bits.
    const int16_t peak = SplFunctions().SplPeakAbsW16(data, 2 * static_cast<size_t>(n));
    int shift = 0;
    int32_t round = 8192;
    if (peak > 13573) {
      shift = 1;
      round = 16384;
    }
    if (peak > 27146) {
      shift = 2;
      round = 32768;
    }
    total_shift += shift;
    RunStage(data, n, l, k, 1, mode, shift, round);
  }
  return total_shift;
}

SplRealFft* SplRealFftCreate(int order) {
  if (order < 1 || order > kSplMaxFftStages) return nullptr;
  SplRealFft* self = new (std::nothrow) SplRealFft;
  if (self == nullptr) return nullptr;
  self->order = order;
  return self;
}

void SplRealFftFree(SplRealFft* self) { delete self; }

int SplRealFftForward(SplRealFft* self, const int16_t* real_in, int16_t* complex_out) {
  const int n = 1 << self->order;
  int16_t buffer[2 * kMaxFftSize];
  for (int i = 0; i < n; ++i) {
    buffer[2 * i] = real_in[i];
    buffer[2 * i + 1] = 0;
  }
  SplBitReversePermute(buffer, self->order);
  const int result = SplComplexFftForward(buffer, self->order, 1);
  std::memcpy(complex_out, buffer, sizeof(int16_t) * (n + 2));
  return result;
}

int SplRealFftInverse(SplRealFft* self, const int16_t* complex_in, int16_t* real_out) {
  const int n = 1 << self->order;
  int16_t buffer[2 * kMaxFftSize];
  std::memcpy(buffer, complex_in, sizeof(int16_t) * (n + 2));
  // Bins above n/2 are the conjugates of those below.
  for (int i = n + 2; i < 2 * n; i += 2) {
    buffer[i] = complex_in[2 * n - i];
    buffer[i + 1] = WrapW16(-complex_in[2 * n - i + 1]);
  }
  SplBitReversePermute(buffer, self->order);
  const int result = SplComplexFftInverse(buffer, self->order, 1);
  for (int i = 0; i < n; ++i) real_out[i] = buffer[2 * i];
  return result;
}

}  // namespace webrtc
