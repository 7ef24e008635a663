// Push and sinc resamplers, against sox's very-high-quality rate converter.
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/resampler/push_sinc_resampler.h"
#include "media_engine2/webrtc/common_audio/resampler/sinc_convolution.h"
#include "media_engine2/webrtc/common_audio/resampler/sinc_resampler.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using qovix::testing::rawPcmFormat;
using qovix::testing::readRawPcm;
using qovix::testing::runAudioPeer;
using qovix::testing::ScopedTempDir;
using qovix::testing::snrDb;

// The push resamplers' delay in destination samples: the priming block
// leaves the stream half a kernel (16 source samples) late, rounded up to a
// whole destination sample: destination frames minus the frames the priming
// pass produced from the first block's remaining source frames.
size_t DelayFrames(int src_rate, int dst_rate) {
  const double ratio = static_cast<double>(src_rate) / dst_rate;
  const int src_frames = src_rate / 100;
  const size_t priming = static_cast<size_t>(static_cast<double>(src_frames - 16) / ratio);
  return static_cast<size_t>(dst_rate / 100) - priming;
}

// Runs `input` (interleaved) through a push resampler in 10 ms blocks.
std::vector<int16_t> PushThrough(const std::vector<int16_t>& input, int src_rate, int dst_rate,
                                 int channels) {
  PushResampler<int16_t> resampler;
  EXPECT_EQ(resampler.InitializeIfNeeded(src_rate, dst_rate, channels), 0);
  const size_t src_block = static_cast<size_t>(src_rate / 100) * static_cast<size_t>(channels);
  const size_t dst_block = static_cast<size_t>(dst_rate / 100) * static_cast<size_t>(channels);
  std::vector<int16_t> output;
  std::vector<int16_t> block(dst_block);
  for (size_t pos = 0; pos + src_block <= input.size(); pos += src_block) {
    EXPECT_EQ(resampler.Resample(&input[pos], src_block, block.data(), dst_block),
              static_cast<int>(dst_block));
    output.insert(output.end(), block.begin(), block.end());
  }
  return output;
}

struct Conversion {
  int src_rate;
  int dst_rate;
  int channels;
  // Tone per channel (Hz), within a quarter of the lower rate.
  int tones[2];
};

class PushResamplerSoxTest : public ::testing::TestWithParam<Conversion> {};

