#include "media_engine2/qovix/modules/audio_processing/audio_processing_impl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

// The calls the fakes saw, in order.
class CallLog {
 public:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> calls;
    calls.swap(calls_);
    return calls;
  }
  int Count(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& c : calls_) n += c == call ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeEchoCancellation : public EchoCancellationImpl {
 public:
  explicit FakeEchoCancellation(CallLog* log) : log_(log) {}
  bool stream_has_echo() const override { return has_echo; }
  void PackRenderAudio(const AudioBuffer& render, std::vector<float>* packed) override {
    (*packed)[0] = render.ChannelsFloat()[0][0];
  }
  void ProcessRenderAudio(const std::vector<float>& packed) override {
    last_render_value = packed[0];
    ++render_elements;
  }
  int ProcessCaptureAudio(AudioBuffer*, int delay_ms, const uint8_t*) override {
    log_->Add("aec.process");
    last_delay_ms = delay_ms;
    return 0;
  }
  bool has_echo = false;
  float last_render_value = 0;
  int render_elements = 0;
  int last_delay_ms = -1;

 private:
  CallLog* log_;
};

class FakeGainControl : public GainControlImpl {
 public:
  explicit FakeGainControl(CallLog* log) : log_(log) {}
  int AnalyzeCaptureAudio(AudioBuffer*) override {
    log_->Add("agc.analyze");
    return 0;
  }
  int ProcessCaptureAudio(AudioBuffer*, bool) override {
    log_->Add("agc.process");
    return 0;
  }

 private:
  CallLog* log_;
};

class FakeNoiseSuppression : public NoiseSuppressionImpl {
 public:
  explicit FakeNoiseSuppression(CallLog* log) : log_(log) {}
  void AnalyzeCaptureAudio(AudioBuffer*) override { log_->Add("ns.analyze"); }
  void ProcessCaptureAudio(AudioBuffer*) override { log_->Add("ns.process"); }

 private:
  CallLog* log_;
};

class FakeVoiceDetection : public VoiceDetectionImpl {
 public:
  explicit FakeVoiceDetection(CallLog* log) : log_(log) {}
  int ProcessCaptureAudio(AudioBuffer* capture) override {
    log_->Add("vad.process bands " + std::to_string(capture->BandCount()));
    return 0;
  }

 private:
  CallLog* log_;
};

class FakeLowCutFilter : public LowCutFilter {
 public:
  explicit FakeLowCutFilter(CallLog* log) : log_(log) {}
  void Process(AudioBuffer*) override { log_->Add("lowcut.process"); }

 private:
  CallLog* log_;
};

class FakeEchoDetector : public EchoDetector {
 public:
  void Initialize(int capture_rate, size_t, int render_rate, size_t) override {
    capture_rate_hz = capture_rate;
    render_rate_hz = render_rate;
  }
  void AnalyzeRenderAudio(const float*, size_t count) override { render_samples += count; }
  void AnalyzeCaptureAudio(const float*, size_t) override { ++capture_calls; }
  Metrics GetMetrics() const override {
    Metrics metrics;
    metrics.echo_likelihood = capture_calls;
    return metrics;
  }
  int capture_rate_hz = 0;
  int render_rate_hz = 0;
  size_t render_samples = 0;
  int capture_calls = 0;
};

class RecordingFactory : public ApmSubmoduleFactory {
 public:
  explicit RecordingFactory(CallLog* log) : log_(log) {}
  std::unique_ptr<EchoCancellationImpl> CreateEchoCancellation() override {
    auto aec = std::make_unique<FakeEchoCancellation>(log_);
    echo_cancellation = aec.get();
    return aec;
  }
  std::unique_ptr<GainControlImpl> CreateGainControl() override {
    return std::make_unique<FakeGainControl>(log_);
  }
  std::unique_ptr<NoiseSuppressionImpl> CreateNoiseSuppression() override {
    return std::make_unique<FakeNoiseSuppression>(log_);
  }
  std::unique_ptr<VoiceDetectionImpl> CreateVoiceDetection() override {
    return std::make_unique<FakeVoiceDetection>(log_);
  }
  std::unique_ptr<LowCutFilter> CreateLowCutFilter(size_t, int) override {
    return std::make_unique<FakeLowCutFilter>(log_);
  }
  FakeEchoCancellation* echo_cancellation = nullptr;

 private:
  CallLog* log_;
};

