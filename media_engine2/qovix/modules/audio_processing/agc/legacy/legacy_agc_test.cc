#include "media_engine2/qovix/modules/audio_processing/agc/legacy/legacy_agc.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct AgcDeleter {
  void operator()(LegacyAgcState* s) const { legacyAgcFree(s); }
};
using AgcPtr = std::unique_ptr<LegacyAgcState, AgcDeleter>;

AgcPtr MakeAgc(int32_t min_level, int32_t max_level, int16_t mode, uint32_t rate) {
  AgcPtr agc(legacyAgcCreate());
  EXPECT_NE(agc, nullptr);
  EXPECT_EQ(legacyAgcInit(agc.get(), min_level, max_level, mode, rate), 0);
  return agc;
}

// One 10 ms frame of a sine of `amplitude` at `frequency`, continuing `phase`.
std::vector<int16_t> Sine(size_t samples, double amplitude, double frequency, int rate,
                          double* phase) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(*phase)));
    *phase += 2 * M_PI * frequency / rate;
  }
  return out;
}

int RunFrame(LegacyAgcState* agc, std::vector<int16_t>* frame, int32_t level_in, int32_t* level_out,
             uint8_t* saturated) {
  int16_t* bands[1] = {frame->data()};
  if (agc->mode == kLegacyAgcAdaptiveAnalog) {
    if (legacyAgcMeasureCapture(agc, bands, 1, frame->size()) != 0) return -1;
  } else if (agc->mode == kLegacyAgcAdaptiveDigital) {
    int32_t emulated = 0;
    if (legacyAgcEmulateMicLevel(agc, bands, 1, frame->size(), level_in, &emulated) != 0) {
      return -1;
    }
    level_in = emulated;
  }
  return legacyAgcProcess(agc, bands, 1, frame->size(), bands, level_in, level_out, 0, saturated);
}

TEST(LegacyAgcTest, TablesFollowTheirClosedForms) {
  for (int k = 0; k < 128; ++k) {
    EXPECT_EQ(kLegacyAgcGainFunction[k], std::lround(256 * std::log2(1 + std::exp(k)))) << k;
    EXPECT_EQ(kLegacyAgcVirtualGain[k], std::lround(1024 * std::pow(10.0, (k + 1) * 30.0 / 2560)))
        << k;
    EXPECT_EQ(kLegacyAgcSuppression[k], std::lround(1024 * std::pow(10.0, -k / 127.0))) << k;
  }
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(kLegacyAgcAnalogGain[i], std::lround(4096 * std::pow(10.0, i * 10.0 / 620))) << i;
  }
}

