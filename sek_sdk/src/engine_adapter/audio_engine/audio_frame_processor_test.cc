#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

// Doubles every sample when enabled; `answer` is what adapt reports.
class DoublingFilter : public IAudioFilter {
 public:
  bool hasOneRef() const override { return false; }
  bool adaptAudioFrame(const AudioPcmFrame& input, AudioPcmFrame& output) override {
    ++calls;
    for (size_t i = 0; i < input.samplesPerChannel * input.numChannels; ++i) {
      output.data[i] = static_cast<int16_t>(input.data[i] * 2);
    }
    return answer;
  }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const override { return enabled_; }
  int setProperty(const char*, const void*, int) override { return -1; }
  int getProperty(const char*, void*, int) const override { return -1; }
  const char* getName() const override { return "doubling"; }

  bool answer = true;
  int calls = 0;

 private:
  bool enabled_ = true;
};

// Hands out one frame of `value` at (rate, channels) per take.
class ConstantInput : public IAudioMixInput {
 public:
  ConstantInput(int rate, size_t channels, int16_t value) {
    frame_.samples_per_channel_ = static_cast<size_t>(rate) / 100;
    frame_.sample_rate_hz_ = rate;
    frame_.num_channels_ = channels;
    int16_t* out = frame_.WritableSamples();
    for (size_t i = 0; i < frame_.samples_per_channel_ * channels; ++i) out[i] = value;
  }
  webrtc::AudioFrame* takeFrame() override {
    ++taken;
    return &frame_;
  }
  void returnFrame(webrtc::AudioFrame* frame) override {
    if (frame == &frame_) ++returned;
  }
  int taken = 0;
  int returned = 0;

 private:
  webrtc::AudioFrame frame_;
};

struct Sink : IAudioFrameSink {
  void onFrame(const webrtc::AudioFrame& frame) override {
    first.push_back(frame.samples_per_channel_ != 0 ? frame.ReadSamples()[0] : -1);
  }
  std::vector<int> first;
};

webrtc::AudioFrame monoFrame(int16_t value) {
  webrtc::AudioFrame frame;
  std::vector<int16_t> samples(160, value);
  frame.Fill(0, samples.data(), 160, 16000, webrtc::AudioFrame::kNormalSpeech,
             webrtc::AudioFrame::kVadUnknown, 1);
  return frame;
}

TEST(AudioFrameProcessorTest, FilterStepFollowsItsSwitchAndAnswer) {
  struct Case {
    const char* name;
    bool installed;
    bool enabled;
    bool answer;
    int16_t expected;
  };
  const std::vector<Case> cases = {
      {"no filter", false, true, true, 100},
      {"filtered", true, true, true, 200},
      {"disabled", true, false, true, 100},
      {"declined", true, true, false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFrameProcessor processor("pre_apm_proc", nullptr);
    ::rtc::scoped_refptr<DoublingFilter> filter(new ::rtc::RefCountedObject<DoublingFilter>());
    filter->setEnabled(c.enabled);
    filter->answer = c.answer;
    if (c.installed) processor.setTarget(filter);
    webrtc::AudioFrame frame = monoFrame(100);
    processor.processFrame(&frame);
    EXPECT_EQ(frame.ReadSamples()[0], c.expected);
    EXPECT_EQ(frame.ReadSamples()[159], c.expected);
    EXPECT_EQ(frame.samples_per_channel_, 160u);
    EXPECT_EQ(processor.processedFrames(), 1u);
  }
}

TEST(AudioFrameProcessorTest, MixInputIsConvertedToTheFrameFormatAndReported) {
  ::rtc::scoped_refptr<util::ResampleStatistic> stats(new util::ResampleStatistic());
  AudioFrameProcessor processor("pre_send_proc", stats);
  ConstantInput input(48000, 2, 1000);
  processor.setMixInput(&input);
  webrtc::AudioFrame frame = monoFrame(100);
  processor.processFrame(&frame);
  EXPECT_EQ(frame.sample_rate_hz_, 16000);
  EXPECT_EQ(frame.num_channels_, 1u);
  EXPECT_EQ(frame.samples_per_channel_, 160u);
  // A constant survives resampling once the filter has settled.
  EXPECT_NEAR(frame.ReadSamples()[159], 1100, 20);
  std::vector<util::ResampleStatistic::Event> events = stats->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "pre_send_proc");
  EXPECT_EQ(events[0].source_rate_hz, 48000);
  EXPECT_EQ(events[0].target_rate_hz, 16000);
  EXPECT_EQ(input.returned, 1);

  // An empty frame takes the input's frame in the input's own format.
  webrtc::AudioFrame empty;
  processor.processFrame(&empty);
  EXPECT_EQ(empty.sample_rate_hz_, 48000);
  EXPECT_EQ(empty.num_channels_, 2u);
  EXPECT_EQ(empty.ReadSamples()[0], 1000);
  ASSERT_EQ(processor.setOutputChannels(1), 0);
  webrtc::AudioFrame empty_mono;
  processor.processFrame(&empty_mono);
  EXPECT_EQ(empty_mono.num_channels_, 1u);
  EXPECT_EQ(empty_mono.samples_per_channel_, 480u);
  EXPECT_EQ(empty_mono.ReadSamples()[479], 1000);

  // Removed: the frame passes alone.
  processor.removeMixInput(&input);
  webrtc::AudioFrame alone = monoFrame(100);
  processor.processFrame(&alone);
  EXPECT_EQ(alone.ReadSamples()[0], 100);
  EXPECT_EQ(input.taken, 3);
}