class FakeEchoControl : public EchoControl {
 public:
  explicit FakeEchoControl(CallLog* log) : log_(log) {}
  void AnalyzeRender(AudioBuffer*) override { log_->Add("ec.render"); }
  void AnalyzeCapture(AudioBuffer*) override { log_->Add("ec.analyze"); }
  void ProcessCapture(AudioBuffer* capture, bool) override {
    log_->Add("ec.process channels " + std::to_string(capture->ChannelCount()));
  }
  Metrics GetMetrics() const override {
    Metrics metrics;
    metrics.echo_return_loss = 12.5;
    metrics.delay_ms = 40;
    return metrics;
  }
  void SetAudioBufferDelay(int delay_ms) override {
    log_->Add("ec.delay " + std::to_string(delay_ms));
  }

 private:
  CallLog* log_;
};

class FakeEchoControlFactory : public EchoControlFactory {
 public:
  explicit FakeEchoControlFactory(CallLog* log) : log_(log) {}
  std::unique_ptr<EchoControl> Create(int) override {
    return std::make_unique<FakeEchoControl>(log_);
  }

 private:
  CallLog* log_;
};

// Holds one reference to the module for the test's lifetime.
struct Apm {
  explicit Apm(AudioProcessingImpl* impl) : apm(impl) {
    apm->AddRef();
    EXPECT_EQ(apm->InitializeOnCreate(), 0);
  }
  ~Apm() { apm->Release(); }
  AudioProcessingImpl* operator->() const { return apm; }
  AudioProcessingImpl* apm;
};

AudioProcessingImpl* NewApm(CallLog* log,
                            std::unique_ptr<EchoControlFactory> echo_factory = nullptr,
                            EchoDetector* detector = nullptr, RecordingFactory** factory = nullptr,
                            std::unique_ptr<CustomProcessing> render_pre = nullptr) {
  KeyedOptionMap options;
  auto recording = std::make_unique<RecordingFactory>(log);
  if (factory != nullptr) *factory = recording.get();
  return new rtc::RefCountedObject<AudioProcessingImpl>(options, nullptr, std::move(render_pre),
                                                        std::move(echo_factory), detector,
                                                        std::move(recording));
}

void FillNoise(AudioFrame* frame, int rate, size_t channels, uint32_t seed) {
  frame->sample_rate_hz_ = rate;
  frame->num_channels_ = channels;
  frame->samples_per_channel_ = static_cast<size_t>(rate / 100);
  int16_t* samples = frame->WritableSamples();
  const size_t count =
      std::min(frame->samples_per_channel_ * channels, AudioFrame::kMaxDataSizeSamples);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    samples[i] = static_cast<int16_t>(seed >> 16);
  }
}

TEST(AudioProcessingImplTest,
     DefaultModuleProcessesSixteenKilohertzMonoWithTheManagersGainControl) {
  AudioProcessing* apm = ApmBuilder().Create();
  ASSERT_NE(apm, nullptr);
  apm->AddRef();
  EXPECT_EQ(apm->ProcessingRateHz(), 16000);
  EXPECT_EQ(apm->SplitRateHz(), 16000);
  EXPECT_EQ(apm->ProcessingChannelCount(), 1u);
  auto* face = dynamic_cast<GainControlForAgcManager*>(apm->gain_control());
  ASSERT_NE(face, nullptr);
  // Every initialisation starts a new set of recordings on the face's dumper.
  const int set = face->data_dumper().recordingSetIndex();
  EXPECT_EQ(apm->Initialize(), 0);
  EXPECT_EQ(face->data_dumper().recordingSetIndex(), set + 1);
  apm->Release();

  KeyedOptionMap options;
  options.Set(std::make_unique<ExperimentalAgc>(false));
  AudioProcessing* plain = ApmBuilder().Create(options);
  plain->AddRef();
  EXPECT_EQ(dynamic_cast<GainControlForAgcManager*>(plain->gain_control()), nullptr);
  plain->Release();
}

