#include "sek_sdk/src/engine_adapter/audio/audio_pcm_source_node.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

std::vector<int16_t> filled(size_t count, int16_t value) {
  return std::vector<int16_t>(count, value);
}

void push10msStereo48k(AudioPcmSourceNode* node, int16_t value) {
  const std::vector<int16_t> samples = filled(960, value);
  ASSERT_EQ(node->pushFrame(samples.data(), 0, 480, 4, 2, 48000), 0);
}

class RecordingSink : public IAudioFrameSink {
 public:
  int onFrame(const webrtc::AudioFrame& frame) override {
    const int16_t* data = frame.ReadSamples();
    frames.emplace_back(data, data + frame.samples_per_channel_ * frame.num_channels_);
    if (onEach) onEach();
    return 0;
  }
  std::vector<std::vector<int16_t>> frames;
  std::function<void()> onEach;
};

class CountingObserver : public IAudioPcmSourceObserver {
 public:
  void onPcmSourceStarted() override { ++started; }
  int started = 0;
};

TEST(AudioPcmSourceNodeTest, PullsWaitForTheStartupReserveThenDeliverInOrder) {
  AudioPcmSourceNode node;
  CountingObserver observer;
  node.addObserver(&observer);
  webrtc::AudioFrame frame;
  for (int16_t i = 0; i < 15; ++i) push10msStereo48k(&node, i);
  frame.Fill(0, filled(960, 77).data(), 480, 48000, webrtc::AudioFrame::kNormalSpeech,
             webrtc::AudioFrame::kVadUnknown, 2);
  EXPECT_EQ(node.getAudioFrameWithInfo(48000, &frame), IAudioMixerSource::kMuted);
  EXPECT_EQ(frame.ReadSamples()[0], 0) << "a muted pull leaves silence";
  push10msStereo48k(&node, 15);
  for (int16_t i = 0; i < 16; ++i) {
    ASSERT_EQ(node.getAudioFrameWithInfo(48000, &frame), IAudioMixerSource::kNormal) << i;
    EXPECT_EQ(frame.samples_per_channel_, 480u);
    EXPECT_EQ(frame.num_channels_, 2u);
    EXPECT_EQ(frame.ReadSamples()[0], i);
    EXPECT_EQ(frame.ReadSamples()[959], i);
  }
  EXPECT_EQ(node.getAudioFrameWithInfo(48000, &frame), IAudioMixerSource::kMuted);
  // The reserve applies only before the first delivery.
  push10msStereo48k(&node, 99);
  EXPECT_EQ(node.getAudioFrameWithInfo(48000, &frame), IAudioMixerSource::kNormal);
  EXPECT_EQ(frame.ReadSamples()[0], 99);
  EXPECT_EQ(observer.started, 1);
  const AudioPcmSourceNode::Statistics stats = node.getStatistics();
  EXPECT_EQ(stats.pushedFrames, 17u);
  EXPECT_EQ(stats.deliveredPulls, 17u);
  EXPECT_EQ(stats.mutedPulls, 2u);
  EXPECT_EQ(stats.buffered, 0u);
}

TEST(AudioPcmSourceNodeTest, CutsUnevenPushesIntoTenMsChunks) {
  AudioPcmSourceNode node;
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(node.addSink(sink.get(), sink));
  std::vector<int16_t> first(240);  // 15 ms at 16 kHz mono
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<int16_t>(i);
  std::vector<int16_t> second(80);  // 5 ms
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(1000 + i);
  ASSERT_EQ(node.pushFrame(first.data(), 7, 240, 2, 1, 16000), 0);
  ASSERT_EQ(sink->frames.size(), 1u);
  ASSERT_EQ(node.pushFrame(second.data(), 8, 80, 2, 1, 16000), 0);
  ASSERT_EQ(sink->frames.size(), 2u);
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_EQ(sink->frames[0][i], static_cast<int16_t>(i));
    ASSERT_EQ(sink->frames[1][i], static_cast<int16_t>(i < 80 ? 160 + i : 1000 + i - 80));
  }
  // A frame of another rate drops the unfinished rest instead of joining it.
  ASSERT_EQ(node.pushFrame(first.data(), 9, 120, 2, 1, 16000), 0);
  const std::vector<int16_t> at8k = filled(40, 5);
  ASSERT_EQ(node.pushFrame(at8k.data(), 10, 40, 2, 1, 8000), 0);
  ASSERT_EQ(node.pushFrame(at8k.data(), 11, 40, 2, 1, 8000), 0);
  ASSERT_EQ(sink->frames.size(), 3u);
  EXPECT_EQ(sink->frames[2], filled(80, 5));

  struct Bad {
    size_t perChannel, bytes, channels;
    int rate;
  };
  for (const Bad& bad : {Bad{0, 2, 1, 16000}, Bad{160, 4, 1, 16000}, Bad{160, 6, 3, 16000},
                         Bad{160, 2, 1, 16050}, Bad{160, 2, 1, 96000}, Bad{160, 2, 1, 7900}}) {
    EXPECT_EQ(node.pushFrame(first.data(), 0, bad.perChannel, bad.bytes, bad.channels, bad.rate),
              -2);
  }
  EXPECT_EQ(node.pushFrame(nullptr, 0, 160, 2, 1, 16000), -2);
  EXPECT_FALSE(node.removeSink(reinterpret_cast<IAudioFrameSink*>(&node)));
  EXPECT_TRUE(node.removeSink(sink.get()));
}