// One second of tones from sox at the source rate; sox's own conversion,
// delayed by the same amount, is the reference.
TEST_P(PushResamplerSoxTest, MatchesSoxWithin40Db) {
  const Conversion c = GetParam();
  ScopedTempDir dir("qovix_resampler");
  ASSERT_TRUE(dir.valid());
  std::vector<std::string> synth = {"sox", "-n"};
  for (const std::string& option : rawPcmFormat(c.src_rate, c.channels)) synth.push_back(option);
  synth.insert(synth.end(), {dir.file("source.raw"), "synth", "1"});
  for (int ch = 0; ch < c.channels; ++ch) {
    synth.insert(synth.end(), {"sine", std::to_string(c.tones[ch])});
  }
  synth.insert(synth.end(), {"vol", "0.5"});
  ASSERT_TRUE(runAudioPeer(synth));

  std::vector<std::string> convert = {"sox", "-D"};
  for (const std::string& o : rawPcmFormat(c.src_rate, c.channels)) convert.push_back(o);
  convert.push_back(dir.file("source.raw"));
  for (const std::string& o : rawPcmFormat(c.dst_rate, c.channels)) convert.push_back(o);
  convert.insert(convert.end(),
                 {dir.file("reference.raw"), "rate", "-v", std::to_string(c.dst_rate), "delay"});
  const std::string delay = std::to_string(DelayFrames(c.src_rate, c.dst_rate)) + "s";
  for (int ch = 0; ch < c.channels; ++ch) convert.push_back(delay);
  ASSERT_TRUE(runAudioPeer(convert));

  std::vector<int16_t> source;
  std::vector<int16_t> reference;
  ASSERT_TRUE(readRawPcm(dir.file("source.raw"), &source));
  ASSERT_TRUE(readRawPcm(dir.file("reference.raw"), &reference));
  const std::vector<int16_t> output = PushThrough(source, c.src_rate, c.dst_rate, c.channels);

  // The middle of the second: away from the start-up and sox's end.
  const size_t frames = std::min(output.size(), reference.size()) / c.channels;
  const size_t skip = static_cast<size_t>(c.dst_rate / 20);
  ASSERT_GT(frames, 3 * skip);
  for (int ch = 0; ch < c.channels; ++ch) {
    const size_t first = skip * c.channels + ch;
    EXPECT_GE(snrDb(&reference[first], &output[first], frames - 2 * skip, c.channels), 40.0)
        << c.src_rate << " -> " << c.dst_rate << " Hz, channel " << ch << ", tone " << c.tones[ch]
        << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Conversions, PushResamplerSoxTest,
                         ::testing::Values(Conversion{48000, 16000, 1, {1000, 0}},
                                           Conversion{48000, 16000, 2, {400, 3900}},
                                           Conversion{16000, 48000, 1, {3900, 0}},
                                           Conversion{16000, 48000, 2, {250, 2000}},
                                           Conversion{44100, 48000, 1, {11000, 0}},
                                           Conversion{44100, 48000, 2, {1000, 7000}}));

// 48 -> 16 -> 48 kHz: in-band tones come back delayed by both resamplers.
TEST(PushResamplerTest, RoundTripThroughSixteenKilohertz) {
  constexpr int kRate = 48000;
  std::vector<int16_t> stereo(2 * kRate);
  for (size_t i = 0; i < stereo.size() / 2; ++i) {
    stereo[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1500.0 * i / kRate));
    stereo[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 3100.0 * i / kRate + 1));
  }
  const std::vector<int16_t> low = PushThrough(stereo, kRate, 16000, 2);
  const std::vector<int16_t> back = PushThrough(low, 16000, kRate, 2);
  ASSERT_EQ(back.size(), stereo.size());
  const size_t kDelay = 3 * DelayFrames(kRate, 16000) + DelayFrames(16000, kRate);
  EXPECT_EQ(kDelay, 3u * 6u + 48u);
  const size_t skip = 4800;
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_GE(snrDb(&stereo[2 * skip + ch], &back[2 * (skip + kDelay) + ch], kRate - 3 * skip, 2),
              40.0)
        << "channel " << ch;
  }
}

TEST(PushResamplerTest, EqualRatesCopy) {
  PushResampler<int16_t> resampler;
  ASSERT_EQ(resampler.InitializeIfNeeded(16000, 16000, 2), 0);
  std::vector<int16_t> src(320);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(i * 101 - 9000);
  std::vector<int16_t> dst(320, 0);
  EXPECT_EQ(resampler.Resample(src.data(), 320, dst.data(), 320), 320);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(resampler.Resample(src.data(), 320, dst.data(), 319), -1);
}

