#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/media_player_test_fakes.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

using channel_test::Fake;
using channel_test::makeFake;

// Hears the effects that end.
class QuietHandler : public IRtcEngineEventHandler {
 public:
  void onAudioEffectFinished(int sound_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(sound_id);
    changed_.notify_all();
  }
  bool waitForFinished(int sound_id) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (int finished : finished_) {
        if (finished == sound_id) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> finished_;
};

// The platform's audio session as a list of the route monitoring calls
// (read by the test once the engine's calls returned).
class MonitoringStore : public base::AudioSessionStore {
 public:
  explicit MonitoringStore(std::shared_ptr<std::vector<std::string>> calls)
      : calls_(std::move(calls)) {}
  int startAudioRoutingMonitoring() override { return record("start monitoring"); }
  int stopAudioRoutingMonitoring() override { return record("stop monitoring"); }

 private:
  int record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_->push_back(call);
    return 0;
  }
  std::mutex mutex_;
  std::shared_ptr<std::vector<std::string>> calls_;
};

class MonitoringBridge : public base::LinuxPlatformBridge {
 public:
  explicit MonitoringBridge(std::shared_ptr<std::vector<std::string>> calls)
      : calls_(std::move(calls)) {}
  std::unique_ptr<base::AudioSessionStore> makeAudioSessionStore() override {
    return std::make_unique<MonitoringStore>(calls_);
  }

 private:
  std::shared_ptr<std::vector<std::string>> calls_;
};

// What the main connection's options say of the microphone and the media
// player: (publishAudio, publishMediaPlayerAudio, publishMediaPlayerId),
// -1 for an unset field.
struct Publishing {
  int audio;
  int player_audio;
  int player_id;
  bool operator==(const Publishing& o) const {
    return audio == o.audio && player_audio == o.player_audio && player_id == o.player_id;
  }
};
std::ostream& operator<<(std::ostream& os, const Publishing& p) {
  return os << "(" << p.audio << ", " << p.player_audio << ", " << p.player_id << ")";
}

// An initialised engine whose players are recording fakes: the mixing
// player has id 20, effect players 21 and up.
class EngineMixingTest : public ::testing::Test {
 protected:
  EngineMixingTest() : folder_("qovix_engine_mixing") {
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
    setEngineMediaPlayerMaker([this](int) {
      auto player = makeFake<MixingPlayer>(20 + static_cast<int>(made_.size()));
      player->auto_report = !made_.empty();
      made_.push_back(player);
      return qovix_refptr<IMediaPlayer>(player);
    });
  }
  ~EngineMixingTest() override {
    if (engine_ != nullptr) engine_->release(true);
    setEngineMediaPlayerMaker(nullptr);
    platform::setContextProvider(nullptr);
  }

  void start() {
    if (engine_ != nullptr) engine_->release(true);
    made_.clear();
    RtcEngineContextEx context;
    context.eventHandler = &handler_;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    engine_ = new RtcEngineImpl();
    ASSERT_EQ(engine_->initializeEx(context), 0);
    ASSERT_FALSE(made_.empty());
  }

  Publishing publishing() {
    ChannelMediaOptions options = engine_->defaultMediaOptions();
    return {
        options.publishAudio ? static_cast<int>(*options.publishAudio) : -1,
        options.publishMediaPlayerAudio ? static_cast<int>(*options.publishMediaPlayerAudio) : -1,
        options.publishMediaPlayerId.value_or(-1)};
  }

  ::qovix::testing::ScopedTempDir folder_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  QuietHandler handler_;
  RtcEngineImpl* engine_ = nullptr;
  std::vector<Fake<MixingPlayer>> made_;
};

TEST_F(EngineMixingTest, MixingKeepsThePlayerAndMicrophonePublishingInStep) {
  struct Step {
    const char* op;
    int result;
    Publishing after;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Sequence> sequences = {
      {"plain",
       {{"start", 0, {1, 1, 20}},
        {"pause", 0, {1, 0, 20}},
        {"resume", 0, {1, 1, 20}},
        {"stop", 0, {1, 0, 20}}}},
      {"loopback",
       {{"start loopback", 0, {1, 0, 20}},
        {"pause", 0, {1, 0, 20}},
        {"resume", 0, {1, 1, 20}},
        {"stop", 0, {1, 0, 20}}}},
      {"replacing",
       {{"start replace", 0, {0, 1, 20}},
        {"pause", 0, {1, 0, 20}},
        {"resume", 0, {0, 1, 20}},
        {"stop", 0, {1, 0, 20}}}},
      {"replacing with the microphone off",
       {{"mute", 0, {0, 0, -1}}, {"start replace", 0, {0, 1, 20}}, {"stop", 0, {0, 0, 20}}}},
      {"unmute forgets the replacement",
       {{"start replace", 0, {0, 1, 20}}, {"unmute", 0, {1, 1, 20}}, {"stop", 0, {1, 0, 20}}}},
      {"failing start", {{"start failing", -5, {1, -1, -1}}}},
  };
  const std::map<std::string, std::function<int()>> ops = {
      {"start", [&] { return engine_->startAudioMixing("m.wav", false, false, 1); }},
      {"start loopback", [&] { return engine_->startAudioMixing("m.wav", true, false, 1); }},
      {"start replace", [&] { return engine_->startAudioMixing("m.wav", false, true, 1); }},
      {"start failing",
       [&] {
         made_[0]->open_result = -5;
         return engine_->startAudioMixing("m.wav", false, false, 1);
       }},
      {"pause", [&] { return engine_->pauseAudioMixing(); }},
      {"resume", [&] { return engine_->resumeAudioMixing(); }},
      {"stop", [&] { return engine_->stopAudioMixing(); }},
      {"mute", [&] { return engine_->muteLocalAudioStream(true); }},
      {"unmute", [&] { return engine_->muteLocalAudioStream(false); }},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    start();
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE(step.op);
      made_[0]->state = media::base::PLAYER_PLAYING;
      EXPECT_EQ(ops.at(step.op)(), step.result);
      EXPECT_EQ(publishing(), step.after);
    }
  }
}

