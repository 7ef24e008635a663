// The PCM tracks of a connection beside its microphone, over the engine's
// real transmit mixer (a device-less engine core on a worker of its own):
// each track's frames are queued and mixed at the track's own volume while
// the microphone is held, and sent as pushed otherwise; a queue holds at
// most the track's limit of frames, lets the oldest go, and counts what it
// held, missed and dropped.

#include "sek_sdk/src/engine_adapter/engine/connection_pcm_mixing.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/engine/audio_engine.h"
#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kRate = 48000;
constexpr size_t kFrame = kRate / 100;
constexpr double kPi = 3.14159265358979323846;

// What a transmit mixer delivers, or what a connection sends: its frames,
// interleaved (the mixer's worker).
class MixedFrames : public IMixedFrameOutput, public IAudioPcmInput {
 public:
  void deliverMixedFrame(const int16_t* samples, size_t samples_per_channel,
                         size_t bytes_per_sample, size_t channels, uint32_t sample_rate) override {
    (void)bytes_per_sample;
    pushPcm(samples, samples_per_channel, channels, sample_rate);
  }
  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Frame frame;
    frame.channels = channels;
    frame.rate = sample_rate;
    frame.samples.assign(samples, samples + samples_per_channel * channels);
    frames_.push_back(std::move(frame));
    changed_.notify_all();
    return 0;
  }
  struct Frame {
    size_t channels = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;
  };
  // Waits (at most five seconds) until `more` frames came after those
  // seen so far; all frames.
  std::vector<Frame> waitForMore(size_t more) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t want = frames_.size() + more;
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= want; });
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
};

// An input that keeps what it is given: the send node's place.
class DirectSends : public IAudioPcmInput {
 public:
  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override {
    (void)samples;
    (void)channels;
    (void)sample_rate;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_ += samples_per_channel == kFrame ? 1 : 0;
    return 0;
  }
  size_t frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  size_t frames_ = 0;
};