TEST(LegacyAgcTest, InitAndConfigurationArguments) {
  struct Case {
    int32_t min_level;
    int32_t max_level;
    int16_t mode;
    int expected;
  };
  const Case cases[] = {
      {0, 255, kLegacyAgcAdaptiveAnalog, 0},
      {0, 255, kLegacyAgcFixedDigital, 0},
      {0, 255, 4, -1},
      {0, 255, -1, -1},
      {10, 10, kLegacyAgcAdaptiveAnalog, -1},
      {0, 1 << 26, kLegacyAgcAdaptiveAnalog, -1},
      {300, 20, kLegacyAgcAdaptiveDigital, 0},  // the digital mode forces 0..255
  };
  for (const Case& c : cases) {
    AgcPtr agc(legacyAgcCreate());
    ASSERT_NE(agc, nullptr);
    EXPECT_EQ(agc->init_check, 0);
    EXPECT_EQ(legacyAgcInit(agc.get(), c.min_level, c.max_level, c.mode, 16000), c.expected)
        << c.min_level << " " << c.max_level << " " << c.mode;
  }
  EXPECT_EQ(legacyAgcInit(nullptr, 0, 255, 1, 16000), -1);

  AgcPtr digital = MakeAgc(40, 90, kLegacyAgcAdaptiveDigital, 16000);
  EXPECT_EQ(digital->min_level, 0);
  EXPECT_EQ(digital->max_analog, 255);
  EXPECT_EQ(digital->mic_volume, 127);
  EXPECT_EQ(digital->virtual_gain_index, 127);

  AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveAnalog, 16000);
  EXPECT_EQ(agc->max_level, 255 + 63);
  EXPECT_EQ(agc->min_output, (318 * 10) >> 8);
  EXPECT_EQ(agc->long_term_energy, 13420950);
  EXPECT_EQ(agc->analog_target, 4 + 50 / 11);

  struct ConfigCase {
    LegacyAgcConfig config;
    int expected;
    int16_t error;
  };
  const ConfigCase configs[] = {
      {{3, 9, 1}, 0, 0},
      {{31, 90, 0}, 0, 0},
      {{32, 9, 1}, -1, kLegacyAgcBadParameter},
      {{-1, 9, 1}, -1, kLegacyAgcBadParameter},
      {{3, 9, 2}, -1, kLegacyAgcBadParameter},
  };
  for (const ConfigCase& c : configs) {
    agc->last_error = 0;
    EXPECT_EQ(legacyAgcSetConfig(agc.get(), c.config), c.expected);
    EXPECT_EQ(agc->last_error, c.error);
  }
  AgcPtr fresh(legacyAgcCreate());
  EXPECT_EQ(legacyAgcSetConfig(fresh.get(), LegacyAgcConfig()), -1);
  EXPECT_EQ(fresh->last_error, kLegacyAgcUninitialised);
  // Frames are refused until initialisation.
  std::vector<int16_t> frame(160, 100);
  int16_t* bands[1] = {frame.data()};
  int32_t out = 0;
  uint8_t sat = 0;
  EXPECT_EQ(legacyAgcMeasureRender(fresh.get(), frame.data(), 160), -1);
  EXPECT_EQ(legacyAgcMeasureCapture(fresh.get(), bands, 1, 160), -1);
  EXPECT_EQ(legacyAgcEmulateMicLevel(fresh.get(), bands, 1, 160, 127, &out), -1);
  EXPECT_EQ(legacyAgcProcess(fresh.get(), bands, 1, 160, bands, 127, &out, 0, &sat), -1);
}

TEST(LegacyAgcTest, OversizedCompressionGainKeepsThePreviousTable) {
  AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveAnalog, 16000);
  int32_t before[kLegacyAgcGainTableSize];
  std::memcpy(before, agc->compressor.gain_table, sizeof(before));
  // 192 dB is the first compression gain whose difference gain, 128,
  // leaves the gain function.
  LegacyAgcConfig big{3, 192, 1};
  EXPECT_EQ(legacyAgcSetConfig(agc.get(), big), -1);
  EXPECT_EQ(std::memcmp(before, agc->compressor.gain_table, sizeof(before)), 0);
  EXPECT_EQ(agc->compression_gain, 192);
  EXPECT_EQ(agc->used_config.compression_gain_db, 9);
  // The largest accepted difference gain reaches past the gain function's
  // end for the first entries: the build stays inside the table.
  int32_t table[kLegacyAgcGainTableSize];
  EXPECT_EQ(legacyAgcBuildGainTable(table, 191, 0, 0, 90), 0);
  EXPECT_EQ(legacyAgcBuildGainTable(table, -2, 0, 0, 4), -1);
}

TEST(LegacyAgcTest, GainTableRisesWithCompressionAndLimiterCapsTheTop) {
  for (int16_t gain : {0, 9, 20, 40, 90}) {
    const int16_t analog = static_cast<int16_t>(std::max(4, 4 + (5 * gain + 5) / 11));
    int32_t table[kLegacyAgcGainTableSize];
    ASSERT_EQ(legacyAgcBuildGainTable(table, gain, 3, 0, analog), 0);
    // Index = leading zeros of the level: quieter input (larger index)
    // never gets noticeably less gain (the thirds of the level steps leave
    // a ripple below 0.1 %).
    for (size_t i = 1; i < kLegacyAgcGainTableSize; ++i) {
      EXPECT_GE(table[i], table[i - 1] - table[i - 1] / 1000) << gain << " " << i;
    }
    // The loudest levels stay near unity or below; the quietest get at most
    // the compression gain plus a margin.
    // The quietest level gets the largest gain, A - T + ((G - A) 2 + 1) / 3 dB,
    // within a dB.
    const double top_db = analog - 3 + std::max(0, ((gain - analog) * 2 + 1) / 3);
    EXPECT_NEAR(20 * std::log10(table[31] / 65536.0), top_db, 1.0) << gain;
    int32_t limited[kLegacyAgcGainTableSize];
    ASSERT_EQ(legacyAgcBuildGainTable(limited, gain, 3, 1, analog), 0);
    EXPECT_LE(limited[1], table[1]) << gain;
  }
}

