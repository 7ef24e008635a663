// Gain control: the submodule's settings and frame rules, and its output
// against the reference module's gain control on the same frames.
#include "media_engine2/qovix/modules/audio_processing/gain_control_impl.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/agc/legacy/legacy_agc.h"
#include "media_engine2/qovix/modules/audio_processing/apm_quality_test_support.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedTempDir;

// One 10 ms mono (or multi-channel) frame of 16-bit samples into a buffer
// split into bands as the module does.
class Frame {
 public:
  Frame(int rate, size_t channels)
      : rate_(rate),
        channels_(channels),
        frames_(static_cast<size_t>(rate / 100)),
        buffer_(frames_, channels, frames_, channels, frames_),
        planes_(channels, std::vector<float>(frames_, 0.0f)) {}

  AudioBuffer* Load(const std::vector<const int16_t*>& data) {
    std::vector<const float*> pointers;
    for (size_t c = 0; c < channels_; ++c) {
      for (size_t i = 0; i < frames_; ++i) planes_[c][i] = data[c][i] / 32768.0f;
      pointers.push_back(planes_[c].data());
    }
    buffer_.CopyFrom(pointers.data(), StreamConfig(rate_, channels_));
    if (rate_ > 16000) buffer_.SplitBands();
    return &buffer_;
  }
  AudioBuffer* buffer() { return &buffer_; }

 private:
  int rate_;
  size_t channels_;
  size_t frames_;
  AudioBuffer buffer_;
  std::vector<std::vector<float>> planes_;
};

TEST(GainControlImplTest, SettersCheckTheirRanges) {
  GainControlImpl agc;
  EXPECT_FALSE(agc.is_enabled());
  EXPECT_EQ(agc.mode(), GainControl::kAdaptiveAnalog);
  EXPECT_EQ(agc.analog_level_minimum(), 0);
  EXPECT_EQ(agc.analog_level_maximum(), 255);
  EXPECT_EQ(agc.target_level_dbfs(), 3);
  EXPECT_EQ(agc.compression_gain_db(), 9);
  EXPECT_TRUE(agc.is_limiter_enabled());
  EXPECT_EQ(agc.scenario_level(), -1);

  struct Case {
    const char* name;
    int result;
    int stored;
  };
  const Case cases[] = {
      {"target 32", agc.set_target_level_dbfs(32), agc.target_level_dbfs()},
      {"target -1", agc.set_target_level_dbfs(-1), agc.target_level_dbfs()},
      {"target 31", agc.set_target_level_dbfs(31), agc.target_level_dbfs()},
      {"gain 91", agc.set_compression_gain_db(91), agc.compression_gain_db()},
      {"gain 90", agc.set_compression_gain_db(90), agc.compression_gain_db()},
      {"scenario 4", agc.set_scenario_level(4), agc.scenario_level()},
      {"scenario 6", agc.set_scenario_level(6), agc.scenario_level()},
      {"scenario -1", agc.set_scenario_level(-1), agc.scenario_level()},
      {"scenario 5", agc.set_scenario_level(5), agc.scenario_level()},
      {"mode 3", agc.set_mode(static_cast<GainControl::Mode>(3)), static_cast<int>(agc.mode())},
      {"mode 1", agc.set_mode(GainControl::kAdaptiveDigital), static_cast<int>(agc.mode())},
  };
  const int expected[][2] = {{-6, 3}, {-6, 3}, {0, 31}, {-6, 9}, {0, 90}, {0, 3},
                             {-6, 3}, {-6, 3}, {0, 0},  {-6, 0}, {0, 1}};
  // The calls above ran in order; the stored values were read right after.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(cases[i].result, expected[i][0]) << cases[i].name;
    EXPECT_EQ(cases[i].stored, expected[i][1]) << cases[i].name;
  }

  const struct {
    int minimum;
    int maximum;
    int result;
  } limits[] = {{10, 5, -6}, {-1, 5, -6}, {0, 65536, -6}, {5, 5, 0}, {0, 65535, 0}, {0, 255, 0}};
  for (const auto& c : limits) {
    EXPECT_EQ(agc.set_analog_level_limits(c.minimum, c.maximum), c.result)
        << c.minimum << " " << c.maximum;
  }
  EXPECT_EQ(agc.analog_level_maximum(), 255);
  EXPECT_EQ(agc.set_stream_analog_level(300), -6);
  EXPECT_EQ(agc.set_stream_analog_level(100), 0);
  EXPECT_EQ(agc.stream_analog_level(), 100);
}