TEST(AudioProcessingImplTest, SystemEchoControlFactoryMeansNoEchoController) {
  qovix::testing::RtcLogLines lines(rtc::LS_INFO);
  AudioProcessing* apm =
      ApmBuilder().SetEchoControllerFactory(CreateSystemEchoControlFactory()).Create();
  ASSERT_NE(apm, nullptr);
  apm->AddRef();
  AudioFrame frame;
  FillNoise(&frame, 48000, 2, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(apm->ProcessStream(&frame), 0);
  EXPECT_EQ(apm->ProcessingChannelCount(), 2u);
  EXPECT_LE(lines.count("No echo controller"), 1);
  // No echo controller reports: the desktop canceller, off and without
  // cancellers, reads 0.
  EXPECT_EQ(apm->GetStatistics().echo_return_loss, 0.0);
  apm->Release();
}

TEST(AudioProcessingImplTest, FormatNegotiation) {
  const struct {
    bool echo_cancellation;
    int in_rate, out_rate, render_rate;
    size_t in_ch, out_ch, render_ch;
    int result, processing_rate, split_rate, render_processing_rate;
    size_t render_channels;
  } kCases[] = {
      {false, 44100, 48000, 48000, 1, 1, 1, 0, 48000, 16000, 48000, 1},
      {false, 32000, 32000, 16000, 2, 2, 2, 0, 32000, 16000, 16000, 2},
      {true, 8000, 8000, 48000, 1, 1, 2, 0, 8000, 8000, 8000, 1},
      {true, 48000, 48000, 48000, 1, 1, 2, 0, 48000, 16000, 16000, 1},
      {true, 48000, 48000, 32000, 1, 1, 1, 0, 48000, 16000, 32000, 1},
      {false, 16000, 16000, 16000, 2, 3, 1, -9, 0, 0, 0, 0},
      {false, 16000, 16000, 16000, 0, 1, 1, -9, 0, 0, 0, 0},
      {false, 0, 16000, 16000, 1, 1, 1, -7, 0, 0, 0, 0},
      {false, 16000, 16000, -1, 1, 1, 1, -7, 0, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    CallLog log;
    auto* detector = new rtc::RefCountedObject<FakeEchoDetector>();
    Apm apm(NewApm(&log, nullptr, detector));
    apm->echo_cancellation()->Enable(c.echo_cancellation);
    ProcessingFormats formats;
    formats.input_stream() = StreamConfig(c.in_rate, c.in_ch);
    formats.output_stream() = StreamConfig(c.out_rate, c.out_ch);
    formats.reverse_input_stream() = StreamConfig(c.render_rate, c.render_ch);
    formats.reverse_output_stream() = formats.reverse_input_stream();
    const std::string name = std::to_string(c.in_rate) + "/" + std::to_string(c.render_rate);
    EXPECT_EQ(apm->Initialize(formats), c.result) << name;
    if (c.result != 0) continue;
    EXPECT_EQ(apm->ProcessingRateHz(), c.processing_rate) << name;
    EXPECT_EQ(apm->SplitRateHz(), c.split_rate) << name;
    EXPECT_EQ(detector->render_rate_hz, c.render_processing_rate) << name;
    EXPECT_EQ(apm->RenderChannelCount(), c.render_channels) << name;
  }
}

TEST(AudioProcessingImplTest, EntryPointsRejectBadArguments) {
  CallLog log;
  Apm apm(NewApm(&log));
  AudioFrame frame;
  EXPECT_EQ(apm->ProcessStream(static_cast<AudioFrame*>(nullptr)), -5);
  FillNoise(&frame, 44100, 1, 1);
  EXPECT_EQ(apm->ProcessStream(&frame), -7);
  FillNoise(&frame, 16000, 1, 1);
  frame.samples_per_channel_ = 80;
  EXPECT_EQ(apm->ProcessStream(&frame), -8);
  FillNoise(&frame, 48000, 9, 1);  // more samples than a frame holds
  EXPECT_EQ(apm->ProcessStream(&frame), -9);
  FillNoise(&frame, 16000, 1, 1);
  frame.num_channels_ = 0;
  EXPECT_EQ(apm->ProcessReverseStream(&frame), -9);
  EXPECT_EQ(apm->ProcessReverseStream(static_cast<AudioFrame*>(nullptr)), -5);
  std::vector<float> plane(160);
  const float* in[] = {plane.data()};
  EXPECT_EQ(apm->AnalyzeReverseStream(in, 100, 16000, kMono), -8);
  EXPECT_EQ(apm->AnalyzeReverseStream(nullptr, 160, 16000, kMono), -5);
  float* out[] = {plane.data()};
  EXPECT_EQ(apm->ProcessStream(nullptr, StreamConfig(16000, 1), StreamConfig(16000, 1), out), -5);
  EXPECT_EQ(apm->ProcessStream(in, 160, 16000, kMono, 16000, static_cast<ChannelLayout>(7), out),
            -9);
  EXPECT_EQ(apm->ProcessStream(in, StreamConfig(4000, 1), StreamConfig(4000, 1), out), -7);
  EXPECT_EQ(apm->ProcessStream(in, 0, 0, kMono, 16000, kMono, out), -7);
}

TEST(AudioProcessingImplTest, StreamDelayIsClampedWithTheOffset) {
  CallLog log;
  Apm apm(NewApm(&log));
  const struct {
    int offset, delay, stored, result;
  } kCases[] = {{0, 600, 500, -13},   {0, -20, 0, -13},  {0, 250, 250, 0},
                {100, 450, 500, -13}, {-50, 30, 0, -13}, {40, 10, 50, 0}};
  for (const auto& c : kCases) {
    apm->SetDelayOffsetMs(c.offset);
    EXPECT_EQ(apm->SetStreamDelayMs(c.delay), c.result) << c.delay;
    EXPECT_EQ(apm->StreamDelayMs(), c.stored) << c.delay;
    EXPECT_TRUE(apm->StreamDelayWasSet());
  }
  EXPECT_EQ(apm->DelayOffsetMs(), 40);
}

TEST(AudioProcessingImplTest, EchoCancellationWithoutDelayFailsAfterGainAndNoiseAnalysis) {
  CallLog log;
  Apm apm(NewApm(&log));
  apm->echo_cancellation()->Enable(true);
  AudioFrame frame;
  for (int i = 0; i < 2; ++i) {
    FillNoise(&frame, 16000, 1, 7);
    log.Take();
    EXPECT_EQ(apm->ProcessStream(&frame), -11);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"agc.analyze", "ns.analyze"}));
  }
  apm->SetStreamDelayMs(30);
  EXPECT_EQ(apm->ProcessStream(&frame), 0);
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"agc.analyze", "ns.analyze", "aec.process", "ns.process",
                                      "vad.process bands 1", "agc.process"}));
  EXPECT_FALSE(apm->StreamDelayWasSet());
}

