// The digital half of the gain control core: the voice activity estimate,
// the gain table and the compressor and limiter.

#include <algorithm>
#include <cstring>

#include "media_engine2/qovix/modules/audio_processing/agc/legacy/legacy_agc.h"
#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {
namespace {

constexpr int32_t kLog2Of10Q14 = 54426;
constexpr int32_t kTenLog10Of2Q14 = 49321;
constexpr int32_t kLog2OfEQ14 = 23637;
constexpr int32_t kLinearApproxQ14 = 22817;

// Leading zeros with 31 for 0, as the followers' level mapping counts them.
int LeadingZerosOr31(uint32_t value) { return value == 0 ? 31 : CountLeadingZeros32(value); }

}  // namespace

void legacyAgcInitVad(LegacyAgcVad* vad) {
  std::memset(vad->downsample_state, 0, sizeof(vad->downsample_state));
  vad->high_pass_state = 0;
  vad->counter = 3;
  vad->log_ratio = 0;
  vad->long_term_mean = 15360;
  vad->long_term_var = 128000;
  vad->long_term_dev = 0;
  vad->short_term_mean = 15360;
  vad->short_term_var = 128000;
  vad->short_term_dev = 0;
}

int16_t legacyAgcVadUpdate(LegacyAgcVad* vad, const int16_t* samples, size_t count) {
  int16_t pairs[8];
  int16_t halved[4];
  uint32_t energy = 0;
  int16_t high_pass = vad->high_pass_state;
  const size_t step = count == 160 ? 16 : 8;
  for (size_t sub = 0; sub < kLegacyAgcSubframes; ++sub) {
    const int16_t* in = samples + sub * step;
    if (count == 160) {
      for (size_t i = 0; i < 8; ++i) {
        pairs[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
      }
      ResampleDown2(pairs, 8, halved, vad->downsample_state);
    } else {
      ResampleDown2(in, 8, halved, vad->downsample_state);
    }
    for (size_t i = 0; i < 4; ++i) {
      const int16_t out = WrapW16(halved[i] + high_pass);
      high_pass = WrapW16(((600 * out) >> 10) - halved[i]);
      const int32_t whole = out * (out / 64);
      const int32_t part = out * (out % 64) / 64;
      energy += static_cast<uint32_t>(whole) + static_cast<uint32_t>(part);
    }
  }
  vad->high_pass_state = high_pass;

  const int zeros = LeadingZerosOr31(energy);
  const int16_t db = static_cast<int16_t>((15 - zeros) * 2048);  // Q10

  if (vad->counter < 250) ++vad->counter;

  const int32_t db2 = (db * db) >> 12;
  vad->short_term_mean = static_cast<int16_t>((15 * vad->short_term_mean + db) >> 4);
  vad->short_term_var = (db2 + 15 * vad->short_term_var) / 16;
  vad->short_term_dev = static_cast<int16_t>(SplSqrt(
      SubWrap(ShlW32(vad->short_term_var, 12), vad->short_term_mean * vad->short_term_mean)));

  const int32_t counter = vad->counter;
  vad->long_term_mean =
      divideWithSaturation(vad->long_term_mean * counter + db, static_cast<int16_t>(counter + 1));
  vad->long_term_var = SplDivW32W16(AddWrap(db2, MulWrap(vad->long_term_var, counter)),
                                    static_cast<int16_t>(counter + 1));
  vad->long_term_dev = static_cast<int16_t>(
      SplSqrt(SubWrap(ShlW32(vad->long_term_var, 12), vad->long_term_mean * vad->long_term_mean)));

  const int32_t diff = static_cast<int16_t>(db - vad->long_term_mean);
  const int32_t scaled = SplDivW32W16(3 * 4096 * diff, vad->long_term_dev);
  const int32_t memory = (vad->log_ratio * 13 * 4096) >> 10;
  int32_t ratio = AddWrap(scaled, memory) >> 6;
  ratio = std::min(2048, std::max(-2048, ratio));
  vad->log_ratio = static_cast<int16_t>(ratio);
  return vad->log_ratio;
}

int legacyAgcInitCompressor(LegacyAgcCompressor* compressor, int16_t mode) {
  compressor->slow_follower = mode == kLegacyAgcFixedDigital ? 0 : 134217728;
  compressor->fast_follower = 0;
  compressor->gain = 65536;
  compressor->previous_gate = 0;
  compressor->mode = mode;
  legacyAgcInitVad(&compressor->near_vad);
  legacyAgcInitVad(&compressor->far_vad);
  return 0;
}

int legacyAgcBuildGainTable(int32_t* table, int16_t compression_gain, int16_t target_level,
                            uint8_t limiter_enable, int16_t analog_target) {
  const int32_t g = compression_gain;
  const int32_t a = analog_target;
  const int32_t t = target_level;
  const int32_t max_gain =
      std::max<int32_t>(a - t + divideWithSaturation((g - a) * 2 + 1, 3), a - t);
  const int32_t diff_gain = divideWithSaturation(2 * g + 1, 3);
  if (diff_gain < 0 || diff_gain > 127) return -1;
  const int32_t limiter_index = 2 + divideWithSaturation(a * 8192, 24660);
  const int32_t c = kLegacyAgcGainFunction[diff_gain];
  const int32_t den = 20 * c;  // Q8

  int32_t built[kLegacyAgcGainTableSize];
  for (int32_t i = 0; i < static_cast<int32_t>(kLegacyAgcGainTableSize); ++i) {
    const int32_t x = diff_gain * 16384 - SplDivW32W16(2 * (i - 1) * kTenLog10Of2Q14 + 1, 3);
    const uint32_t mag = static_cast<uint32_t>(x < 0 ? -x : x);
    // The first entries (i = 0, 1) with a large difference gain reach past
    // the gain function's last pair: the index is held on the last pair.
    const uint32_t n = std::min<uint32_t>(mag >> 14, 126);
    const uint32_t f = mag & 16383;
    uint32_t t1 =
        static_cast<uint32_t>(kLegacyAgcGainFunction[n + 1] - kLegacyAgcGainFunction[n]) * f +
        (static_cast<uint32_t>(kLegacyAgcGainFunction[n]) << 14);
    uint32_t approx = t1 >> 8;  // Q14
    if (x < 0) {
      const int z = CountLeadingZeros32(mag);
      int s = 0;
      uint32_t t2 = 0;
      if (z < 15) {
        t2 = (mag >> (15 - z)) * static_cast<uint32_t>(kLog2OfEQ14);
        if (z < 9) {
          s = 9 - z;
          t1 >>= s;
        } else {
          t2 >>= z - 9;
        }
      } else {
        t2 = (mag * static_cast<uint32_t>(kLog2OfEQ14)) >> 6;
      }
      approx = t2 < t1 ? (t1 - t2) >> (8 - s) : 0;
    }
    int32_t num = WrapW32(static_cast<int64_t>(max_gain) * c * 64 -
                          static_cast<int64_t>(approx) * diff_gain);  // Q14
    int z = 0;
    if (num > (den >> 8) || -num > (den >> 8)) {
      z = SplNormW32(num);
    } else {
      z = SplNormW32(den) + 8;
    }
    num = ShlW32(num, z);
    const int32_t divisor = z >= 9 ? ShlW32(den, z - 9) : den >> (9 - z);
    int32_t y = divisor != 0 ? num / divisor : 0;
    y = y >= 0 ? (y + 1) >> 1 : -((1 - y) >> 1);  // Q14
    if (limiter_enable != 0 && i < limiter_index) {
      y = SplDivW32W16((i - 1) * kTenLog10Of2Q14 - t * 16384 + 10, 20);
    }
    int32_t p = 0;
    if (y > 39000) {
      p = WrapW32((static_cast<int64_t>(y >> 1) * kLog2Of10Q14 + 4096) >> 13);
    } else {
      p = WrapW32((static_cast<int64_t>(y) * kLog2Of10Q14 + 8192) >> 14);
    }
    p = AddWrap(p, 16 * 16384);
    if (p > 0) {
      const int32_t q = p >> 14;
      int32_t r = p & 16383;
      if ((r & 8192) != 0) {
        r = 16384 - (((16384 - r) * (32768 - kLinearApproxQ14)) >> 13);
      } else {
        r = (r * (kLinearApproxQ14 - 16384)) >> 13;
      }
      const int32_t frac = q >= 14 ? ShlW32(r, q - 14) : r >> (14 - q);
      built[i] = AddWrap(ShlW32(1, q), frac);
    } else {
      built[i] = 0;
    }
  }
  std::memcpy(table, built, sizeof(built));
  return 0;
}

int legacyAgcCompress(LegacyAgcCompressor* compressor, const int16_t* const* in_bands,
                      size_t num_bands, int16_t* const* out_bands, uint32_t sample_rate,
                      int16_t low_level_signal) {
  size_t per_ms = 0;
  int rate_shift = 0;
  if (sample_rate == 8000) {
    per_ms = 8;
    rate_shift = 1;
  } else if (sample_rate == 16000 || sample_rate == 32000 || sample_rate == 48000) {
    per_ms = 16;
  } else {
    return -1;
  }
  const size_t samples = 10 * per_ms;
  for (size_t b = 0; b < num_bands; ++b) {
    if (in_bands[b] != out_bands[b]) std::memcpy(out_bands[b], in_bands[b], samples * 2);
  }

  int32_t ratio = legacyAgcVadUpdate(&compressor->near_vad, out_bands[0], samples);
  if (compressor->far_vad.counter > 10) {
    ratio = (3 * ratio - compressor->far_vad.log_ratio) >> 2;
  }
  int32_t decay = 0;
  if (ratio > 1024) {
    decay = -65;
  } else if (ratio < 0) {
    decay = 0;
  } else {
    decay = ((0 - ratio) * 65) >> 10;
  }
  if (compressor->mode != kLegacyAgcFixedDigital) {
    const int32_t dev = compressor->near_vad.long_term_dev;
    if (dev < 4000) {
      decay = 0;
    } else if (dev < 8096) {
      decay = ((dev - 4000) * decay) >> 12;
    }
    if (low_level_signal != 0) decay = 0;
  }

  int32_t env[kLegacyAgcSubframes];
  for (size_t k = 0; k < kLegacyAgcSubframes; ++k) {
    int32_t peak = 0;
    for (size_t i = 0; i < per_ms; ++i) {
      const int32_t x = out_bands[0][k * per_ms + i];
      peak = std::max(peak, x * x);
    }
    env[k] = peak;
  }

  const int32_t* table = compressor->gain_table;
  int32_t gains[kLegacyAgcSubframes + 1];
  gains[0] = compressor->gain;
  int32_t fast = compressor->fast_follower;
  int32_t slow = compressor->slow_follower;
  int zeros = 0;
  int32_t frac = 0;
  for (size_t k = 0; k < kLegacyAgcSubframes; ++k) {
    fast = AddWrap(AddWrap(fast, (fast >> 16) * -1000), ((fast & 65535) * -1000) >> 16);
    if (env[k] >= fast) fast = env[k];
    if (env[k] > slow) {
      const int32_t d = env[k] - slow;
      slow = AddWrap(AddWrap(slow, (d >> 16) * 500), ((d & 65535) * 500) >> 16);
    } else {
      slow = AddWrap(AddWrap(slow, MulWrap(slow >> 16, decay)), ((slow & 65535) * decay) >> 16);
    }
    const int32_t level = fast > slow ? fast : slow;
    zeros = LeadingZerosOr31(static_cast<uint32_t>(level));
    // A level with the top bit set (only a negative follower could give
    // one) would index the entry before the table: hold it at the first.
    zeros = std::max(zeros, 1);
    frac = static_cast<int32_t>(((static_cast<uint32_t>(level) << zeros) & 0x7FFFFFFF) >> 19);
    const int64_t step = static_cast<int64_t>(table[zeros - 1]) - table[zeros];
    gains[k + 1] = WrapW32(table[zeros] + ((step * frac) >> 12));
  }

  // Gate: lower the gain towards table[0] in pauses.
  const int32_t zl = (zeros << 9) - (frac >> 3);
  const int zf_count = LeadingZerosOr31(static_cast<uint32_t>(fast));
  const int32_t zf =
      (zf_count << 9) -
      static_cast<int32_t>(((static_cast<uint32_t>(fast) << zf_count) & 0x7FFFFFFF) >> 22);
  int32_t gate = static_cast<int16_t>(1000 + zf - zl - compressor->near_vad.short_term_dev);
  if (gate < 0) {
    compressor->previous_gate = 0;
  } else {
    gate = (gate + 7 * compressor->previous_gate) >> 3;
    compressor->previous_gate = static_cast<int16_t>(gate);
    if (gate > 0) {
      const int32_t adjust = gate < 2500 ? (2500 - gate) >> 5 : 0;
      for (size_t k = 0; k < kLegacyAgcSubframes; ++k) {
        const int64_t e = static_cast<int64_t>(gains[k + 1]) - table[0];
        if (e > 8388608) {
          gains[k + 1] = WrapW32(table[0] + (e >> 8) * (178 + adjust));
        } else {
          gains[k + 1] = WrapW32(table[0] + ((e * (178 + adjust)) >> 8));
        }
      }
    }
  }

  // Limit: cut each subframe's gain until its squared peak fits.
  for (size_t k = 0; k < kLegacyAgcSubframes; ++k) {
    int z = 10;
    if (gains[k + 1] >= 47452160) z = 16 - SplNormW32(gains[k + 1]);
    const int64_t m = (env[k] >> 12) + 1;
    const int shift = 2 * (11 - z);
    const int64_t limit = shift >= 0 ? (int64_t{32767} << shift) : (int64_t{32767} >> -shift);
    for (;;) {
      const int64_t root = static_cast<int64_t>(gains[k + 1] >> z) + 1;
      const int64_t p = root * root;
      const int64_t product = (p >> 13) * m + (((p & 8191) * m) >> 13);
      if (product <= limit) break;
      if (gains[k + 1] > 8388607) {
        gains[k + 1] = (gains[k + 1] / 256) * 253;
      } else {
        gains[k + 1] = (gains[k + 1] * 253) / 256;
      }
    }
  }

  for (size_t k = 1; k < kLegacyAgcSubframes; ++k) gains[k] = std::min(gains[k], gains[k + 1]);
  compressor->gain = gains[kLegacyAgcSubframes];
  compressor->fast_follower = fast;
  compressor->slow_follower = slow;

  // Apply, interpolated per sample. The first millisecond saturates on the
  // rounded gain so that a burst after silence cannot wrap.
  for (size_t k = 0; k < kLegacyAgcSubframes; ++k) {
    const int32_t step = ShlW32(gains[k + 1] - gains[k], rate_shift);
    int32_t v = ShlW32(gains[k], 4);
    for (size_t i = 0; i < per_ms; ++i) {
      const size_t at = k * per_ms + i;
      for (size_t b = 0; b < num_bands; ++b) {
        const int64_t x = out_bands[b][at];
        if (k == 0) {
          const int64_t probe = (x * ((v + 127) >> 7)) >> 16;
          if (probe > 4095) {
            out_bands[b][at] = 32767;
          } else if (probe < -4096) {
            out_bands[b][at] = -32768;
          } else {
            out_bands[b][at] = SatW64ToW16((x * (v >> 4)) >> 16);
          }
        } else {
          out_bands[b][at] = SatW64ToW16((x * (v >> 4)) >> 16);
        }
      }
      v = AddWrap(v, step);
    }
  }
  return 0;
}

}  // namespace webrtc