TEST(GainControlImplTest, AnalogModeNeedsALevelEachFrameAndOthersDoNot) {
  const struct {
    GainControl::Mode mode;
    int without_level;
  } cases[] = {{GainControl::kAdaptiveAnalog, -11},
               {GainControl::kAdaptiveDigital, 0},
               {GainControl::kFixedDigital, 0}};
  std::vector<int16_t> samples(160, 0);
  for (const auto& c : cases) {
    GainControlImpl agc;
    agc.Initialize(1, 16000);
    ASSERT_EQ(agc.set_mode(c.mode), 0);
    ASSERT_EQ(agc.Enable(true), 0);
    ASSERT_NE(agc.CoreForTest(0), nullptr);
    Frame frame(16000, 1);
    AudioBuffer* buffer = frame.Load({samples.data()});
    EXPECT_EQ(agc.AnalyzeCaptureAudio(buffer), 0);
    EXPECT_EQ(agc.ProcessCaptureAudio(buffer, false), c.without_level) << c.mode;
    // A refused level still marks the frame's level as given.
    EXPECT_EQ(agc.set_stream_analog_level(300), -6);
    EXPECT_EQ(agc.AnalyzeCaptureAudio(buffer), 0);
    EXPECT_EQ(agc.ProcessCaptureAudio(buffer, false), 0) << c.mode;
    // ...for one frame only.
    EXPECT_EQ(agc.ProcessCaptureAudio(buffer, false), c.without_level) << c.mode;
  }
}

TEST(GainControlImplTest, SettingsReachEveryCoreAndModeChangesRestartThem) {
  GainControlImpl agc;
  agc.Initialize(2, 32000);
  EXPECT_EQ(agc.CoreForTest(0), nullptr);  // nothing while disabled
  ASSERT_EQ(agc.Enable(true), 0);
  ASSERT_NE(agc.CoreForTest(1), nullptr);
  EXPECT_EQ(agc.CoreForTest(2), nullptr);
  ASSERT_EQ(agc.set_target_level_dbfs(6), 0);
  ASSERT_EQ(agc.set_compression_gain_db(20), 0);
  ASSERT_EQ(agc.enable_limiter(false), 0);
  for (size_t ch = 0; ch < 2; ++ch) {
    const LegacyAgcState* core = agc.CoreForTest(ch);
    EXPECT_EQ(core->sample_rate, 32000u);
    EXPECT_EQ(core->mode, kLegacyAgcAdaptiveAnalog);
    EXPECT_EQ(core->used_config.target_level_dbfs, 6);
    EXPECT_EQ(core->used_config.compression_gain_db, 20);
    EXPECT_EQ(core->used_config.limiter_enable, 0);
  }
  ASSERT_EQ(agc.set_mode(GainControl::kFixedDigital), 0);
  ASSERT_EQ(agc.set_analog_level_limits(10, 200), 0);
  for (size_t ch = 0; ch < 2; ++ch) {
    const LegacyAgcState* core = agc.CoreForTest(ch);
    EXPECT_EQ(core->mode, kLegacyAgcFixedDigital);
    EXPECT_EQ(core->min_level, 10);
    EXPECT_EQ(core->max_analog, 200);
    // Fixed digital adds the target level to the compression gain.
    EXPECT_EQ(core->compression_gain, 26);
    EXPECT_EQ(core->used_config.limiter_enable, 0);
  }
  agc.Initialize(1, 8000);
  EXPECT_EQ(agc.CoreForTest(1), nullptr);
  EXPECT_EQ(agc.CoreForTest(0)->sample_rate, 8000u);
}

