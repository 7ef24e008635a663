// The multi-rate resampler: its ratio table, length checks, stereo and
// quality against sox's very-high-quality rate conversion.
#include "media_engine2/webrtc/common_audio/resampler/resampler.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

struct ModeCase {
  int in;
  int out;
  int mode;
  size_t length;      // a valid input length for the mode
  size_t bad_length;  // a refused one (0: every length is valid)
};

TEST(ResamplerTest, PicksModeAndChecksLengths) {
  const ModeCase cases[] = {
      {16000, 16000, 0, 160, 0},   {8000, 16000, 1, 80, 0},      {16000, 48000, 2, 160, 100},
      {8000, 32000, 3, 80, 0},     {8000, 48000, 4, 80, 40},     {4000, 48000, 5, 40, 20},
      {32000, 48000, 6, 320, 100}, {8000, 44000, 7, 80, 40},     {16000, 44000, 8, 160, 100},
      {32000, 44000, 9, 320, 100}, {11000, 16000, 10, 110, 100}, {11000, 32000, 11, 110, 50},
      {32000, 16000, 12, 320, 0},  {48000, 16000, 13, 480, 160}, {32000, 8000, 14, 320, 0},
      {48000, 8000, 15, 480, 240}, {48000, 4000, 16, 480, 160},  {48000, 32000, 17, 480, 120},
      {44000, 8000, 18, 440, 110}, {44000, 16000, 19, 440, 110}, {44000, 32000, 20, 440, 110},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + "->" + std::to_string(c.out));
    Resampler resampler;
    ASSERT_EQ(resampler.Reset(c.in, c.out, 1), 0);
    EXPECT_EQ(resampler.mode(), c.mode);
    std::vector<int16_t> in(c.length * 3, 1000);
    const size_t expected = c.length * 3 * static_cast<size_t>(c.out) / static_cast<size_t>(c.in);
    std::vector<int16_t> out(expected + 1, 0);
    size_t written = 0;
    // Too little room is refused in every mode, the plain copy included.
    EXPECT_EQ(resampler.Push(in.data(), in.size(), out.data(), expected - 1, written), -1);
    ASSERT_EQ(resampler.Push(in.data(), in.size(), out.data(), out.size(), written), 0);
    EXPECT_EQ(written, expected);
    if (c.bad_length != 0) {
      EXPECT_EQ(resampler.Push(in.data(), c.bad_length, out.data(), out.size(), written), -1);
    }
  }
}

TEST(ResamplerTest, RefusesUnsupportedSetUps) {
  Resampler resampler;
  EXPECT_EQ(resampler.Reset(44100, 16000, 1), -1);  // 441:160
  EXPECT_EQ(resampler.Reset(16000, 48000, 3), -1);
  EXPECT_EQ(resampler.Reset(0, 16000, 1), -1);
  int16_t in[160] = {};
  int16_t out[480];
  size_t written = 0;
  EXPECT_EQ(resampler.Push(in, 160, out, 480, written), -1);  // no mode set

  ASSERT_EQ(resampler.Reset(16000, 48000, 1), 0);
  EXPECT_EQ(resampler.Reset(44100, 16000, 1), -1);
  EXPECT_EQ(resampler.mode(), 2);  // a refused Reset keeps the set-up
  // Only the kHz values are compared: 16500:48000 would be 11:32.
  EXPECT_EQ(resampler.ResetIfNeeded(16500, 48000, 1), 0);
  EXPECT_EQ(resampler.mode(), 2);
  EXPECT_EQ(resampler.ResetIfNeeded(32000, 48000, 1), 0);
  EXPECT_EQ(resampler.mode(), 6);
}

TEST(ResamplerTest, StereoRunsEachChannelAlone) {
  // Equal rates copy the interleaved samples.
  Resampler copy;
  ASSERT_EQ(copy.Reset(48000, 48000, 2), 0);
  std::vector<int16_t> in(960);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 7 - 3000);
  std::vector<int16_t> out(960);
  size_t written = 0;
  ASSERT_EQ(copy.Push(in.data(), in.size(), out.data(), out.size(), written), 0);
  EXPECT_EQ(written, 960u);
  EXPECT_EQ(out, in);

  // Each stereo channel matches a mono resampler fed that channel alone.
  Resampler stereo(16000, 48000, 2);
  Resampler left(16000, 48000, 1);
  Resampler right(16000, 48000, 1);
  std::vector<int16_t> inter(640);
  std::vector<int16_t> l(320);
  std::vector<int16_t> r(320);
  for (size_t i = 0; i < 320; ++i) {
    l[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    r[i] = static_cast<int16_t>(5000 * std::sin(0.21 * i));
    inter[2 * i] = l[i];
    inter[2 * i + 1] = r[i];
  }
  std::vector<int16_t> stereo_out(1920);
  std::vector<int16_t> l_out(960);
  std::vector<int16_t> r_out(960);
  size_t n = 0;
  ASSERT_EQ(stereo.Push(inter.data(), 640, stereo_out.data(), 1920, written), 0);
  ASSERT_EQ(left.Push(l.data(), 320, l_out.data(), 960, n), 0);
  ASSERT_EQ(right.Push(r.data(), 320, r_out.data(), 960, n), 0);
  ASSERT_EQ(written, 1920u);
  for (size_t i = 0; i < 960; ++i) {
    ASSERT_EQ(stereo_out[2 * i], l_out[i]) << i;
    ASSERT_EQ(stereo_out[2 * i + 1], r_out[i]) << i;
  }
  // An odd interleaved count or a half that is no whole block is refused.
  EXPECT_EQ(stereo.Push(inter.data(), 639, stereo_out.data(), 1920, written), -1);
  EXPECT_EQ(stereo.Push(inter.data(), 200, stereo_out.data(), 1920, written), -1);
  EXPECT_EQ(stereo.Push(inter.data(), 640, stereo_out.data(), 1919, written), -1);
}

