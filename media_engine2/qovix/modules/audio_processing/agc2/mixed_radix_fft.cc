#include "media_engine2/qovix/modules/audio_processing/agc2/mixed_radix_fft.h"

#include <cmath>

namespace webrtc {
namespace {

using Complex = std::complex<float>;

constexpr double kPi = 3.14159265358979323846;
// e^(-2 pi i / 3) and e^(-2 pi i / 5), e^(-4 pi i / 5).
constexpr float kSin60 = 0.8660254037844386f;
constexpr float kCos72 = 0.30901699437494745f;
constexpr float kSin72 = 0.9510565162951535f;
constexpr float kCos144 = -0.8090169943749473f;
constexpr float kSin144 = 0.5877852522924732f;

// -i z
inline Complex minusI(Complex z) { return Complex(z.imag(), -z.real()); }

// Stores a value into the split work buffer.
inline void put(float* re, float* im, int i, Complex v) {
  re[i] = v.real();
  im[i] = v.imag();
}

}  // namespace

bool MixedRadixFft::initialise(int nfft) {
  nfft_ = 0;
  stage_count_ = 0;
  if (nfft < 1 || nfft > 32767) return false;

  int recorded[kMaxStages] = {};
  int count = 0;
  int n = nfft;
  int p = 4;
  while (n > 1) {
    while (n % p != 0) {
      p = p == 4 ? 2 : p == 2 ? 3 : p + 2;
      if (p > 32000 || p * p > n) p = n;
    }
    if (p > 5 || count == kMaxStages) return false;
    n /= p;
    if (p == 2 && count >= 2) {
      // Two radix-4 stages already: keep the radix-4 stages together at the
      // end and let this radix-2 take the second place.
      recorded[count++] = 4;
      recorded[1] = 2;
    } else {
      recorded[count++] = p;
    }
  }
  if (nfft == 1) recorded[count++] = 1;
  int m = nfft;
  for (int i = 0; i < count; ++i) {
    radix_[i] = static_cast<int16_t>(recorded[count - 1 - i]);
    m /= radix_[i];
    remaining_[i] = static_cast<int16_t>(m);
  }
  stage_count_ = count;
  nfft_ = nfft;
  scale_ = 1.0f / static_cast<float>(nfft);

  twiddles_.resize(static_cast<size_t>(nfft));
  for (int k = 0; k < nfft; ++k) {
    const double phase = -2.0 * kPi * k / nfft;
    twiddles_[static_cast<size_t>(k)] =
        Complex(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
  }
  digit_reversal_.assign(static_cast<size_t>(nfft), 0);
  fillDigitReversal(0, 0, 1, 0);
  input_index_.assign(static_cast<size_t>(nfft), 0);
  for (int i = 0; i < nfft; ++i) {
    input_index_[static_cast<size_t>(digit_reversal_[static_cast<size_t>(i)])] =
        static_cast<int16_t>(i);
  }
  work_.assign(2 * static_cast<size_t>(nfft), 0.0f);
  int stride = 1;
  for (int stage = 0; stage < count; ++stage) {
    const int p = radix_[stage];
    const int m = remaining_[stage];
    std::vector<float>& table = stage_twiddles_[stage];
    table.assign(2 * static_cast<size_t>((p - 1) * m), 0.0f);
    for (int j = 1; j < p; ++j) {
      float* re = table.data() + 2 * (j - 1) * m;
      for (int u = 0; u < m; ++u) {
        re[u] = twiddles_[stride * j * u].real();
        re[m + u] = twiddles_[stride * j * u].imag();
      }
    }
    stride *= p;
  }
  return true;
}

void MixedRadixFft::fillDigitReversal(int out_pos, int table_pos, int stride, int stage) {
  const int p = radix_[stage];
  const int m = remaining_[stage];
  for (int j = 0; j < p; ++j) {
    if (m == 1) {
      digit_reversal_[table_pos + j * stride] = static_cast<int16_t>(out_pos + j);
    } else {
      fillDigitReversal(out_pos + j * m, table_pos + j * stride, stride * p, stage + 1);
    }
  }
}

void MixedRadixFft::forward(const Complex* in, Complex* out) const {
  if (nfft_ == 0) return;
  firstStage(in);
  for (int stage = stage_count_ - 2; stage >= 0; --stage) butterflies(stage);
  const float* re = work_.data();
  const float* im = re + nfft_;
  for (int k = 0; k < nfft_; ++k) out[k] = Complex(re[k], im[k]);
}

namespace {

// Each butterfly below combines point u of p rows of m points (row j, its
// real parts xj and imaginary parts yj, holds sub-transform j): a_j =
// row_j[u] · w_j[u] for j >= 1, a_0 = row_0[u], then the p-point DFT of the
// a_j goes back into the rows, which never overlap. Products are written
// out (std::complex's operator* also handles infinities, through a library
// call per product), and -i z is (z.imag, -z.real): each loop over u is
// straight-line float code the compiler turns into vector operations.

// Point u of a row times its twiddle, whose real parts are w[0, m) and
// imaginary parts w[m, 2m). No restrict of its own: inlined, the callers'
// restrict rows let their loops vectorise, which restrict here prevented.
struct Twiddled {
  float re;
  float im;
};
inline Twiddled twiddled(const float* x, const float* y, const float* w, int m, int u) {
  return {x[u] * w[u] - y[u] * w[m + u], x[u] * w[m + u] + y[u] * w[u]};
}

void radix2(float* __restrict x0, float* __restrict y0, float* __restrict x1, float* __restrict y1,
            const float* __restrict w, int m) {
  for (int u = 0; u < m; ++u) {
    const auto [a1r, a1i] = twiddled(x1, y1, w, m, u);
    const float a0r = x0[u];
    const float a0i = y0[u];
    x0[u] = a0r + a1r;
    y0[u] = a0i + a1i;
    x1[u] = a0r - a1r;
    y1[u] = a0i - a1i;
  }
}

void radix3(float* __restrict x0, float* __restrict y0, float* __restrict x1, float* __restrict y1,
            float* __restrict x2, float* __restrict y2, const float* __restrict w, int m) {
  const float* __restrict w1 = w;
  const float* __restrict w2 = w + 2 * m;
  for (int u = 0; u < m; ++u) {
    const float a0r = x0[u];
    const float a0i = y0[u];
    const auto [a1r, a1i] = twiddled(x1, y1, w1, m, u);
    const auto [a2r, a2i] = twiddled(x2, y2, w2, m, u);
    const float sr = a1r + a2r;
    const float si = a1i + a2i;
    // -i (a1 - a2) · sin 60°
    const float dr = (a1i - a2i) * kSin60;
    const float di = -(a1r - a2r) * kSin60;
    const float midr = a0r - sr * 0.5f;
    const float midi = a0i - si * 0.5f;
    x0[u] = a0r + sr;
    y0[u] = a0i + si;
    x1[u] = midr + dr;
    y1[u] = midi + di;
    x2[u] = midr - dr;
    y2[u] = midi - di;
  }
}

void radix4(float* __restrict x0, float* __restrict y0, float* __restrict x1, float* __restrict y1,
            float* __restrict x2, float* __restrict y2, float* __restrict x3, float* __restrict y3,
            const float* __restrict w, int m) {
  const float* __restrict w1 = w;
  const float* __restrict w2 = w + 2 * m;
  const float* __restrict w3 = w + 4 * m;
  for (int u = 0; u < m; ++u) {
    const float a0r = x0[u];
    const float a0i = y0[u];
    const auto [a1r, a1i] = twiddled(x1, y1, w1, m, u);
    const auto [a2r, a2i] = twiddled(x2, y2, w2, m, u);
    const auto [a3r, a3i] = twiddled(x3, y3, w3, m, u);
    const float s02r = a0r + a2r;
    const float s02i = a0i + a2i;
    const float d02r = a0r - a2r;
    const float d02i = a0i - a2i;
    const float s13r = a1r + a3r;
    const float s13i = a1i + a3i;
    // -i (a1 - a3)
    const float d13r = a1i - a3i;
    const float d13i = -(a1r - a3r);
    x0[u] = s02r + s13r;
    y0[u] = s02i + s13i;
    x1[u] = d02r + d13r;
    y1[u] = d02i + d13i;
    x2[u] = s02r - s13r;
    y2[u] = s02i - s13i;
    x3[u] = d02r - d13r;
    y3[u] = d02i - d13i;
  }
}

void radix5(float* __restrict x0, float* __restrict y0, float* __restrict x1, float* __restrict y1,
            float* __restrict x2, float* __restrict y2, float* __restrict x3, float* __restrict y3,
            float* __restrict x4, float* __restrict y4, const float* __restrict w, int m) {
  const float* __restrict w1 = w;
  const float* __restrict w2 = w + 2 * m;
  const float* __restrict w3 = w + 4 * m;
  const float* __restrict w4 = w + 6 * m;
  for (int u = 0; u < m; ++u) {
    const float a0r = x0[u];
    const float a0i = y0[u];
    const auto [a1r, a1i] = twiddled(x1, y1, w1, m, u);
    const auto [a2r, a2i] = twiddled(x2, y2, w2, m, u);
    const auto [a3r, a3i] = twiddled(x3, y3, w3, m, u);
    const auto [a4r, a4i] = twiddled(x4, y4, w4, m, u);
    const float s14r = a1r + a4r;
    const float s14i = a1i + a4i;
    const float d14r = a1i - a4i;  // -i (a1 - a4)
    const float d14i = -(a1r - a4r);
    const float s23r = a2r + a3r;
    const float s23i = a2i + a3i;
    const float d23r = a2i - a3i;  // -i (a2 - a3)
    const float d23i = -(a2r - a3r);
    const float r1r = a0r + s14r * kCos72 + s23r * kCos144;
    const float r1i = a0i + s14i * kCos72 + s23i * kCos144;
    const float r2r = a0r + s14r * kCos144 + s23r * kCos72;
    const float r2i = a0i + s14i * kCos144 + s23i * kCos72;
    const float i1r = d14r * kSin72 + d23r * kSin144;
    const float i1i = d14i * kSin72 + d23i * kSin144;
    const float i2r = d14r * kSin144 - d23r * kSin72;
    const float i2i = d14i * kSin144 - d23i * kSin72;
    x0[u] = a0r + s14r + s23r;
    y0[u] = a0i + s14i + s23i;
    x1[u] = r1r + i1r;
    y1[u] = r1i + i1i;
    x4[u] = r1r - i1r;
    y4[u] = r1i - i1i;
    x2[u] = r2r + i2r;
    y2[u] = r2i + i2i;
    x3[u] = r2r - i2r;
    y3[u] = r2i - i2i;
  }
}

}  // namespace

void MixedRadixFft::firstStage(const Complex* in) const {
  const int p = radix_[stage_count_ - 1];
  const int16_t* index = input_index_.data();
  float* re = work_.data();
  float* im = re + nfft_;
  const float scale = scale_;
  // The twiddles of this stage are all 1; products by 1 are left out.
  switch (p) {
    case 2:
      for (int b = 0; b < nfft_; b += 2) {
        const Complex a0 = in[index[b]] * scale;
        const Complex a1 = in[index[b + 1]] * scale;
        re[b] = a0.real() + a1.real();
        im[b] = a0.imag() + a1.imag();
        re[b + 1] = a0.real() - a1.real();
        im[b + 1] = a0.imag() - a1.imag();
      }
      return;
    case 3:
      for (int b = 0; b < nfft_; b += 3) {
        const Complex a0 = in[index[b]] * scale;
        const Complex a1 = in[index[b + 1]] * scale;
        const Complex a2 = in[index[b + 2]] * scale;
        const Complex s = a1 + a2;
        const Complex d = minusI(a1 - a2) * kSin60;
        const Complex mid = a0 - s * 0.5f;
        const Complex o0 = a0 + s;
        const Complex o1 = mid + d;
        const Complex o2 = mid - d;
        put(re, im, b, o0);
        put(re, im, b + 1, o1);
        put(re, im, b + 2, o2);
      }
      return;
    case 4:
      for (int b = 0; b < nfft_; b += 4) {
        const Complex a0 = in[index[b]] * scale;
        const Complex a1 = in[index[b + 1]] * scale;
        const Complex a2 = in[index[b + 2]] * scale;
        const Complex a3 = in[index[b + 3]] * scale;
        const Complex s02 = a0 + a2;
        const Complex d02 = a0 - a2;
        const Complex s13 = a1 + a3;
        const Complex d13 = minusI(a1 - a3);
        const Complex o0 = s02 + s13;
        const Complex o1 = d02 + d13;
        const Complex o2 = s02 - s13;
        const Complex o3 = d02 - d13;
        put(re, im, b, o0);
        put(re, im, b + 1, o1);
        put(re, im, b + 2, o2);
        put(re, im, b + 3, o3);
      }
      return;
    case 5:
      for (int b = 0; b < nfft_; b += 5) {
        const Complex a0 = in[index[b]] * scale;
        const Complex a1 = in[index[b + 1]] * scale;
        const Complex a2 = in[index[b + 2]] * scale;
        const Complex a3 = in[index[b + 3]] * scale;
        const Complex a4 = in[index[b + 4]] * scale;
        const Complex s14 = a1 + a4;
        const Complex d14 = minusI(a1 - a4);
        const Complex s23 = a2 + a3;
        const Complex d23 = minusI(a2 - a3);
        const Complex r1 = a0 + s14 * kCos72 + s23 * kCos144;
        const Complex r2 = a0 + s14 * kCos144 + s23 * kCos72;
        const Complex i1 = d14 * kSin72 + d23 * kSin144;
        const Complex i2 = d14 * kSin144 - d23 * kSin72;
        const Complex o0 = a0 + s14 + s23;
        const Complex o1 = r1 + i1;
        const Complex o4 = r1 - i1;
        const Complex o2 = r2 + i2;
        const Complex o3 = r2 - i2;
        put(re, im, b, o0);
        put(re, im, b + 1, o1);
        put(re, im, b + 2, o2);
        put(re, im, b + 3, o3);
        put(re, im, b + 4, o4);
      }
      return;
    default:  // radix 1: a single point is its own transform
      for (int b = 0; b < nfft_; ++b) {
        const Complex a = in[index[b]] * scale;
        put(re, im, b, a);
      }
      return;
  }
}

// Each group of p·m points combines p transforms of length m: point u + q·m
// = sum over j of e^(-2 pi i j q / p) · tw^(stride·j·u) · sub_j[u].
void MixedRadixFft::butterflies(int stage) const {
  const int p = radix_[stage];
  const int m = remaining_[stage];
  const int group = p * m;
  const float* w = stage_twiddles_[stage].data();
  float* re = work_.data();
  float* im = re + nfft_;
  for (int base = 0; base < nfft_; base += group) {
    float* x = re + base;
    float* y = im + base;
    switch (p) {
      case 2:
        radix2(x, y, x + m, y + m, w, m);
        break;
      case 3:
        radix3(x, y, x + m, y + m, x + 2 * m, y + 2 * m, w, m);
        break;
      case 4:
        radix4(x, y, x + m, y + m, x + 2 * m, y + 2 * m, x + 3 * m, y + 3 * m, w, m);
        break;
      case 5:
        radix5(x, y, x + m, y + m, x + 2 * m, y + 2 * m, x + 3 * m, y + 3 * m, x + 4 * m, y + 4 * m,
               w, m);
        break;
      default:
        break;  // radix 1 comes only alone, as the first stage
    }
  }
}

}  // namespace webrtc
