#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SIGNAL_PROCESSING_LIBRARY_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SIGNAL_PROCESSING_LIBRARY_H_

// The common audio library: fixed-point DSP (this header, spl_inl.h), FFTs
// (real_fourier.h, ooura_rdft.h), FIR filters (fir_filter.h,
// sparse_fir_filter.h), channel buffers (channel_buffer.h), sample conversion
// (audio_util.h), ring buffers (ring_buffer.h), WAV files (wav_file.h) and the
// growable sample FIFO (sample_fifo.h, also the streaming kit's AAC sample
// store). Resamplers are in resampler/, the voice activity detector in vad/.
//
// The media engine's fixed-point signal-processing library: plain functions
// over 16-bit (W16) and 32-bit (W32) sample vectors. The jitter buffer,
// comfort noise and the echo, gain and noise cores depend on the exact integer
// results, so every routine is bit-exact to its definition here.
//
// Conventions: Qn means value / 2^n; right shifts of signed values are
// arithmetic (round toward minus infinity); divisions truncate toward zero;
// saturation clamps to the type's range. Where a routine is defined with
// 32-bit arithmetic, an overflow wraps around (two's complement).
//
//   SplInitOnce();  // before any routine reached through SplFunctions()
//   int scale = 0;
//   int32_t energy = SplEnergyScaled(frame, 160, &scale);
//
// All routines are pure (the random ones update only the caller's seed) and
// may run on any thread. None allocates.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/common_audio/spl_inl.h"