// Each submodule and each manager face numbers its dumper in its own
// sequence; every initialisation (also the ones that enabling, a mode change
// or new limits run) starts a new set of recordings, reconfiguring does not.
TEST(GainControlImplTest, InitializationsStartNewRecordingSets) {
  GainControlImpl first;
  GainControlImpl second;
  EXPECT_EQ(second.data_dumper().instanceIndex(), first.data_dumper().instanceIndex() + 1);
  EXPECT_EQ(first.data_dumper().recordingSetIndex(), 0);
  const struct {
    std::function<void()> step;
    int set;
  } steps[] = {
      {[&] { first.Initialize(1, 16000); }, 1},  // disabled: still a new set
      {[&] { first.Enable(true); }, 2},
      {[&] { first.Enable(true); }, 2},  // already enabled: nothing runs
      {[&] { first.set_target_level_dbfs(9); }, 2},
      {[&] { first.set_compression_gain_db(12); }, 2},
      {[&] { first.enable_limiter(false); }, 2},
      {[&] { first.set_mode(GainControl::kAdaptiveDigital); }, 3},
      {[&] { first.set_analog_level_limits(5, 250); }, 4},
      {[&] { first.set_analog_level_limits(250, 5); }, 4},  // refused
      {[&] { first.Initialize(2, 32000); }, 5},
  };
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    steps[i].step();
    EXPECT_EQ(first.data_dumper().recordingSetIndex(), steps[i].set) << i;
  }
  EXPECT_EQ(second.data_dumper().recordingSetIndex(), 0);

  GainControlForAgcManager face(&first);
  GainControlForAgcManager other(&second);
  EXPECT_EQ(other.data_dumper().instanceIndex(), face.data_dumper().instanceIndex() + 1);
  face.Initialize();
  face.Initialize();
  EXPECT_EQ(face.data_dumper().recordingSetIndex(), 2);
  EXPECT_EQ(other.data_dumper().recordingSetIndex(), 0);
  // The face's initialisation leaves the submodule alone.
  EXPECT_EQ(first.data_dumper().recordingSetIndex(), 5);
}

// Frames of `signal` through one submodule in adaptive analog mode, feeding
// back its recommendation; the level after each frame.
std::vector<int> AnalogTrace(const std::vector<std::vector<int16_t>>& channels, int start) {
  GainControlImpl agc;
  agc.Initialize(channels.size(), 16000);
  EXPECT_EQ(agc.Enable(true), 0);
  Frame frame(16000, channels.size());
  std::vector<int> trace;
  int level = start;
  for (size_t at = 0; at + 160 <= channels[0].size(); at += 160) {
    std::vector<const int16_t*> data;
    for (const auto& ch : channels) data.push_back(ch.data() + at);
    AudioBuffer* buffer = frame.Load(data);
    EXPECT_EQ(agc.set_stream_analog_level(level), 0);
    EXPECT_EQ(agc.AnalyzeCaptureAudio(buffer), 0);
    EXPECT_EQ(agc.ProcessCaptureAudio(buffer, false), 0);
    level = agc.stream_analog_level();
    trace.push_back(level);
  }
  return trace;
}

TEST(GainControlImplTest, TwoChannelsRecommendTheirMeanAndSaturationIsReported) {
  std::vector<int16_t> loud(160 * 100);
  std::vector<int16_t> quiet(160 * 100, 0);
  for (size_t i = 0; i < loud.size(); ++i) {
    loud[i] = static_cast<int16_t>(std::lround(32767 * std::sin(0.3 * i)));
  }
  // Each channel alone starts at the same level but ends elsewhere: the
  // saturated one goes down, the silent one is lifted by the zero check.
  const std::vector<int> alone_loud = AnalogTrace({loud}, 100);
  const std::vector<int> alone_quiet = AnalogTrace({quiet}, 100);
  ASSERT_NE(alone_loud.back(), alone_quiet.back());
  // Together they see their mean level each frame, so the traces differ
  // from either alone; the first frame is the mean of the two.
  const std::vector<int> both = AnalogTrace({loud, quiet}, 100);
  EXPECT_EQ(both[0], (alone_loud[0] + alone_quiet[0]) / 2);

  GainControlImpl agc;
  agc.Initialize(1, 16000);
  ASSERT_EQ(agc.Enable(true), 0);
  Frame frame(16000, 1);
  bool saturated = false;
  int level = 200;
  for (size_t at = 0; at + 160 <= loud.size() && !saturated; at += 160) {
    AudioBuffer* buffer = frame.Load({loud.data() + at});
    ASSERT_EQ(agc.set_stream_analog_level(level), 0);
    ASSERT_EQ(agc.AnalyzeCaptureAudio(buffer), 0);
    ASSERT_EQ(agc.ProcessCaptureAudio(buffer, false), 0);
    const int next = agc.stream_analog_level();
    EXPECT_LE(next, level);
    level = next;
    saturated = agc.stream_is_saturated();
  }
  EXPECT_TRUE(saturated);
  EXPECT_LT(level, 30);
}

