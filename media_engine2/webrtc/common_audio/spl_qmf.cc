// Two-band quadrature-mirror filter bank: polyphase branches of three
// cascaded first-order all-pass sections.
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

namespace {

// Q16 all-pass factors of the two polyphase branches.
const uint16_t kFirstSet[3] = {6418, 36982, 57261};
const uint16_t kSecondSet[3] = {21333, 49062, 63010};

// One section y[n] = x[n-1] + a * (x[n] - y[n-1]) from `in` to `out`;
// `state` holds (x[-1], y[-1]) and receives the last input and output.
void AllPassSection(const int32_t* in, size_t length, int32_t* out, uint16_t a, int32_t* state) {
  int32_t previous_in = state[0];
  int32_t previous_out = state[1];
  for (size_t n = 0; n < length; ++n) {
    const int32_t d = SatSubW32(in[n], previous_out);
    // x[n-1] + (d >> 16) * a + ((d & 0xFFFF) * a >> 16), wrapping in 32 bits.
    const int32_t high = (d >> 16) * static_cast<int32_t>(a);
    const uint32_t low = (static_cast<uint32_t>(d & 0xFFFF) * a) >> 16;
    previous_out = AddWrap(AddWrap(previous_in, high), static_cast<int32_t>(low));
    previous_in = in[n];
    out[n] = previous_out;
  }
  if (length > 0) {
    state[0] = previous_in;
    state[1] = previous_out;
  }
}

}  // namespace

void SplQmfAllPass(int32_t* in, size_t length, int32_t* out, const uint16_t* coefficients,
                   int32_t* state) {
  AllPassSection(in, length, out, coefficients[0], &state[0]);
  AllPassSection(out, length, in, coefficients[1], &state[2]);
  AllPassSection(in, length, out, coefficients[2], &state[4]);
}

int SplQmfAnalysis(const int16_t* in, size_t in_length, int16_t* low, int16_t* high,
                   int32_t* state1, int32_t* state2) {
  const size_t band_length = in_length / 2;
  if (band_length > kSplQmfMaxBandLength) return -1;
  int32_t half1[kSplQmfMaxBandLength];
  int32_t half2[kSplQmfMaxBandLength];
  int32_t filter1[kSplQmfMaxBandLength];
  int32_t filter2[kSplQmfMaxBandLength];
  for (size_t i = 0; i < band_length; ++i) {
    half1[i] = in[2 * i + 1] * 1024;  // Q10
    half2[i] = in[2 * i] * 1024;
  }
  SplQmfAllPass(half1, band_length, filter1, kFirstSet, state1);
  SplQmfAllPass(half2, band_length, filter2, kSecondSet, state2);
  for (size_t i = 0; i < band_length; ++i) {
    const int64_t sum = static_cast<int64_t>(filter1[i]) + filter2[i];
    const int64_t difference = static_cast<int64_t>(filter1[i]) - filter2[i];
    low[i] = SatW64ToW16((sum + 1024) >> 11);
    high[i] = SatW64ToW16((difference + 1024) >> 11);
  }
  return 0;
}

int SplQmfSynthesis(const int16_t* low, const int16_t* high, size_t band_length, int16_t* out,
                    int32_t* state1, int32_t* state2) {
  if (band_length > kSplQmfMaxBandLength) return -1;
  int32_t half1[kSplQmfMaxBandLength];
  int32_t half2[kSplQmfMaxBandLength];
  int32_t filter1[kSplQmfMaxBandLength];
  int32_t filter2[kSplQmfMaxBandLength];
  for (size_t i = 0; i < band_length; ++i) {
    half1[i] = (low[i] + high[i]) * 1024;
    half2[i] = (low[i] - high[i]) * 1024;
  }
  SplQmfAllPass(half1, band_length, filter1, kSecondSet, state1);
  SplQmfAllPass(half2, band_length, filter2, kFirstSet, state2);
  for (size_t i = 0; i < band_length; ++i) {
    out[2 * i] = SatW64ToW16((static_cast<int64_t>(filter2[i]) + 512) >> 10);
    out[2 * i + 1] = SatW64ToW16((static_cast<int64_t>(filter1[i]) + 512) >> 10);
  }
  return 0;
}

}  // namespace webrtc
