// Rate halving and sub-band log energies of the voice activity detector.
#include "media_engine2/webrtc/common_audio/vad/vad_filterbank.h"

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

namespace {

// 160 log10(2) in Q9, and log2(2^14) = 14 in Q10.
constexpr int16_t kLogConst = 24660;
constexpr int16_t kLogEnergyIntPart = 14336;

// 80 Hz high-pass (at the 500 Hz rate of the lowest band), Q14.
const int16_t kHpZeroCoefs[3] = {6631, -13262, 6631};
const int16_t kHpPoleCoefs[3] = {16384, -7756, 5620};

// Band-split all-pass coefficients (upper, lower), Q15.
const int16_t kAllPassCoefsQ15[2] = {20972, 5571};

// Log-energy offsets of the six bands.
const int16_t kOffsetVector[kVadNumChannels] = {368, 368, 272, 176, 176, 176};

// Rate-halving all-pass coefficients, Q13 (applied with Q14 and Q12 shifts).
const int16_t kHalvingCoefs[2] = {5243, 1392};

void HighPassFilter(const int16_t* in, size_t length, int16_t* state, int16_t* out) {
  for (size_t i = 0; i < length; ++i) {
    // Zeros, then poles.
    int32_t t = kHpZeroCoefs[0] * in[i];
    t += kHpZeroCoefs[1] * state[0];
    t += kHpZeroCoefs[2] * state[1];
    state[1] = state[0];
    state[0] = in[i];
    t -= kHpPoleCoefs[1] * state[2];
    t -= kHpPoleCoefs[2] * state[3];
    state[3] = state[2];
    state[2] = WrapW16(t >> 14);
    out[i] = state[2];
  }
}

// First-order all-pass on every second sample of `in` (Q15 coefficient,
// Q(-1) state).
void AllPassFilter(const int16_t* in, size_t length, int16_t coefficient, int16_t* state,
                   int16_t* out) {
  int32_t state32 = *state * 65536;  // Q15
  for (size_t i = 0; i < length; ++i, in += 2) {
    const int16_t y = static_cast<int16_t>(AddWrap(state32, coefficient * *in) >> 16);
    out[i] = y;
    state32 = ShlW32(SubWrap(*in * 16384, coefficient * y), 1);
  }
  *state = static_cast<int16_t>(state32 >> 16);
}

// Splits `in` into an upper (high-pass) and a lower (low-pass) half band at
// half the rate.
void SplitFilter(const int16_t* in, size_t length, int16_t* upper_state, int16_t* lower_state,
                 int16_t* hp_out, int16_t* lp_out) {
  const size_t half = length / 2;
  AllPassFilter(&in[0], half, kAllPassCoefsQ15[0], upper_state, hp_out);
  AllPassFilter(&in[1], half, kAllPassCoefsQ15[1], lower_state, lp_out);
  for (size_t i = 0; i < half; ++i) {
    const int16_t upper = hp_out[i];
    hp_out[i] = WrapW16(upper - lp_out[i]);
    lp_out[i] = WrapW16(lp_out[i] + upper);
  }
}

// Log energy of a band in Q4 dB plus `offset`; adds to `total_energy` while
// that is at most kVadMinEnergy.
void LogOfEnergy(const int16_t* in, size_t length, int16_t offset, int16_t* total_energy,
                 int16_t* log_energy) {
  int tot_rshifts = 0;
  uint32_t energy = static_cast<uint32_t>(SplEnergyScaled(in, length, &tot_rshifts));
  if (energy == 0) {
    *log_energy = offset;
    return;
  }
  // Normalise to 15 bits (17 leading zeros).
  const int normalizing_rshifts = 17 - SplNormU32(energy);
  tot_rshifts += normalizing_rshifts;
  if (normalizing_rshifts < 0) {
    energy <<= -normalizing_rshifts;
  } else {
    energy >>= normalizing_rshifts;
  }
  // log2(energy) in Q10 ~ 14 + fraction, with energy = 2^14 + frac (Q15).
  const int16_t log2_energy =
      static_cast<int16_t>(kLogEnergyIntPart + ((energy & 0x00003FFF) >> 4));
  // 10 log10(energy * 2^tot_rshifts) in Q4.
  int16_t value = WrapW16(((kLogConst * log2_energy) >> 19) + ((tot_rshifts * kLogConst) >> 9));
  if (value < 0) value = 0;
  *log_energy = WrapW16(value + offset);

  if (*total_energy <= kVadMinEnergy) {
    if (tot_rshifts >= 0) {
      // The energy exceeds kVadMinEnergy by construction.
      *total_energy = WrapW16(*total_energy + kVadMinEnergy + 1);
    } else {
      *total_energy = WrapW16(*total_energy + static_cast<int16_t>(energy >> -tot_rshifts));
    }
  }
}

}  // namespace

