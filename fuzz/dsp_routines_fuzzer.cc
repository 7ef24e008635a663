// Drives the audio DSP routines with arbitrary sizes, parameters and sample
// values: the fixed-point library (arithmetic, Levinson, decimation, filters,
// both FFTs, QMF bank), the fixed-point, sinc and push resamplers, the Ooura
// FFT and the voice activity detector. No input may read or write past a
// buffer or reach undefined behaviour; refusals must leave outputs alone.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/common_audio/ooura_rdft.h"
#include "media_engine2/webrtc/common_audio/real_fourier.h"
#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/common_audio/vad/webrtc_vad.h"

namespace {

using namespace webrtc;  // NOLINT: the routines under test

void require(bool condition) {
  if (!condition) abort();
}

// The shared little-endian reader (zeros once it runs out) with the shapes
// the routines take.
class Input : public qovix::fuzzing::FuzzReader {
 public:
  using FuzzReader::FuzzReader;
  uint8_t byte() { return static_cast<uint8_t>(read(1)); }
  uint16_t u16() { return static_cast<uint16_t>(read(2)); }
  uint32_t u32() { return read(4); }
  int16_t sample() { return static_cast<int16_t>(u16()); }
  float anyFloat() {
    const uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
  std::vector<int16_t> samples(size_t count) {
    std::vector<int16_t> samples(count);
    for (int16_t& s : samples) s = sample();
    return samples;
  }
};

void fixedPointArithmetic(Input& in) {
  const int32_t a = static_cast<int32_t>(in.u32());
  const int16_t b = in.sample();
  SplSqrt(a);
  SplSqrtFloor(a);
  SplDivW32W16(a, b);
  divideWithSaturation(a, b);
  SplDivU32ByU16(static_cast<uint32_t>(a), static_cast<uint16_t>(b));
  SplDivByHiLow(a, b, in.sample());
  const std::vector<int16_t> v = in.samples(in.byte());
  std::vector<int16_t> out(v.size());
  // The byte as a two's-complement value: shifts from -128 to 127.
  const uint8_t shift_byte = in.byte();
  const int shift = shift_byte < 128 ? shift_byte : shift_byte - 256;
  SplShiftVectorW16(out.data(), v.size(), v.data(), static_cast<int16_t>(shift));
  SplScaleVectorShifted(v.data(), out.data(), b, v.size(), shift);
  scaleVectorWithRound(out.data(), v.data(), b, a, shift, v.size());
  SplMultiplyVectorsShifted(out.data(), v.data(), v.data(), v.size(), shift);
  SplWeightedSumWithRound(v.data(), b, v.data(), b, shift, out.data(), v.size());
  SplDotProductWithScale(v.data(), v.data(), v.size(), shift);
  std::vector<int32_t> wide(v.size());
  for (size_t i = 0; i < v.size(); ++i) wide[i] = static_cast<int32_t>(in.u32());
  shiftW32ToW16(out.data(), v.size(), wide.data(), shift);
  int scale = 0;
  SplEnergyScaled(v.data(), v.size(), &scale);
  SplPeakAbsW32(wide.data(), wide.size());
  std::vector<int16_t> window(in.u16() % 4096);
  SplHanningWindow(window.data(), window.size());
}

void correlationAndFilters(Input& in) {
  const size_t length = in.byte() + 1;
  const size_t taps = in.byte() % 32 + 1;
  // History in front of every filtered array.
  std::vector<int16_t> buffer = in.samples(length + taps);
  const int16_t* signal = buffer.data() + taps;
  std::vector<int16_t> coefficients = in.samples(taps);
  std::vector<int32_t> correlation(taps + 1);
  int scale = 0;
  require(SplAutocorrelate(signal, length, taps, correlation.data(), &scale) == taps + 1);
  SplCrossCorrelate(correlation.data(), signal, signal + length / 2, length / 2, 1, in.byte() % 40,
                    1);
  std::vector<int16_t> out(length + taps, 0);
  SplFilterMaQ12(signal, out.data() + taps, coefficients.data(), taps, length);
  SplFilterArQ12(signal, out.data() + taps, coefficients.data(), taps, length);
  // Decimation: any shape, refused when the input is too short.
  const size_t factor = in.byte() % 5;
  const size_t delay = in.byte() % 8;
  const size_t out_length = in.byte() % 64;
  std::vector<int16_t> decimated(out_length + 1, 7);
  const int result = SplDecimateFir(signal, length, decimated.data(), out_length,
                                    coefficients.data(), taps, factor, delay);
  if (result != 0) require(decimated[0] == 7);
  // Double-precision all-pole filter with states of taps - 1 entries.
  std::vector<int16_t> state(taps, 0), state_low(taps, 0), filtered(length), filtered_low(length);
  SplFilterArHiLow(coefficients.data(), taps, signal, length, state.data(), taps - 1 + 1,
                   state_low.data(), taps, filtered.data(), filtered_low.data(), length);
  // Levinson-Durbin with any order and any autocorrelation.
  const size_t order = in.byte() % 24;
  std::vector<int32_t> r(order + 1);
  for (int32_t& value : r) value = static_cast<int32_t>(in.u32());
  std::vector<int16_t> lpc(order + 1, 7), reflection(order + 1, 7);
  const int16_t stable = levinsonDurbin(r.data(), lpc.data(), reflection.data(), order);
  if (order < 1 || order > 20) require(stable == 0 && lpc[0] == 7 && reflection[0] == 7);
}

void fixedPointFfts(Input& in) {
  const int stages = in.byte() % 12;
  const int mode = in.byte() % 2;
  const size_t n = size_t{1} << (stages > kSplMaxFftStages ? kSplMaxFftStages : stages);
  std::vector<int16_t> data = in.samples(2 * n);
  SplBitReversePermute(data.data(), stages);
  const int forward = SplComplexFftForward(data.data(), stages, mode);
  const int inverse = SplComplexFftInverse(data.data(), stages, mode);
  require((stages > kSplMaxFftStages) == (forward == -1 && inverse == -1));
  const int order = in.byte() % 12;
  SplRealFft* fft = SplRealFftCreate(order);
  require((fft == nullptr) == (order < 1 || order > kSplMaxFftStages));
  if (fft != nullptr) {
    const size_t points = size_t{1} << order;
    std::vector<int16_t> real = in.samples(points);
    std::vector<int16_t> spectrum(points + 2);
    SplRealFftForward(fft, real.data(), spectrum.data());
    for (int16_t& v : spectrum) v = static_cast<int16_t>(v ^ in.sample());
    SplRealFftInverse(fft, spectrum.data(), real.data());
  }
  SplRealFftFree(fft);
}

void qmfBank(Input& in) {
  const size_t length = in.u16() % 700;
  std::vector<int16_t> frame = in.samples(length);
  int32_t analysis1[6] = {}, analysis2[6] = {}, synthesis1[6] = {}, synthesis2[6] = {};
  std::vector<int16_t> low(length / 2 + 1, 7), high(length / 2 + 1, 7), out(length + 2, 7);
  for (int round = 0; round < 2; ++round) {
    const int analysed =
        SplQmfAnalysis(frame.data(), length, low.data(), high.data(), analysis1, analysis2);
    require((analysed == -1) == (length / 2 > kSplQmfMaxBandLength));
    if (analysed == -1) require(low[0] == 7);
    SplQmfSynthesis(low.data(), high.data(), length / 2, out.data(), synthesis1, synthesis2);
  }
}

template <typename State, size_t kIn, size_t kOut, size_t kTmpmem,
          void (*F)(const int16_t*, int16_t*, State*, int32_t*)>
void converter(Input& in) {
  State state = {};
  int32_t tmpmem[kTmpmem];
  int16_t out[kOut];
  for (int block = in.byte() % 4; block >= 0; --block) {
    const std::vector<int16_t> samples = in.samples(kIn);
    F(samples.data(), out, &state, tmpmem);
  }
}

void fixedPointResamplers(Input& in) {
  switch (in.byte() % 8) {
    case 0: {
      const size_t length = in.u16() % 2048;
      const std::vector<int16_t> samples = in.samples(length);
      int32_t state[8] = {};
      std::vector<int16_t> out(2 * length + 1);
      ResampleDown2(samples.data(), length, out.data(), state);
      ResampleUp2(samples.data(), length, out.data(), state);
      break;
    }
    case 1:
      converter<Resample48To16State, 480, 160, kResample48To16TmpmemSize, Resample48To16>(in);
      break;
    case 2:
      converter<Resample16To48State, 160, 480, kResample16To48TmpmemSize, Resample16To48>(in);
      break;
    case 3:
      converter<Resample48To8State, 480, 80, kResample48To8TmpmemSize, Resample48To8>(in);
      break;
    case 4:
      converter<Resample22To16State, 220, 160, kResample22To16TmpmemSize, Resample22To16>(in);
      break;
    case 5:
      converter<Resample16To22State, 160, 220, kResample16To22TmpmemSize, Resample16To22>(in);
      break;
    case 6:
      converter<Resample22To8State, 220, 80, kResample22To8TmpmemSize, Resample22To8>(in);
      break;
    default:
      converter<Resample8To22State, 80, 220, kResample8To22TmpmemSize, Resample8To22>(in);
      break;
  }
}

int pickRate(Input& in) {
  static const int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
  const uint8_t pick = in.byte();
  // Mostly usual rates, sometimes anything up to 200 kHz (and below zero).
  if (pick < 200) return kRates[pick % 8];
  return static_cast<int>(in.u32() % 200001) - 100;
}

template <typename T>
void pushResampling(Input& in, T (*sample)(Input&)) {
  PushResampler<T> resampler;
  for (int round = in.byte() % 4; round >= 0; --round) {
    const int src_rate = pickRate(in);
    const int dst_rate = pickRate(in);
    const size_t channels = in.byte() % 4;
    resampler.InitializeIfNeeded(src_rate, dst_rate, channels);
    // Lengths near the right ones, and sometimes anything.
    const size_t src_length = (src_rate > 0 ? src_rate / 100 * channels : 0) + in.byte() % 3 - 1;
    const size_t capacity = (dst_rate > 0 ? dst_rate / 100 * channels : 0) + in.byte() % 3 - 1;
    if (src_length > 20000 || capacity > 20000) continue;
    std::vector<T> src(src_length);
    for (T& s : src) s = sample(in);
    std::vector<T> dst(capacity + 1);
    const int written = resampler.Resample(src.data(), src_length, dst.data(), capacity);
    require(written <= static_cast<int>(capacity));
  }
}

int16_t shortSample(Input& in) { return in.sample(); }
float floatSample(Input& in) { return in.anyFloat(); }

void oouraFft(Input& in) {
  const int order = in.byte() % 11;
  if (order >= 1) {
    std::unique_ptr<RealFourier> fft = RealFourier::Create(order);
    const size_t n = RealFourier::FftLength(order);
    std::vector<float> samples(n);
    for (float& s : samples) s = static_cast<float>(in.sample());
    std::vector<std::complex<float>> spectrum(RealFourier::ComplexLength(order));
    fft->Forward(samples.data(), spectrum.data());
    fft->Inverse(spectrum.data(), samples.data());
  }
  // The tables of one size serving another.
  const int n = 1 << (in.byte() % 11 + 1);
  std::vector<int> ip(2 + 64, 0);
  std::vector<float> w(1024, 0.f);
  std::vector<float> a(n);
  for (float& v : a) v = static_cast<float>(in.sample());
  oouraRdft(n, 1, a.data(), ip.data(), w.data());
  const int smaller = n >> (in.byte() % 3);
  if (smaller >= 2) oouraRdft(smaller, -1, a.data(), ip.data(), w.data());
}

void voiceActivity(Input& in) {
  VadInst* vad = vadCreate();
  if (vad == nullptr) return;
  const bool initialised = in.byte() % 8 != 0;
  if (initialised) {
    require(vadInit(vad) == 0);
    const int mode = static_cast<int8_t>(in.byte()) % 6;
    require((vadSetMode(vad, mode) == 0) == (mode >= 0 && mode <= 3));
  }
  for (int frame = in.byte() % 8; frame >= 0; --frame) {
    const int rate = pickRate(in);
    const size_t length = in.u16() % 1500;
    const std::vector<int16_t> samples = in.samples(length);
    const int result = vadProcess(vad, rate, samples.data(), length);
    require(result >= -1 && result <= 1);
    require((result == -1) == (vadValidRateAndFrameLength(rate, length) != 0 || !initialised));
  }
  FreeMemory(vad);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SplInitOnce();
  Input in(data, size);
  switch (in.byte() % 9) {
    case 0:
      fixedPointArithmetic(in);
      break;
    case 1:
      correlationAndFilters(in);
      break;
    case 2:
      fixedPointFfts(in);
      break;
    case 3:
      qmfBank(in);
      break;
    case 4:
      fixedPointResamplers(in);
      break;
    case 5:
      pushResampling<int16_t>(in, &shortSample);
      break;
    case 6:
      pushResampling<float>(in, &floatSample);
      break;
    case 7:
      oouraFft(in);
      break;
    default:
      voiceActivity(in);
      break;
  }
  return 0;
}
