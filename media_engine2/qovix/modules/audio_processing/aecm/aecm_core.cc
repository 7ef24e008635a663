#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "media_engine2/qovix/modules/audio_processing/aec/delay_estimator.h"
#include "media_engine2/webrtc/common_audio/ring_buffer.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

const int16_t kAecmWindow[65] = {
    0,     399,   798,   1196,  1594,  1990,  2386,  2780,  3172,  3562,  3951,  4337,  4720,
    5101,  5478,  5853,  6224,  6591,  6954,  7313,  7668,  8019,  8364,  8705,  9040,  9370,
    9695,  10013, 10326, 10633, 10933, 11227, 11514, 11795, 12068, 12335, 12594, 12845, 13089,
    13325, 13553, 13773, 13985, 14189, 14384, 14571, 14749, 14918, 15079, 15231, 15373, 15506,
    15631, 15746, 15851, 15947, 16034, 16111, 16179, 16237, 16286, 16325, 16354, 16373, 16384};

const int16_t kAecmDefaultPath8k[65] = {
    2040, 1815, 1590, 1498, 1405, 1395, 1385, 1418, 1451, 1506, 1562, 1644, 1726,
    1804, 1882, 1918, 1953, 1982, 2010, 2025, 2040, 2034, 2027, 2021, 2014, 1997,
    1980, 1925, 1869, 1800, 1732, 1683, 1635, 1604, 1572, 1545, 1517, 1481, 1444,
    1405, 1367, 1331, 1294, 1270, 1245, 1239, 1233, 1247, 1260, 1282, 1303, 1338,
    1373, 1407, 1441, 1470, 1499, 1524, 1549, 1565, 1582, 1601, 1621, 1649, 1676};

const int16_t kAecmDefaultPath16k[65] = {
    2040, 1590, 1405, 1385, 1451, 1562, 1726, 1882, 1953, 2010, 2040, 2027, 2014,
    1980, 1869, 1732, 1635, 1572, 1517, 1444, 1367, 1294, 1245, 1233, 1260, 1303,
    1373, 1441, 1499, 1549, 1582, 1621, 1676, 1741, 1802, 1861, 1921, 1983, 2040,
    2102, 2170, 2265, 2375, 2515, 2651, 2781, 2922, 3075, 3253, 3471, 3738, 3976,
    4151, 4258, 4308, 4288, 4270, 4253, 4237, 4179, 4086, 3947, 3757, 3484, 3153};

namespace {

constexpr int16_t kFarEnergyFloor = 1025;
constexpr int16_t kVadRegionBase = 230;
constexpr int16_t kFarEnergySpread = 929;
constexpr int16_t kVadUpdateLimit = 1024;
constexpr int16_t kMseLevelOffset = 256;
constexpr int kMsePeriod = 30;
constexpr int kMseLength = 20;
constexpr int16_t kNlpLowCut = 3277;
constexpr int kMinPositiveBins = 3;
constexpr int kNoiseQ = 15;
constexpr int kNoiseSlowCount = 5;

struct Trig {
  int16_t cos[360];
  int16_t sin[360];
};

// Built once per process: cores on other threads read them while a new one
// starts.
const Trig& TrigTables() {
  static Trig tables;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 360; ++i) {
      const long double radians = static_cast<long double>(i) * 3.14159265358979323846L / 180;
      // Truncated toward zero; values that are whole numbers in exact
      // arithmetic are kept whole.
      auto q13 = [](long double v) {
        const long double scaled = 8192 * v;
        const long double nearest = std::round(scaled);
        return static_cast<int16_t>(std::fabs(scaled - nearest) < 1e-9L ? nearest
                                                                        : std::trunc(scaled));
      };
      tables.cos[i] = q13(std::cos(radians));
      tables.sin[i] = q13(std::sin(radians));
    }
    tables.cos[180] = -8191;
    tables.cos[300] = 4095;
    tables.sin[90] = 8191;
    tables.sin[150] = 4096;
    tables.sin[210] = -4095;
    tables.sin[270] = -8191;
  });
  return tables;
}

// Leading zeros of a 32-bit value, 0 for 0.
int Zeros(uint32_t value) { return value == 0 ? 0 : CountLeadingZeros32(value); }

int16_t Norm16(int32_t value) {
  return value == 0 ? 0 : static_cast<int16_t>(SplNormW32(value) - 16);
}