// Whole tables worked through step by step for the default configuration
// (compression 9 dB, target 3 dBFS, analog target 8 dB) with and without the
// limiter, and for fixed digital mode (compression 9 + 3 = 12 dB, analog
// target 12 dB). For 9/3/8: maximum gain M = 8 - 3 + (2 * (9 - 8) + 1) / 3
// = 6 dB, difference gain D = 19 / 3 = 6, limiter index 2 + 65536 / 24660
// = 4, C = gain function[6] = 2217. Entry 4: x = 6 * 16384 - (6 * 49321 + 1)
// / 3 = -338, approximation 16198, numerator 6 * 2217 * 64 - 16198 * 6 =
// 754140, y = 4354 (Q14 of 10 log10 of the gain), p = 276608, table 121744
// (5.3 dB). Entry 1 with the limiter: y = (0 - 3 * 16384 + 10) / 20 =
// -2457, p = 253982, table 45708 (-3.1 dB); without it y = 0: unity.
TEST(LegacyAgcTest, GainTablesMatchHandComputedCases) {
  const struct {
    int16_t gain;
    int16_t target;
    uint8_t limiter;
    int16_t analog;
    int32_t table[kLegacyAgcGainTableSize];
  } cases[] = {
      {9, 3, 1, 8, {32814,  45708,  65620,  91416,  121744, 129136, 130572, 130764,
                    130784, 130796, 130796, 130784, 130796, 130796, 130784, 130796,
                    130796, 130784, 130796, 130796, 130784, 130796, 130796, 130784,
                    130796, 130796, 130784, 130796, 130796, 130796, 130796, 130796}},
      {9, 3, 0, 8, {52284,  65536,  82552,  102824, 121744, 129136, 130572, 130764,
                    130784, 130796, 130796, 130784, 130796, 130796, 130784, 130796,
                    130796, 130784, 130796, 130796, 130784, 130796, 130796, 130784,
                    130796, 130796, 130784, 130796, 130796, 130796, 130796, 130796}},
      {12, 3, 1, 12, {32814,  45708,  65620,  91416,  131256, 170336, 179856, 181696,
                      181968, 181984, 182008, 182008, 181984, 182008, 182008, 181984,
                      182008, 181984, 181984, 182008, 182008, 181984, 182008, 181984,
                      181968, 182008, 181984, 181984, 182008, 181984, 182008, 182008}},
  };
  for (const auto& c : cases) {
    int32_t table[kLegacyAgcGainTableSize];
    ASSERT_EQ(legacyAgcBuildGainTable(table, c.gain, c.target, c.limiter, c.analog), 0);
    for (size_t i = 0; i < kLegacyAgcGainTableSize; ++i) {
      EXPECT_EQ(table[i], c.table[i]) << c.gain << " " << c.limiter << " " << i;
    }
  }
  // The configuration builds the same tables: adaptive analog with the
  // defaults, fixed digital with the target added to the compression.
  AgcPtr analog = MakeAgc(0, 255, kLegacyAgcAdaptiveAnalog, 16000);
  AgcPtr fixed = MakeAgc(0, 255, kLegacyAgcFixedDigital, 16000);
  for (size_t i = 0; i < kLegacyAgcGainTableSize; ++i) {
    EXPECT_EQ(analog->compressor.gain_table[i], cases[0].table[i]) << i;
    EXPECT_EQ(fixed->compressor.gain_table[i], cases[2].table[i]) << i;
  }
}