TEST(GainControlImplTest, ForAgcManagerKeepsTheVolumeAndForwardsTheRest) {
  GainControlImpl agc;
  GainControlForAgcManager face(&agc);
  EXPECT_TRUE(face.level_flag());
  EXPECT_EQ(face.set_stream_analog_level(77), 0);
  EXPECT_EQ(agc.stream_analog_level(), 77);
  EXPECT_TRUE(face.level_flag());
  face.SetMicVolume(90);
  EXPECT_EQ(face.GetMicVolume(), 90);
  EXPECT_EQ(face.stream_analog_level(), 90);
  EXPECT_FALSE(face.level_flag());
  EXPECT_EQ(face.set_compression_gain_db(91), -6);
  EXPECT_EQ(face.set_compression_gain_db(15), 0);
  EXPECT_EQ(agc.compression_gain_db(), 15);
  EXPECT_EQ(face.set_scenario_level(4), 0);
  EXPECT_EQ(face.scenario_level(), 3);
  EXPECT_EQ(face.set_stream_analog_level(300), -6);
  EXPECT_EQ(face.GetMicVolume(), 300);  // kept for the manager as given
}

// Both gain controls on the same 16-bit frames of speech at -40 dBFS (peak
// -28 dBFS) in pink noise.
struct Traces {
  std::vector<int16_t> output;
  std::vector<int> levels;
};

struct Setting {
  GainControl::Mode mode;
  int target_level_dbfs;
  int compression_gain_db;
};

Traces RunOurs(const std::vector<int16_t>& input, const Setting& setting) {
  GainControlImpl agc;
  agc.Initialize(1, 16000);
  EXPECT_EQ(agc.set_mode(setting.mode), 0);
  EXPECT_EQ(agc.set_target_level_dbfs(setting.target_level_dbfs), 0);
  EXPECT_EQ(agc.set_compression_gain_db(setting.compression_gain_db), 0);
  EXPECT_EQ(agc.Enable(true), 0);
  Frame frame(16000, 1);
  Traces traces;
  int level = 128;
  for (size_t at = 0; at + 160 <= input.size(); at += 160) {
    AudioBuffer* buffer = frame.Load({input.data() + at});
    EXPECT_EQ(agc.set_stream_analog_level(level), 0);
    EXPECT_EQ(agc.AnalyzeCaptureAudio(buffer), 0);
    EXPECT_EQ(agc.ProcessCaptureAudio(buffer, false), 0);
    if (setting.mode == GainControl::kAdaptiveAnalog) level = agc.stream_analog_level();
    traces.levels.push_back(level);
    const int16_t* out = buffer->Bands16(0)[0];
    traces.output.insert(traces.output.end(), out, out + 160);
  }
  return traces;
}

Traces RunReference(const std::vector<int16_t>& input, const Setting& setting) {
  apm_test::Reference reference(16000, 1);
  EXPECT_NE(reference.get(), nullptr);
  // Its experimental gain control would run the gain control with the
  // manager's own mode, target and compression instead of these.
  EXPECT_EQ(apmPeerDisableExperimentalGainControl(reference.get()), 0);
  EXPECT_EQ(apmPeerSetGainControl(reference.get(), setting.mode, setting.target_level_dbfs,
                                  setting.compression_gain_db, 1),
            0);
  Traces traces;
  int level = 128;
  std::vector<int16_t> frame(160);
  for (size_t at = 0; at + 160 <= input.size(); at += 160) {
    std::copy(input.begin() + at, input.begin() + at + 160, frame.begin());
    EXPECT_EQ(apmPeerSetAnalogLevel(reference.get(), level), 0);
    EXPECT_EQ(apmPeerProcessInt16(reference.get(), nullptr, frame.data(), 0), 0);
    if (setting.mode == GainControl::kAdaptiveAnalog) level = apmPeerAnalogLevel(reference.get());
    traces.levels.push_back(level);
    traces.output.insert(traces.output.end(), frame.begin(), frame.end());
  }
  return traces;
}