// log2 of `energy` at Q-domain `q`, in Q8.
int16_t LogQ8(uint32_t energy, int q) {
  if (energy == 0) return 896;
  const int z = CountLeadingZeros32(energy);
  const int frac = static_cast<int>(((energy << z) & 0x7FFFFFFF) >> 23);
  return static_cast<int16_t>(896 + 256 * (31 - z) + frac - 256 * q);
}

void CalcLinearEnergies(AecmCoreState* core, const uint16_t* far, uint32_t* echo_estimate,
                        uint32_t* far_energy, uint32_t* adapt_energy, uint32_t* stored_energy) {
  uint32_t f = 0;
  uint32_t a = 0;
  uint32_t s = 0;
  for (size_t i = 0; i < kAecmBins; ++i) {
    echo_estimate[i] = static_cast<uint32_t>(core->stored_channel[i]) * far[i];
    f += far[i];
    a += static_cast<uint32_t>(core->adapt_channel16[i]) * far[i];
    s += echo_estimate[i];
  }
  *far_energy = f;
  *adapt_energy = a;
  *stored_energy = s;
}

void StoreAdaptiveChannel(AecmCoreState* core, const uint16_t* far, uint32_t* echo_estimate) {
  std::memcpy(core->stored_channel, core->adapt_channel16, sizeof(core->stored_channel));
  for (size_t i = 0; i < kAecmBins; ++i) {
    echo_estimate[i] = static_cast<uint32_t>(core->stored_channel[i]) * far[i];
  }
}

void ResetAdaptiveChannel(AecmCoreState* core) {
  std::memcpy(core->adapt_channel16, core->stored_channel, sizeof(core->adapt_channel16));
  for (size_t i = 0; i < kAecmBins; ++i) {
    core->adapt_channel32[i] = static_cast<int32_t>(core->stored_channel[i]) * 65536;
  }
}

// 128 samples (previous and current block) to 65 bins; returns the
// spectrum's Q-domain.
int TimeToFrequency(AecmCoreState* core, const int16_t* time, int16_t* complex, uint16_t* magnitude,
                    uint32_t* sum) {
  const int16_t peak = SplPeakAbsW16(time, kAecmFftLength);
  const int shift = Norm16(peak);
  int16_t windowed[kAecmFftLength];
  for (size_t i = 0; i < kAecmBlockLength; ++i) {
    const int32_t a = static_cast<int16_t>(ShlW32(time[i], shift));
    const int32_t b = static_cast<int16_t>(ShlW32(time[64 + i], shift));
    windowed[i] = static_cast<int16_t>((a * kAecmWindow[i]) >> 14);
    windowed[64 + i] = static_cast<int16_t>((b * kAecmWindow[64 - i]) >> 14);
  }
  SplRealFftForward(core->fft, windowed, complex);
  for (size_t i = 0; i < 64; ++i) complex[2 * i + 1] = WrapW16(-complex[2 * i + 1]);
  complex[1] = 0;
  complex[129] = 0;
  uint32_t total = 0;
  for (size_t i = 0; i < kAecmBins; ++i) {
    const int32_t re = complex[2 * i];
    const int32_t im = complex[2 * i + 1];
    uint32_t m = 0;
    if (i == 0 || i == 64 || im == 0) {
      m = static_cast<uint32_t>(std::abs(re));
    } else if (re == 0) {
      m = static_cast<uint32_t>(std::abs(im));
    } else {
      const int64_t power = static_cast<int64_t>(re) * re + static_cast<int64_t>(im) * im;
      m = static_cast<uint32_t>(SplSqrtFloor(SatW64ToW32(power)));
    }
    magnitude[i] = static_cast<uint16_t>(m);
    total += magnitude[i];
  }
  *sum = total;
  return shift;
}

void ShiftHistory(int16_t* history) {
  std::memmove(history + 1, history, (kAecmLogHistory - 1) * sizeof(int16_t));
}

