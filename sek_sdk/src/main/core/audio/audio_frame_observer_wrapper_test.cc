// The audio frame observer wrapper: which callbacks fire for which
// parameter blocks, the mixed path's queues, the before-mixing resamplers,
// and its conversions against sox's resampling.

#include "sek_sdk/src/main/core/audio/audio_frame_observer_wrapper.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

class RecordingObserver : public IAudioFrameObserver {
 public:
  struct Call {
    int32_t samplesPerChannel;
    int32_t bytesPerSample;
    int32_t channels;
    int32_t rate;
    int64_t renderTimeMs;
    uid_t uid;
  };
  bool onRecordAudioFrame(AudioFrame& frame) override { return keep(frame, 0, &record); }
  bool onPlaybackAudioFrame(AudioFrame& frame) override { return keep(frame, 0, &playback); }
  bool onMixedAudioFrame(AudioFrame& frame) override { return keep(frame, 0, &mixed); }
  bool onPlaybackAudioFrameBeforeMixing(uid_t uid, AudioFrame& frame) override {
    return keep(frame, uid, &before);
  }

  std::mutex mutex;
  std::vector<Call> record, playback, mixed, before;
  std::vector<int16_t> recordSamples, playbackSamples;

 private:
  bool keep(AudioFrame& frame, uid_t uid, std::vector<Call>* calls) {
    std::lock_guard<std::mutex> lock(mutex);
    calls->push_back(Call{frame.samplesPerChannel, frame.bytesPerSample, frame.channels,
                          frame.samplesPerSec, frame.renderTimeMs, uid});
    const int16_t* samples = static_cast<const int16_t*>(frame.buffer);
    size_t total =
        static_cast<size_t>(frame.samplesPerChannel) * static_cast<size_t>(frame.channels);
    if (calls == &record) recordSamples.insert(recordSamples.end(), samples, samples + total);
    if (calls == &playback) playbackSamples.insert(playbackSamples.end(), samples, samples + total);
    return true;
  }
};

webrtc::AudioFrame recorded(int rate, size_t channels, int16_t value, int64_t elapsed = 5) {
  std::vector<int16_t> pcm(static_cast<size_t>(rate / 100) * channels, value);
  webrtc::AudioFrame frame;
  frame.Fill(0, pcm.data(), static_cast<size_t>(rate / 100), rate,
             webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadActive, channels);
  frame.elapsed_time_ms_ = elapsed;
  return frame;
}

void play(AudioFrameObserverWrapper& wrapper, int rate, size_t channels, int16_t value,
          int64_t time = 9) {
  std::vector<int16_t> pcm(static_cast<size_t>(rate / 100) * channels, value);
  wrapper.onPlaybackFrame(channels, rate, pcm.data(), pcm.size(), time);
}

TEST(AudioFrameObserverWrapperTest, CallbacksFollowTheParameterBlocks) {
  struct Case {
    bool record;
    bool playback;
    bool mixed;
    size_t records;
    size_t playbacks;
    size_t mixes;
  };
  // Mixing needs a recorded frame to learn from, then a playback frame.
  const Case cases[] = {{false, false, false, 0, 0, 0},
                        {true, false, false, 2, 0, 0},
                        {false, true, false, 0, 2, 0},
                        {false, false, true, 0, 0, 1},
                        {true, true, true, 2, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.record << c.playback << c.mixed);
    AudioFrameObserverWrapper wrapper;
    RecordingObserver observer;
    ASSERT_TRUE(wrapper.setObserver(&observer));
    if (c.record) wrapper.setRecordingParameters(2, 1, 16000);
    if (c.playback) wrapper.setPlaybackParameters(4, 2, 48000);
    if (c.mixed) wrapper.setMixedParameters(4, 2, 32000);
    wrapper.onRecordedFrame(recorded(16000, 1, 100));  // learns the record format
    play(wrapper, 48000, 2, 200);                      // learns the mix format
    wrapper.onRecordedFrame(recorded(16000, 1, 100));  // queued for the mix
    play(wrapper, 48000, 2, 200);                      // pairs with it
    EXPECT_EQ(observer.record.size(), c.records);
    EXPECT_EQ(observer.playback.size(), c.playbacks);
    EXPECT_EQ(observer.mixed.size(), c.mixes);
    for (const RecordingObserver::Call& call : observer.record) {
      EXPECT_EQ(call.rate, 16000);
      EXPECT_EQ(call.channels, 1);
      EXPECT_EQ(call.samplesPerChannel, 160);
      EXPECT_EQ(call.renderTimeMs, 5);
    }
    for (const RecordingObserver::Call& call : observer.mixed) {
      EXPECT_EQ(call.rate, 32000);
      EXPECT_EQ(call.channels, 2);
      EXPECT_EQ(call.samplesPerChannel, 320);
      EXPECT_EQ(call.bytesPerSample, 4);
      EXPECT_EQ(call.renderTimeMs, 9);
    }
    EXPECT_FALSE(wrapper.onFrameBeforeMixing(1, IAudioFrameObserver::AudioFrame()));
  }
}