TEST(PushResamplerTest, RefusesBadSetUpsAndKeepsTheOldOne) {
  PushResampler<float> resampler;
  std::vector<float> src(960, 1000.f);
  std::vector<float> dst(320, 0.f);
  EXPECT_EQ(resampler.Resample(src.data(), 960, dst.data(), 320), -1);  // not set up
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 16000, 3), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(0, 16000, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, -1, 1), -1);
  EXPECT_EQ(resampler.InitializeIfNeeded(3200, 16000, 1), -1);  // 32-frame source blocks
  EXPECT_EQ(resampler.InitializeIfNeeded(48000, 50, 1), -1);    // empty destination blocks

  // A twin without the repeated and refused set-ups gives the same stream:
  // the repeated call kept the resamplers and the refused ones changed nothing.
  PushResampler<float> twin;
  ASSERT_EQ(resampler.InitializeIfNeeded(48000, 16000, 2), 0);
  ASSERT_EQ(twin.InitializeIfNeeded(48000, 16000, 2), 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(std::sin(0.05 * i) * 8000);
  std::vector<float> twin_dst(320);
  for (int block = 0; block < 3; ++block) {
    ASSERT_EQ(resampler.Resample(src.data(), 960, dst.data(), 320), 320);
    ASSERT_EQ(twin.Resample(src.data(), 960, twin_dst.data(), 320), 320);
    EXPECT_EQ(dst, twin_dst) << "block " << block;
    EXPECT_EQ(resampler.InitializeIfNeeded(48000, 16000, 2), 0);
    EXPECT_EQ(resampler.InitializeIfNeeded(48000, 16000, 5), -1);
  }

  // Wrong source lengths and short destinations write nothing.
  std::vector<float> untouched(320, 7.f);
  EXPECT_EQ(resampler.Resample(src.data(), 959, untouched.data(), 320), -1);
  EXPECT_EQ(resampler.Resample(src.data(), 480, untouched.data(), 320), -1);
  EXPECT_EQ(resampler.Resample(src.data(), 960, untouched.data(), 319), -1);
  EXPECT_EQ(untouched[0], 7.f);
}

TEST(PushSincResamplerTest, FirstBlockCarriesHalfAKernelOfDelay) {
  // An impulse at sample 0 peaks half a kernel (16 source samples) later,
  // rounded up to whole destination samples: at output 16 for equal block
  // sizes, at 6 (18 source samples) for three to one.
  for (size_t destination_frames : {480u, 160u}) {
    PushSincResampler resampler(480, destination_frames);
    std::vector<float> impulse(480, 0.f);
    impulse[0] = 10000.f;
    std::vector<float> out(destination_frames + 5, -1.f);
    ASSERT_EQ(resampler.Resample(impulse.data(), 480, out.data(), out.size()),
              static_cast<int>(destination_frames));
    EXPECT_EQ(out[destination_frames], -1.f);  // exactly destination_frames written
    size_t peak = 0;
    for (size_t i = 1; i < destination_frames; ++i) {
      if (out[i] > out[peak]) peak = i;
    }
    EXPECT_EQ(peak, destination_frames == 480 ? 16u : 6u);
    EXPECT_EQ(peak, DelayFrames(48000, static_cast<int>(destination_frames * 100)));
    EXPECT_NEAR(out[0], 0.f, 1.f);
  }
}

TEST(PushSincResamplerTest, RefusesWrongSizesAndSaturates16BitOutput) {
  PushSincResampler resampler(160, 480);
  std::vector<int16_t> in(160, 0);
  std::vector<int16_t> out(480, 7);
  EXPECT_EQ(resampler.Resample(in.data(), 159, out.data(), 480), -1);
  EXPECT_EQ(resampler.Resample(in.data(), 160, out.data(), 479), -1);
  EXPECT_EQ(out[0], 7);
  std::vector<float> float_out(480, 7.f);
  std::vector<float> float_in(160, 0.f);
  EXPECT_EQ(resampler.Resample(float_in.data(), 161, float_out.data(), 480), -1);
  EXPECT_EQ(float_out[0], 7.f);

  // Full-scale steps overshoot: the 16-bit output clips at the rails instead
  // of wrapping around.
  int16_t highest = 0;
  int16_t lowest = 0;
  for (int block = 0; block < 8; ++block) {
    std::fill(in.begin(), in.end(), block % 2 ? int16_t{-32768} : int16_t{32767});
    ASSERT_EQ(resampler.Resample(in.data(), 160, out.data(), 480), 480);
    for (size_t i = 1; i < out.size(); ++i) {
      // A wrap would jump across the whole range between two samples.
      ASSERT_LT(std::abs(out[i] - out[i - 1]), 40000) << "block " << block << " sample " << i;
      highest = std::max(highest, out[i]);
      lowest = std::min(lowest, out[i]);
    }
  }
  EXPECT_EQ(highest, 32767);
  EXPECT_EQ(lowest, -32768);
}

