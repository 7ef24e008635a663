// The module's experimental gain control (the gain control manager) against
// webrtc-audio-processing 0.3's, both driving the same simulated analog
// microphone with the same espeak-ng speech.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/apm_quality_test_support.h"
#include "testing/audio/simulated_analog_mic.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedTempDir;
using qovix::testing::SimulatedAnalogMic;

constexpr int kRate = 16000;
constexpr size_t kFrame = kRate / 100;

// `seconds` of the test sentence with its speech frames at `rms_dbfs`.
std::vector<int16_t> speechAt(float rms_dbfs, int seconds) {
  ScopedTempDir dir("qovix_agcm_peer");
  std::vector<int16_t> speech;
  if (!apm_test::MakeSpeech(dir, kRate, &speech)) return {};
  const std::vector<bool> active = apm_test::SpeechFrames(speech, kFrame);
  double power = 0;
  size_t count = 0;
  for (size_t f = 0; f < active.size(); ++f) {
    if (!active[f]) continue;
    for (size_t i = 0; i < kFrame; ++i) power += std::pow(speech[f * kFrame + i], 2.0);
    count += kFrame;
  }
  const double scale = 32768.0 * std::pow(10.0, rms_dbfs / 20.0) / std::sqrt(power / count);
  std::vector<int16_t> out;
  while (out.size() < static_cast<size_t>(seconds) * kRate) {
    for (int16_t v : speech) out.push_back(static_cast<int16_t>(std::lround(v * scale)));
  }
  out.resize(static_cast<size_t>(seconds) * kRate);
  return out;
}

struct LevelTrace {
  std::vector<int> levels;  // the microphone level after each frame
  // Each frame's power after the microphone (into the module) and after the
  // module: their ratio is the digital gain the module applied.
  std::vector<double> in_power;
  std::vector<double> out_power;
  int compression_db = -1;  // the compression gain set last (ours only)
};

double power(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return sum;
}

// The digital gain in dB over the speech frames of the frames from `first`
// on: the output's energy against the input's, on the frames within 30 dB
// of the loudest input frame there.
double digitalGainDb(const LevelTrace& run, size_t first) {
  double loudest = 0;
  for (size_t f = first; f < run.in_power.size(); ++f) loudest = std::max(loudest, run.in_power[f]);
  double in = 0, out = 0;
  for (size_t f = first; f < run.in_power.size(); ++f) {
    if (run.in_power[f] < loudest / 1000) continue;
    in += run.in_power[f];
    out += run.out_power[f];
  }
  return 10 * std::log10(out / in);
}

// Feeds `input` through the microphone into `process` frame by frame;
// `process` takes the level for the frame and returns the next one.
LevelTrace drive(const std::vector<int16_t>& input, int start_level,
                 const std::function<int(int, std::vector<float>*)>& process) {
  SimulatedAnalogMic mic(start_level, 128);
  LevelTrace run;
  std::vector<int16_t> frame(kFrame);
  std::vector<float> samples(kFrame);
  for (size_t start = 0; start + kFrame <= input.size(); start += kFrame) {
    std::copy(input.begin() + start, input.begin() + start + kFrame, frame.begin());
    mic.capture(frame.data(), kFrame);
    // The inverse of the modules' float-to-16-bit scaling, so that full-scale
    // samples stay full scale.
    for (size_t i = 0; i < kFrame; ++i)
      samples[i] = frame[i] / (frame[i] > 0 ? 32767.0f : 32768.0f);
    run.in_power.push_back(power(samples));
    mic.SetMicVolume(process(mic.level(), &samples));
    run.out_power.push_back(power(samples));
    run.levels.push_back(mic.level());
  }
  return run;
}

