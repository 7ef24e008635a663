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

// The plain product: std::complex's operator* also handles infinities,
// through a library call per product.
inline Complex mul(Complex a, Complex b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(),
                 a.real() * b.imag() + a.imag() * b.real());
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
  int stride = 1;
  for (int stage = 0; stage < count; ++stage) {
    const int p = radix_[stage];
    const int m = remaining_[stage];
    std::vector<Complex>& table = stage_twiddles_[stage];
    table.clear();
    table.reserve((p - 1) * m);
    for (int u = 0; u < m; ++u) {
      for (int j = 1; j < p; ++j) table.push_back(twiddles_[stride * j * u]);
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
  for (int i = 0; i < nfft_; ++i) out[digit_reversal_[static_cast<size_t>(i)]] = in[i] * scale_;
  for (int stage = stage_count_ - 1; stage >= 0; --stage) butterflies(out, stage);
}

// Each group of p·m outputs combines p transforms of length m: output
// u + q·m = sum over j of e^(-2 pi i j q / p) · tw^(stride·j·u) · sub_j[u].
void MixedRadixFft::butterflies(Complex* data, int stage) const {
  const int p = radix_[stage];
  const int m = remaining_[stage];
  const int group = p * m;
  if (p == 4 && m == 1) {
    // The last stage: every twiddle is 1.
    for (int base = 0; base < nfft_; base += 4) {
      Complex* f = data + base;
      const Complex s02 = f[0] + f[2];
      const Complex d02 = f[0] - f[2];
      const Complex s13 = f[1] + f[3];
      const Complex d13 = minusI(f[1] - f[3]);
      f[0] = s02 + s13;
      f[1] = d02 + d13;
      f[2] = s02 - s13;
      f[3] = d02 - d13;
    }
    return;
  }
  for (int base = 0; base < nfft_; base += group) {
    Complex* f = data + base;
    const Complex* t = stage_twiddles_[stage].data();
    for (int u = 0; u < m; ++u, t += p - 1) {
      switch (p) {
        case 2: {
          const Complex a0 = f[u];
          const Complex a1 = mul(f[u + m], t[0]);
          f[u] = a0 + a1;
          f[u + m] = a0 - a1;
          break;
        }
        case 3: {
          const Complex a0 = f[u];
          const Complex a1 = mul(f[u + m], t[0]);
          const Complex a2 = mul(f[u + 2 * m], t[1]);
          const Complex s = a1 + a2;
          const Complex d = minusI(a1 - a2) * kSin60;
          const Complex mid = a0 - s * 0.5f;
          f[u] = a0 + s;
          f[u + m] = mid + d;
          f[u + 2 * m] = mid - d;
          break;
        }
        case 4: {
          const Complex a0 = f[u];
          const Complex a1 = mul(f[u + m], t[0]);
          const Complex a2 = mul(f[u + 2 * m], t[1]);
          const Complex a3 = mul(f[u + 3 * m], t[2]);
          const Complex s02 = a0 + a2;
          const Complex d02 = a0 - a2;
          const Complex s13 = a1 + a3;
          const Complex d13 = minusI(a1 - a3);
          f[u] = s02 + s13;
          f[u + m] = d02 + d13;
          f[u + 2 * m] = s02 - s13;
          f[u + 3 * m] = d02 - d13;
          break;
        }
        case 5: {
          const Complex a0 = f[u];
          const Complex a1 = mul(f[u + m], t[0]);
          const Complex a2 = mul(f[u + 2 * m], t[1]);
          const Complex a3 = mul(f[u + 3 * m], t[2]);
          const Complex a4 = mul(f[u + 4 * m], t[3]);
          const Complex s14 = a1 + a4;
          const Complex d14 = minusI(a1 - a4);
          const Complex s23 = a2 + a3;
          const Complex d23 = minusI(a2 - a3);
          const Complex r1 = a0 + s14 * kCos72 + s23 * kCos144;
          const Complex r2 = a0 + s14 * kCos144 + s23 * kCos72;
          const Complex i1 = d14 * kSin72 + d23 * kSin144;
          const Complex i2 = d14 * kSin144 - d23 * kSin72;
          f[u] = a0 + s14 + s23;
          f[u + m] = r1 + i1;
          f[u + 4 * m] = r1 - i1;
          f[u + 2 * m] = r2 + i2;
          f[u + 3 * m] = r2 - i2;
          break;
        }
        default:
          break;  // radix 1: a single point is its own transform
      }
    }
  }
}

}  // namespace webrtc