void CalcEnergies(AecmCoreState* core, const uint16_t* far, int far_q, uint32_t noisy_sum,
                  uint32_t* echo_estimate) {
  ShiftHistory(core->near_log);
  core->near_log[0] = LogQ8(noisy_sum, core->noisy_q);

  uint32_t far_energy = 0;
  uint32_t adapt_energy = 0;
  uint32_t stored_energy = 0;
  aecmKernels().calc_linear_energies(core, far, echo_estimate, &far_energy, &adapt_energy,
                                     &stored_energy);
  ShiftHistory(core->adapt_log);
  ShiftHistory(core->stored_log);
  core->far_log = LogQ8(far_energy, far_q);
  core->adapt_log[0] = LogQ8(adapt_energy, far_q + 12);
  core->stored_log[0] = LogQ8(stored_energy, far_q + 12);

  const int32_t far_log = core->far_log;
  if (far_log > kFarEnergyFloor) {
    int min_up = 8;
    int min_down = 2;
    int max_up = 2;
    int max_down = 11;
    if (core->startup_state != 0) {
      min_up = 11;
      min_down = 3;
      max_up = 4;
    }
    if (core->far_min == 32767) {
      core->far_min = static_cast<int16_t>(far_log);
    } else if (far_log > core->far_min) {
      core->far_min = static_cast<int16_t>(core->far_min + ((far_log - core->far_min) >> min_up));
    } else {
      core->far_min = static_cast<int16_t>(core->far_min - ((core->far_min - far_log) >> min_down));
    }
    if (core->far_max == -32768) {
      core->far_max = static_cast<int16_t>(far_log);
    } else if (far_log > core->far_max) {
      core->far_max = static_cast<int16_t>(core->far_max + ((far_log - core->far_max) >> max_up));
    } else {
      core->far_max = static_cast<int16_t>(core->far_max - ((core->far_max - far_log) >> max_down));
    }
    core->far_max_min = static_cast<int16_t>(core->far_max - core->far_min);
    int32_t region = kVadRegionBase;
    const int32_t widen = ((2560 - core->far_min) * kVadRegionBase) >> 9;
    if (widen > 0) region += widen;
    if (core->startup_state == 0 || core->vad_update_count > kVadUpdateLimit) {
      core->vad_threshold = static_cast<int16_t>(core->far_min + region);
    } else if (core->vad_threshold > far_log) {
      core->vad_threshold = static_cast<int16_t>(core->vad_threshold +
                                                 ((far_log + region - core->vad_threshold) >> 6));
      core->vad_update_count = 0;
    } else {
      ++core->vad_update_count;
    }
    core->far_mse_level = static_cast<int16_t>(core->vad_threshold + kMseLevelOffset);
  }

  if (far_log > core->vad_threshold) {
    if (core->startup_state == 0 || core->far_max_min > kFarEnergySpread) core->current_vad = 1;
  } else {
    core->current_vad = 0;
  }
  if (core->current_vad != 0 && core->first_vad != 0) {
    core->first_vad = 0;
    if (core->adapt_log[0] > core->near_log[0]) {
      for (size_t i = 0; i < kAecmBins; ++i) core->adapt_channel16[i] >>= 3;
      core->adapt_log[0] = static_cast<int16_t>(core->adapt_log[0] - 768);
      core->first_vad = 1;
    }
  }
}

int16_t CalcStepSize(const AecmCoreState* core) {
  if (core->current_vad == 0) return 0;
  if (core->startup_state == 0) return 1;
  if (core->far_min >= core->far_max) return 10;
  const int32_t num = (core->far_log - core->far_min) * 9;
  const int32_t mu = 9 - SplDivW32W16(num, core->far_max_min);
  return static_cast<int16_t>(std::max<int32_t>(mu, 1));
}

