#include "media_engine2/webrtc/common_audio/resampler/resampler.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

struct Mode {
  int in;        // reduced input part of the ratio
  int out;       // reduced output part
  size_t block;  // the input length must be a multiple of this
};

// Indexed by mode number.
constexpr Mode kModes[] = {
    {1, 1, 1},    {1, 2, 1},    {1, 3, 160},  {1, 4, 1},    {1, 6, 80},    {1, 12, 40},
    {2, 3, 160},  {2, 11, 80},  {4, 11, 80},  {8, 11, 160}, {11, 16, 110}, {11, 32, 110},
    {2, 1, 1},    {3, 1, 480},  {4, 1, 1},    {6, 1, 480},  {12, 1, 480},  {3, 2, 240},
    {11, 2, 220}, {11, 4, 220}, {11, 8, 220},
};
constexpr int kModeCount = static_cast<int>(sizeof(kModes) / sizeof(kModes[0]));

// Input samples per stage run: Push feeds longer inputs in chunks of the
// largest multiple of the mode's block not above this, so the scratch stays
// bounded. Every stage keeps its history across calls, which makes chunking
// give the same samples as one long run.
constexpr size_t kChunk = 960;
// The widest intermediate signal: four times a chunk (1:12 doubles twice
// before tripling).
constexpr size_t kScratch = 4 * kChunk;

int Gcd(int a, int b) {
  while (b != 0) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

int FindMode(int in_freq, int out_freq) {
  if (in_freq <= 0 || out_freq <= 0) return -1;
  const int g = Gcd(in_freq, out_freq);
  const int in = in_freq / g;
  const int out = out_freq / g;
  for (int m = 0; m < kModeCount; ++m) {
    if (kModes[m].in == in && kModes[m].out == out) return m;
  }
  return -1;
}

}  // namespace

struct Resampler::States {
  int32_t by2[3][8] = {};
  Resample16To48State up3 = {};
  Resample48To16State down3 = {};
  Resample8To22State up8_22 = {};
  Resample16To22State up16_22 = {};
  Resample22To16State down22_16 = {};
  Resample22To8State down22_8 = {};
  int16_t a[kScratch] = {};
  int16_t b[kScratch] = {};
  int32_t tmpmem[kResample48To16TmpmemSize] = {};
};

Resampler::Resampler() = default;

Resampler::Resampler(int in_freq, int out_freq, size_t num_channels) {
  Reset(in_freq, out_freq, num_channels);
}

Resampler::~Resampler() = default;

int Resampler::Reset(int in_freq, int out_freq, size_t num_channels) {
  if (num_channels != 1 && num_channels != 2) {
    RTC_LOG(LS_WARNING) << "Reset() called with unsupported channel count, num_channels = "
                        << num_channels;
    return -1;
  }
  const int mode = FindMode(in_freq, out_freq);
  if (mode < 0) {
    RTC_LOG(LS_WARNING) << "Reset() called with unsupported sample rates, inFreq = " << in_freq
                        << ", outFreq = " << out_freq;
    return -1;
  }
  mode_ = mode;
  num_channels_ = num_channels;
  in_khz_ = in_freq / 1000;
  out_khz_ = out_freq / 1000;
  left_.reset();
  right_.reset();
  states_.reset(new States());
  if (num_channels == 2) {
    left_.reset(new Resampler(in_freq, out_freq, 1));
    right_.reset(new Resampler(in_freq, out_freq, 1));
    for (int ch = 0; ch < 2; ++ch) {
      channel_in_[ch].assign(2 * kChunk, 0);
      channel_out_[ch].assign(2 * kChunk * 12, 0);
    }
  }
  return 0;
}

int Resampler::ResetIfNeeded(int in_freq, int out_freq, size_t num_channels) {
  if (mode_ >= 0 && in_freq / 1000 == in_khz_ && out_freq / 1000 == out_khz_ &&
      num_channels == num_channels_) {
    return 0;
  }
  return Reset(in_freq, out_freq, num_channels);
}

int Resampler::Push(const int16_t* samples_in, size_t length_in, int16_t* samples_out,
                    size_t max_len, size_t& out_len) {
  if (mode_ < 0 || (length_in > 0 && (samples_in == nullptr || samples_out == nullptr))) return -1;
  if (num_channels_ == 1) return PushMono(samples_in, length_in, samples_out, max_len, out_len);

  if (length_in % 2 != 0) return -1;
  const size_t half = length_in / 2;
  const Mode& mode = kModes[mode_];
  const size_t half_out = half * static_cast<size_t>(mode.out) / static_cast<size_t>(mode.in);
  if (half % mode.block != 0 || max_len / 2 < half_out) return -1;
  for (int ch = 0; ch < 2; ++ch) {
    if (channel_in_[ch].size() < half) channel_in_[ch].resize(half);
    if (channel_out_[ch].size() < half_out) channel_out_[ch].resize(half_out);
  }
  for (size_t i = 0; i < half; ++i) {
    channel_in_[0][i] = samples_in[2 * i];
    channel_in_[1][i] = samples_in[2 * i + 1];
  }
  size_t left_len = 0;
  size_t right_len = 0;
  if (left_->Push(channel_in_[0].data(), half, channel_out_[0].data(), max_len / 2, left_len) !=
          0 ||
      right_->Push(channel_in_[1].data(), half, channel_out_[1].data(), max_len / 2, right_len) !=
          0 ||
      left_len != right_len) {
    return -1;
  }
  for (size_t i = 0; i < left_len; ++i) {
    samples_out[2 * i] = channel_out_[0][i];
    samples_out[2 * i + 1] = channel_out_[1][i];
  }
  out_len = 2 * left_len;
  return 0;
}