TEST(AudioFrameProcessorTest, SinksSeeTheInputOrTheOutputByMode) {
  struct Case {
    int32_t mode;
    int expected;
  };
  for (const Case& c : {Case{0, 100}, Case{1, 105}}) {
    SCOPED_TRACE(c.mode);
    AudioFrameProcessor processor("pre_apm_proc", nullptr);
    ConstantInput input(16000, 1, 5);
    processor.setMixInput(&input);
    ASSERT_EQ(processor.setOption(c.mode), 0);
    Sink first;
    Sink second;
    processor.addSink(&first);
    processor.addSink(&second);
    webrtc::AudioFrame frame = monoFrame(100);
    processor.processFrame(&frame);
    EXPECT_EQ(frame.ReadSamples()[0], 105);
    EXPECT_EQ(first.first, std::vector<int>{c.expected});
    EXPECT_EQ(second.first, std::vector<int>{c.expected});
    processor.removeSink(&first);
    processor.processFrame(&frame);
    EXPECT_EQ(first.first.size(), 1u);
    EXPECT_EQ(second.first.size(), 2u);
  }
  AudioFrameProcessor processor("pre_apm_proc", nullptr);
  EXPECT_EQ(processor.setOption(2), -2);
}

TEST(AudioFrameProcessorTest, DumpStartsWithTheFirstFrameOrAtOnce) {
  AudioFrameProcessor processor("pre_play_proc", nullptr);
  auto early = std::make_unique<MemoryAudioDump>(1 << 16);
  MemoryAudioDump* early_view = early.get();
  std::unique_ptr<IAudioDump> slot = std::move(early);
  processor.setDump(&slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(early_view->starts(), 0);
  webrtc::AudioFrame frame = monoFrame(7);
  processor.processFrame(&frame);
  EXPECT_EQ(early_view->starts(), 1);
  EXPECT_EQ(early_view->samples(), std::vector<int16_t>(160, 7));

  // The exchange hands the running dump back; the new one starts at once.
  slot = std::make_unique<MemoryAudioDump>(1 << 16);
  MemoryAudioDump* late_view = static_cast<MemoryAudioDump*>(slot.get());
  processor.setDump(&slot);
  EXPECT_EQ(slot.get(), early_view);
  EXPECT_EQ(late_view->starts(), 1);
  EXPECT_EQ(late_view->outputFormat().sampleRate, 16000u);
  processor.stopDump();
  processor.processFrame(&frame);
  EXPECT_EQ(early_view->samples().size(), 160u);
}

TEST(AudioFrameProcessorTest, InvalidOutputChannelsAreRefused) {
  testing::LogCapture log;
  AudioFrameProcessor processor("pre_apm_proc", nullptr);
  EXPECT_EQ(processor.setOutputChannels(1), 0);
  EXPECT_EQ(processor.setOutputChannels(3), -2);
  EXPECT_EQ(processor.setOutputChannels(0), -2);
  EXPECT_EQ(log.count("[AFP]: Set invalid output channels 3"), 1);
  EXPECT_EQ(log.count("[AFP]: Set invalid output channels 0"), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