// The first frame after initialisation in fixed digital mode (compression 30
// + 3 dB, no limiter), worked through sample by sample: 4 ms of a quiet 500 Hz
// tone (peak 200), then 6 ms of a loud one (peak 24000). The gate stays shut
// on a first frame (the near-end short-term deviation starts near 17000).
// The quiet envelope 40000 (16 leading zeros, fraction 904) gives 2075136 +
// ((2074816 - 2075136) * 904) >> 12 = 2075065; the loud envelope 576000000
// (2 leading zeros, fraction 298) gives 208296 + ((164920 - 208296) * 298)
// >> 12 = 205140, cut 71 times by 253/256 until the squared peak fits:
// 88808. The cut reaches one millisecond back, so the fourth millisecond
// ramps down from 2075065 to 88808, and the first ramps up from unity.
TEST(LegacyAgcTest, CompressorMatchesAHandComputedFrame) {
  const int16_t quiet[16] = {0,   39,  77,  111, 141, 166, 185, 196,
                             200, 196, 185, 166, 141, 111, 77,  39};
  const int16_t loud[16] = {0,     4682,  9184,  13334, 16971, 19955, 22173, 23539,
                            24000, 23539, 22173, 19955, 16971, 13334, 9184,  4682};
  std::vector<int16_t> frame(160);
  for (size_t n = 0; n < 160; ++n) {
    const int16_t v = n < 64 ? quiet[n % 16] : loud[n % 16];
    frame[n] = (n / 16) % 2 == 0 ? v : static_cast<int16_t>(-v);
  }
  const int16_t quiet_out[64] = {
      0,     113,   372,   749,   1221,  1756,  2312,  2825,  3266,  3576,  3730,  3665,  3383,
      2876,  2142,  1160,  0,     -1235, -2439, -3515, -4465, -5257, -5858, -6206, -6333, -6206,
      -5858, -5257, -4465, -3515, -2439, -1235, 0,     1234,  2438,  3514,  4464,  5256,  5857,
      6205,  6332,  6205,  5857,  5256,  4464,  3514,  2438,  1234,  0,     -1161, -2147, -2884,
      -3397, -3684, -3756, -3608, -3302, -2865, -2354, -1798, -1260, -782,  -397,  -127};
  const int16_t loud_out[32] = {0,      6344,   12445,  18068,  22997,  27041,  30046,  31897,
                                32522,  31897,  30046,  27041,  22997,  18068,  12445,  6344,
                                0,      -6345,  -12446, -18069, -22998, -27042, -30047, -31898,
                                -32523, -31898, -30047, -27042, -22998, -18069, -12446, -6345};
  LegacyAgcCompressor compressor;
  ASSERT_EQ(legacyAgcInitCompressor(&compressor, kLegacyAgcFixedDigital), 0);
  ASSERT_EQ(legacyAgcBuildGainTable(compressor.gain_table, 33, 3, 0, 33), 0);
  EXPECT_EQ(compressor.gain_table[31], 2075136);
  std::vector<int16_t> out(160, 0);
  const int16_t* in_bands[1] = {frame.data()};
  int16_t* out_bands[1] = {out.data()};
  ASSERT_EQ(legacyAgcCompress(&compressor, in_bands, 1, out_bands, 16000, 0), 0);
  for (size_t n = 0; n < 64; ++n) EXPECT_EQ(out[n], quiet_out[n]) << n;
  for (size_t n = 64; n < 160; ++n) EXPECT_EQ(out[n], loud_out[n % 32]) << n;
  EXPECT_EQ(compressor.gain, 88808);
  EXPECT_EQ(compressor.previous_gate, 0);
}

TEST(LegacyAgcTest, ArgumentChecksOfTheFrameEntries) {
  AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveAnalog, 16000);
  std::vector<int16_t> frame(160, 0);
  int16_t* bands[1] = {frame.data()};
  int32_t out = 0;
  uint8_t sat = 0;
  struct Case {
    size_t samples;
    int expected;
  };
  for (const Case& c : {Case{160, 0}, Case{80, -1}, Case{100, -1}, Case{320, -1}}) {
    EXPECT_EQ(legacyAgcMeasureRender(agc.get(), frame.data(), c.samples), c.expected) << c.samples;
    EXPECT_EQ(legacyAgcMeasureCapture(agc.get(), bands, 1, c.samples), c.expected) << c.samples;
    EXPECT_EQ(legacyAgcProcess(agc.get(), bands, 1, c.samples, bands, 100, &out, 0, &sat),
              c.expected)
        << c.samples;
  }
  EXPECT_EQ(legacyAgcMeasureRender(nullptr, frame.data(), 160), -1);
  EXPECT_EQ(legacyAgcProcess(nullptr, bands, 1, 160, bands, 100, &out, 0, &sat), -1);
  // Levels outside the range fail the adaptive modes, not fixed digital.
  for (int32_t level : {-1, 256}) {
    EXPECT_EQ(legacyAgcProcess(agc.get(), bands, 1, 160, bands, level, &out, 0, &sat), -1);
  }
  AgcPtr fixed = MakeAgc(0, 255, kLegacyAgcFixedDigital, 16000);
  EXPECT_EQ(legacyAgcProcess(fixed.get(), bands, 1, 160, bands, 256, &out, 0, &sat), 0);
  AgcPtr narrow = MakeAgc(0, 255, kLegacyAgcAdaptiveAnalog, 8000);
  EXPECT_EQ(legacyAgcMeasureRender(narrow.get(), frame.data(), 80), 0);
  EXPECT_EQ(legacyAgcMeasureRender(narrow.get(), frame.data(), 160), -1);
}

