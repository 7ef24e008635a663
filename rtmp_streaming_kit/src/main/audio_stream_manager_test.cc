#include "rtmp_streaming_kit/src/main/audio_stream_manager.h"

#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/wait.h"
#include "testing/streaming_tracks/recording_rtmp_sender.h"
#include "testing/streaming_tracks/test_stream_tracks.h"

namespace qovix {
namespace rtmp {
namespace {

using qovix::testing::Notifier;
using qovix::testing::RecordingRtmpSender;
using qovix::testing::runOnMajorWorker;
using qovix::testing::TestStreamTracks;
using qovix::testing::toneFrame;

rtc::AudioPcmFrame stampedFrame(uint32_t stamp) {
  rtc::AudioPcmFrame frame = toneFrame(44100, 1, static_cast<int>(stamp));
  frame.captureTimestamp = stamp;
  return frame;
}

// The ring keeps order, drops (and counts) what finds it full, asks for a
// drain only when none is pending, and a pop that finds it empty ends the
// drain so that the next push asks again.
TEST(AudioFrameRingTest, OrderDropAndDrain) {
  auto ring = std::make_unique<AudioFrameRing>();
  const size_t kSlots = AudioFrameRing::kSlots;
  auto slot = std::make_unique<AudioFrameRing::Slot>();
  bool start_drain = false;

  // Wrap the ring around before filling it.
  for (uint32_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(ring->push(stampedFrame(i), i, &start_drain));
    EXPECT_EQ(start_drain, i == 1) << i;
    ASSERT_TRUE(ring->pop(slot.get()));
    EXPECT_EQ(slot->pts, static_cast<int64_t>(i));
  }
  EXPECT_FALSE(ring->pop(slot.get()));

  for (uint32_t i = 0; i < kSlots + 3; ++i) {
    const uint32_t stamp = 100 + i;
    EXPECT_EQ(ring->push(stampedFrame(stamp), stamp, &start_drain), i < kSlots) << i;
    EXPECT_EQ(start_drain, i == 0) << i;
  }
  EXPECT_EQ(ring->size(), kSlots);
  EXPECT_EQ(ring->dropped(), 3u);
  for (uint32_t i = 0; i < kSlots; ++i) {
    ASSERT_TRUE(ring->pop(slot.get()));
    EXPECT_EQ(slot->frame.captureTimestamp, 100 + i);
    EXPECT_EQ(slot->frame.samplesPerChannel, 441u);
    EXPECT_EQ(0, std::memcmp(slot->frame.data, stampedFrame(100 + i).data, 441 * sizeof(int16_t)));
  }
  // Empty: the drain ends and the next push asks for one.
  EXPECT_FALSE(ring->pop(slot.get()));
  ASSERT_TRUE(ring->push(stampedFrame(7), 7, &start_drain));
  EXPECT_TRUE(start_drain);

  // A frame of 0 capture time carries the pts it was given; what a longer
  // earlier frame left in the slot is cleared.
  ASSERT_TRUE(ring->pop(nullptr));
  EXPECT_FALSE(ring->pop(nullptr));
  for (size_t i = 0; i < kSlots - 1; ++i) {
    rtc::AudioPcmFrame stereo = toneFrame(44100, 2, 1);
    ASSERT_TRUE(ring->push(stereo, 1, &start_drain));
    ASSERT_TRUE(ring->pop(nullptr));
  }
  rtc::AudioPcmFrame short_frame = toneFrame(44100, 1, 2);
  short_frame.captureTimestamp = 0;
  ASSERT_TRUE(ring->push(short_frame, 4242, &start_drain));
  ASSERT_TRUE(ring->pop(slot.get()));
  EXPECT_EQ(slot->frame.captureTimestamp, 4242u);
  EXPECT_EQ(slot->frame.data[441], 0);
  EXPECT_EQ(slot->frame.data[881], 0);

  // A drain that could not be started is asked for again.
  EXPECT_FALSE(ring->pop(nullptr));
  ASSERT_TRUE(ring->push(stampedFrame(8), 8, &start_drain));
  ASSERT_TRUE(start_drain);
  ring->drainFailed();
  ASSERT_TRUE(ring->push(stampedFrame(9), 9, &start_drain));
  EXPECT_TRUE(start_drain);
}

TEST(AudioFramePreparerTest, ConvertsPadsAndRefuses) {
  struct Case {
    const char* name;
    int rate, channels, samples_per_channel, bytes;
    int want_rate, want_channels;
    size_t want_count;  // 0: refused
    bool converted;
  };
  const Case cases[] = {
      {"same format", 44100, 1, 441, 2, 44100, 1, 441, false},
      {"resampled", 44100, 1, 441, 2, 22050, 1, 220, true},
      {"padded", 44100, 1, 400, 2, 44100, 1, 441, false},
      {"stereo to mono", 44100, 2, 441, 2, 44100, 1, 441, true},
      {"mono to stereo", 22050, 1, 220, 2, 44100, 2, 882, true},
      {"longer than 10 ms", 44100, 1, 882, 2, 44100, 1, 0, false},
      {"8-bit", 44100, 1, 441, 1, 44100, 1, 0, false},
      {"three channels", 16000, 3, 160, 2, 16000, 1, 0, false},
      {"empty", 44100, 1, 0, 2, 44100, 1, 0, false},
  };
  AudioFramePreparer preparer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::AudioPcmFrame frame = toneFrame(c.rate, c.channels == 3 ? 2 : c.channels, 3);
    frame.numChannels = static_cast<uint32_t>(c.channels);
    frame.samplesPerChannel = static_cast<uint32_t>(c.samples_per_channel);
    frame.bytesPerSample = static_cast<uint32_t>(c.bytes);
    size_t count = 99;
    bool converted = false;
    const int16_t* samples =
        preparer.prepare(frame, c.want_rate, c.want_channels, 1.0f, &count, &converted);
    if (c.want_count == 0) {
      EXPECT_EQ(samples, nullptr);
      EXPECT_EQ(count, 0u);
      continue;
    }
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(count, c.want_count);
    EXPECT_EQ(converted, c.converted);
    if (!c.converted) {
      const size_t given = static_cast<size_t>(c.samples_per_channel) * c.channels;
      for (size_t i = 0; i < given; ++i) ASSERT_EQ(samples[i], frame.data[i]) << i;
      // Padding repeats the last sample.
      for (size_t i = given; i < count; ++i) ASSERT_EQ(samples[i], frame.data[given - 1]) << i;
    }
  }
}

TEST(AudioFramePreparerTest, GainSaturatesAndRoundsAwayFromZero) {
  struct Case {
    int16_t sample;
    float gain;
    int16_t want;
  };
  const Case cases[] = {{20000, 2.0f, 32767}, {-20000, 2.0f, -32768}, {3, 0.5f, 2},
                        {-3, 0.5f, -2},       {5, 0.5f, 3},           {-5, 0.5f, -3},
                        {16383, 2.0f, 32766}, {-16384, 2.0f, -32768}, {1000, 0.0f, 0},
                        {-7, 1.5f, -11}};
  for (const Case& c : cases) {
    EXPECT_EQ(AudioFramePreparer::applyGain(c.sample, c.gain), c.want)
        << c.sample << " x " << c.gain;
  }
}

class AudioStreamManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    sender_ = std::make_shared<RecordingRtmpSender>();
    runOnMajorWorker(
        [&] { manager_ = std::make_unique<RtmpAudioStreamManager>(&tracks_, sender_); });
  }
  void TearDown() override {
    runOnMajorWorker([&] { manager_.reset(); });
    commons::uninitUtilities();
  }
  int onMajor(const std::function<int()>& step) {
    int result = 0;
    runOnMajorWorker([&] { result = step(); });
    return result;
  }