TEST(AudioProcessingImplTest, LowCutFilterDoesNotRunBesideAnEchoController) {
  for (bool with_controller : {false, true}) {
    CallLog log;
    Apm apm(
        NewApm(&log, with_controller ? std::make_unique<FakeEchoControlFactory>(&log) : nullptr));
    apm->high_pass_filter()->Enable(true);
    EXPECT_TRUE(apm->high_pass_filter()->IsEnabled());
    AudioFrame frame;
    FillNoise(&frame, 32000, 2, 3);
    apm->SetStreamDelayMs(20);
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
    EXPECT_EQ(log.Count("lowcut.process"), with_controller ? 0 : 1);
    if (with_controller) {
      const std::vector<std::string> calls = log.Take();
      EXPECT_EQ(calls.front(), "ec.analyze");
      EXPECT_NE(std::find(calls.begin(), calls.end(), "ec.delay 20"), calls.end());
      EXPECT_NE(std::find(calls.begin(), calls.end(), "ec.process channels 1"), calls.end());
      EXPECT_EQ(apm->ProcessingChannelCount(), 1u);
      const ApmStatistics stats = apm->GetStatistics();
      EXPECT_EQ(stats.echo_return_loss, 12.5);
      EXPECT_EQ(stats.delay_ms, 40);
    }
  }
}

TEST(AudioProcessingImplTest, NothingEnabledLeavesFramesBitIdentical) {
  for (int rate : {16000, 48000}) {
    CallLog log;
    Apm apm(NewApm(&log));
    for (int i = 0; i < 3; ++i) {
      AudioFrame frame, original;
      FillNoise(&frame, rate, 2, 11 + i);
      FillNoise(&original, rate, 2, 11 + i);
      frame.vad_activity_ = AudioFrame::kVadActive;
      ASSERT_EQ(apm->ProcessStream(&frame), 0);
      ASSERT_EQ(apm->ProcessReverseStream(&original), 0);
      const size_t samples = frame.samples_per_channel_ * 2;
      AudioFrame expected;
      FillNoise(&expected, rate, 2, 11 + i);
      EXPECT_EQ(0, memcmp(frame.ReadSamples(), expected.ReadSamples(), samples * 2)) << rate;
      EXPECT_EQ(0, memcmp(original.ReadSamples(), expected.ReadSamples(), samples * 2)) << rate;
      // Only the activity is written back, as it came: nothing decided it.
      EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadActive);
    }
  }
}

TEST(AudioProcessingImplTest, TransientSuppressionDelaysTheCaptureAndActsOnKeyPresses) {
  KeyedOptionMap options;
  options.Set(std::make_unique<ExperimentalNs>(true));
  Apm apm(new rtc::RefCountedObject<AudioProcessingImpl>(
      options, nullptr, nullptr, nullptr, nullptr, std::make_unique<ApmSubmoduleFactory>()));
  ASSERT_EQ(apm->Initialize(), 0);
  const size_t kFrame = 160;
  const size_t kDelay = 256 - kFrame;  // the 16 kHz analysis overlap
  std::vector<float> input(kFrame * 40);
  uint32_t seed = 5;
  for (float& x : input) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(seed >> 16) - 32768) / 327680.0f;
  }
  // A key click in frame 30, after suppression is on.
  const size_t kClick = 30 * kFrame + 40;
  for (size_t i = 0; i < 48; ++i) {
    input[kClick + i] += ((i % 2 == 0) ? 0.7f : -0.7f) * std::exp(-static_cast<float>(i) / 10.0f);
  }
  std::vector<float> output(input.size());
  for (size_t f = 0; f < 40; ++f) {
    // Two presses close together switch suppression on from frame 21.
    apm->SetStreamKeyPressed(f == 20 || f == 21);
    const float* src[] = {&input[f * kFrame]};
    float* dst[] = {&output[f * kFrame]};
    ASSERT_EQ(apm->ProcessStream(src, StreamConfig(16000, 1), StreamConfig(16000, 1), dst), 0);
  }
  // Before the presses the module's output is its input, delayed.
  for (size_t i = kDelay; i < 20 * kFrame; ++i) {
    ASSERT_NEAR(output[i], input[i - kDelay], 1.0f / 32768.0f) << i;
  }
  // Without a gain control manager the module passes voice probability 1:
  // soft restoration, which still takes the click's energy above the voice band.
  double before = 0.0;
  double after = 0.0;
  for (size_t i = 0; i < 96; ++i) {
    before += static_cast<double>(input[kClick + i]) * input[kClick + i];
    after += static_cast<double>(output[kClick + kDelay + i]) * output[kClick + kDelay + i];
  }
  EXPECT_GT(10.0 * std::log10(before / after), 1.0);
}