void UpdateChannel(AecmCoreState* core, const uint16_t* far, int far_q, const uint16_t* noisy,
                   int16_t mu, uint32_t* echo_estimate) {
  if (mu != 0) {
    for (size_t i = 0; i < kAecmBins; ++i) {
      const int zc = Zeros(static_cast<uint32_t>(core->adapt_channel32[i]));
      const int zf = Zeros(far[i]);
      uint32_t product = 0;
      int shift_ch_far = 0;
      if (zc + zf > 31) {
        product = static_cast<uint32_t>(core->adapt_channel32[i]) * far[i];
      } else {
        shift_ch_far = 32 - zc - zf;
        product = shift_ch_far >= 32
                      ? 0
                      : (static_cast<uint32_t>(core->adapt_channel32[i]) >> shift_ch_far) * far[i];
      }
      const int zn = Zeros(product);
      const int zd = noisy[i] == 0 ? 32 : CountLeadingZeros32(noisy[i]);
      const int t = zd - 2 + core->noisy_q - 28 - far_q + shift_ch_far;
      int xq = 0;
      int dq = 0;
      if (zn > t + 1) {
        xq = t;
        dq = zd - 2;
      } else {
        xq = zn - 2;
        dq = 28 + far_q - core->noisy_q - shift_ch_far + xq;
      }
      const int32_t near_part = ShiftW32(noisy[i], -dq);
      // The product is unsigned: shift it as such (its top bit may be set).
      uint32_t echo_bits = 0;
      if (xq >= 0) {
        echo_bits = xq >= 32 ? 0 : product << xq;
      } else {
        echo_bits = -xq >= 32 ? 0 : product >> -xq;
      }
      const int32_t echo_part = static_cast<int32_t>(echo_bits);
      const int32_t err = SubWrap(near_part, echo_part);
      if (err != 0 && far[i] > (16u << far_q)) {
        const int zerr = SplNormW32(err);
        int32_t update = 0;
        int shift_num = 0;
        if (zerr + zf > 31) {
          update = MulWrap(err, far[i]);
        } else {
          shift_num = 32 - zerr - zf;
          const uint32_t magnitude = static_cast<uint32_t>(AbsWrap(err)) >> shift_num;
          const int32_t value = static_cast<int32_t>(magnitude * far[i]);
          update = err < 0 ? NegWrap(value) : value;
        }
        update = SplDivW32W16(update, static_cast<int16_t>(i + 1));
        const int s = shift_num + shift_ch_far - xq - mu - 2 * (30 - zf);
        if (SplNormW32(update) < s) {
          update = 2147483647;
        } else {
          update = ShiftW32(update, -s);
        }
        int32_t channel = SatW64ToW32(static_cast<int64_t>(core->adapt_channel32[i]) + update);
        channel = std::max(channel, 0);
        core->adapt_channel32[i] = channel;
        core->adapt_channel16[i] = static_cast<int16_t>(channel >> 16);
      }
    }
  }

  if (core->startup_state == 0 && core->current_vad != 0) {
    aecmKernels().store_adaptive_channel(core, far, echo_estimate);
    return;
  }
  if (core->far_log < core->far_mse_level) {
    core->mse_channel_count = 0;
  } else {
    ++core->mse_channel_count;
  }
  if (core->mse_channel_count <= kMsePeriod - 1) return;
  int32_t mse_stored = 0;
  int32_t mse_adapt = 0;
  for (int i = 0; i < kMseLength; ++i) {
    mse_stored += std::abs(core->stored_log[i] - core->near_log[i]);
    mse_adapt += std::abs(core->adapt_log[i] - core->near_log[i]);
  }
  if (mse_stored * 32 < 29 * mse_adapt && core->mse_stored_old * 32 < 29 * core->mse_adapt_old) {
    aecmKernels().reset_adaptive_channel(core);
  } else if (29 * mse_stored > mse_adapt * 32 && mse_adapt < core->mse_threshold &&
             core->mse_adapt_old < core->mse_threshold) {
    aecmKernels().store_adaptive_channel(core, far, echo_estimate);
    if (core->mse_threshold == 2147483647) {
      core->mse_threshold = mse_adapt + core->mse_adapt_old;
    } else {
      core->mse_threshold += ((mse_adapt - core->mse_threshold * 5 / 8) * 205) >> 8;
    }
  }
  core->mse_channel_count = 0;
  core->mse_stored_old = mse_stored;
  core->mse_adapt_old = mse_adapt;
}

int16_t CalcSuppressionGain(AecmCoreState* core) {
  int32_t gain = 0;
  if (core->current_vad != 0) {
    const int32_t de = std::abs(core->near_log[0] - core->stored_log[0]);
    if (de < 200) {
      gain = core->sup_gain_a - (core->sup_gain_a_minus_b * de + 100) / 200;
    } else if (de < 400) {
      gain = core->sup_gain_d + (core->sup_gain_b_minus_d * (400 - de) + 100) / 200;
    } else {
      gain = core->sup_gain_d;
    }
  }
  const int32_t target = std::max<int32_t>(gain, core->sup_gain_old);
  core->sup_gain_old = static_cast<int16_t>(gain);
  core->sup_gain = static_cast<int16_t>(core->sup_gain + ((target - core->sup_gain) >> 4));
  return core->sup_gain;
}

const AecmKernels& PortableKernels() {
  static AecmKernels kernels;
  static std::once_flag once;
  std::call_once(once, [] {
    kernels.calc_linear_energies = CalcLinearEnergies;
    kernels.store_adaptive_channel = StoreAdaptiveChannel;
    kernels.reset_adaptive_channel = ResetAdaptiveChannel;
  });
  return kernels;
}

}  // namespace

const AecmKernels& aecmKernels() { return PortableKernels(); }
const int16_t* aecmCosTable() { return TrigTables().cos; }
const int16_t* aecmSinTable() { return TrigTables().sin; }