// Long pushes run in chunks: the result must equal frame-by-frame pushes.
TEST(ResamplerTest, LongPushEqualsFramePushes) {
  for (const int out_rate : {48000, 8000, 16000}) {
    Resampler whole(32000, out_rate, 1);
    Resampler frames(32000, out_rate, 1);
    std::vector<int16_t> in(32000 / 100 * 12);
    for (size_t i = 0; i < in.size(); ++i) {
      in[i] = static_cast<int16_t>(12000 * std::sin(0.013 * i * (1 + i / 4000.0)));
    }
    const size_t total = in.size() * out_rate / 32000;
    std::vector<int16_t> a(total);
    std::vector<int16_t> b(total);
    size_t written = 0;
    ASSERT_EQ(whole.Push(in.data(), in.size(), a.data(), a.size(), written), 0);
    ASSERT_EQ(written, total);
    size_t at = 0;
    for (size_t i = 0; i < in.size(); i += 320) {
      ASSERT_EQ(frames.Push(in.data() + i, 320, b.data() + at, b.size() - at, written), 0);
      at += written;
    }
    ASSERT_EQ(at, total);
    EXPECT_EQ(a, b) << out_rate;
  }
}

// A 1 kHz sine through our stages and through sox's very-high-quality
// conversion: ours must stay pure and at the same level as sox's.
TEST(ResamplerTest, SineQualityAgainstSox) {
  qovix::testing::ScopedTempDir dir;
  const struct {
    int in;
    int out;
  } pairs[] = {{16000, 48000}, {48000, 16000}, {8000, 16000}, {32000, 44000}, {44000, 16000}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::to_string(p.in) + "->" + std::to_string(p.out));
    const std::string source = dir.file("in_" + std::to_string(p.in) + ".raw");
    const std::string reference = dir.file("ref_" + std::to_string(p.out) + ".raw");
    std::vector<std::string> make = {"sox", "-n"};
    for (const std::string& f : qovix::testing::rawPcmFormat(p.in, 1)) make.push_back(f);
    make.insert(make.end(), {source, "synth", "1", "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(qovix::testing::runAudioPeer(make));
    std::vector<std::string> convert = {"sox"};
    for (const std::string& f : qovix::testing::rawPcmFormat(p.in, 1)) convert.push_back(f);
    convert.push_back(source);
    for (const std::string& f : qovix::testing::rawPcmFormat(p.out, 1)) convert.push_back(f);
    convert.insert(convert.end(), {reference, "rate", "-v", std::to_string(p.out)});
    ASSERT_TRUE(qovix::testing::runAudioPeer(convert));
    std::vector<int16_t> in;
    std::vector<int16_t> ref;
    ASSERT_TRUE(qovix::testing::readRawPcm(source, &in));
    ASSERT_TRUE(qovix::testing::readRawPcm(reference, &ref));

    Resampler resampler(p.in, p.out, 1);
    const size_t block = static_cast<size_t>(p.in) / 100;
    in.resize(in.size() / block * block);
    std::vector<int16_t> out(in.size() * p.out / p.in);
    size_t written = 0;
    ASSERT_EQ(resampler.Push(in.data(), in.size(), out.data(), out.size(), written), 0);
    ASSERT_EQ(written, out.size());

    // Skip the filters' start and the sox output's edges.
    const size_t skip = static_cast<size_t>(p.out) / 20;
    double ours_amplitude = 0;
    double ref_amplitude = 0;
    const double ours_snr = qovix::testing::toneSnrDb(out.data() + skip, out.size() - 2 * skip,
                                                      1000, p.out, &ours_amplitude);
    const double ref_snr = qovix::testing::toneSnrDb(ref.data() + skip, ref.size() - 2 * skip, 1000,
                                                     p.out, &ref_amplitude);
    EXPECT_GT(ref_snr, 60.0);
    EXPECT_GT(ours_snr, 45.0) << "sox " << ref_snr;
    EXPECT_NEAR(20 * std::log10(ours_amplitude / ref_amplitude), 0.0, 0.5);
  }
}

}  // namespace
}  // namespace webrtc