TEST(AudioProcessingImplTest, VoiceDetectionAloneSplitsButNeverMerges) {
  CallLog log;
  Apm apm(NewApm(&log));
  apm->voice_detection()->Enable(true);
  std::vector<float> in(480), out(480);
  for (int block = 0; block < 3; ++block) {
    for (size_t i = 0; i < 480; ++i) in[i] = 0.5f * std::sin(0.05f * (block * 480 + i));
    const float* src[] = {in.data()};
    float* dst[] = {out.data()};
    ASSERT_EQ(apm->ProcessStream(src, StreamConfig(48000, 1), StreamConfig(48000, 1), dst), 0);
    for (size_t i = 0; i < 480; ++i) ASSERT_FLOAT_EQ(out[i], in[i]) << i;
  }
  EXPECT_EQ(log.Count("vad.process bands 3"), 3);
}

TEST(AudioProcessingImplTest, TheHundredAndFirstRuntimeSettingDiscardsTheOldest) {
  CallLog log;
  Apm apm(NewApm(&log));
  ApmConfig config;
  config.pre_amplifier.enabled = true;
  apm->ApplyConfig(config);
  qovix::testing::RtcLogLines lines(rtc::LS_ERROR);
  for (int i = 1; i <= 101; ++i) {
    apm->SetRuntimeSetting(RuntimeSetting::CreateFloat(RuntimeSetting::kCapturePreGain, 0.01f * i));
  }
  EXPECT_EQ(lines.count("The runtime settings queue is full. Oldest setting discarded."), 1);
  // Types that belong to no queue are not queued at all.
  apm->SetRuntimeSetting(RuntimeSetting::CreateFloat(RuntimeSetting::kNotSpecified, 9.0f));
  RuntimeSetting unknown;
  unknown.type = 9;
  apm->SetRuntimeSetting(unknown);
  EXPECT_EQ(lines.count("Oldest setting discarded."), 1);
  // The last queued gain wins: the first frame ramps from 1 to it, the
  // next one is at it.
  for (int round = 0; round < 2; ++round) {
    AudioFrame frame;
    FillNoise(&frame, 16000, 1, 5);
    int16_t* samples = frame.WritableSamples();
    for (size_t i = 0; i < 160; ++i) samples[i] = 1000;
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
    EXPECT_EQ(frame.ReadSamples()[159], 1010);
    EXPECT_EQ(frame.ReadSamples()[17], round == 0 ? 1001 : 1010);
  }
}

// Runs one 16 kHz mono frame of `input` through `apm`.
std::vector<int16_t> processFrame(AudioProcessing* apm, const std::vector<int16_t>& input) {
  AudioFrame frame;
  FillNoise(&frame, 16000, 1, 1);
  std::copy(input.begin(), input.end(), frame.WritableSamples());
  EXPECT_EQ(apm->ProcessStream(&frame), 0);
  return std::vector<int16_t>(frame.ReadSamples(), frame.ReadSamples() + 160);
}