// The index of the first value where `a` and `b` differ (their size if none).
template <typename T>
size_t FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

double FrameDb(const std::vector<int16_t>& x, size_t frame) {
  double energy = 1;
  for (size_t i = frame * 160; i < (frame + 1) * 160; ++i)
    energy += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(energy / 160);
}

TEST(GainControlImplTest, MatchesTheReferenceSampleForSampleOnQuietSpeech) {
  ScopedTempDir dir;
  std::vector<int16_t> speech;
  ASSERT_TRUE(apm_test::MakeSpeech(dir, 16000, &speech));
  std::vector<int16_t> noise;
  ASSERT_TRUE(apm_test::MakePinkNoise(dir, 16000, speech.size(), &noise));
  // Speech peaking at a quarter of full scale, brought down 28 dB, with
  // pink noise 25 dB under it; repeated to give the gain time to settle.
  std::vector<int16_t> mixed = apm_test::Mix(speech, noise, 25.0, 160);
  for (int16_t& v : mixed) v = static_cast<int16_t>(v / 25);
  std::vector<int16_t> input;
  std::vector<int16_t> clean;
  for (int i = 0; i < 2; ++i) {
    input.insert(input.end(), mixed.begin(), mixed.end());
    clean.insert(clean.end(), speech.begin(), speech.end());
  }
  input.resize(input.size() / 160 * 160);
  const std::vector<bool> voiced = apm_test::SpeechFrames(clean, 160);

  // Mean level of the voiced frames of the second pass, in dB.
  auto voiced_db = [&voiced](const std::vector<int16_t>& x) {
    double sum = 0;
    size_t count = 0;
    for (size_t f = voiced.size() / 2; f < voiced.size(); ++f) {
      if (!voiced[f]) continue;
      sum += FrameDb(x, f);
      ++count;
    }
    return sum / static_cast<double>(std::max<size_t>(count, 1));
  };
  const double input_db = voiced_db(input);

  // Every mode, sample for sample and level for level.
  const Setting settings[] = {{GainControl::kAdaptiveAnalog, 3, 9},
                              {GainControl::kAdaptiveDigital, 3, 9},
                              {GainControl::kFixedDigital, 3, 9},
                              {GainControl::kAdaptiveDigital, 10, 30},
                              {GainControl::kFixedDigital, 10, 30}};
  std::vector<Traces> ours;
  for (const Setting& setting : settings) {
    SCOPED_TRACE(static_cast<int>(setting.mode));
    SCOPED_TRACE(setting.compression_gain_db);
    ours.push_back(RunOurs(input, setting));
    const Traces reference = RunReference(input, setting);
    EXPECT_EQ(FirstDifference(ours.back().output, reference.output), input.size());
    EXPECT_EQ(FirstDifference(ours.back().levels, reference.levels), input.size() / 160);
  }
  const Traces& analog = ours[0];
  const Traces& digital = ours[1];
  const Traces& fixed = ours[2];
  // Fixed compression lifts the quiet talker; the virtual microphone lifts
  // further; the analog recommendation rises and is never lowered without
  // clipping.
  EXPECT_GT(voiced_db(fixed.output), input_db + 6.0);
  EXPECT_GT(voiced_db(digital.output), voiced_db(fixed.output) + 1.0);
  EXPECT_GT(analog.levels.back(), 128);
  for (size_t i = 1; i < analog.levels.size(); ++i) {
    EXPECT_GE(analog.levels[i], analog.levels[i - 1]) << i;
  }
}

}  // namespace
}  // namespace webrtc