TEST_F(EngineMixingTest, EffectsPublishTheirPlayerWhilePlaying) {
  start();
  EXPECT_EQ(engine_->playEffect(1, "", 0, 1.0, 0.0, 100, true), -2);
  EXPECT_EQ(engine_->preloadEffect(1, nullptr), -2);
  EXPECT_EQ(made_.size(), 1u);

  // Published while it plays; the second effect moves the player id.
  EXPECT_EQ(engine_->playEffect(1, "one.wav", 0, 1.0, 0.0, 100, true), 0);
  EXPECT_EQ(publishing().player_id, 21);
  EXPECT_EQ(publishing().player_audio, 1);
  EXPECT_EQ(engine_->playEffect(2, "two.wav", 0, 1.0, 0.0, 100, false), 0);
  EXPECT_EQ(publishing(), (Publishing{1, 0, 22}));
  EXPECT_EQ(engine_->resumeEffect(1), 0);
  EXPECT_EQ(publishing(), (Publishing{1, 1, 21}));
  EXPECT_EQ(engine_->pauseEffect(1), 0);
  EXPECT_EQ(publishing(), (Publishing{1, 0, 21}));

  // Every play failing still answers 0; stopping an effect unloads it.
  EXPECT_EQ(engine_->playAllEffects(0, 1.0, 0.0, 50, false), 0);
  EXPECT_EQ(engine_->stopEffect(1), 0);
  EXPECT_EQ(engine_->mediaPlayerManager()->getEffectPlayerId(1), -1);
  EXPECT_EQ(engine_->unloadEffect(1), -3);
  EXPECT_EQ(engine_->setEffectsVolume(300), 0);
  EXPECT_EQ(engine_->getEffectsVolume(), 100);
  EXPECT_EQ(engine_->unloadAllEffects(), 0);
  EXPECT_EQ(engine_->mediaPlayerManager()->getEffectPlayerId(2), -1);
}

// Leaving the main channel stops the mixing (unless the options keep it)
// and the route monitoring the platform runs for a call.
TEST_F(EngineMixingTest, LeavingStopsTheMixingUnlessTheOptionsKeepIt) {
  const struct {
    bool stop_mixing;
    std::vector<std::string> player_calls;
  } kCases[] = {{true, {"stop"}}, {false, {}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stop_mixing);
    auto monitoring = std::make_shared<std::vector<std::string>>();
    base::setPlatformBridgeMaker([monitoring](base::BaseContext*) {
      return std::make_unique<MonitoringBridge>(monitoring);
    });
    start();
    made_[0]->state = media::base::PLAYER_PLAYING;
    ASSERT_EQ(engine_->startAudioMixing("m.wav", false, false, 1), 0);
    ASSERT_EQ(publishing().player_audio, 1);
    made_[0]->take();
    LeaveChannelOptions options;
    options.stopAudioMixing = c.stop_mixing;
    EXPECT_EQ(engine_->leaveChannel(options), 0);
    EXPECT_EQ(made_[0]->take(), c.player_calls);
    EXPECT_EQ(*monitoring, std::vector<std::string>{"stop monitoring"});
    // A stopped mixing is no longer published into the next call.
    EXPECT_EQ(publishing().player_audio, c.stop_mixing ? 0 : 1);
    engine_->release(true);
    engine_ = nullptr;
    base::setPlatformBridgeMaker(nullptr);
  }
}

// An effect that ends after the engine is gone (its players were still
// held) is still reported to the handler, but never calls into the freed
// engine.
TEST_F(EngineMixingTest, AnEffectEndingAfterReleaseNeverReachesTheEngine) {
  start();
  ASSERT_EQ(engine_->playEffect(1, "one.wav", 0, 1.0, 0.0, 100, true), 0);
  ASSERT_EQ(made_.size(), 2u);
  std::shared_ptr<MediaPlayerManager> kept = engine_->mediaPlayerManager()->shared_from_this();
  engine_->release(true);
  engine_ = nullptr;
  made_[1]->report(media::base::PLAYER_STOPPED, 0);
  EXPECT_TRUE(handler_.waitForFinished(1));
  // The engine's callback would have run right after the report, on the
  // major worker.
  runOnMajor(QOVIX_FROM_HERE, [] { return 0; });
  kept.reset();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