// The resampler asking for input outside a block (as a second request of
// one block would, or a call overlapping another): silence, not a stop of
// the process, and the stream around it is the one it would have been.
TEST(PushSincResamplerTest, ARequestWithoutABlockGetsSilenceInsteadOfStopping) {
  PushSincResampler resampler(480, 320);
  PushSincResampler twin(480, 320);
  std::vector<int16_t> in(480);
  std::vector<int16_t> out(320);
  std::vector<int16_t> expected(320);
  std::vector<float> asked(480, 7.f);
  for (int block = 0; block < 4; ++block) {
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(3000 * std::sin(0.05 * i));
    resampler.Run(asked.size(), asked.data());
    EXPECT_EQ(*std::max_element(asked.begin(), asked.end()), 0.f);
    EXPECT_EQ(*std::min_element(asked.begin(), asked.end()), 0.f);
    ASSERT_EQ(resampler.Resample(in.data(), in.size(), out.data(), out.size()), 320);
    ASSERT_EQ(twin.Resample(in.data(), in.size(), expected.data(), expected.size()), 320);
    EXPECT_EQ(out, expected);
  }
}

// Two threads on one resampler (two senders handing their frames to one
// converter at once stopped the process in the sinc resampler): each call
// is served or refused whole, and what is served is the steady signal.
TEST(PushResamplerTest, CallsOverlappingAnotherAreRefusedNotStopped) {
  for (size_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    PushResampler<int16_t> resampler;
    ASSERT_EQ(resampler.InitializeIfNeeded(48000, 32000, channels), 0);
    std::atomic<int> served{0};
    std::atomic<int> unsteady{0};
    std::atomic<int> wrong{0};
    auto run = [&] {
      const std::vector<int16_t> in(480 * channels, 1000);
      std::vector<int16_t> out(320 * channels);
      for (int i = 0; i < 5000; ++i) {
        if (resampler.InitializeIfNeeded(48000, 32000, channels) != 0) continue;
        const int written = resampler.Resample(in.data(), in.size(), out.data(), out.size());
        if (written == -1) continue;
        if (written != static_cast<int>(out.size())) {
          wrong.fetch_add(1);
          continue;
        }
        // The very first block starts half a kernel late, from silence.
        if (served.fetch_add(1) == 0) continue;
        for (int16_t s : out) unsteady.fetch_add(std::abs(s - 1000) > 2 ? 1 : 0);
      }
    };
    std::thread first(run);
    std::thread second(run);
    first.join();
    second.join();
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(unsteady.load(), 0);
  }
}

// Supplies a continuous two-tone signal, whatever the request sizes.
class ToneSource : public SincResamplerCallback {
 public:
  void Run(size_t frames, float* destination) override {
    for (size_t i = 0; i < frames; ++i, ++position_) {
      destination[i] = static_cast<float>(9000 * std::sin(0.031 * static_cast<double>(position_)) +
                                          3000 * std::sin(0.7 * static_cast<double>(position_)));
    }
  }

 private:
  size_t position_ = 0;
};