AecmCoreState* aecmCoreCreate() {
  SplInitOnce();
  auto* core = new (std::nothrow) AecmCoreState();
  if (core == nullptr) return nullptr;
  core->far_frames = RingBufferCreate(144, sizeof(int16_t));
  core->near_noisy_frames = RingBufferCreate(144, sizeof(int16_t));
  core->near_clean_frames = RingBufferCreate(144, sizeof(int16_t));
  core->out_frames = RingBufferCreate(144, sizeof(int16_t));
  core->delay_farend = DelayEstimatorFarendCreate(static_cast<int>(kAecmBins), kAecmFarHistory);
  if (core->delay_farend != nullptr) {
    core->delay_estimator = DelayEstimatorCreate(core->delay_farend, 0);
  }
  core->fft = SplRealFftCreate(7);
  if (core->far_frames == nullptr || core->near_noisy_frames == nullptr ||
      core->near_clean_frames == nullptr || core->out_frames == nullptr ||
      core->delay_farend == nullptr || core->delay_estimator == nullptr || core->fft == nullptr) {
    aecmCoreFree(core);
    return nullptr;
  }
  DelayEstimatorEnableRobustValidation(core->delay_estimator, 0);
  // Build the shared tables now, not on the first frame.
  aecmKernels();
  TrigTables();
  return core;
}

void aecmCoreFree(AecmCoreState* core) {
  if (core == nullptr) return;
  RingBufferFree(core->far_frames);
  RingBufferFree(core->near_noisy_frames);
  RingBufferFree(core->near_clean_frames);
  RingBufferFree(core->out_frames);
  DelayEstimatorFree(core->delay_estimator);
  DelayEstimatorFarendFree(core->delay_farend);
  SplRealFftFree(core->fft);
  delete core;
}

int aecmCoreInit(AecmCoreState* core, int sample_rate) {
  if (core == nullptr || (sample_rate != 8000 && sample_rate != 16000)) return -1;
  core->mult = static_cast<int16_t>(sample_rate / 8000);
  core->far_write_pos = 0;
  core->far_read_pos = 0;
  core->known_delay = 0;
  core->last_known_delay = 0;
  RingBufferInit(core->far_frames);
  RingBufferInit(core->near_noisy_frames);
  RingBufferInit(core->near_clean_frames);
  RingBufferInit(core->out_frames);
  // The first frame reads 16 samples of this storage before any output.
  std::memset(core->out_frames->data, 0,
              core->out_frames->element_count * core->out_frames->element_size);
  std::memset(core->far_buffer, 0, sizeof(core->far_buffer));
  std::memset(core->far_time, 0, sizeof(core->far_time));
  std::memset(core->clean_time, 0, sizeof(core->clean_time));
  std::memset(core->noisy_time, 0, sizeof(core->noisy_time));
  std::memset(core->overlap, 0, sizeof(core->overlap));
  core->seed = 666;
  core->total_blocks = 0;
  if (DelayEstimatorFarendInit(core->delay_farend) != 0 ||
      DelayEstimatorInit(core->delay_estimator) != 0) {
    return -1;
  }
  std::memset(core->far_history, 0, sizeof(core->far_history));
  std::memset(core->far_q_history, 0, sizeof(core->far_q_history));
  core->far_history_pos = kAecmFarHistory;
  core->clean_q = 0;
  core->clean_q_old = 0;
  core->noisy_q = 0;
  core->noisy_q_old = 0;
  std::memset(core->near_log, 0, sizeof(core->near_log));
  core->far_log = 0;
  std::memset(core->adapt_log, 0, sizeof(core->adapt_log));
  std::memset(core->stored_log, 0, sizeof(core->stored_log));
  aecmCoreInitEchoPath(core, sample_rate == 8000 ? kAecmDefaultPath8k : kAecmDefaultPath16k);
  std::memset(core->echo_filter, 0, sizeof(core->echo_filter));
  std::memset(core->near_filter, 0, sizeof(core->near_filter));
  core->noise_block_count = 0;
  core->comfort_noise = 1;
  std::memset(core->noise_too_low_count, 0, sizeof(core->noise_too_low_count));
  std::memset(core->noise_too_high_count, 0, sizeof(core->noise_too_high_count));
  // Shaped like pink noise until the first blocks are measured.
  for (int i = 0; i < 65; ++i) {
    core->noise_estimate[i] = i <= 30 ? (65 - i) * (65 - i) * 256 : 295936;
  }
  core->far_min = 32767;
  core->far_max = -32768;
  core->far_max_min = 0;
  core->vad_threshold = kFarEnergyFloor;
  core->far_mse_level = 0;
  core->current_vad = 0;
  core->vad_update_count = 0;
  core->startup_state = 0;
  core->first_vad = 1;
  core->sup_gain = 256;
  core->sup_gain_old = 256;
  core->sup_gain_a = 3072;
  core->sup_gain_d = 256;
  core->sup_gain_a_minus_b = 1536;
  core->sup_gain_b_minus_d = 1280;
  aecmKernels();
  return 0;
}