TEST(LegacyAgcTest, SaturatedCaptureLowersTheLevelAndWarns) {
  AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveAnalog, 16000);
  double phase = 0;
  int32_t level = 200;
  bool warned = false;
  int lowered_frames = 0;
  for (int f = 0; f < 300 && !warned; ++f) {
    std::vector<int16_t> frame = Sine(160, 32767, 440, 16000, &phase);
    int32_t out = 0;
    uint8_t sat = 0;
    ASSERT_EQ(RunFrame(agc.get(), &frame, level, &out, &sat), 0);
    if (out < level) {
      EXPECT_LE(out, level - 2) << f;
      ++lowered_frames;
    }
    EXPECT_LE(out, level) << f;
    warned = sat == 1;
    if (warned) {
      EXPECT_LT(agc->mic_volume, agc->min_output + 3);
    }
    level = out;
  }
  EXPECT_GT(lowered_frames, 5);
  EXPECT_TRUE(warned);
}

TEST(LegacyAgcTest, LongSilenceRaisesALowLevelOnly) {
  struct Case {
    int32_t start;
    std::vector<int32_t> expected;  // at frames 0, 49, 50, 100, 101, 119
  };
  const Case cases[] = {
      // Each 510 ms of zero envelopes raise a level below the middle of the
      // range by 1126/1024.
      {100, {100, 100, 109, 109, 119, 119}},
      // Above the middle nothing moves.
      {200, {200, 200, 200, 200, 200, 200}},
      // The first adaptive analog call lifts a level below mid = 31 to it.
      {20, {31, 31, 34, 34, 37, 37}},
  };
  for (const Case& c : cases) {
    AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveAnalog, 16000);
    int32_t level = c.start;
    std::vector<int32_t> trace;
    for (int f = 0; f < 120; ++f) {
      std::vector<int16_t> frame(160, 0);
      int32_t out = 0;
      uint8_t sat = 0;
      ASSERT_EQ(RunFrame(agc.get(), &frame, level, &out, &sat), 0);
      trace.push_back(out);
      level = out;
    }
    const std::vector<int32_t> picked = {trace[0],   trace[49],  trace[50],
                                         trace[100], trace[101], trace[119]};
    EXPECT_EQ(picked, c.expected) << c.start;
  }
  // Half a second of zeros holds back level rises from speech for 8 s,
  // whether it raised the level (100) or not (200), and restarts the speech
  // measurement.
  for (int32_t start : {100, 200}) {
    AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveAnalog, 16000);
    agc->active_speech = 40;
    int32_t level = start;
    for (int f = 0; f < 60; ++f) {
      std::vector<int16_t> frame(160, 0);
      int32_t out = 0;
      uint8_t sat = 0;
      ASSERT_EQ(RunFrame(agc.get(), &frame, level, &out, &sat), 0);
      level = out;
    }
    EXPECT_EQ(agc->mute_guard_ms, 8000 - 10 * 9) << start;
    EXPECT_EQ(agc->active_speech, 0) << start;
    EXPECT_EQ(level, start == 100 ? 109 : 200);
  }
}

TEST(LegacyAgcTest, VirtualMicrophoneStartsAtUnityAndResetsOnAChangedLevel) {
  AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveDigital, 16000);
  double phase = 0;
  std::vector<int16_t> frame = Sine(160, 1000, 300, 16000, &phase);
  const std::vector<int16_t> input = frame;
  int16_t* bands[1] = {frame.data()};
  int32_t out = 0;
  ASSERT_EQ(legacyAgcEmulateMicLevel(agc.get(), bands, 1, 160, 127, &out), 0);
  EXPECT_EQ(out, 127);
  EXPECT_EQ(frame, input);  // suppression table[0] is unity
  agc->mic_volume = 200;
  ASSERT_EQ(legacyAgcEmulateMicLevel(agc.get(), bands, 1, 160, 127, &out), 0);
  EXPECT_EQ(out, 200);
  frame = input;
  ASSERT_EQ(legacyAgcEmulateMicLevel(agc.get(), bands, 1, 160, 90, &out), 0);
  EXPECT_EQ(out, 127);
  EXPECT_EQ(agc->mic_reference, 90);
  EXPECT_EQ(frame, input);
}

