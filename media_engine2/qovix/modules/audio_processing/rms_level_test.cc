#include "media_engine2/qovix/modules/audio_processing/rms_level.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/audio_peers.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

constexpr size_t kBlock = 160;  // 10 ms at 16 kHz

RmsLevel::Levels Measure(const std::vector<int16_t>& signal, size_t block = kBlock) {
  RmsLevel meter;
  for (size_t pos = 0; pos + block <= signal.size(); pos += block) {
    meter.Analyze(&signal[pos], block);
  }
  return meter.AverageAndPeak();
}

TEST(RmsLevelTest, KnownLevels) {
  struct Case {
    const char* what;
    std::vector<int16_t> signal;
    int average;
    int peak;
  };
  std::vector<int16_t> sine(kBlock * 10);
  std::vector<int16_t> square(kBlock * 10);
  std::vector<int16_t> loud_block(kBlock * 10, 100);
  for (size_t i = 0; i < sine.size(); ++i) {
    sine[i] = static_cast<int16_t>(std::lround(32767 * std::sin(2 * M_PI * 1000 * i / 16000.0)));
    square[i] = (i / 8) % 2 ? 32767 : -32768;
  }
  for (size_t i = 3 * kBlock; i < 4 * kBlock; ++i) loud_block[i] = 10000;
  const Case cases[] = {
      {"constant 1000", std::vector<int16_t>(2 * kBlock, 1000), 97, 97},
      {"full-scale square", square, 127, 127},
      {"full-scale sine", sine, 124, 124},
      // Mean square 1: 10 log10(2^-30) + 127 = 36.7.
      {"unit samples", std::vector<int16_t>(kBlock, -1), 37, 37},
      // One loud block among quiet ones: the peak is that block.
      {"one loud block", loud_block, 107, 117},
      {"digital silence", std::vector<int16_t>(kBlock * 3, 0), 0, 0},
  };
  for (const Case& c : cases) {
    const RmsLevel::Levels levels = Measure(c.signal);
    EXPECT_EQ(levels.average, c.average) << c.what;
    EXPECT_EQ(levels.peak, c.peak) << c.what;
  }
}

TEST(RmsLevelTest, BlockSizeChangesAndReads) {
  RmsLevel meter;
  const std::vector<int16_t> quiet(320, 10);
  const std::vector<int16_t> loud(320, 1000);
  meter.Analyze(quiet.data(), 160);
  meter.Analyze(quiet.data(), 160);
  meter.Analyze(loud.data(), 320);  // a new block size starts over
  RmsLevel::Levels levels = meter.AverageAndPeak();
  EXPECT_EQ(levels.average, 97);
  EXPECT_EQ(levels.peak, 97);

  // Empty blocks change nothing; reading clears.
  meter.Analyze(loud.data(), 160);
  meter.Analyze(quiet.data(), 0);
  meter.AnalyzeMuted(0);
  EXPECT_EQ(meter.Average(), 97);
  EXPECT_EQ(meter.Average(), RmsLevel::kMinLevel);  // nothing since the last read

  // Muted blocks count samples without energy: half muted is 3 dB down.
  meter.Analyze(loud.data(), 160);
  meter.AnalyzeMuted(160);
  levels = meter.AverageAndPeak();
  EXPECT_EQ(levels.average, 94);
  EXPECT_EQ(levels.peak, 97);

  // Muted blocks of a new size start over.
  meter.Analyze(loud.data(), 160);
  meter.AnalyzeMuted(320);
  EXPECT_EQ(meter.Average(), RmsLevel::kMinLevel);
}

// sox's "RMS lev dB" (relative to full scale 1.0) plus 127 is the level; the
// meter agrees within one step on tones and noise.
TEST(RmsLevelTest, AgreesWithSoxStats) {
  qovix::testing::ScopedTempDir dir("rms_level");
  ASSERT_TRUE(dir.valid());
  const std::vector<std::vector<std::string>> signals = {
      {"sine", "1000", "vol", "0.3"},  {"sine", "440", "vol", "0.9"},
      {"sine", "3000", "vol", "0.01"}, {"whitenoise", "vol", "0.5"},
      {"pinknoise", "vol", "0.05"},    {"brownnoise", "vol", "0.2"},
  };
  const std::vector<std::string> format = qovix::testing::rawPcmFormat(16000, 1);
  for (const std::vector<std::string>& synth : signals) {
    const std::string path = dir.file("signal.raw");
    std::vector<std::string> make = {"sox", "-n"};
    make.insert(make.end(), format.begin(), format.end());
    make.insert(make.end(), {path, "synth", "1"});
    make.insert(make.end(), synth.begin(), synth.end());
    ASSERT_TRUE(qovix::testing::runAudioPeer(make));

    std::vector<std::string> stats = {"sox"};
    stats.insert(stats.end(), format.begin(), format.end());
    stats.insert(stats.end(), {path, "-n", "stats"});
    const qovix::testing::PeerRun run = qovix::testing::runPeer(stats, std::chrono::seconds(30));
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    const size_t at = run.error_output.find("RMS lev dB");
    ASSERT_NE(at, std::string::npos) << run.error_output;
    const double sox_db = std::strtod(run.error_output.c_str() + at + 10, nullptr);

    std::vector<int16_t> samples;
    ASSERT_TRUE(qovix::testing::readRawPcm(path, &samples));
    const int level = Measure(samples).average;
    EXPECT_NEAR(level, sox_db + 127, 1.0) << synth[0] << " " << synth.back();
  }
}

}  // namespace
}  // namespace webrtc