void aecmCoreInitEchoPath(AecmCoreState* core, const int16_t* echo_path) {
  std::memcpy(core->stored_channel, echo_path, sizeof(core->stored_channel));
  std::memcpy(core->adapt_channel16, echo_path, sizeof(core->adapt_channel16));
  for (size_t i = 0; i < kAecmBins; ++i) {
    core->adapt_channel32[i] = static_cast<int32_t>(echo_path[i]) * 65536;
  }
  core->mse_adapt_old = 1000;
  core->mse_stored_old = 1000;
  core->mse_threshold = 2147483647;
  core->mse_channel_count = 0;
}

int aecmCoreProcessFrame(AecmCoreState* core, const int16_t* far, const int16_t* noisy,
                         const int16_t* clean, int16_t* out) {
  for (size_t i = 0; i < kAecmFrameLength; ++i) {
    core->far_buffer[core->far_write_pos] = far[i];
    core->far_write_pos = (core->far_write_pos + 1) % static_cast<int>(kAecmFarBufferLength);
  }
  int16_t far_frame[kAecmFrameLength];
  core->far_read_pos -= core->known_delay - core->last_known_delay;
  core->far_read_pos %= static_cast<int>(kAecmFarBufferLength);
  if (core->far_read_pos < 0) core->far_read_pos += static_cast<int>(kAecmFarBufferLength);
  core->last_known_delay = core->known_delay;
  for (size_t i = 0; i < kAecmFrameLength; ++i) {
    far_frame[i] = core->far_buffer[core->far_read_pos];
    core->far_read_pos = (core->far_read_pos + 1) % static_cast<int>(kAecmFarBufferLength);
  }

  RingBufferWrite(core->far_frames, far_frame, kAecmFrameLength);
  RingBufferWrite(core->near_noisy_frames, noisy, kAecmFrameLength);
  if (clean != nullptr) RingBufferWrite(core->near_clean_frames, clean, kAecmFrameLength);

  while (RingBufferAvailableRead(core->far_frames) >= kAecmBlockLength) {
    int16_t far_block[kAecmBlockLength];
    int16_t noisy_block[kAecmBlockLength];
    int16_t clean_block[kAecmBlockLength];
    int16_t out_block[kAecmBlockLength];
    RingBufferRead(core->far_frames, nullptr, far_block, kAecmBlockLength);
    RingBufferRead(core->near_noisy_frames, nullptr, noisy_block, kAecmBlockLength);
    const int16_t* clean_ptr = nullptr;
    if (clean != nullptr) {
      RingBufferRead(core->near_clean_frames, nullptr, clean_block, kAecmBlockLength);
      clean_ptr = clean_block;
    }
    if (aecmCoreProcessBlock(core, far_block, noisy_block, clean_ptr, out_block) != 0) return -1;
    RingBufferWrite(core->out_frames, out_block, kAecmBlockLength);
  }

  const size_t available = RingBufferAvailableRead(core->out_frames);
  if (available < kAecmFrameLength) {
    RingBufferMoveReadPtr(core->out_frames,
                          static_cast<int>(available) - static_cast<int>(kAecmFrameLength));
  }
  RingBufferRead(core->out_frames, nullptr, out, kAecmFrameLength);
  return 0;
}