int Resampler::PushMono(const int16_t* in, size_t length, int16_t* out, size_t max_len,
                        size_t& out_len) {
  const Mode& mode = kModes[mode_];
  // Both checks come before any stage runs, so a refused push leaves every
  // filter state as it was.
  if (length % mode.block != 0) return -1;
  size_t expected = length * static_cast<size_t>(mode.out) / static_cast<size_t>(mode.in);
  // Halving an odd count drops its last sample.
  if (mode_ == 14) expected = (length / 2) / 2;
  if (max_len < expected) return -1;
  if (mode_ == 0) {
    if (length > 0) std::memmove(out, in, length * sizeof(int16_t));
    out_len = length;
    return 0;
  }
  const size_t chunk = kChunk / mode.block * mode.block;
  size_t written = 0;
  for (size_t done = 0; done < length; done += chunk) {
    const size_t n = std::min(chunk, length - done);
    written += RunChunk(in + done, n, out + written);
  }
  out_len = written;
  return 0;
}

size_t Resampler::RunChunk(const int16_t* in, size_t n, int16_t* out) {
  States& s = *states_;
  int16_t* a = s.a;
  int16_t* b = s.b;
  int32_t* tmp = s.tmpmem;
  switch (mode_) {
    case 1:
      ResampleUp2(in, n, out, s.by2[0]);
      return 2 * n;
    case 2:
      for (size_t i = 0; i < n; i += 160) Resample16To48(in + i, out + 3 * i, &s.up3, tmp);
      return 3 * n;
    case 3:
      ResampleUp2(in, n, a, s.by2[0]);
      ResampleUp2(a, 2 * n, out, s.by2[1]);
      return 4 * n;
    case 4:
      ResampleUp2(in, n, a, s.by2[0]);
      for (size_t i = 0; i < 2 * n; i += 160) Resample16To48(a + i, out + 3 * i, &s.up3, tmp);
      return 6 * n;
    case 5:
      ResampleUp2(in, n, a, s.by2[0]);
      ResampleUp2(a, 2 * n, b, s.by2[1]);
      for (size_t i = 0; i < 4 * n; i += 160) Resample16To48(b + i, out + 3 * i, &s.up3, tmp);
      return 12 * n;
    case 6:
      for (size_t i = 0; i < n; i += 160) Resample16To48(in + i, a + 3 * i, &s.up3, tmp);
      ResampleDown2(a, 3 * n, out, s.by2[1]);
      return 3 * n / 2;
    case 7:
      ResampleUp2(in, n, a, s.by2[0]);
      for (size_t i = 0; i < 2 * n; i += 80) {
        Resample8To22(a + i, out + i / 80 * 220, &s.up8_22, tmp);
      }
      return 11 * n / 2;
    case 8:
      for (size_t i = 0; i < n; i += 80) Resample8To22(in + i, out + i / 80 * 220, &s.up8_22, tmp);
      return 11 * n / 4;
    case 9:
      for (size_t i = 0; i < n; i += 160) {
        Resample16To22(in + i, out + i / 160 * 220, &s.up16_22, tmp);
      }
      return 11 * n / 8;
    case 10:
      ResampleUp2(in, n, a, s.by2[0]);
      for (size_t i = 0; i < 2 * n; i += 220) {
        Resample22To16(a + i, out + i / 220 * 160, &s.down22_16, tmp);
      }
      return 16 * n / 11;
    case 11:
      ResampleUp2(in, n, a, s.by2[0]);
      for (size_t i = 0; i < 2 * n; i += 220) {
        Resample22To16(a + i, b + i / 220 * 160, &s.down22_16, tmp);
      }
      ResampleUp2(b, 16 * n / 11, out, s.by2[2]);
      return 32 * n / 11;
    case 12:
      ResampleDown2(in, n, out, s.by2[0]);
      return n / 2;
    case 13:
      for (size_t i = 0; i < n; i += 480) Resample48To16(in + i, out + i / 3, &s.down3, tmp);
      return n / 3;
    case 14:
      ResampleDown2(in, n, a, s.by2[0]);
      ResampleDown2(a, n / 2, out, s.by2[1]);
      return n / 2 / 2;
    case 15:
      for (size_t i = 0; i < n; i += 480) Resample48To16(in + i, a + i / 3, &s.down3, tmp);
      ResampleDown2(a, n / 3, out, s.by2[1]);
      return n / 6;
    case 16:
      for (size_t i = 0; i < n; i += 480) Resample48To16(in + i, a + i / 3, &s.down3, tmp);
      ResampleDown2(a, n / 3, b, s.by2[1]);
      ResampleDown2(b, n / 6, out, s.by2[2]);
      return n / 12;
    case 17:
      ResampleUp2(in, n, a, s.by2[0]);
      for (size_t i = 0; i < 2 * n; i += 480) Resample48To16(a + i, out + i / 3, &s.down3, tmp);
      return 2 * n / 3;
    case 18:
      for (size_t i = 0; i < n; i += 220) {
        Resample22To8(in + i, a + i / 220 * 80, &s.down22_8, tmp);
      }
      ResampleDown2(a, 4 * n / 11, out, s.by2[1]);
      return 2 * n / 11;
    case 19:
      for (size_t i = 0; i < n; i += 220) {
        Resample22To8(in + i, out + i / 220 * 80, &s.down22_8, tmp);
      }
      return 4 * n / 11;
    case 20:
      for (size_t i = 0; i < n; i += 220) {
        Resample22To16(in + i, out + i / 220 * 160, &s.down22_16, tmp);
      }
      return 8 * n / 11;
    default:
      return 0;
  }
}

}  // namespace webrtc