TEST(AudioFrameObserverWrapperTest, MixedPathQueuesAtMostTen) {
  AudioFrameObserverWrapper wrapper;
  RecordingObserver observer;
  wrapper.setObserver(&observer);
  wrapper.setMixedParameters(4, 2, 48000);
  // No playback yet: recorded frames are dropped, nothing mixes.
  for (int i = 0; i < 5; ++i) wrapper.onRecordedFrame(recorded(16000, 1, 1000));
  EXPECT_TRUE(observer.mixed.empty());
  play(wrapper, 48000, 2, 0);  // learns 2 channels at 48 kHz, waits in the queue
  EXPECT_TRUE(observer.mixed.empty());
  for (int i = 0; i < 14; ++i) wrapper.onRecordedFrame(recorded(16000, 1, 1000));
  EXPECT_EQ(wrapper.droppedRecordFrames(), 4u);
  // The waiting playback frame pairs with the oldest recorded one now.
  play(wrapper, 48000, 2, 30000);
  ASSERT_EQ(observer.mixed.size(), 2u);
  for (int i = 0; i < 12; ++i) play(wrapper, 48000, 2, 0);
  EXPECT_EQ(observer.mixed.size(), 10u);  // 10 recorded frames were waiting
  EXPECT_EQ(wrapper.droppedPlaybackFrames(), 0u);
  // 4 played frames wait; 12 more leave the newest 10.
  for (int i = 0; i < 12; ++i) play(wrapper, 48000, 2, 0);
  EXPECT_EQ(wrapper.droppedPlaybackFrames(), 6u);
  EXPECT_EQ(observer.mixed.size(), 10u);
}

TEST(AudioFrameObserverWrapperTest, BeforeMixingKeepsOneResamplerPerUser) {
  AudioFrameObserverWrapper wrapper;
  RecordingObserver observer;
  EXPECT_TRUE(wrapper.setObserver(&observer));
  RecordingObserver other;
  EXPECT_FALSE(wrapper.setObserver(&other));  // replaced
  wrapper.setPlaybackBeforeMixingParameters(2, 1, 16000);
  wrapper.setPlaybackBeforeMixingParameters(4, 2, 48000);  // refused: already set
  std::vector<int16_t> pcm(960, 500);
  IAudioFrameObserver::AudioFrame frame;
  frame.samplesPerChannel = 480;
  frame.channels = 2;
  frame.samplesPerSec = 48000;
  frame.buffer = pcm.data();
  frame.renderTimeMs = 77;
  EXPECT_TRUE(wrapper.onFrameBeforeMixing(11, frame));
  EXPECT_TRUE(wrapper.onFrameBeforeMixing(12, frame));
  EXPECT_TRUE(wrapper.onFrameBeforeMixing(11, frame));
  EXPECT_EQ(wrapper.userResamplers(), 2u);
  ASSERT_EQ(other.before.size(), 3u);
  EXPECT_TRUE(observer.before.empty());
  EXPECT_EQ(other.before[1].uid, 12u);
  EXPECT_EQ(other.before[1].rate, 16000);
  EXPECT_EQ(other.before[1].channels, 1);
  EXPECT_EQ(other.before[1].samplesPerChannel, 160);
  EXPECT_EQ(other.before[1].renderTimeMs, 77);
  wrapper.removeUser(11);
  EXPECT_EQ(wrapper.userResamplers(), 1u);
  EXPECT_FALSE(wrapper.removeObserver(&observer));  // never registered: drops the resamplers
  EXPECT_EQ(wrapper.userResamplers(), 0u);
  EXPECT_TRUE(wrapper.removeObserver(&other));
}

// removeUser on the major worker while the playout side converts.
TEST(AudioFrameObserverWrapperTest, RemoveUserRacesConversion) {
  AudioFrameObserverWrapper wrapper;
  RecordingObserver observer;
  wrapper.setObserver(&observer);
  wrapper.setPlaybackBeforeMixingParameters(4, 2, 32000);
  std::atomic<bool> stop{false};
  std::thread converter([&] {
    std::vector<int16_t> pcm(480, 100);
    IAudioFrameObserver::AudioFrame frame;
    frame.samplesPerChannel = 480;
    frame.channels = 1;
    frame.samplesPerSec = 48000;
    frame.buffer = pcm.data();
    for (int i = 0; i < 400; ++i) wrapper.onFrameBeforeMixing(static_cast<uid_t>(i % 3), frame);
    stop.store(true);
  });
  uint64_t removals = 0;
  while (!stop.load()) {
    wrapper.removeUser(static_cast<uid_t>(removals % 3));
    ++removals;
  }
  converter.join();
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_EQ(observer.before.size(), 400u);
  EXPECT_GT(removals, 0u);
}