int aecmCoreProcessBlock(AecmCoreState* core, const int16_t* far, const int16_t* noisy,
                         const int16_t* clean, int16_t* out) {
  if (core->startup_state < 2) {
    core->startup_state =
        static_cast<int16_t>((core->total_blocks >= 512) + (core->total_blocks >= 1024));
  }
  std::memcpy(core->far_time + 64, far, 64 * sizeof(int16_t));
  std::memcpy(core->noisy_time + 64, noisy, 64 * sizeof(int16_t));
  if (clean != nullptr) std::memcpy(core->clean_time + 64, clean, 64 * sizeof(int16_t));

  int16_t far_complex[130];
  int16_t noisy_complex[130];
  int16_t clean_complex[130];
  uint16_t far_mag[kAecmBins];
  uint16_t noisy_mag[kAecmBins];
  uint16_t clean_mag[kAecmBins];
  uint32_t far_sum = 0;
  uint32_t noisy_sum = 0;
  uint32_t clean_sum = 0;
  const int far_q = TimeToFrequency(core, core->far_time, far_complex, far_mag, &far_sum);
  core->noisy_q_old = core->noisy_q;
  core->noisy_q = static_cast<int16_t>(
      TimeToFrequency(core, core->noisy_time, noisy_complex, noisy_mag, &noisy_sum));
  core->clean_q_old = core->clean_q;
  const int16_t* spectrum = noisy_complex;
  const uint16_t* clean_magnitude = noisy_mag;
  if (clean != nullptr) {
    core->clean_q = static_cast<int16_t>(
        TimeToFrequency(core, core->clean_time, clean_complex, clean_mag, &clean_sum));
    spectrum = clean_complex;
    clean_magnitude = clean_mag;
  } else {
    core->clean_q = core->noisy_q;
  }

  core->far_history_pos =
      core->far_history_pos + 1 >= kAecmFarHistory ? 0 : core->far_history_pos + 1;
  std::memcpy(core->far_history[core->far_history_pos], far_mag, sizeof(far_mag));
  core->far_q_history[core->far_history_pos] = far_q;

  if (DelayEstimatorFarendAddSpectrumFix(core->delay_farend, far_mag, static_cast<int>(kAecmBins),
                                         far_q) == -1) {
    return -1;
  }
  int delay = DelayEstimatorProcessFix(core->delay_estimator, noisy_mag,
                                       static_cast<int>(kAecmBins), core->noisy_q);
  if (delay == -1) return -1;
  if (delay == -2) delay = 0;
  int position = core->far_history_pos - delay;
  if (position < 0) position += kAecmFarHistory;
  const uint16_t* aligned = core->far_history[position];
  const int aligned_q = core->far_q_history[position];

  uint32_t echo_estimate[kAecmBins];
  CalcEnergies(core, aligned, aligned_q, noisy_sum, echo_estimate);
  const int16_t mu = CalcStepSize(core);
  ++core->total_blocks;
  UpdateChannel(core, aligned, aligned_q, noisy_mag, mu, echo_estimate);
  const int16_t sup_gain = CalcSuppressionGain(core);

  int16_t gains[kAecmBins];
  int positive = 0;
  for (size_t i = 0; i < kAecmBins; ++i) {
    const int64_t step =
        ((static_cast<int64_t>(echo_estimate[i]) - core->echo_filter[i]) * 50) >> 8;
    core->echo_filter[i] = WrapW32(core->echo_filter[i] + step);
    const int zeros32 = (core->echo_filter[i] == 0 ? 0 : SplNormW32(core->echo_filter[i])) + 1;
    const int zeros16 = Norm16(sup_gain) + 1;
    uint32_t gained = 0;
    int resolution = 0;
    const uint32_t filter = static_cast<uint32_t>(core->echo_filter[i]);
    const uint32_t gain16 = static_cast<uint16_t>(sup_gain);
    if (zeros32 + zeros16 > 16) {
      gained = filter * gain16;
      resolution = core->clean_q - aligned_q - 6;
    } else {
      const int t = 17 - zeros32 - zeros16;
      resolution = t + core->clean_q - aligned_q - 6;
      gained = zeros32 > t ? filter * (gain16 >> t) : (filter >> t) * gain16;
    }

    const int d = core->clean_q - core->clean_q_old;
    const int z = Norm16(core->near_filter[i]);
    int32_t a = 0;
    int32_t b = 0;
    int qd = 0;
    if (z < d && core->near_filter[i] != 0) {
      a = ShlW32(core->near_filter[i], z);
      qd = z - d;
      b = clean_magnitude[i] >> (d - z);
    } else {
      a = d >= 0 ? ShlW32(core->near_filter[i], d) : core->near_filter[i] >> -d;
      qd = 0;
      b = clean_magnitude[i];
    }
    const int16_t v = static_cast<int16_t>(((b - a) >> 4) + a);
    if (v != 0 && -qd > Norm16(v)) {
      core->near_filter[i] = 32767;
    } else {
      core->near_filter[i] = static_cast<int16_t>(ShlW32(v, -qd));
    }

    int32_t g = 0;
    if (gained == 0) {
      g = 16384;
    } else if (core->near_filter[i] == 0) {
      g = 0;
    } else {
      const uint16_t den = static_cast<uint16_t>(core->near_filter[i]);
      int32_t q = static_cast<int32_t>(SplDivU32ByU16(gained + den / 2, den));
      q = ShiftW32(q, -resolution);
      g = q > 16384 ? 0 : (q < 0 ? 16384 : 16384 - q);
    }
    gains[i] = static_cast<int16_t>(g);
    if (g != 0) ++positive;
  }

  if (core->mult == 2) {
    int32_t sum = 0;
    for (size_t i = 0; i < kAecmBins; ++i) {
      gains[i] = static_cast<int16_t>((gains[i] * gains[i]) >> 14);
    }
    for (size_t i = 4; i <= 24; ++i) sum += gains[i];
    const int16_t mean = static_cast<int16_t>(sum / 21);
    for (size_t i = 24; i < kAecmBins; ++i) gains[i] = std::min(gains[i], mean);
  }

  for (size_t i = 0; i < kAecmBins; ++i) {
    if (gains[i] > 16384) gains[i] = 16384;
    if (gains[i] < kNlpLowCut) gains[i] = 0;
  }
  if (positive < kMinPositiveBins) std::memset(gains, 0, sizeof(gains));
  int16_t weighted[130];
  for (size_t i = 0; i < 130; ++i) {
    weighted[i] = static_cast<int16_t>((spectrum[i] * gains[i / 2] + 8192) >> 14);
  }

  if (core->comfort_noise != 0) {
    const int shift = kNoiseQ - core->clean_q;
    int tracking = 9;
    if (core->noise_block_count < 100) {
      tracking = 6;
      ++core->noise_block_count;
    }
    int16_t levels[kAecmBins];
    for (size_t i = 0; i < kAecmBins; ++i) {
      const int64_t n = static_cast<int64_t>(clean_magnitude[i]) << shift;
      int32_t e = core->noise_estimate[i];
      if (n < e) {
        core->noise_too_high_count[i] = 0;
        if (e < (1 << tracking)) {
          if (++core->noise_too_low_count[i] >= kNoiseSlowCount) {
            e -= 1;
            core->noise_too_low_count[i] = 0;
          }
        } else {
          e -= static_cast<int32_t>((e - n) >> tracking);
        }
      } else {
        core->noise_too_low_count[i] = 0;
        if (e >= 524288) {
          e = (e / 2048) * 2049;
        } else if (e >= 2048) {
          e = (e * 2049) >> 11;
        } else if (++core->noise_too_high_count[i] >= kNoiseSlowCount) {
          e += (e >> 9) + 1;
          core->noise_too_high_count[i] = 0;
        }
      }
      int32_t level = e >> shift;
      if (level > 32767) {
        level = 32767;
        e = 32767 << shift;
      }
      core->noise_estimate[i] = e;
      levels[i] = static_cast<int16_t>(((16384 - gains[i]) * level) >> 14);
    }
    int16_t random[64];
    SplRandUniformArray(random, 64, &core->seed);
    const int16_t* cos_table = aecmCosTable();
    const int16_t* sin_table = aecmSinTable();
    for (size_t i = 1; i < kAecmBins; ++i) {
      const int index = (359 * random[i - 1]) >> 15;
      const int32_t re = (levels[i] * cos_table[index]) >> 13;
      weighted[2 * i] = SatW32ToW16(weighted[2 * i] + re);
      if (i < 64) {
        const int32_t im = (-levels[i] * sin_table[index]) >> 13;
        weighted[2 * i + 1] = SatW32ToW16(weighted[2 * i + 1] + im);
      }
    }
  }

  int16_t packed[130];
  for (size_t i = 0; i < kAecmBins; ++i) {
    packed[2 * i] = weighted[2 * i];
    packed[2 * i + 1] = WrapW16(-weighted[2 * i + 1]);
  }
  int16_t ifft[kAecmFftLength];
  const int scale = SplRealFftInverse(core->fft, packed, ifft);
  const int down = core->clean_q - scale;
  for (size_t i = 0; i < kAecmBlockLength; ++i) {
    const int32_t y = ShiftW32((ifft[i] * kAecmWindow[i] + 8192) >> 14, down);
    out[i] =
        SatW32ToW16(static_cast<int32_t>(SatW64ToW32(static_cast<int64_t>(y) + core->overlap[i])));
    const int32_t tail = ShiftW32((ifft[64 + i] * kAecmWindow[64 - i]) >> 14, down);
    core->overlap[i] = SatW32ToW16(tail);
  }

  std::memcpy(core->far_time, core->far_time + 64, 64 * sizeof(int16_t));
  std::memcpy(core->noisy_time, core->noisy_time + 64, 64 * sizeof(int16_t));
  if (clean != nullptr) std::memcpy(core->clean_time, core->clean_time + 64, 64 * sizeof(int16_t));
  return 0;
}

}  // namespace webrtc