void vadHalveRate(const int16_t* in, int16_t* out, int32_t* state, size_t in_length) {
  int32_t state0 = state[0];
  int32_t state1 = state[1];
  for (size_t n = 0; n < in_length / 2; ++n) {
    const int16_t a = *in++;
    const int16_t b = *in++;
    // Upper branch on the first sample of the pair, lower on the second.
    const int16_t t1 = WrapW16((state0 >> 1) + ((kHalvingCoefs[0] * a) >> 14));
    state0 = a - ((kHalvingCoefs[0] * t1) >> 12);
    const int16_t t2 = WrapW16((state1 >> 1) + ((kHalvingCoefs[1] * b) >> 14));
    state1 = b - ((kHalvingCoefs[1] * t2) >> 12);
    out[n] = WrapW16(t1 + t2);
  }
  state[0] = state0;
  state[1] = state1;
}

int16_t vadBandFeatures(VadInst* self, const int16_t* data_in, size_t data_length,
                        int16_t* features) {
  RTC_DCHECK_LE(data_length, 240);
  int16_t total_energy = 0;
  // At most 120 samples after the first split and 60 after the second.
  int16_t hp_120[120];
  int16_t lp_120[120];
  int16_t hp_60[60];
  int16_t lp_60[60];
  const size_t half_length = data_length / 2;

  // 0-4 kHz into 2-4 kHz and 0-2 kHz.
  SplitFilter(data_in, data_length, &self->upper_state[0], &self->lower_state[0], hp_120, lp_120);
  // 2-4 kHz into 3-4 kHz and 2-3 kHz.
  SplitFilter(hp_120, half_length, &self->upper_state[1], &self->lower_state[1], hp_60, lp_60);
  size_t length = half_length / 2;
  LogOfEnergy(hp_60, length, kOffsetVector[5], &total_energy, &features[5]);
  LogOfEnergy(lp_60, length, kOffsetVector[4], &total_energy, &features[4]);

  // 0-2 kHz into 1-2 kHz and 0-1 kHz.
  SplitFilter(lp_120, half_length, &self->upper_state[2], &self->lower_state[2], hp_60, lp_60);
  LogOfEnergy(hp_60, length, kOffsetVector[3], &total_energy, &features[3]);

  // 0-1 kHz into 500-1000 Hz and 0-500 Hz.
  SplitFilter(lp_60, length, &self->upper_state[3], &self->lower_state[3], hp_120, lp_120);
  length /= 2;
  LogOfEnergy(hp_120, length, kOffsetVector[2], &total_energy, &features[2]);

  // 0-500 Hz into 250-500 Hz and 0-250 Hz.
  SplitFilter(lp_120, length, &self->upper_state[4], &self->lower_state[4], hp_60, lp_60);
  length /= 2;
  LogOfEnergy(hp_60, length, kOffsetVector[1], &total_energy, &features[1]);

  // 80-250 Hz: the lowest band without its DC part.
  HighPassFilter(lp_60, length, self->hp_filter_state, hp_120);
  LogOfEnergy(hp_120, length, kOffsetVector[0], &total_energy, &features[0]);
  return total_energy;
}

}  // namespace webrtc