  TestStreamTracks tracks_;
  std::shared_ptr<RecordingRtmpSender> sender_;
  std::unique_ptr<RtmpAudioStreamManager> manager_;
};

TEST_F(AudioStreamManagerTest, VolumeClampsAndStateChecks) {
  const std::pair<int, float> volumes[] = {{-5, 0.0f}, {1000, 4.0f}, {150, 1.5f}, {100, 1.0f}};
  for (const auto& v : volumes) {
    EXPECT_EQ(manager_->adjustRecordingSignalVolume(v.first), 0);
    EXPECT_FLOAT_EQ(manager_->recordingGain(), v.second) << v.first;
  }
  // Nothing works before initialize.
  EXPECT_EQ(onMajor([&] { return manager_->publishAudio(nullptr); }), kStreamNotReady);
  EXPECT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), kStreamNotReady);
  EXPECT_EQ(manager_->registerAudioFrameObserver(nullptr), kStreamInvalidArgument);

  AudioStreamConfiguration config;
  config.numberOfChannels = 2;
  ASSERT_EQ(onMajor([&] { return manager_->initialize(config); }), 0);
  EXPECT_EQ(onMajor([&] { return manager_->setEnabled(3, true); }), 0);
  EXPECT_EQ(tracks_.audioSinks(3), 0);
  EXPECT_EQ(onMajor([&] { return manager_->setEnabled(2, true); }), 0);
  EXPECT_EQ(tracks_.audioSinks(2), 1);
  EXPECT_EQ(tracks_.lastWants().samplesPerSec, 44100);
  EXPECT_EQ(tracks_.lastWants().channels, 2u);
  tracks_.setResult(-1);
  EXPECT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), -1);
  tracks_.setResult(0);
  EXPECT_EQ(onMajor([&] { return manager_->setEnabled(2, false); }), 0);
  EXPECT_EQ(tracks_.audioSinks(2), 0);
}