// However the output is asked for (single samples, odd sizes, sizes that end
// exactly where a new input block is due), the stream is the one a single
// large request gives. Where the read position lands within rounding of a
// block end, a request ending there reads the sample just before the new
// block with the last kernel instead of the first sample of the new block
// with the first kernel: the two kernels' windows differ slightly at their
// ends (about 1e-4 of the signal). A lost or repeated sample would miss by
// hundreds.
TEST(SincResamplerTest, OutputDoesNotDependOnRequestSizes) {
  constexpr size_t kTotal = 3000;
  for (double ratio : {44100.0 / 48000.0, 3.0, 1.0 / 3.0, 1.0}) {
    ToneSource whole_source;
    SincResampler whole(ratio, 128, &whole_source);
    std::vector<float> expected(kTotal);
    whole.Resample(kTotal, expected.data());

    ToneSource chunked_source;
    SincResampler chunked(ratio, 128, &chunked_source);
    const size_t chunk = chunked.ChunkSize();
    const size_t sizes[] = {1, 1, 5, chunk - 7, chunk, 37, 2 * chunk + 1, 200, 1};
    std::vector<float> output;
    for (size_t n = 0; output.size() < kTotal; ++n) {
      const size_t size =
          std::min(sizes[n % (sizeof(sizes) / sizeof(sizes[0]))], kTotal - output.size());
      std::vector<float> part(size);
      chunked.Resample(size, part.data());
      output.insert(output.end(), part.begin(), part.end());
    }
    ASSERT_EQ(output.size(), expected.size());
    for (size_t i = 0; i < kTotal; ++i) {
      ASSERT_NEAR(output[i], expected[i], 1.f) << "ratio " << ratio << ", sample " << i;
    }
    EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 5000.f) << "ratio " << ratio;
  }
}

// Input blocks of any size above one kernel give the same stream: small
// blocks (under 48 frames the tail moved to the front overlaps itself on the
// first wrap) against large ones, within the rounding of where each wraps.
TEST(SincResamplerTest, SmallInputBlocksGiveTheStreamOfLargeOnes) {
  for (const size_t small : {33u, 40u, 45u, 47u}) {
    const double ratio = 0.93;
    ToneSource small_source;
    ToneSource large_source;
    SincResampler small_blocks(ratio, small, &small_source);
    SincResampler large_blocks(ratio, 480, &large_source);
    std::vector<float> small_out(2000);
    std::vector<float> large_out(2000);
    small_blocks.Resample(small_out.size(), small_out.data());
    large_blocks.Resample(large_out.size(), large_out.data());
    for (size_t i = 0; i < small_out.size(); ++i) {
      ASSERT_NEAR(small_out[i], large_out[i], 1.f) << small << "-frame blocks, sample " << i;
    }
  }
}

// Random kernels (32-byte aligned, as the resampler keeps them) and input,
// with one sample in front so that the input is never aligned.
struct ConvolutionCase {
  alignas(32) float k1[SincResampler::kKernelSize];
  alignas(32) float k2[SincResampler::kKernelSize];
  float input[SincResampler::kKernelSize + 1];

  explicit ConvolutionCase(uint32_t* seed) {
    auto next = [seed] {
      *seed = *seed * 1664525u + 1013904223u;
      return static_cast<float>(static_cast<int32_t>(*seed)) / 65536.f;
    };
    for (size_t i = 0; i < SincResampler::kKernelSize; ++i) {
      k1[i] = next() / 32768.f;
      k2[i] = next() / 32768.f;
    }
    for (float& v : input) v = next();
  }
  const float* unaligned_input() const { return input + 1; }
};

constexpr double kBlendFactors[] = {0.0, 0.03125, 0.5, 0.77, 1.0};

// The SSE convolution must give the plain four-lane floats bit for bit, over
// unaligned input and every blend from one kernel to the other.
TEST(SincResamplerTest, ConvolveMatchesTheScalarLanesBitForBit) {
  uint32_t seed = 1;
  for (int round = 0; round < 50; ++round) {
    const ConvolutionCase c(&seed);
    for (double factor : kBlendFactors) {
      const float simd = SincResampler::Convolve(c.unaligned_input(), c.k1, c.k2, factor);
      const float scalar = SincResampler::ConvolveScalar(c.unaligned_input(), c.k1, c.k2, factor);
      uint32_t simd_bits;
      uint32_t scalar_bits;
      std::memcpy(&simd_bits, &simd, sizeof(simd));
      std::memcpy(&scalar_bits, &scalar, sizeof(scalar));
      ASSERT_EQ(simd_bits, scalar_bits) << "round " << round << ", factor " << factor;
    }
  }
}