TEST(AudioProcessingImplTest, PreAmplifierScalesClipsAndRampsToRuntimeGains) {
  CallLog log;
  Apm apm(NewApm(&log));
  std::vector<int16_t> input(160);
  for (size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<int16_t>(i % 40 == 0 ? 30000 : (i % 2 ? -1 : 1) * (37 * i + 5));
  }
  // The gain of sample i in frames of the sequence below: a configured gain,
  // a runtime gain reached by a ramp over one frame, and a new configuration
  // that starts at its own gain without a ramp.
  auto constant = [](float g) { return [g](size_t) { return g; }; };
  auto ramp = [](float from, float to) {
    return [from, to](size_t i) { return from + (to - from) * static_cast<float>(i) / 160.0f; };
  };
  ApmConfig config;
  config.pre_amplifier.enabled = true;
  config.pre_amplifier.fixed_gain_factor = 2.0f;
  apm->ApplyConfig(config);
  const struct {
    float runtime_gain;  // 0: none
    float config_gain;   // 0: no new configuration
    std::function<float(size_t)> gain;
  } kFrames[] = {
      {0.0f, 0.0f, constant(2.0f)},           {0.5f, 0.0f, ramp(2.0f, 0.5f)},
      {0.0f, 0.0f, constant(0.5f)},           {0.0f, 3.0f, constant(3.0f)},
      {1.00001f, 0.0f, ramp(3.0f, 1.00001f)}, {0.0f, 0.0f, constant(1.0f)},
  };
  for (size_t f = 0; f < std::size(kFrames); ++f) {
    if (kFrames[f].runtime_gain != 0.0f) {
      apm->SetRuntimeSetting(
          RuntimeSetting::CreateFloat(RuntimeSetting::kCapturePreGain, kFrames[f].runtime_gain));
    }
    if (kFrames[f].config_gain != 0.0f) {
      config.pre_amplifier.fixed_gain_factor = kFrames[f].config_gain;
      apm->ApplyConfig(config);
    }
    const std::vector<int16_t> out = processFrame(apm.apm, input);
    for (size_t i = 0; i < input.size(); ++i) {
      const float want = std::min(32767.0f, std::max(-32768.0f, input[i] * kFrames[f].gain(i)));
      ASSERT_NEAR(out[i], want, 1.0f) << "frame " << f << " sample " << i;
    }
  }
  // Within 2^-15 of unity the frame passes unchanged.
  EXPECT_EQ(processFrame(apm.apm, input), input);
  // A configuration without the pre-amplifier removes it.
  config.pre_amplifier.enabled = false;
  apm->ApplyConfig(config);
  apm->SetRuntimeSetting(RuntimeSetting::CreateFloat(RuntimeSetting::kCapturePreGain, 4.0f));
  EXPECT_EQ(processFrame(apm.apm, input), input);
}

TEST(AudioProcessingImplTest, InvalidGainController2ConfigRevertsToDefaults) {
  CallLog log;
  Apm apm(NewApm(&log));
  qovix::testing::RtcLogLines lines(rtc::LS_ERROR);
  ApmConfig config;
  config.gain_controller2.enabled = true;
  config.gain_controller2.fixed_gain_db = -1.0f;
  apm->ApplyConfig(config);
  EXPECT_TRUE(lines.contains("AudioProcessing module config error\nGain Controller 2: "));
  EXPECT_TRUE(lines.contains("Reverting to default parameter set"));
  EXPECT_FALSE(apm->GetConfig().gain_controller2.enabled);
  EXPECT_EQ(apm->GetConfig().gain_controller2.fixed_gain_db, 0.0f);
}

TEST(AudioProcessingImplTest, RenderAnalysisCrossesToTheCaptureThreadWithoutLoss) {
  CallLog log;
  RecordingFactory* factory = nullptr;
  Apm apm(NewApm(&log, nullptr, nullptr, &factory));
  apm->echo_cancellation()->Enable(true);
  AudioFrame capture;
  FillNoise(&capture, 16000, 1, 2);
  apm->SetStreamDelayMs(0);
  ASSERT_EQ(apm->ProcessStream(&capture), 0);
  // More render frames than a queue holds: the render side empties the
  // queues itself and keeps going.
  for (int i = 0; i < 150; ++i) {
    AudioFrame render;
    FillNoise(&render, 16000, 1, 100 + i);
    render.WritableSamples()[0] = static_cast<int16_t>(i + 1);
    ASSERT_EQ(apm->ProcessReverseStream(&render), 0);
  }
  apm->SetStreamDelayMs(0);
  ASSERT_EQ(apm->ProcessStream(&capture), 0);
  EXPECT_EQ(factory->echo_cancellation->render_elements, 150);
  EXPECT_EQ(factory->echo_cancellation->last_render_value, 150.0f);
  EXPECT_EQ(apm->dropped_render_elements(), 0u);
}

