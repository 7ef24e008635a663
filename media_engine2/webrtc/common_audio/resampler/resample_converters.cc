// Fixed-ratio converters of 10 ms blocks. A fractional stage keeps 8 values
// of history: before the stage they are copied in front of the new data in
// tmpmem, and the stage's last 8 inputs become the next history.
#include <cstring>

#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"

namespace webrtc {

namespace {

constexpr size_t kHistory = 8;

// Puts `history` at tmpmem[at] and takes the new history from tmpmem[from].
void SwapHistory(int32_t* tmpmem, size_t at, size_t from, int32_t* history) {
  std::memcpy(tmpmem + at, history, kHistory * sizeof(int32_t));
  std::memcpy(history, tmpmem + from, kHistory * sizeof(int32_t));
}

}  // namespace

void Resample48To16(const int16_t* in, int16_t* out, Resample48To16State* state, int32_t* tmpmem) {
  // 48 kHz low-pass: 480 W16 -> 480 Q0 at tmpmem[16].
  AllpassLowpassShortToInt(in, 480, tmpmem + 16, state->lowpass);
  // 3 to 2: history at tmpmem[8], 480 + 8 in -> 320 Q15 at tmpmem[0].
  SwapHistory(tmpmem, 8, 488, state->fractional);
  Fractional3To2(tmpmem + 8, tmpmem, 160);
  // 32 to 16 kHz: 320 Q15 -> 160 W16.
  AllpassDown2IntToShort(tmpmem, 320, out, state->halving);
}

void Resample16To48(const int16_t* in, int16_t* out, Resample16To48State* state, int32_t* tmpmem) {
  // 16 to 32 kHz: 160 W16 -> 320 Q0 at tmpmem[16].
  AllpassUp2ShortToInt(in, 160, tmpmem + 16, state->doubling_in);
  // 4 to 3: 320 + 8 in -> 240 Q15 at tmpmem[0].
  SwapHistory(tmpmem, 8, 328, state->fractional);
  Fractional4To3(tmpmem + 8, tmpmem, 80);
  // 24 to 48 kHz: 240 Q15 -> 480 W16.
  AllpassUp2IntToShort(tmpmem, 240, out, state->doubling_out);
}

void Resample48To8(const int16_t* in, int16_t* out, Resample48To8State* state, int32_t* tmpmem) {
  // 48 to 24 kHz: 480 W16 -> 240 Q15 at tmpmem[256].
  AllpassDown2ShortToInt(in, 480, tmpmem + 256, state->halving_in);
  // 24 kHz low-pass: 240 Q15 -> 240 Q0 at tmpmem[16].
  AllpassLowpassIntToInt(tmpmem + 256, 240, tmpmem + 16, state->lowpass);
  // 3 to 2: 240 + 8 in -> 160 Q15 at tmpmem[0].
  SwapHistory(tmpmem, 8, 248, state->fractional);
  Fractional3To2(tmpmem + 8, tmpmem, 80);
  // 16 to 8 kHz: 160 Q15 -> 80 W16.
  AllpassDown2IntToShort(tmpmem, 160, out, state->halving_out);
}

void Resample22To16(const int16_t* in, int16_t* out, Resample22To16State* state, int32_t* tmpmem) {
  for (int k = 0; k < 5; ++k, in += 44, out += 32) {
    // 22 to 44 kHz: 44 W16 -> 88 Q0 at tmpmem[16].
    AllpassUp2ShortToInt(in, 44, tmpmem + 16, state->doubling);
    // 11 to 8: 88 + 8 in -> 64 Q15 at tmpmem[0].
    SwapHistory(tmpmem, 8, 96, state->fractional);
    Fractional11To8(tmpmem + 8, tmpmem, 8);
    // 32 to 16 kHz: 64 Q15 -> 32 W16.
    AllpassDown2IntToShort(tmpmem, 64, out, state->halving);
  }
}

void Resample16To22(const int16_t* in, int16_t* out, Resample16To22State* state, int32_t* tmpmem) {
  for (int k = 0; k < 4; ++k, in += 40, out += 55) {
    // 16 to 32 kHz: 40 W16 -> 80 Q0 at tmpmem[8].
    AllpassUp2ShortToInt(in, 40, tmpmem + 8, state->doubling);
    // 16 to 11: 80 + 8 in -> 55 W16.
    SwapHistory(tmpmem, 0, 80, state->fractional);
    Fractional16To11Short(tmpmem, out, 5);
  }
}

void Resample22To8(const int16_t* in, int16_t* out, Resample22To8State* state, int32_t* tmpmem) {
  for (int k = 0; k < 2; ++k, in += 110, out += 40) {
    // 22 kHz low-pass: 110 W16 -> 110 Q0 at tmpmem[16].
    AllpassLowpassShortToInt(in, 110, tmpmem + 16, state->lowpass);
    // 11 to 8: 110 + 8 in -> 80 Q15 at tmpmem[0].
    SwapHistory(tmpmem, 8, 118, state->fractional);
    Fractional11To8(tmpmem + 8, tmpmem, 10);
    // 16 to 8 kHz: 80 Q15 -> 40 W16.
    AllpassDown2IntToShort(tmpmem, 80, out, state->halving);
  }
}

void Resample8To22(const int16_t* in, int16_t* out, Resample8To22State* state, int32_t* tmpmem) {
  for (int k = 0; k < 2; ++k, in += 40, out += 110) {
    // 8 to 16 kHz: 40 W16 -> 80 Q0 at tmpmem[18].
    AllpassUp2ShortToInt(in, 40, tmpmem + 18, state->doubling_in);
    // 16 to 11: 80 + 8 in -> 55 Q15 at tmpmem[0].
    SwapHistory(tmpmem, 10, 90, state->fractional);
    Fractional16To11(tmpmem + 10, tmpmem, 5);
    // 11 to 22 kHz: 55 Q15 -> 110 W16.
    AllpassUp2IntToShort(tmpmem, 55, out, state->doubling_out);
  }
}

}  // namespace webrtc