// The eight-lane path adds the same products in another order (with fused
// rounding): it may differ from the four lanes only by float rounding, a few
// units of the largest partial sum. A wrong tap, kernel or blend weight
// misses by the size of a whole product.
TEST(SincResamplerTest, Avx2ConvolutionMatchesTheScalarLanesWithinRounding) {
  if (!SincResampler::Avx2Supported()) GTEST_SKIP() << "no AVX2 with FMA on this CPU";
  uint32_t seed = 7;
  for (int round = 0; round < 200; ++round) {
    const ConvolutionCase c(&seed);
    for (double factor : kBlendFactors) {
      double magnitude = 0;  // sum of |products|, bounds every partial sum
      for (size_t i = 0; i < SincResampler::kKernelSize; ++i) {
        magnitude += std::fabs(c.unaligned_input()[i]) *
                     ((1 - factor) * std::fabs(c.k1[i]) + factor * std::fabs(c.k2[i]));
      }
      const float avx = SincResampler::ConvolveAvx2(c.unaligned_input(), c.k1, c.k2, factor);
      const float scalar = SincResampler::ConvolveScalar(c.unaligned_input(), c.k1, c.k2, factor);
      ASSERT_NEAR(avx, scalar, 8 * 1.2e-7 * magnitude)
          << "round " << round << ", factor " << factor;
    }
  }
}

struct ScalarConvolver {
  static float Run(const float* input, const float* k1, const float* k2, double factor) {
    return SincResampler::ConvolveScalar(input, k1, k2, factor);
  }
};

// The AVX2 output loop takes eight outputs at a time and reduces them
// together: every output (full groups and the tail) must stay within
// rounding of the four-lane convolution at the same read position, and the
// read position must advance exactly as in the plain loop.
TEST(SincResamplerTest, Avx2OutputLoopMatchesTheScalarLoopWithinRounding) {
  if (!SincResampler::Avx2Supported()) GTEST_SKIP() << "no AVX2 with FMA on this CPU";
  constexpr size_t kTaps = SincResampler::kKernelSize;
  constexpr size_t kKernelFloats = SincResampler::kKernelStorageSize;
  alignas(32) static float kernels[kKernelFloats];
  uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.f;
  };
  for (float& k : kernels) k = next();
  std::vector<float> input(200);
  for (float& v : input) v = 16000.f * next();
  for (const size_t count : {1u, 8u, 45u, 96u}) {
    for (const double ratio : {0.37, 1.0 / 3.0, 0.91875}) {
      std::vector<float> avx(count, -1.f);
      std::vector<float> scalar(count, -1.f);
      const double start = 0.3;
      const double avx_end = sinc_convolution::ConvolveOutputsAvx2(input.data(), kernels, start,
                                                                   ratio, count, avx.data());
      const double scalar_end = sinc_convolution::ConvolveOutputs<ScalarConvolver>(
          input.data(), kernels, start, ratio, count, scalar.data());
      ASSERT_EQ(avx_end, scalar_end);
      double position = start;
      for (size_t n = 0; n < count; ++n, position += ratio) {
        const sinc_convolution::ReadPosition at =
            sinc_convolution::Locate<ScalarConvolver>(input.data(), kernels, position);
        double magnitude = 0;
        for (size_t i = 0; i < kTaps; ++i) {
          magnitude += std::fabs(at.input[i]) * (std::fabs(at.k1[i]) + std::fabs(at.k2[i]));
        }
        ASSERT_NEAR(avx[n], scalar[n], 8 * 1.2e-7 * magnitude)
            << "count " << count << ", ratio " << ratio << ", output " << n;
      }
    }
  }
}

}  // namespace
}  // namespace webrtc