class CountingObserver : public IStreamAudioFrameObserver {
 public:
  bool onFrame(const rtc::AudioPcmFrame& frame) override {
    notifier.update([&] {
      ++frames;
      last_samples = frame.samplesPerChannel;
    });
    return true;
  }
  Notifier notifier;
  int frames = 0;
  uint32_t last_samples = 0;
};

// Frames from the track reach the observers always and the sender while
// published, as ADTS frames with the frames' capture times; a 44.1 kHz
// track feeding a 22.05 kHz stream is converted.
TEST_F(AudioStreamManagerTest, TrackFramesReachObserversAndSender) {
  AudioStreamConfiguration config;
  config.sampleRateHz = 22050;
  config.bitrate = 32;
  ASSERT_EQ(onMajor([&] { return manager_->initialize(config); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), 0);
  CountingObserver observer;
  ASSERT_EQ(manager_->registerAudioFrameObserver(&observer), 0);
  ASSERT_EQ(manager_->registerAudioFrameObserver(&observer), 0);

  // Not published: observers only.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(tracks_.pushAudio(1, toneFrame(44100, 1, i)), 1);
  ASSERT_TRUE(observer.notifier.waitUntil([&] { return observer.frames == 5; }));
  EXPECT_EQ(observer.last_samples, 441u);

  ASSERT_EQ(onMajor([&] { return manager_->publishAudio(nullptr); }), 0);
  constexpr int kFrames = 100;  // 1 s: about 21 AAC frames at 22.05 kHz
  // In bursts the frame ring holds, as a track delivering every 10 ms would.
  constexpr int kBurst = 10;
  for (int i = 5; i < 5 + kFrames; i += kBurst) {
    for (int j = i; j < i + kBurst; ++j) tracks_.pushAudio(1, toneFrame(44100, 1, j));
    ASSERT_TRUE(observer.notifier.waitUntil([&] { return observer.frames == i + kBurst; }));
  }
  runOnMajorWorker([] {});  // the frame tasks have run

  {
    auto lock = sender_->notifier().lock();
    ASSERT_GE(sender_->audio().size(), 18u);
    uint64_t last_pts = 0;
    for (const RecordingRtmpSender::Frame& frame : sender_->audio()) {
      ASSERT_GE(frame.bytes.size(), 8u);
      EXPECT_EQ(frame.bytes[0], 0xFF);
      EXPECT_EQ(frame.bytes[1] & 0xF6, 0xF0);
      // ADTS sampling-frequency index 7: 22050 Hz.
      EXPECT_EQ((frame.bytes[2] >> 2) & 0x0F, 7);
      EXPECT_GT(frame.pts, last_pts);
      EXPECT_GE(frame.pts, 1050u);
      last_pts = frame.pts;
    }
  }
  EXPECT_EQ(manager_->refusedFrames(), 0);

  // Registered twice: one unregistration leaves it registered.
  manager_->unregisterAudioFrameObserver(&observer);
  tracks_.pushAudio(1, toneFrame(44100, 1, 200));
  ASSERT_TRUE(observer.notifier.waitUntil([&] { return observer.frames == 6 + kFrames; }));
  manager_->unregisterAudioFrameObserver(&observer);
  tracks_.pushAudio(1, toneFrame(44100, 1, 201));
  runOnMajorWorker([] {});
  EXPECT_EQ(observer.frames, 6 + kFrames);

  // A frame that cannot be made 10 ms is dropped and counted, never encoded.
  rtc::AudioPcmFrame longer = toneFrame(44100, 1, 202);
  longer.samplesPerChannel = 882;
  tracks_.pushAudio(1, longer);
  runOnMajorWorker([] {});
  EXPECT_EQ(manager_->refusedFrames(), 1);
}

class StampObserver : public IStreamAudioFrameObserver {
 public:
  bool onFrame(const rtc::AudioPcmFrame& frame) override {
    notifier.update([&] { stamps.push_back(frame.captureTimestamp); });
    return true;
  }
  Notifier notifier;
  std::vector<uint32_t> stamps;
};

// A device that delivers late hands over frames without capture times in a
// burst: each is stamped from the clock, yet none repeats or goes back, and
// each keeps its 10 ms.
TEST_F(AudioStreamManagerTest, UnstampedFramesInABurstKeepTheirOwnDuration) {
  AudioStreamConfiguration config;
  ASSERT_EQ(onMajor([&] { return manager_->initialize(config); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), 0);
  StampObserver observer;
  ASSERT_EQ(manager_->registerAudioFrameObserver(&observer), 0);
  constexpr size_t kBurst = 8;
  for (size_t i = 0; i < kBurst; ++i) tracks_.pushAudio(1, stampedFrame(0));
  ASSERT_TRUE(observer.notifier.waitUntil([&] { return observer.stamps.size() == kBurst; }));
  {
    auto lock = observer.notifier.lock();
    for (size_t i = 1; i < kBurst; ++i) {
      EXPECT_GE(observer.stamps[i], observer.stamps[i - 1] + 10) << i;
    }
  }
  manager_->unregisterAudioFrameObserver(&observer);
}

// While the major worker is busy the frames wait in the ring; those that
// find it full are dropped and counted, the rest reach the observers in
// order once it is free, and later frames start a new drain. A track that
// keeps the sink after the manager is gone delivers into nothing.
TEST_F(AudioStreamManagerTest, RingDrainsInOrderAndDropsOverflow) {
  AudioStreamConfiguration config;
  ASSERT_EQ(onMajor([&] { return manager_->initialize(config); }), 0);
  ASSERT_EQ(onMajor([&] { return manager_->setEnabled(1, true); }), 0);
  StampObserver observer;
  ASSERT_EQ(manager_->registerAudioFrameObserver(&observer), 0);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocked;
  ASSERT_EQ(commons::majorWorker()->asyncCall(QOVIX_FROM_HERE,
                                              [&blocked, released] {
                                                blocked.set_value();
                                                released.wait();
                                              }),
            0);
  blocked.get_future().wait();
  const uint32_t kPushed = static_cast<uint32_t>(AudioFrameRing::kSlots) + 5;
  for (uint32_t i = 0; i < kPushed; ++i) tracks_.pushAudio(1, stampedFrame(1000 + i));
  EXPECT_EQ(manager_->ringDroppedFrames(), 5u);
  release.set_value();
  ASSERT_TRUE(observer.notifier.waitUntil(
      [&] { return observer.stamps.size() == AudioFrameRing::kSlots; }));
  runOnMajorWorker([] {});

  tracks_.pushAudio(1, stampedFrame(5000));
  ASSERT_TRUE(observer.notifier.waitUntil(
      [&] { return observer.stamps.size() == AudioFrameRing::kSlots + 1; }));
  {
    auto lock = observer.notifier.lock();
    for (size_t i = 0; i < AudioFrameRing::kSlots; ++i) {
      EXPECT_EQ(observer.stamps[i], 1000 + i) << i;
    }
    EXPECT_EQ(observer.stamps.back(), 5000u);
  }
  manager_->unregisterAudioFrameObserver(&observer);

  runOnMajorWorker([&] { manager_.reset(); });
  EXPECT_EQ(tracks_.audioSinks(1), 1);
  for (uint32_t i = 0; i < 3; ++i) tracks_.pushAudio(1, stampedFrame(6000 + i));
  runOnMajorWorker([] {});
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