// The published microphone's frames as the route hears of them: a beat
// every 10 ms while it lives.
class MicrophoneBeat {
 public:
  explicit MicrophoneBeat(PcmMixRoute* route) : hold_(route->holdMicrophone()) {
    const std::shared_ptr<MicrophonePulse>& pulse = route->pulse();
    pulse->beat();
    thread_ = std::thread([this, pulse] {
      while (!stopped_.load()) {
        pulse->beat();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~MicrophoneBeat() {
    stopped_.store(true);
    thread_.join();
  }
  MicrophoneBeat(const MicrophoneBeat&) = delete;
  MicrophoneBeat& operator=(const MicrophoneBeat&) = delete;

 private:
  const std::shared_ptr<void> hold_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// A PCM track that pushes 10 ms frames of a tone (or of a constant, the
// frame's number) through its sender.
struct PushedTrack {
  qovix_refptr<AudioPcmDataSenderImpl> sender{
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>()};
  qovix_refptr<LocalAudioPcmTrack> track{new ::rtc::RefCountedObject<LocalAudioPcmTrack>(sender)};
  std::shared_ptr<DirectSends> direct = std::make_shared<DirectSends>();
  size_t pushed = 0;

  void publish(PcmMixRoute* route) {
    track->setEnabled(true);
    track->attach(nullptr, nullptr, 7);
    track->setPcmInput(route->makeInput(direct));
  }
  void pushTone(double hz, size_t frames) {
    std::vector<int16_t> block(kFrame);
    for (size_t f = 0; f < frames; ++f, ++pushed) {
      for (size_t i = 0; i < kFrame; ++i) {
        const double n = static_cast<double>(pushed * kFrame + i);
        block[i] = static_cast<int16_t>(8000 * std::sin(2 * kPi * hz * n / kRate));
      }
      ASSERT_EQ(sender->sendAudioPcmData(block.data(), 0, kFrame, 2, 1, kRate), 0);
    }
  }
  void pushNumbered(size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
      const std::vector<int16_t> block(kFrame, static_cast<int16_t>(100 * ++pushed));
      ASSERT_EQ(sender->sendAudioPcmData(block.data(), 0, kFrame, 2, 1, kRate), 0);
    }
  }
  ~PushedTrack() { track->detach(ILocalAudioTrackEx::UNPUBLISH); }
};

// The amplitude of the least-squares sinusoid of `hz` in the first channel
// of `frames` (whole periods of every tone in 10 ms multiples of 200 ms).
double amplitude(const std::vector<MixedFrames::Frame>& frames, double hz) {
  double s = 0;
  double c = 0;
  size_t n = 0;
  for (const MixedFrames::Frame& frame : frames) {
    for (size_t i = 0; i < frame.samples.size(); i += frame.channels, ++n) {
      const double phase = 2 * kPi * hz * static_cast<double>(n) / frame.rate;
      s += frame.samples[i] * std::sin(phase);
      c += frame.samples[i] * std::cos(phase);
    }
  }
  return n == 0 ? 0 : 2 * std::sqrt(s * s + c * c) / static_cast<double>(n);
}

class PcmMixingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    core_ = makeCore();
    ASSERT_NE(core_, nullptr);
    core_->transmitMixer()->setFrameOutput(&mixed_);
    ::rtc::scoped_refptr<AudioState> state(core_.get());
    route_ = std::make_shared<PcmMixRoute>([state] { return state; });
  }
  void TearDown() override {
    route_.reset();
    if (core_ != nullptr) core_->transmitMixer()->setFrameOutput(nullptr);
    core_ = nullptr;
    own_core_ = nullptr;
    tx_worker_->stop();
    commons::uninitUtilities();
  }

  // A device-less engine core with its transmit mixer; null when none.
  ::rtc::scoped_refptr<AudioStateWrapper> makeCore() {
    AudioEngineParts parts = AudioEngineParts::production();
    parts.txMixerWorker = [this] { return tx_worker_; };
    AudioEnginePipeline pipeline;
    if (buildAudioEnginePipeline(parts, false, 0, false, &pipeline) != 0) return nullptr;
    ::rtc::scoped_refptr<AudioStateWrapper> core =
        AudioStateWrapper::create(pipeline, parts.makeAudioState);
    return core != nullptr && core->transmitMixer() != nullptr ? core : nullptr;
  }
  // The connection's own core mixes into `sent_` (what the connection
  // sends).
  void giveTheRouteItsOwnMixer() {
    own_core_ = makeCore();
    ASSERT_NE(own_core_, nullptr);
    route_->setOwnMixer(::rtc::scoped_refptr<AudioState>(own_core_.get()), sent_);
  }

  std::shared_ptr<commons::BaseWorker> tx_worker_ = testing::makeTestWorker("AudioSender");
  ::rtc::scoped_refptr<AudioStateWrapper> core_;
  ::rtc::scoped_refptr<AudioStateWrapper> own_core_;
  MixedFrames mixed_;
  std::shared_ptr<MixedFrames> sent_ = std::make_shared<MixedFrames>();
  std::shared_ptr<PcmMixRoute> route_;
};

// 200 ms well inside the frames that came after the first `from`.
std::vector<MixedFrames::Frame> inside(const std::vector<MixedFrames::Frame>& frames, size_t from) {
  if (frames.size() < from + 30) return {};
  return std::vector<MixedFrames::Frame>(frames.begin() + static_cast<std::ptrdiff_t>(from + 10),
                                         frames.begin() + static_cast<std::ptrdiff_t>(from + 30));
}

TEST_F(PcmMixingTest, BesideTheMicrophoneTracksAreMixedAtTheirVolumesAndAloneSentAsPushed) {
  PushedTrack high;
  PushedTrack low;
  low.track->adjustPublishVolume(50);
  high.publish(route_.get());
  low.publish(route_.get());

  // Alone: each frame goes out as it is pushed.
  high.pushTone(1000, 5);
  low.pushTone(440, 5);
  EXPECT_EQ(high.direct->frames(), 5u);
  EXPECT_EQ(low.direct->frames(), 5u);

  // Beside the microphone both are queued and mixed into one frame a tick.
  auto microphone = std::make_unique<MicrophoneBeat>(route_.get());
  high.pushTone(1000, 40);
  low.pushTone(440, 40);
  EXPECT_EQ(high.direct->frames(), 5u);
  EXPECT_EQ(low.direct->frames(), 5u);
  const size_t before = mixed_.waitForMore(0).size();
  std::vector<MixedFrames::Frame> frames = mixed_.waitForMore(35);
  ASSERT_GE(frames.size(), before + 35);
  // 200 ms well inside the mix: each tone at its own level.
  const std::vector<MixedFrames::Frame> span(frames.begin() + before + 10,
                                             frames.begin() + before + 30);
  EXPECT_NEAR(amplitude(span, 1000), 8000, 400);
  EXPECT_NEAR(amplitude(span, 440), 4000, 200);

  LocalAudioTrackStatistics stats = high.track->getStatistics();
  EXPECT_EQ(stats.pushed_audio_frames, 45u);
  EXPECT_EQ(stats.dropped_audio_frames, 0u);
  EXPECT_EQ(stats.sent_audio_frames + stats.buffered_pcm_data_list_size, 45u);
  EXPECT_GE(stats.sent_audio_frames, 5u + 35u);

  // The microphone gone, pushes go out as they come again; what still
  // waited (three the paused mixer did not take, at least) is dropped.
  core_->transmitMixer()->setFrameOutput(nullptr);
  high.pushTone(1000, 3);
  microphone.reset();
  high.pushTone(1000, 1);
  EXPECT_EQ(high.direct->frames(), 6u);
  stats = high.track->getStatistics();
  EXPECT_EQ(stats.buffered_pcm_data_list_size, 0u);
  EXPECT_GE(stats.dropped_audio_frames, 3u);
  EXPECT_EQ(stats.sent_audio_frames + stats.dropped_audio_frames, 49u);

  // Published again, the track counts afresh.
  high.track->detach(ILocalAudioTrackEx::UNPUBLISH);
  high.publish(route_.get());
  high.pushTone(1000, 2);
  stats = high.track->getStatistics();
  EXPECT_EQ(stats.pushed_audio_frames, 2u);
  EXPECT_EQ(stats.sent_audio_frames, 2u);
  EXPECT_EQ(stats.dropped_audio_frames, 0u);
}

TEST_F(PcmMixingTest, TheQueueHoldsTheLimitLetsTheOldestGoAndCountsWhatItMissed) {
  PushedTrack track;
  track.track->setMaxBufferedFrames(20);
  MicrophoneBeat microphone(route_.get());
  track.publish(route_.get());
  // While the mixer has no output it does not pull: 50 pushes fill the
  // queue to its limit, the oldest 30 going.
  core_->transmitMixer()->setFrameOutput(nullptr);
  track.pushNumbered(50);
  LocalAudioTrackStatistics stats = track.track->getStatistics();
  EXPECT_EQ(stats.pushed_audio_frames, 50u);
  EXPECT_EQ(stats.buffered_pcm_data_list_size, 20u);
  EXPECT_EQ(stats.dropped_audio_frames, 30u);
  EXPECT_EQ(stats.sent_audio_frames, 0u);
  EXPECT_EQ(stats.missed_audio_frames, 0u);

  // Pulled, the newest 20 come out in order; then the mixer finds none.
  core_->transmitMixer()->setFrameOutput(&mixed_);
  std::vector<MixedFrames::Frame> frames = mixed_.waitForMore(30);
  std::vector<int> values;
  for (const MixedFrames::Frame& frame : frames) {
    if (!frame.samples.empty() && frame.samples.back() != 0) values.push_back(frame.samples.back());
  }
  ASSERT_EQ(values.size(), 20u);
  // The first is ramped in by the mixer, as any new source is.
  EXPECT_NEAR(values[0], 3100, 31);
  for (size_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<int>(100 * (31 + i)));
  stats = track.track->getStatistics();
  EXPECT_EQ(stats.buffered_pcm_data_list_size, 0u);
  EXPECT_EQ(stats.sent_audio_frames, 20u);
  EXPECT_EQ(stats.dropped_audio_frames, 30u);
  EXPECT_GE(stats.missed_audio_frames, 5u);

  // A smaller limit lets the oldest go at once.
  core_->transmitMixer()->setFrameOutput(nullptr);
  track.pushNumbered(8);
  track.track->setMaxBufferedFrames(3);
  stats = track.track->getStatistics();
  EXPECT_EQ(stats.buffered_pcm_data_list_size, 3u);
  EXPECT_EQ(stats.dropped_audio_frames, 35u);

  // A new queue whose limit is under the usual 16 frames of its start
  // starts once it is full.
  core_->transmitMixer()->setFrameOutput(&mixed_);
  PushedTrack small;
  small.track->setMaxBufferedFrames(3);
  small.publish(route_.get());
  small.pushNumbered(3);
  mixed_.waitForMore(10);
  stats = small.track->getStatistics();
  EXPECT_EQ(stats.sent_audio_frames, 3u);
  EXPECT_EQ(stats.dropped_audio_frames, 0u);
}

TEST_F(PcmMixingTest, TheMixerTakesThreeSourcesAndASilentMicrophoneNone) {
  std::vector<std::shared_ptr<PcmMixInput>> inputs;
  auto direct = std::make_shared<DirectSends>();
  for (int i = 0; i < 2; ++i) inputs.push_back(route_->makeInput(direct));
  std::shared_ptr<void> microphone = route_->holdMicrophone();
  EXPECT_TRUE(route_->microphoneHeld());
  // Made while the microphone is held: mixed at once.
  for (int i = 0; i < 2; ++i) inputs.push_back(route_->makeInput(direct));
  int mixing = 0;
  for (const auto& input : inputs) mixing += input->mixing() ? 1 : 0;
  EXPECT_EQ(mixing, 3);
  const std::vector<int16_t> block(kFrame, 1);
  // A published microphone whose device records nothing takes no mix: the
  // tracks are sent as pushed, so that they are still heard.
  for (const auto& input : inputs) EXPECT_EQ(input->pushPcm(block.data(), kFrame, 1, kRate), 0);
  EXPECT_EQ(direct->frames(), 4u);
  // Once it sends, the one the mixer refused sends nothing, rather than
  // come between the microphone's frames; the others queue, 10 ms frames
  // only.
  route_->pulse()->beat();
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(inputs[i]->pushPcm(block.data(), kFrame, 1, kRate),
              inputs[i]->refused(PcmMixInput::kMicrophoneMixer) ? -1 : 0);
  }
  EXPECT_EQ(direct->frames(), 4u);
  EXPECT_EQ(inputs[0]->pushPcm(block.data(), kFrame / 2, 1, kRate), -2);
  microphone.reset();
  EXPECT_FALSE(route_->microphoneHeld());
  for (const auto& input : inputs) EXPECT_FALSE(input->mixing());
  // What waited for the mixer is let go.
  EXPECT_EQ(inputs[0]->queueCounters().dropped + inputs[1]->queueCounters().dropped +
                inputs[2]->queueCounters().dropped + inputs[3]->queueCounters().dropped,
            3u);
}

TEST_F(PcmMixingTest, WithoutARecordingMicrophoneTwoTracksAreMixedByTheConnectionsMixer) {
  giveTheRouteItsOwnMixer();
  PushedTrack high;
  PushedTrack low;
  low.track->adjustPublishVolume(50);
  // Alone: each frame goes out as it is pushed.
  high.publish(route_.get());
  high.pushTone(1000, 5);
  EXPECT_EQ(high.direct->frames(), 5u);

  // Two: the connection's mixer sends one frame a tick with both in it.
  low.publish(route_.get());
  size_t before = sent_->waitForMore(0).size();
  high.pushTone(1000, 40);
  low.pushTone(440, 40);
  std::vector<MixedFrames::Frame> span = inside(sent_->waitForMore(35), before);
  ASSERT_FALSE(span.empty());
  EXPECT_NEAR(amplitude(span, 1000), 8000, 400);
  EXPECT_NEAR(amplitude(span, 440), 4000, 200);
  EXPECT_EQ(high.direct->frames() + low.direct->frames(), 5u);

  // A published microphone that records nothing changes nothing.
  std::shared_ptr<void> hold = route_->holdMicrophone();
  before = sent_->waitForMore(0).size();
  high.pushTone(1000, 40);
  low.pushTone(440, 40);
  span = inside(sent_->waitForMore(35), before);
  ASSERT_FALSE(span.empty());
  EXPECT_NEAR(amplitude(span, 1000), 8000, 400);
  EXPECT_NEAR(amplitude(span, 440), 4000, 200);

  // Once it records, its mixer takes both and the connection's sends none.
  {
    MicrophoneBeat microphone(route_.get());
    // A tick of the connection's mixer under way meanwhile has ended once
    // the other mixer, on the same worker, ticked twice more.
    mixed_.waitForMore(2);
    const size_t sent = sent_->waitForMore(0).size();
    before = mixed_.waitForMore(0).size();
    high.pushTone(1000, 40);
    low.pushTone(440, 40);
    span = inside(mixed_.waitForMore(35), before);
    ASSERT_FALSE(span.empty());
    EXPECT_NEAR(amplitude(span, 1000), 8000, 400);
    EXPECT_NEAR(amplitude(span, 440), 4000, 200);
    EXPECT_EQ(sent_->waitForMore(0).size(), sent);
  }
  hold.reset();
  EXPECT_EQ(high.direct->frames() + low.direct->frames(), 5u);

  // One gone, the other is sent as pushed again.
  low.track->detach(ILocalAudioTrackEx::UNPUBLISH);
  high.pushTone(1000, 3);
  EXPECT_EQ(high.direct->frames(), 8u);
  EXPECT_EQ(high.track->getStatistics().buffered_pcm_data_list_size, 0u);
}

TEST_F(PcmMixingTest, AFourthTrackIsLetGoAndTheOthersStayMixedUntilAPlaceFrees) {
  giveTheRouteItsOwnMixer();
  const double tones[] = {440, 700, 1000, 1500};
  std::vector<std::unique_ptr<PushedTrack>> tracks;
  for (int i = 0; i < 4; ++i) {
    tracks.push_back(std::make_unique<PushedTrack>());
    // Three sources at full scale would meet the mixer's limiter.
    tracks.back()->track->adjustPublishVolume(50);
    tracks.back()->publish(route_.get());
  }
  size_t before = sent_->waitForMore(0).size();
  for (int i = 0; i < 4; ++i) tracks[i]->pushTone(tones[i], 40);
  std::vector<MixedFrames::Frame> span = inside(sent_->waitForMore(35), before);
  ASSERT_FALSE(span.empty());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(amplitude(span, tones[i]), 4000, 200) << tones[i];
  // The fourth is neither mixed nor sent between the mix's frames.
  EXPECT_LT(amplitude(span, tones[3]), 40);
  LocalAudioTrackStatistics fourth = tracks[3]->track->getStatistics();
  EXPECT_EQ(fourth.pushed_audio_frames, 40u);
  EXPECT_EQ(fourth.sent_audio_frames, 0u);
  EXPECT_EQ(fourth.dropped_audio_frames, 40u);
  for (const auto& track : tracks) EXPECT_EQ(track->direct->frames(), 0u);

  // One goes: the fourth takes its place.
  tracks[0].reset();
  before = sent_->waitForMore(0).size();
  for (int i = 1; i < 4; ++i) tracks[i]->pushTone(tones[i], 40);
  span = inside(sent_->waitForMore(35), before);
  ASSERT_FALSE(span.empty());
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(amplitude(span, tones[i]), 4000, 200) << tones[i];
  EXPECT_EQ(tracks[3]->track->getStatistics().dropped_audio_frames, 40u);
}

TEST_F(PcmMixingTest, AFrameAtAnotherRateIsConvertedForItsMixerAndOneAtItsRatePassesAsPushed) {
  // The mixer pulls only what the test pulls.
  core_->transmitMixer()->setFrameOutput(nullptr);
  MicrophoneBeat microphone(route_.get());
  std::shared_ptr<PcmMixInput> input = route_->makeInput(std::make_shared<DirectSends>());
  ASSERT_TRUE(input->mixing());
  // 200 ms of a 16 kHz mono 400 Hz tone, then two 48 kHz frames of a
  // constant.
  constexpr int kLowRate = 16000;
  constexpr size_t kLowFrame = kLowRate / 100;
  std::vector<int16_t> low(kLowFrame);
  for (size_t f = 0; f < 20; ++f) {
    for (size_t i = 0; i < kLowFrame; ++i) {
      const double n = static_cast<double>(f * kLowFrame + i);
      low[i] = static_cast<int16_t>(8000 * std::sin(2 * kPi * 400 * n / kLowRate));
    }
    ASSERT_EQ(input->pushPcm(low.data(), kLowFrame, 1, kLowRate), 0);
  }
  const std::vector<int16_t> constant(kFrame, 1234);
  for (int f = 0; f < 2; ++f) ASSERT_EQ(input->pushPcm(constant.data(), kFrame, 1, kRate), 0);

  IAudioMixerSource* source = input->mixerSource(PcmMixInput::kMicrophoneMixer);
  webrtc::AudioFrame frame;
  std::vector<MixedFrames::Frame> converted;
  for (int f = 0; f < 20; ++f) {
    ASSERT_EQ(source->GetAudioFrameWithInfo(kRate, &frame), IAudioMixerSource::kNormal);
    ASSERT_EQ(frame.sample_rate_hz_, kRate);
    ASSERT_EQ(frame.samples_per_channel_, kFrame);
    ASSERT_EQ(frame.num_channels_, 1u);
    MixedFrames::Frame out;
    out.channels = 1;
    out.rate = kRate;
    out.samples.assign(frame.ReadSamples(), frame.ReadSamples() + kFrame);
    converted.push_back(std::move(out));
  }
  // Past the resampler's first frames the tone is whole at the new rate.
  EXPECT_NEAR(amplitude({converted.begin() + 4, converted.end()}, 400), 8000, 400);
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(source->GetAudioFrameWithInfo(kRate, &frame), IAudioMixerSource::kNormal);
    ASSERT_EQ(frame.samples_per_channel_, kFrame);
    EXPECT_EQ(std::vector<int16_t>(frame.ReadSamples(), frame.ReadSamples() + kFrame), constant);
  }
  EXPECT_EQ(source->GetAudioFrameWithInfo(kRate, &frame), IAudioMixerSource::kMuted);
  const IAudioPcmInput::QueueCounters counters = input->queueCounters();
  EXPECT_EQ(counters.queued, 0u);
  EXPECT_EQ(counters.dropped, 0u);
  EXPECT_EQ(counters.missed, 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