TEST(AudioProcessingImplTest, RenderRuntimeSettingsReachThePreProcessor) {
  struct PreProcessor : CustomProcessing {
    void Initialize(int, size_t) override {}
    void Process(AudioBuffer* audio) override { audio->MutableChannels16()[0][0] = 77; }
    void SetRuntimeSetting(const RuntimeSetting& setting) override {
      types->push_back(setting.type);
    }
    std::vector<int32_t>* types;
  };
  std::vector<int32_t> types;
  auto pre = std::make_unique<PreProcessor>();
  pre->types = &types;
  CallLog log;
  Apm apm(NewApm(&log, nullptr, nullptr, nullptr, std::move(pre)));
  apm->SetRuntimeSetting(RuntimeSetting::CreateFloat(RuntimeSetting::kCustomRenderProcessing, 1));
  apm->SetRuntimeSetting(RuntimeSetting::CreateFloat(RuntimeSetting::kCapturePreGain, 2));
  AudioFrame render;
  FillNoise(&render, 16000, 1, 4);
  ASSERT_EQ(apm->ProcessReverseStream(&render), 0);
  EXPECT_EQ(types, std::vector<int32_t>{RuntimeSetting::kCustomRenderProcessing});
  // With a pre-processor the render frame is written back.
  EXPECT_EQ(render.ReadSamples()[0], 77);
}

TEST(AudioProcessingImplTest, StatisticsArePostedOncePerPoll) {
  CallLog log;
  auto* detector = new rtc::RefCountedObject<FakeEchoDetector>();
  Apm apm(NewApm(&log, nullptr, detector));
  const ApmStatistics empty = apm->GetStatistics();
  EXPECT_FALSE(empty.output_level || empty.input_level || empty.render_level ||
               empty.echo_return_loss || empty.residual_echo_likelihood || empty.delay_ms);
  AudioFrame frame;
  FillNoise(&frame, 16000, 1, 9);
  ASSERT_EQ(apm->ProcessStream(&frame), 0);
  ASSERT_EQ(apm->ProcessStream(&frame), 0);
  EXPECT_EQ(apm->GetStatistics().residual_echo_likelihood, 1.0);
  EXPECT_EQ(apm->GetStatistics().residual_echo_likelihood, 1.0);
  ASSERT_EQ(apm->ProcessStream(&frame), 0);
  EXPECT_EQ(apm->GetStatistics().residual_echo_likelihood, 3.0);
}

TEST(AudioProcessingImplTest, LevelsAreReportedEveryFiveHundredFrames) {
  metrics::Enable();
  CallLog log;
  Apm apm(NewApm(&log));
  const size_t before = metrics::Samples("WebRTC.Audio.ApmCaptureInputLevelAverageRms").size();
  AudioFrame frame;
  for (int i = 0; i < 500; ++i) {
    FillNoise(&frame, 16000, 1, 9 + i);
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
    ASSERT_EQ(apm->ProcessReverseStream(&frame), 0);
    if (i == 498) {
      EXPECT_FALSE(apm->GetStatistics().input_level);
    }
  }
  const ApmStatistics stats = apm->GetStatistics();
  ASSERT_TRUE(stats.input_level && stats.output_level);
  EXPECT_EQ(*stats.input_level, *stats.output_level);
  int total = 0;
  for (const auto& entry : metrics::Samples("WebRTC.Audio.ApmCaptureOutputLevelPeakRms")) {
    total += entry.second;
  }
  EXPECT_GE(total, 1);
  EXPECT_GE(metrics::Samples("WebRTC.Audio.ApmCaptureInputLevelAverageRms").size(), before);
  FillNoise(&frame, 16000, 1, 1);
  ASSERT_EQ(apm->ProcessStream(&frame), 0);
  EXPECT_TRUE(apm->GetStatistics().render_level);
}

TEST(AudioProcessingImplTest, DelayJumpsAndCallEndHistograms) {
  metrics::Enable();
  CallLog log;
  RecordingFactory* factory = nullptr;
  Apm apm(NewApm(&log, nullptr, nullptr, &factory));
  apm->echo_cancellation()->Enable(true);
  auto jumps = [] { return metrics::Samples("WebRTC.Audio.PlatformReportedStreamDelayJump"); };
  auto counts = [] {
    return metrics::Samples("WebRTC.Audio.NumOfPlatformReportedStreamDelayJumps");
  };
  const std::map<int, int> jumps_before = jumps();
  const std::map<int, int> counts_before = counts();
  AudioFrame frame;
  // No echo detected: no count goes into the call-end histogram.
  FillNoise(&frame, 16000, 1, 1);
  apm->SetStreamDelayMs(40);
  ASSERT_EQ(apm->ProcessStream(&frame), 0);
  apm->ReportCallEndHistograms();
  EXPECT_EQ(counts(), counts_before);

  factory->echo_cancellation->has_echo = true;
  for (int delay : {0, 100, 170}) {
    apm->SetStreamDelayMs(delay);
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
  }
  std::map<int, int> expected_jumps = jumps_before;
  ++expected_jumps[70];
  EXPECT_EQ(jumps(), expected_jumps);
  apm->ReportCallEndHistograms();
  std::map<int, int> expected_counts = counts_before;
  ++expected_counts[1];
  EXPECT_EQ(counts(), expected_counts);
}