TEST(LegacyAgcTest, AdaptiveDigitalBringsAQuietTalkerUp) {
  for (uint32_t rate : {8000u, 16000u}) {
    AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveDigital, rate);
    const size_t samples = rate / 100;
    double phase = 0;
    const int32_t level = 127;
    int32_t emulated = 127;
    double last_rms = 0;
    for (int f = 0; f < 1000; ++f) {
      // A -40 dBFS tone, switched on and off every 300 ms like speech, high
      // enough to cross zero as often as voiced speech does.
      const double amplitude = (f / 30) % 2 == 0 ? 328 * std::sqrt(2.0) : 0;
      std::vector<int16_t> frame = Sine(samples, amplitude, 400 + 30 * (f % 7), rate, &phase);
      int32_t out = 0;
      uint8_t sat = 0;
      ASSERT_EQ(RunFrame(agc.get(), &frame, level, &out, &sat), 0);
      // The application's level stays put in the digital mode; the core
      // keeps its own emulated level.
      emulated = out;
      if (amplitude > 0) {
        double energy = 0;
        for (int16_t x : frame) energy += static_cast<double>(x) * x;
        last_rms = std::sqrt(energy / samples);
      }
    }
    // Compression and the raised virtual level lift -40 dBFS by well over
    // 15 dB; the level never passes full scale.
    EXPECT_GT(20 * std::log10(last_rms / 32768), -25.0) << rate;
    EXPECT_GT(emulated, 127) << rate;
  }
}

TEST(LegacyAgcTest, LimiterCutsABurstAfterSilenceInItsFirstMillisecond) {
  for (uint32_t rate : {8000u, 16000u, 32000u}) {
    AgcPtr agc = MakeAgc(0, 255, kLegacyAgcFixedDigital, rate);
    LegacyAgcConfig config{3, 30, 1};
    ASSERT_EQ(legacyAgcSetConfig(agc.get(), config), 0);
    const size_t samples = rate == 8000 ? 80 : 160;
    const size_t per_ms = samples / 10;
    std::vector<int16_t> silence(samples, 0);
    std::vector<int16_t> high(samples, 0);
    int16_t* bands[2] = {silence.data(), high.data()};
    int32_t out = 0;
    uint8_t sat = 0;
    for (int f = 0; f < 100; ++f) {
      std::fill(silence.begin(), silence.end(), 0);
      ASSERT_EQ(legacyAgcProcess(agc.get(), bands, rate == 32000 ? 2 : 1, samples, bands, 0, &out,
                                 0, &sat),
                0);
    }
    double phase = 0;
    std::vector<int16_t> burst = Sine(samples, 20000, 500, rate == 32000 ? 16000 : rate, &phase);
    bands[0] = burst.data();
    ASSERT_EQ(
        legacyAgcProcess(agc.get(), bands, rate == 32000 ? 2 : 1, samples, bands, 0, &out, 0, &sat),
        0);
    int clipped = 0;
    for (size_t i = per_ms; i < samples; ++i) clipped += burst[i] == 32767 || burst[i] == -32768;
    EXPECT_EQ(clipped, 0) << rate;
    EXPECT_GT(agc->compressor.gain, 0) << rate;
  }
}

TEST(LegacyAgcTest, IndependentCoresOnTwoThreadsGiveTheSameResult) {
  auto run = [](std::vector<int16_t>* result) {
    AgcPtr agc = MakeAgc(0, 255, kLegacyAgcAdaptiveDigital, 16000);
    double phase = 0;
    const int32_t level = 127;
    for (int f = 0; f < 200; ++f) {
      std::vector<int16_t> frame = Sine(160, 3000, 250, 16000, &phase);
      int32_t out = 0;
      uint8_t sat = 0;
      ASSERT_EQ(RunFrame(agc.get(), &frame, level, &out, &sat), 0);
      result->insert(result->end(), frame.begin(), frame.end());
    }
  };
  std::vector<int16_t> a;
  std::vector<int16_t> b;
  std::thread other(run, &b);
  run(&a);
  other.join();
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace webrtc
