#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_FIXED_POINT_RESAMPLERS_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_FIXED_POINT_RESAMPLERS_H_

// Integer resamplers of the fixed-point library: halving and doubling with
// polyphase all-pass filters, and fixed-ratio converters of 10 ms blocks
// between 48, 16 and 8 kHz and between 22, 16 and 8 kHz (22 kHz meaning 220
// samples per 10 ms), built from all-pass half-band stages and short
// fractional-ratio FIR stages.
//
// Every state is the caller's, zeroed before the first block (`state = {}`)
// and carried across calls so that consecutive blocks filter as one signal;
// the block converters also take the caller's scratch memory:
//
//   Resample48To16State state = {};
//   int32_t tmpmem[kResample48To16TmpmemSize];
//   Resample48To16(block_48k, block_16k, &state, tmpmem);  // 480 in, 160 out
//
// Outputs saturate to 16 bits; nothing allocates.

#include <cstddef>
#include <cstdint>

namespace webrtc {

// ---- Halving and doubling (state: 8 W32) --------------------------------------

// Writes length / 2 samples (an odd last sample is not used).
void ResampleDown2(const int16_t* in, size_t length, int16_t* out, int32_t* state);
// Writes 2 * length samples.
void ResampleUp2(const int16_t* in, size_t length, int16_t* out, int32_t* state);

// ---- Block converters ---------------------------------------------------------

struct Resample48To16State {
  int32_t lowpass[16];
  int32_t fractional[8];
  int32_t halving[8];
};
constexpr size_t kResample48To16TmpmemSize = 496;
// 480 samples in, 160 out.
void Resample48To16(const int16_t* in, int16_t* out, Resample48To16State* state, int32_t* tmpmem);

struct Resample16To48State {
  int32_t doubling_in[8];
  int32_t fractional[8];
  int32_t doubling_out[8];
};
constexpr size_t kResample16To48TmpmemSize = 336;
// 160 samples in, 480 out.
void Resample16To48(const int16_t* in, int16_t* out, Resample16To48State* state, int32_t* tmpmem);

struct Resample48To8State {
  int32_t halving_in[8];
  int32_t lowpass[16];
  int32_t fractional[8];
  int32_t halving_out[8];
};
constexpr size_t kResample48To8TmpmemSize = 496;
// 480 samples in, 80 out.
void Resample48To8(const int16_t* in, int16_t* out, Resample48To8State* state, int32_t* tmpmem);

struct Resample22To16State {
  int32_t doubling[8];
  int32_t fractional[8];
  int32_t halving[8];
};
constexpr size_t kResample22To16TmpmemSize = 104;
// 220 samples in, 160 out.
void Resample22To16(const int16_t* in, int16_t* out, Resample22To16State* state, int32_t* tmpmem);

struct Resample16To22State {
  int32_t doubling[8];
  int32_t fractional[8];
};
constexpr size_t kResample16To22TmpmemSize = 88;
// 160 samples in, 220 out.
void Resample16To22(const int16_t* in, int16_t* out, Resample16To22State* state, int32_t* tmpmem);

struct Resample22To8State {
  int32_t lowpass[16];
  int32_t fractional[8];
  int32_t halving[8];
};
constexpr size_t kResample22To8TmpmemSize = 126;
// 220 samples in, 80 out.
void Resample22To8(const int16_t* in, int16_t* out, Resample22To8State* state, int32_t* tmpmem);

struct Resample8To22State {
  int32_t doubling_in[8];
  int32_t fractional[8];
  int32_t doubling_out[8];
};
constexpr size_t kResample8To22TmpmemSize = 98;
// 80 samples in, 220 out.
void Resample8To22(const int16_t* in, int16_t* out, Resample8To22State* state, int32_t* tmpmem);

// ---- Stages the converters chain --------------------------------------------
// Q15 signals carry 16-bit samples scaled by 2^15; the fractional stages take
// Q0 input and give Q15 output with a rounding offset of 2^14.

// Half the rate: len W16 in, len / 2 Q15 out (state: 8).
void AllpassDown2ShortToInt(const int16_t* in, size_t len, int32_t* out, int32_t* state);
// Half the rate: len Q15 in (overwritten), len / 2 W16 out (state: 8).
void AllpassDown2IntToShort(int32_t* in, size_t len, int16_t* out, int32_t* state);
// Twice the rate: len W16 in, 2 * len Q0 out (state: 8).
void AllpassUp2ShortToInt(const int16_t* in, size_t len, int32_t* out, int32_t* state);
// Twice the rate: len Q15 in, 2 * len W16 out (state: 8).
void AllpassUp2IntToShort(const int32_t* in, size_t len, int16_t* out, int32_t* state);
// Half-band low-pass at the input rate: len W16 in, len Q0 out (state: 16).
void AllpassLowpassShortToInt(const int16_t* in, size_t len, int32_t* out, int32_t* state);
// The same for Q15 input.
void AllpassLowpassIntToInt(const int32_t* in, size_t len, int32_t* out, int32_t* state);
// `blocks` blocks of 3 inputs to 2 outputs (reads 8 inputs past each block start).
void Fractional3To2(const int32_t* in, int32_t* out, size_t blocks);
// 4 inputs to 3 outputs (reads 10 inputs per block start).
void Fractional4To3(const int32_t* in, int32_t* out, size_t blocks);
// 11 inputs to 8 outputs (reads 18 inputs per block start).
void Fractional11To8(const int32_t* in, int32_t* out, size_t blocks);
// 16 inputs to 11 outputs (reads 23 inputs per block start).
void Fractional16To11(const int32_t* in, int32_t* out, size_t blocks);
// The same with saturated 16-bit output.
void Fractional16To11Short(const int32_t* in, int16_t* out, size_t blocks);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_FIXED_POINT_RESAMPLERS_H_