// Records the writer calls, accepting them from both threads.
class RecordingWriter : public AecDumpWriter {
 public:
  explicit RecordingWriter(CallLog* log) : log_(log) {}
  void WriteInitEvent(const ProcessingFormats&, int64_t) override { log_->Add("init"); }
  void AddCaptureInput(const float* const*, size_t, size_t) override { log_->Add("in float"); }
  void AddCaptureOutput(const float* const*, size_t, size_t) override { log_->Add("out float"); }
  void AddCaptureInput(const AudioFrame&) override { log_->Add("in frame"); }
  void AddCaptureOutput(const AudioFrame&) override { log_->Add("out frame"); }
  void AddProcessingState(int delay_ms, int, int, bool) override {
    log_->Add("state " + std::to_string(delay_ms));
  }
  void WriteCaptureEvent() override { log_->Add("capture"); }
  void WriteRenderEvent(const AudioFrame&) override { log_->Add("render frame"); }
  void WriteRenderEvent(const float* const*, size_t, size_t) override { log_->Add("render float"); }
  void WriteConfigEvent(const ApmDumpConfig& config) override {
    log_->Add(std::string("config ") + (config.noise_suppression_enabled ? "ns" : "-"));
  }

 private:
  CallLog* log_;
};

TEST(AudioProcessingImplTest, DumpCallsFollowTheFrames) {
  CallLog log;
  Apm apm(NewApm(&log));
  CallLog dump;
  apm->AttachAecDump(std::make_unique<RecordingWriter>(&dump));
  EXPECT_EQ(dump.Take(), (std::vector<std::string>{"config -", "init"}));
  AudioFrame frame;
  FillNoise(&frame, 16000, 1, 1);
  apm->SetStreamDelayMs(25);
  ASSERT_EQ(apm->ProcessStream(&frame), 0);
  ASSERT_EQ(apm->ProcessReverseStream(&frame), 0);
  EXPECT_EQ(dump.Take(), (std::vector<std::string>{"in frame", "state 25", "out frame", "capture",
                                                   "render frame"}));
  apm->noise_suppression()->Enable(true);
  std::vector<float> plane(480);
  const float* in[] = {plane.data()};
  float* out[] = {plane.data()};
  ASSERT_EQ(apm->ProcessStream(in, StreamConfig(48000, 1), StreamConfig(48000, 1), out), 0);
  // A new configuration and new formats: config, init, then the frame.
  EXPECT_EQ(dump.Take(), (std::vector<std::string>{"init", "config ns", "in float", "state 25",
                                                   "out float", "capture"}));
  apm->DetachAecDump();
  ASSERT_EQ(apm->ProcessStream(&frame), 0);
  EXPECT_TRUE(dump.Take().empty());
}

TEST(AudioProcessingImplTest, DumpAttachAndDetachWhileBothStreamsRun) {
  CallLog log;
  Apm apm(NewApm(&log));
  CallLog dump;
  // The signal dumps of both streams go through the module's one dumper.
  qovix::testing::ScopedTempDir dir;
  ASSERT_TRUE(ApmDataDumper::setDumpDirectory(dir.path() + "/"));
  ApmDataDumper::setDumpingEnabled(true);
  std::atomic<bool> stop{false};
  std::atomic<int> capture_frames{0};
  std::atomic<int> render_frames{0};
  std::thread capture([&] {
    AudioFrame frame;
    while (!stop.load()) {
      FillNoise(&frame, 16000, 1, 3);
      apm->SetStreamDelayMs(10);
      EXPECT_EQ(apm->ProcessStream(&frame), 0);
      ++capture_frames;
    }
  });
  std::thread render([&] {
    AudioFrame frame;
    while (!stop.load()) {
      FillNoise(&frame, 48000, 2, 4);
      EXPECT_EQ(apm->ProcessReverseStream(&frame), 0);
      ++render_frames;
    }
  });
  // Attach and detach until both streams have run a while alongside.
  for (int i = 0; i < 50 || capture_frames.load() < 20 || render_frames.load() < 20; ++i) {
    apm->AttachAecDump(std::make_unique<RecordingWriter>(&dump));
    if (i % 2 == 0) apm->DetachAecDump();
  }
  stop.store(true);
  capture.join();
  render.join();
  ApmDataDumper::setDumpingEnabled(false);
  EXPECT_GE(dump.Count("init"), 50);
  const std::string index = std::to_string(apm->instance_index());
  for (const char* name : {"near_in_", "near_out_", "far_in_"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/" + name + index + "-0.wav")) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/af_ns_16000hz_1ch.pcm") ||
              std::filesystem::exists(dir.path() + "/af_ns_16000hz_1ch_" + index + ".pcm"));
}

}  // namespace
}  // namespace webrtc