LevelTrace runOurs(const std::vector<int16_t>& input, int start_level) {
  AudioProcessing* apm = ApmBuilder().Create(KeyedOptionMap());
  apm->AddRef();
  ApmConfig config;
  config.residual_echo_detector.enabled = false;
  apm->ApplyConfig(config);
  EXPECT_EQ(apm->gain_control()->Enable(true), 0);
  const StreamConfig stream(kRate, 1);
  LevelTrace run = drive(input, start_level, [&](int level, std::vector<float>* samples) {
    EXPECT_EQ(apm->gain_control()->set_stream_analog_level(level), 0);
    const float* src[] = {samples->data()};
    float* dst[] = {samples->data()};
    EXPECT_EQ(apm->ProcessStream(src, stream, stream, dst), 0);
    return apm->gain_control()->stream_analog_level();
  });
  run.compression_db = apm->gain_control()->compression_gain_db();
  apm->Release();
  return run;
}

LevelTrace runPeer(const std::vector<int16_t>& input, int start_level) {
  apm_test::Reference peer(kRate, 1);
  EXPECT_NE(peer.get(), nullptr);
  EXPECT_EQ(apmPeerEnableExperimentalGainControl(peer.get()), 0);
  return drive(input, start_level, [&](int level, std::vector<float>* samples) {
    EXPECT_EQ(apmPeerSetAnalogLevel(peer.get(), level), 0);
    const float* src[] = {samples->data()};
    float* dst[] = {samples->data()};
    EXPECT_EQ(apmPeerProcessCapture(peer.get(), src, dst), 0);
    return apmPeerAnalogLevel(peer.get());
  });
}

TEST(GainControlManagerQuality, MicrophoneLevelsFollowThePeer) {
  const struct {
    float rms_dbfs;
    int start_level;
  } kCases[] = {{-40.0f, 128}, {-20.0f, 128}};
  for (const auto& c : kCases) {
    const std::vector<int16_t> input = speechAt(c.rms_dbfs, 20);
    ASSERT_FALSE(input.empty()) << "no speech from espeak-ng and sox";
    const LevelTrace ours = runOurs(input, c.start_level);
    const LevelTrace peer = runPeer(input, c.start_level);
    ASSERT_EQ(ours.levels.size(), peer.levels.size());
    EXPECT_NEAR(ours.levels.back(), peer.levels.back(), 10) << c.rms_dbfs;

    // The compression gain, measured as each module's output against its
    // input over the last 5 s (the peer does not report it).
    const size_t last_5s = ours.levels.size() - 500;
    const double ours_db = digitalGainDb(ours, last_5s);
    const double peer_db = digitalGainDb(peer, last_5s);
    EXPECT_NEAR(ours_db, peer_db, 1.0) << c.rms_dbfs;
    std::printf(
        "rms %.0f dBFS: levels %d / %d, digital gain %.2f / %.2f dB (ours / peer), ours set %d "
        "dB\n",
        c.rms_dbfs, ours.levels.back(), peer.levels.back(), ours_db, peer_db, ours.compression_db);

    // Quiet speech is raised, and both move the same way.
    if (c.rms_dbfs < -30.0f) {
      EXPECT_GT(ours.levels.back(), c.start_level);
      EXPECT_GT(peer.levels.back(), c.start_level);
    }
  }
}

TEST(GainControlManagerQuality, ClippingLowersTheLevelThenPauses) {
  // Quiet speech: only the bursts clip.
  std::vector<int16_t> input = speechAt(-50.0f, 6);
  ASSERT_FALSE(input.empty());
  // Frames 100 and 200 hold 17 full-scale samples each, frame 450 another.
  for (size_t frame : {100u, 200u, 450u}) {
    for (size_t i = 0; i < 17; ++i) input[frame * kFrame + 5 * i] = i % 2 ? 32767 : -32768;
  }
  const LevelTrace runs[] = {runOurs(input, 200), runPeer(input, 200)};
  for (const LevelTrace& run : runs) {
    const char* who = &run == &runs[0] ? "ours" : "peer";
    // The mic gain at level 200 versus 128 is +17 dB: the bursts clip.
    EXPECT_EQ(run.levels[99] - run.levels[100], 15) << who;
    // Within 300 frames of a reaction a burst lowers nothing (the level
    // analysis may still raise it).
    EXPECT_GE(run.levels[200], run.levels[199]) << who;
    EXPECT_EQ(run.levels[449] - run.levels[450], 15) << who;
  }
}

}  // namespace
}  // namespace webrtc