namespace webrtc {

// ---- Process-wide routine table ---------------------------------------------

// Nine routines read through one table by the library itself and by its
// callers. The same generic routines are installed on every processor.
struct SplFunctionTable {
  int16_t (*SplPeakAbsW16)(const int16_t* vector, size_t length);
  int32_t (*SplPeakAbsW32)(const int32_t* vector, size_t length);
  int16_t (*SplPeakW16)(const int16_t* vector, size_t length);
  int32_t (*SplPeakW32)(const int32_t* vector, size_t length);
  int16_t (*SplLowestW16)(const int16_t* vector, size_t length);
  int32_t (*SplLowestW32)(const int32_t* vector, size_t length);
  void (*SplCrossCorrelate)(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t dim_seq,
                            size_t dim_cross_correlation, int right_shifts, int step_seq2);
  int (*SplDecimateFir)(const int16_t* in, size_t in_length, int16_t* out, size_t out_length,
                        const int16_t* coefficients, size_t coefficients_length, size_t factor,
                        size_t delay);
  int (*SplWeightedSumWithRound)(const int16_t* a, int16_t gain_a, const int16_t* b, int16_t gain_b,
                                 int shift, int16_t* out, size_t length);
};

// Fills the table exactly once per process (thread-safe). Every component
// that reaches a table routine calls this in its creation function.
void SplInitOnce();
// The table; its entries are null until SplInitOnce has run.
const SplFunctionTable& SplFunctions();

// ---- Divisions and square roots ---------------------------------------------

// num / den; 0xFFFFFFFF for den 0.
uint32_t SplDivU32ByU16(uint32_t num, uint16_t den);
// num / den; 0x7FFFFFFF for den 0 (and for the one overflowing quotient,
// -2^31 / -1).
int32_t SplDivW32W16(int32_t num, int16_t den);
// num / den with the quotient truncated to 16 bits; 0x7FFF for den 0.
int16_t divideWithSaturation(int32_t num, int16_t den);
// num (Q31, >= 0) divided by den_hi * 2^16 + den_low * 2 (Q31), in Q31.
int32_t SplDivByHiLow(int32_t num, int16_t den_hi, int16_t den_low);

// Fixed-point square root of |value| (-2^31 counts as 0x7FFFFFFF).
int32_t SplSqrt(int32_t value);
// floor(sqrt(value)) of a non-negative value, bit by bit.
int32_t SplSqrtFloor(int32_t value);

// ---- Scaling and energy -------------------------------------------------------

// Right shifts that keep `times` squares of the vector's largest magnitude
// within 31 bits.
int16_t SplScalingForSquares(const int16_t* vector, size_t length, size_t times);
// Sum of x[i]^2 >> s with s = SplScalingForSquares(vector, length, length);
// `scale_factor` receives s.
int32_t SplEnergyScaled(const int16_t* vector, size_t length, int* scale_factor);

// ---- Minimum and maximum -------------------------------------------------------

// Largest |x|, capped at 32767; 0 for an empty vector.
int16_t SplPeakAbsW16(const int16_t* vector, size_t length);
// Largest |x|, capped at 0x7FFFFFFF; 0 for an empty vector.
int32_t SplPeakAbsW32(const int32_t* vector, size_t length);
// Largest value; -32768 (-2^31) for an empty vector.
int16_t SplPeakW16(const int16_t* vector, size_t length);
int32_t SplPeakW32(const int32_t* vector, size_t length);
// Smallest value; 32767 (2^31 - 1) for an empty vector.
int16_t SplLowestW16(const int16_t* vector, size_t length);
int32_t SplLowestW32(const int32_t* vector, size_t length);
// Index of the first largest value; 0 for an empty vector.
size_t SplPeakIndexW16(const int16_t* vector, size_t length);
size_t SplPeakIndexW32(const int32_t* vector, size_t length);

// ---- Element-wise vector operations --------------------------------------------
// Results are truncated to 16 bits unless saturation is stated.

void SplFillW16(int16_t* vector, int16_t value, size_t length);
void SplFillW32(int32_t* vector, int32_t value, size_t length);
// out[0..n) = in[in_length - n .. in_length).
void SplCopyTailW16(const int16_t* in, size_t in_length, size_t n, int16_t* out);
// shift > 0: out = in >> shift; shift <= 0: out = in << -shift (no saturation).
void SplShiftVectorW16(int16_t* out, size_t length, const int16_t* in, int16_t shift);
// shift >= 0: out = sat16(in >> shift); shift < 0: out = sat16 of the 32-bit
// value in << -shift.
void shiftW32ToW16(int16_t* out, size_t length, const int32_t* in, int shift);
// out = (in * gain) >> shift.
void SplScaleVectorShifted(const int16_t* in, int16_t* out, int16_t gain, size_t length, int shift);
// out = (in * gain + add) >> shift.
void scaleVectorWithRound(int16_t* out, const int16_t* in, int16_t gain, int32_t add, int shift,
                          size_t length);
// out = (a * b) >> shift.
void SplMultiplyVectorsShifted(int16_t* out, const int16_t* a, const int16_t* b, size_t length,
                               int shift);
// out = (a * gain_a + b * gain_b + round) >> shift with round = (1 << shift) >> 1.
// -1 (nothing written) for a negative shift, a null vector or length 0.
int SplWeightedSumWithRound(const int16_t* a, int16_t gain_a, const int16_t* b, int16_t gain_b,
                            int shift, int16_t* out, size_t length);
// Sum of (a[i] * b[i]) >> shift, in 64 bits, saturated to 32 bits.
int32_t SplDotProductWithScale(const int16_t* a, const int16_t* b, size_t length, int shift);

// ---- Random numbers --------------------------------------------------------------

// seed = (seed * 69069 + 1) & 0x7FFFFFFF; returns seed >> 16 (0..32767).
int16_t SplRandUniform(uint32_t* seed);
// The same seed step; returns a Q13 Gaussian sample (table entry seed >> 23).
int16_t SplRandGaussian(uint32_t* seed);
// `length` SplRandGaussian draws in order, several seed steps at a time.
void SplRandGaussianArray(int16_t* vector, size_t length, uint32_t* seed);
// Fills `length` uniform values; nothing for length <= 0. Returns length.
int16_t SplRandUniformArray(int16_t* vector, int16_t length, uint32_t* seed);

// ---- Window ------------------------------------------------------------------------

// A Q14 half Hanning window rising towards 16384 over `size` samples.
void SplHanningWindow(int16_t* v, size_t size);

// ---- Correlation, filters and linear prediction -------------------------------------
// Filters read history in front of their arrays where stated: the caller
// provides it.

// Autocorrelation of lags 0..order, each product shifted by `scale` before it
// is added (32-bit sums); returns order + 1.
size_t SplAutocorrelate(const int16_t* in, size_t in_length, size_t order, int32_t* result,
                        int* scale);
// out[i] = sum over j < dim_seq of (seq1[j] * seq2[j]) >> right_shifts, then
// seq2 advances by step_seq2 (which may be negative).
void SplCrossCorrelate(int32_t* out, const int16_t* seq1, const int16_t* seq2, size_t dim_seq,
                       size_t dim_cross_correlation, int right_shifts, int step_seq2);
// FIR filter and decimate (Q12 coefficients). Reads coefficients_length - 1 -
// delay samples before `in` when delay is smaller. -1 (nothing written) for
// out_length 0, no coefficients, factor 0 or an input shorter than
// delay + factor * (out_length - 1) + 1.
int SplDecimateFir(const int16_t* in, size_t in_length, int16_t* out, size_t out_length,
                   const int16_t* coefficients, size_t coefficients_length, size_t factor,
                   size_t delay);
// All-zero filter in Q12, reading coefficients_length - 1 samples before `in`.
void SplFilterMaQ12(const int16_t* in, int16_t* out, const int16_t* coefficients,
                    size_t coefficients_length, size_t length);
// All-pole filter in Q12, reading coefficients_length - 1 outputs before `out`.
void SplFilterArQ12(const int16_t* in, int16_t* out, const int16_t* coefficients,
                    size_t coefficients_length, size_t length);
// Double-precision all-pole filter: `filtered` receives the Q0 high part and
// `filtered_low` the Q12 remainder; the states hold the latest outputs at
// their end (at least a_length - 1 entries each). Returns x_length.
size_t SplFilterArHiLow(const int16_t* a, size_t a_length, const int16_t* x, size_t x_length,
                        int16_t* state, size_t state_length, int16_t* state_low,
                        size_t state_low_length, int16_t* filtered, int16_t* filtered_low,
                        size_t filtered_low_length);
// Levinson-Durbin recursion from autocorrelation[0..order]: `lpc` receives
// order + 1 Q12 coefficients (lpc[0] = 4096), `reflection` order Q15
// reflection coefficients. Returns 1 for a stable filter, 0 when a reflection
// coefficient after the first exceeds 32750 in magnitude (`lpc` is then not
// usable) and 0, writing nothing, for an order outside 1..20.
int16_t levinsonDurbin(const int32_t* autocorrelation, int16_t* lpc, int16_t* reflection,
                       size_t order);

// ---- Fixed-point FFT ------------------------------------------------------------------
// Complex vectors of n = 2^stages elements are interleaved re, im (2n W16).

constexpr int kSplMaxFftStages = 10;
// trunc(32767 * sin(2 pi i / 1024)); entry i + 256 is the cosine.
extern const int16_t SplSinTable[1024];  // NOLINT(readability-identifier-naming)

// Standard bit-reversal permutation of the complex elements (stages 0..10;
// nothing for other counts).
void SplBitReversePermute(int16_t* data, int stages);
// In-place DIT FFT of bit-reversed data scaled by 1/2 per stage. Mode 0 is
// the low-complexity form, mode 1 the high-accuracy one. -1 (data untouched)
// for more than 10 stages.
int SplComplexFftForward(int16_t* data, int stages, int mode);
// In-place inverse FFT of bit-reversed data with a data-dependent scaling
// per stage; returns the total right shift (output = IDFT * 2^-result), or -1
// for more than 10 stages.
int SplComplexFftInverse(int16_t* data, int stages, int mode);

// Real-input FFT of 2^order points (order 1..10).
struct SplRealFft {
  int32_t order;
};
// Null for an order outside 1..10 or when memory is exhausted.
SplRealFft* SplRealFftCreate(int order);
void SplRealFftFree(SplRealFft* self);
// n real samples in, bins 0..n/2 out (n + 2 W16). Returns the FFT's result.
int SplRealFftForward(SplRealFft* self, const int16_t* real_in, int16_t* complex_out);
// Bins 0..n/2 in (n + 2 W16), n real samples out. Returns the scaling shift.
int SplRealFftInverse(SplRealFft* self, const int16_t* complex_in, int16_t* real_out);

// ---- Two-band QMF filter bank ------------------------------------------------------------

constexpr size_t kSplQmfMaxBandLength = 320;
// Three cascaded first-order all-pass sections (Q16 coefficients) with six
// W32 state values; `in` is overwritten.
void SplQmfAllPass(int32_t* in, size_t length, int32_t* out, const uint16_t* coefficients,
                   int32_t* state);
// Splits in[0 .. 2 * (in_length / 2)) into a low and a high band of half the
// length. -1 (nothing written) for bands longer than 320 samples.
int SplQmfAnalysis(const int16_t* in, size_t in_length, int16_t* low, int16_t* high,
                   int32_t* state1, int32_t* state2);
// Merges two bands of band_length samples into 2 * band_length samples. -1
// (nothing written) for bands longer than 320 samples.
int SplQmfSynthesis(const int16_t* low, const int16_t* high, size_t band_length, int16_t* out,
                    int32_t* state1, int32_t* state2);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SIGNAL_PROCESSING_LIBRARY_H_