TEST(AudioPcmSourceNodeTest, GainSaturatesAndRoundsAwayFromZero) {
  struct Case {
    float gain;
    int16_t in;
    int16_t out;
  };
  for (const Case& c : {Case{2.0f, 20000, 32767}, Case{2.0f, -20000, -32768}, Case{0.5f, 3, 2},
                        Case{0.5f, -3, -2}, Case{1.0f, -32768, -32768}, Case{0.0f, 1234, 0}}) {
    AudioPcmSourceNode node;
    auto sink = std::make_shared<RecordingSink>();
    node.addSink(sink.get(), sink);
    node.setGain(c.gain);
    const std::vector<int16_t> samples = filled(160, c.in);
    node.pushFrame(samples.data(), 0, 160, 2, 1, 16000);
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_EQ(sink->frames[0][0], c.out) << c.gain << " x " << c.in;
  }
}

TEST(AudioPcmSourceNodeTest, PullsResampleAndRefusedRatesGiveSilence) {
  AudioPcmSourceNode node;
  EXPECT_EQ(node.preferredSampleRate(), 48000);
  for (int i = 0; i < 20; ++i) push10msStereo48k(&node, 3000);
  webrtc::AudioFrame frame;
  ASSERT_EQ(node.getAudioFrameWithInfo(16000, &frame), IAudioMixerSource::kNormal);
  EXPECT_EQ(frame.samples_per_channel_, 160u);
  EXPECT_EQ(frame.sample_rate_hz_, 16000);
  EXPECT_EQ(frame.num_channels_, 2u);
  EXPECT_EQ(node.preferredSampleRate(), 48000);
  // A steady level survives resampling once the filter has settled.
  ASSERT_EQ(node.getAudioFrameWithInfo(16000, &frame), IAudioMixerSource::kNormal);
  EXPECT_NEAR(frame.ReadSamples()[200], 3000, 100);
  for (int rate : {0, -16000, 1000000}) {
    EXPECT_EQ(node.getAudioFrameWithInfo(rate, &frame), IAudioMixerSource::kMuted) << rate;
    EXPECT_TRUE(frame.IsMuted());
  }
  EXPECT_EQ(node.getAudioFrameWithInfo(48000, nullptr), IAudioMixerSource::kError);
}

TEST(AudioPcmSourceNodeTest, TheBufferKeepsAboutOneSecondDroppingTheOldest) {
  testing::LogCapture log;
  AudioPcmSourceNode node;
  for (int16_t i = 0; i < 101; ++i) push10msStereo48k(&node, i);
  AudioPcmSourceNode::Statistics stats = node.getStatistics();
  EXPECT_EQ(stats.buffered, 100u);
  EXPECT_EQ(stats.droppedChunks, 1u);
  webrtc::AudioFrame frame;
  ASSERT_EQ(node.getAudioFrameWithInfo(48000, &frame), IAudioMixerSource::kNormal);
  EXPECT_EQ(frame.ReadSamples()[0], 1) << "the oldest chunk went";
  for (int i = 0; i < 600; ++i) push10msStereo48k(&node, 0);
  stats = node.getStatistics();
  EXPECT_EQ(stats.buffered, 100u);
  EXPECT_EQ(stats.droppedChunks, 600u);
  EXPECT_EQ(log.count("[APS]: Pcm data buffer overflow, drop audio frame 1\n"), 1);
  EXPECT_EQ(log.count("[APS]: Pcm data buffer overflow, drop audio frame 501\n"), 1);
  EXPECT_EQ(log.count("Pcm data buffer overflow"), 2);
}