// Two threads hand frames of one path at once (two senders of a
// connection, the device's playout and an application's pull): every
// frame is converted and delivered whole, and the shared resamplers never
// see two blocks at once (which stopped the process in the resampler).
TEST(AudioFrameObserverWrapperTest, FramesOfOnePathFromTwoThreadsAreEachConverted) {
  AudioFrameObserverWrapper wrapper;
  RecordingObserver observer;
  wrapper.setObserver(&observer);
  wrapper.setRecordingParameters(2, 1, 16000);
  wrapper.setPlaybackParameters(2, 1, 16000);
  wrapper.setMixedParameters(2, 1, 16000);
  constexpr int kFrames = 2000;
  auto send = [&wrapper](int16_t value) {
    const webrtc::AudioFrame frame = recorded(48000, 1, value);
    std::vector<int16_t> played(480, value);
    for (int i = 0; i < kFrames; ++i) {
      wrapper.onRecordedFrame(frame);
      wrapper.onPlaybackFrame(1, 48000, played.data(), played.size(), 9);
    }
  };
  std::thread first(send, 1000);
  std::thread second(send, 1000);
  first.join();
  second.join();
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_EQ(observer.record.size(), 2u * kFrames);
  EXPECT_EQ(observer.playback.size(), 2u * kFrames);
  EXPECT_FALSE(observer.mixed.empty());
  for (const RecordingObserver::Call& call : observer.record)
    EXPECT_EQ(call.samplesPerChannel, 160);
  // One steady level throughout, past the resamplers' start.
  const auto steady = [](const std::vector<int16_t>& samples) {
    int off = 0;
    for (size_t i = 320; i < samples.size(); ++i) off += std::abs(samples[i] - 1000) > 2 ? 1 : 0;
    return off;
  };
  EXPECT_EQ(steady(observer.recordSamples), 0);
  EXPECT_EQ(steady(observer.playbackSamples), 0);
}

// Recorded 16 kHz mono and played 48 kHz stereo, both delivered at 32 kHz
// stereo, against sox's own conversion of the same input.
TEST(AudioFrameObserverWrapperTest, ConversionsMatchSox) {
  qovix::testing::ScopedTempDir dir;
  auto make = [&dir](const std::string& name, int rate, int channels, const char* freq) {
    std::vector<std::string> argv = {"sox", "-n"};
    for (const std::string& a : qovix::testing::rawPcmFormat(rate, channels)) argv.push_back(a);
    argv.insert(argv.end(), {dir.file(name), "synth", "1", "sine", freq, "gain", "-6"});
    return qovix::testing::runAudioPeer(argv);
  };
  ASSERT_TRUE(make("rec.raw", 16000, 1, "440"));
  ASSERT_TRUE(make("play.raw", 48000, 2, "700"));
  auto convert_with_sox = [&dir](const std::string& in, int rate, int channels,
                                 const std::string& out, std::vector<std::string> effects) {
    std::vector<std::string> argv = {"sox"};
    for (const std::string& a : qovix::testing::rawPcmFormat(rate, channels)) argv.push_back(a);
    argv.push_back(dir.file(in));
    for (const std::string& a : qovix::testing::rawPcmFormat(32000, 2)) argv.push_back(a);
    argv.push_back(dir.file(out));
    argv.insert(argv.end(), effects.begin(), effects.end());
    return qovix::testing::runAudioPeer(argv);
  };
  ASSERT_TRUE(convert_with_sox("rec.raw", 16000, 1, "rec_ref.raw", {"remix", "1", "1", "rate"}));
  ASSERT_TRUE(convert_with_sox("play.raw", 48000, 2, "play_ref.raw", {"rate"}));
  std::vector<int16_t> rec, play_pcm, rec_ref, play_ref;
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("rec.raw"), &rec));
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("play.raw"), &play_pcm));
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("rec_ref.raw"), &rec_ref));
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("play_ref.raw"), &play_ref));

  AudioFrameObserverWrapper wrapper;
  RecordingObserver observer;
  wrapper.setObserver(&observer);
  wrapper.setRecordingParameters(4, 2, 32000);
  wrapper.setPlaybackParameters(4, 2, 32000);
  for (size_t at = 0; at + 160 <= rec.size(); at += 160) {
    webrtc::AudioFrame frame;
    frame.Fill(0, rec.data() + at, 160, 16000, webrtc::AudioFrame::kNormalSpeech,
               webrtc::AudioFrame::kVadActive, 1);
    wrapper.onRecordedFrame(frame);
  }
  for (size_t at = 0; at + 960 <= play_pcm.size(); at += 960) {
    wrapper.onPlaybackFrame(2, 48000, play_pcm.data() + at, 960, 0);
  }
  ASSERT_EQ(observer.recordSamples.size(), 64000u);
  ASSERT_EQ(observer.playbackSamples.size(), 64000u);
  // Each resampler has its own delay: the best whole-frame alignment within
  // 5 ms, compared over the steady middle of the second.
  auto best_snr = [](const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double best = -100;
    for (size_t delay = 0; delay <= 160; ++delay) {
      double snr = qovix::testing::snrDb(ref.data() + 6400, got.data() + 6400 + 2 * delay, 40000);
      best = std::max(best, snr);
    }
    return best;
  };
  EXPECT_GE(best_snr(rec_ref, observer.recordSamples), 30.0);
  EXPECT_GE(best_snr(play_ref, observer.playbackSamples), 30.0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
