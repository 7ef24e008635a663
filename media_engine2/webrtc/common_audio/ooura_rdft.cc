// The real DFT is computed through an n/2-point complex FFT of the even and
// odd samples taken as real and imaginary parts, followed by a split step
// that separates their spectra (and the reverse for the inverse).
//
// Tables, in the caller's `w`:
//  - twiddles w[0 .. nw), nw = n/4 floats: the n/8 complex roots
//    exp(+i 2 pi q / (n/2)), q < n/8, stored in bit-reversed order of q;
//  - cosines c = w + nw, nc = n/4 floats: c[0] = cos(pi/4) and, for
//    0 < q < nc, c[q] = cos(2 pi q / n) / 2.
// Angles are formed in single precision, cosines and sines evaluated in
// double precision and stored as floats; the butterflies run in single
// precision.
#include "media_engine2/webrtc/common_audio/ooura_rdft.h"

#include <cmath>
#include <utility>

namespace webrtc {

namespace {

int Log2(int n) {
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  return bits;
}

// Bytes with their bits reversed.
struct ByteReversal {
  constexpr ByteReversal() : table() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
      table[i] = static_cast<unsigned char>(r);
    }
  }
  unsigned char table[256];
};
constexpr ByteReversal kByteReversal;

// The low `bits` bits of `index` (below 2^16) reversed.
int ReverseBits(int index, int bits) {
  const int reversed16 =
      (kByteReversal.table[index & 0xff] << 8) | kByteReversal.table[(index >> 8) & 0xff];
  return reversed16 >> (16 - bits);
}

// Bit-reversal permutation of `count` complex values stored as float pairs,
// walking the reversed index alongside the plain one.
void BitReverseComplex(float* a, int count) {
  int j = 0;
  for (int i = 0; i < count; ++i) {
    if (i < j) {
      std::swap(a[2 * i], a[2 * j]);
      std::swap(a[2 * i + 1], a[2 * j + 1]);
    }
    int bit = count >> 1;
    while (bit > 0 && (j & bit) != 0) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

void MakeTwiddles(int nw, int* ip, float* w) {
  ip[0] = nw;
  ip[1] = 1;
  if (nw <= 2) return;
  const int nwh = nw >> 1;
  const float delta = std::atan(1.0f) / static_cast<float>(nwh);
  w[0] = 1;
  w[1] = 0;
  w[nwh] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nwh))));
  w[nwh + 1] = w[nwh];
  if (nwh > 2) {
    for (int j = 2; j < nwh; j += 2) {
      const double angle = delta * static_cast<float>(j);
      const float x = static_cast<float>(std::cos(angle));
      const float y = static_cast<float>(std::sin(angle));
      w[j] = x;
      w[j + 1] = y;
      w[nw - j] = y;
      w[nw - j + 1] = x;
    }
    BitReverseComplex(w, nw / 2);
  }
}

void MakeCosines(int nc, int* ip, float* c) {
  ip[1] = nc;
  if (nc <= 1) return;
  const int nch = nc >> 1;
  const float delta = std::atan(1.0f) / static_cast<float>(nch);
  c[0] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nch))));
  c[nch] = 0.5f * c[0];
  for (int j = 1; j < nch; ++j) {
    const double angle = delta * static_cast<float>(j);
    c[j] = 0.5f * static_cast<float>(std::cos(angle));
    c[nc - j] = 0.5f * static_cast<float>(std::sin(angle));
  }
}

// exp(sign * i 2 pi q / size) for q < size / 2 from the twiddle table, which
// holds the first quadrant (q < size / 4) in bit-reversed order.
void Twiddle(const float* w, int size, int quarter_bits, int q, float sign, float* re, float* im) {
  const int quarter = size / 4;
  if (q == 0) {
    *re = 1;
    *im = 0;
    return;
  }
  const int base = q < quarter ? q : q - quarter;
  float x = 1;
  float y = 0;
  if (base != 0) {
    const int stored = ReverseBits(base, quarter_bits);
    x = w[2 * stored];
    y = w[2 * stored + 1];
  }
  if (q >= quarter) {
    // A quarter turn further: i * (x + iy).
    const float t = x;
    x = -y;
    y = t;
  }
  *re = x;
  *im = sign * y;
}

// In-place radix-2 decimation-in-time FFT of `size` complex values given in
// bit-reversed order, with exponent sign +1 or -1.
void ComplexFft(float* a, int size, const float* w, float sign) {
  const int quarter_bits = Log2(size / 4);
  for (int half = 1; half < size; half <<= 1) {
    const int span = half << 1;
    const int step = size / span;
    for (int k = 0; k < half; ++k) {
      float wr;
      float wi;
      Twiddle(w, size, quarter_bits, k * step, sign, &wr, &wi);
      for (int start = k; start < size; start += span) {
        float* u = &a[2 * start];
        float* v = &a[2 * (start + half)];
        const float tr = wr * v[0] - wi * v[1];
        const float ti = wr * v[1] + wi * v[0];
        v[0] = u[0] - tr;
        v[1] = u[1] - ti;
        u[0] += tr;
        u[1] += ti;
      }
    }
  }
}

// The split between the complex spectrum Z of the packed half-length signal
// and the real spectrum A, with wkr = (1 - sin(2 pi k / n)) / 2 and
// wki = cos(2 pi k / n) / 2. Forward (`wki_sign` +1):
// A[k] = Z[k] - (wkr + i wki)(Z[k] - conj Z[m-k]); inverse (`wki_sign` -1):
// Z[k] = A[k] - (wkr - i wki)(A[k] - conj A[m-k]). Negating wki is exact, so
// both directions round as if written out separately.
void RealSplit(int n, float* a, int nc, const float* c, float wki_sign) {
  const int m = n >> 1;
  const int ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    const float wkr = 0.5f - c[nc - kk];
    const float wki = wki_sign * c[kk];
    const float xr = a[j] - a[k];
    const float xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr - wki * xi;
    const float yi = wkr * xi + wki * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

}  // namespace

void oouraRdft(int n, int isgn, float* a, int* ip, float* w) {
  int nw = ip[0];
  if (n > (nw << 2)) {
    nw = n >> 2;
    MakeTwiddles(nw, ip, w);
  }
  int nc = ip[1];
  if (n > (nc << 2)) {
    nc = n >> 2;
    MakeCosines(nc, ip, w + nw);
  }
  const int complex_size = n >> 1;
  if (isgn >= 0) {
    if (n >= 4) {
      BitReverseComplex(a, complex_size);
      ComplexFft(a, complex_size, w, 1.0f);
      if (n > 4) RealSplit(n, a, nc, w + nw, 1.0f);
    }
    const float xi = a[0] - a[1];
    a[0] += a[1];
    a[1] = xi;
  } else {
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    if (n >= 4) {
      if (n > 4) RealSplit(n, a, nc, w + nw, -1.0f);
      BitReverseComplex(a, complex_size);
      ComplexFft(a, complex_size, w, -1.0f);
    }
  }
}

}  // namespace webrtc