// Runs inside the node's processing: any use of the node from here must not
// find the node's lock taken.
class ReenteringFilter : public IAudioFilter {
 public:
  explicit ReenteringFilter(AudioPcmSourceNode* node) : node_(node) {}
  void AddRef() const override { ++refs_; }
  int Release() const override { return --refs_; }
  bool hasOneRef() const override { return refs_ == 1; }
  bool adaptAudioFrame(const AudioPcmFrame& input, AudioPcmFrame& output) override {
    seen = node_->getStatistics().pushedFrames;
    output = input;
    for (size_t i = 0; i < input.samplesPerChannel * input.numChannels; ++i) {
      output.data[i] = static_cast<int16_t>(input.data[i] + 1);
    }
    return true;
  }
  bool isEnabled() const override { return true; }
  void setEnabled(bool) override {}
  int setProperty(const char*, const void*, int) override { return -1; }
  int getProperty(const char*, void*, int) const override { return -1; }
  const char* getName() const override { return "reentering"; }
  uint32_t seen = 0;

 private:
  AudioPcmSourceNode* node_;
  mutable int refs_ = 0;
};

TEST(AudioPcmSourceNodeTest, SinksAndFiltersMayCallBackIntoTheNode) {
  AudioPcmSourceNode node;
  ReenteringFilter filter(&node);
  filter.AddRef();
  node.setAudioFilter(::rtc::scoped_refptr<IAudioFilter>(&filter));
  auto sink = std::make_shared<RecordingSink>();
  bool pushed_back = false;
  sink->onEach = [&] {
    if (pushed_back) return;
    pushed_back = true;
    const std::vector<int16_t> echo = filled(160, 40);
    node.pushFrame(echo.data(), 0, 160, 2, 1, 16000);
    node.setGain(1.0f);
  };
  node.addSink(sink.get(), sink);
  const std::vector<int16_t> samples = filled(160, 10);
  ASSERT_EQ(node.pushFrame(samples.data(), 0, 160, 2, 1, 16000), 0);
  ASSERT_EQ(sink->frames.size(), 2u);
  EXPECT_EQ(sink->frames[0][0], 11) << "the filter's output reaches the sinks";
  EXPECT_EQ(sink->frames[1][0], 41);
  EXPECT_EQ(node.getStatistics().buffered, 2u);
  EXPECT_GE(filter.seen, 1u);
  node.setAudioFilter(nullptr);
}

class RecordingPcmSink : public IAudioPcmFrameSink {
 public:
  bool onAudioFrame(const AudioPcmFrame& frame) override {
    rate = frame.sampleRateHz;
    channels = frame.numChannels;
    perChannel = frame.samplesPerChannel;
    bytes = frame.bytesPerSample;
    first = frame.data[100];
    ++frames;
    return true;
  }
  int rate = 0;
  uint32_t channels = 0;
  uint32_t perChannel = 0;
  uint32_t bytes = 0;
  int16_t first = 0;
  int frames = 0;
};

TEST(AudioPcmSinkAdapterTest, ConvertsToTheAskedRateAndChannels) {
  auto app = std::make_shared<RecordingPcmSink>();
  auto adapter = std::make_shared<AudioPcmSinkAdapter>(app, 16000, 1);
  AudioPcmSourceNode node;
  node.addSink(adapter.get(), adapter);
  for (int i = 0; i < 3; ++i) push10msStereo48k(&node, 2000);
  EXPECT_EQ(app->frames, 3);
  EXPECT_EQ(app->rate, 16000);
  EXPECT_EQ(app->channels, 1u);
  EXPECT_EQ(app->perChannel, 160u);
  EXPECT_EQ(app->bytes, 2u);
  EXPECT_NEAR(app->first, 2000, 100);
  EXPECT_EQ(AudioPcmSinkAdapter(nullptr, 16000, 1).onFrame(webrtc::AudioFrame()), -1);
}

// Pushes and pulls on two threads at once: every chunk is delivered,
// buffered or counted as dropped, and delivered chunks keep their order.
TEST(AudioPcmSourceNodeTest, ConcurrentPushesAndPullsLoseNothingUncounted) {
  constexpr int kPushes = 400;
  constexpr int kPulls = 400;
  AudioPcmSourceNode node;
  std::vector<int16_t> seen;
  std::thread puller([&] {
    webrtc::AudioFrame frame;
    for (int i = 0; i < kPulls; ++i) {
      if (node.getAudioFrameWithInfo(48000, &frame) == IAudioMixerSource::kNormal) {
        seen.push_back(frame.ReadSamples()[0]);
      }
    }
  });
  for (int i = 0; i < kPushes; ++i) push10msStereo48k(&node, static_cast<int16_t>(i));
  puller.join();
  const AudioPcmSourceNode::Statistics stats = node.getStatistics();
  EXPECT_EQ(stats.deliveredPulls + stats.mutedPulls, static_cast<uint32_t>(kPulls));
  EXPECT_EQ(stats.deliveredPulls + stats.buffered + stats.droppedChunks,
            static_cast<uint32_t>(kPushes));
  EXPECT_EQ(seen.size(), stats.deliveredPulls);
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
