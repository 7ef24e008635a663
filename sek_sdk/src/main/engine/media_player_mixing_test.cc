#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/main/engine/media_player_test_fakes.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using channel_test::Fake;
using channel_test::makeFake;

// Records the mixing state events; consumes packed ones when asked.
class MixingHandler : public IRtcEngineEventHandler {
 public:
  explicit MixingHandler(bool consume) : consume_(consume) {}
  bool onEvent(int event_id, const std::string* record) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (event_id == MediaPlayerManager::kMixingStateEvent && record != nullptr) {
      records.push_back(*record);
    }
    return consume_;
  }
  void onAudioEffectFinished(int sound_id) override {
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back(sound_id);
  }
  void onEvent14043(int state, int reason) override {
    std::lock_guard<std::mutex> lock(mutex);
    typed.push_back({state, reason});
  }
  std::vector<std::vector<int>> takeTyped() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::vector<int>> taken;
    taken.swap(typed);
    return taken;
  }

  std::mutex mutex;
  std::vector<std::vector<int>> typed;
  std::vector<std::string> records;
  std::vector<int> finished;

 private:
  const bool consume_;
};

class MediaPlayerMixingTest : public ::testing::Test {
 protected:
  void SetUp() override { commons::initUtilities(); }
  void TearDown() override {
    manager_.reset();
    commons::uninitUtilities();
  }

  // The first player made is the mixing player (id 7); effect players get
  // ids from 8 and open with a report of `effect_open_error_` unless
  // `effects_report_` is false.
  void make(bool pass_through, MixingHandler* handler) {
    made_.clear();
    manager_ = MediaPlayerManager::create(
        [this](int) {
          auto player = makeFake<MixingPlayer>(7 + static_cast<int>(made_.size()));
          player->auto_report = !made_.empty() && effects_report_;
          player->report_error = effect_open_error_;
          made_.push_back(player);
          return qovix_refptr<IMediaPlayer>(player);
        },
        handler, pass_through);
    ASSERT_FALSE(made_.empty());
    player_ = made_[0];
  }
  Fake<MixingPlayer> effect(int sound_id) {
    const int id = manager_->getEffectPlayerId(sound_id);
    return id >= 7 && id - 7 < static_cast<int>(made_.size()) ? made_[id - 7]
                                                              : Fake<MixingPlayer>();
  }

  bool effects_report_ = true;
  int effect_open_error_ = 0;
  std::vector<Fake<MixingPlayer>> made_;

  // Returns once the posted state handling and the events it posted ran.
  static void settle() {
    runOnMajor(QOVIX_FROM_HERE, [] { return 0; });
    std::shared_ptr<commons::BaseWorker> callbacks = commons::processCallbackWorker();
    ASSERT_TRUE(callbacks);
    ASSERT_TRUE(callbacks->syncCall(QOVIX_FROM_HERE, [] { return 0; }).ran());
  }

  std::shared_ptr<MediaPlayerManager> manager_;
  Fake<MixingPlayer> player_;
};

TEST_F(MediaPlayerMixingTest, StartOpensAndTheReportsPlayMuteAndBecomeEvents) {
  MixingHandler handler(false);
  make(false, &handler);
  EXPECT_EQ(manager_->startAudioMixing("a.wav", false, false, 2), 0);
  EXPECT_EQ(player_->take(), (std::vector<std::string>{"setLoopCount 2", "open a.wav 0"}));
  EXPECT_EQ(manager_->mixingFilePath(), "a.wav");

  struct Report {
    int state;
    int error;
    std::vector<std::string> calls;
    std::vector<std::vector<int>> events;
  };
  const std::vector<Report> reports = {
      {1, 0, {}, {}},         {2, 0, {"mute 0", "play"}, {}},
      {3, 0, {}, {{710, 0}}}, {4, 0, {}, {{711, 0}}},
      {5, 0, {}, {{715, 0}}}, {6, 0, {"mute 1"}, {{716, 0}}},
      {0, 0, {}, {{713, 0}}}, {100, -2, {}, {{714, 701}}},
      {2, -1, {}, {}},        {6, -12, {}, {{716, 701}}},
      {3, -20, {}, {}},       {100, -13, {}, {}},
  };
  for (const Report& r : reports) {
    SCOPED_TRACE(std::to_string(r.state) + " " + std::to_string(r.error));
    player_->report(r.state, r.error);
    settle();
    EXPECT_EQ(player_->take(), r.calls);
    EXPECT_EQ(handler.takeTyped(), r.events);
  }
  manager_.reset();
}

TEST_F(MediaPlayerMixingTest, OperationsReachTheMixingPlayer) {
  testing::LogCapture capture;
  make(false, nullptr);
  struct Case {
    const char* name;
    media::base::MEDIA_PLAYER_STATE state;
    std::function<int()> call;
    int result;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"empty path",
       media::base::PLAYER_IDLE,
       [&] { return manager_->startAudioMixing("", true, true, 1); },
       -2,
       {}},
      {"null path",
       media::base::PLAYER_IDLE,
       [&] { return manager_->startAudioMixing(nullptr, false, false, 1); },
       -2,
       {}},
      {"restart while playing",
       media::base::PLAYER_PLAYING,
       [&] { return manager_->startAudioMixing("b.wav", true, false, -1); },
       0,
       {"stop", "setLoopCount -1", "open b.wav 0"}},
      {"stop idle", media::base::PLAYER_IDLE, [&] { return manager_->stopAudioMixing(); }, 0, {}},
      {"stop failed",
       media::base::PLAYER_FAILED,
       [&] { return manager_->stopAudioMixing(); },
       0,
       {}},
      {"stop paused",
       media::base::PLAYER_PAUSED,
       [&] { return manager_->stopAudioMixing(); },
       0,
       {"stop"}},
      {"pause",
       media::base::PLAYER_PLAYING,
       [&] { return manager_->pauseAudioMixing(); },
       0,
       {"mute 1", "pause"}},
      {"resume",
       media::base::PLAYER_PAUSED,
       [&] { return manager_->resumeAudioMixing(); },
       0,
       {"mute 0", "resume"}},
      {"volume",
       media::base::PLAYER_PLAYING,
       [&] { return manager_->adjustAudioMixingVolume(150); },
       0,
       {"publish 150", "playout 150"}},
      {"seek",
       media::base::PLAYER_PLAYING,
       [&] { return manager_->setAudioMixingPosition(900); },
       0,
       {"seek 900"}},
      {"duration",
       media::base::PLAYER_PLAYING,
       [&] { return manager_->getAudioMixingDuration(); },
       3000,
       {}},
      {"position",
       media::base::PLAYER_PLAYING,
       [&] { return manager_->getAudioMixingCurrentPosition(); },
       1234,
       {}},
      {"publish volume",
       media::base::PLAYER_PLAYING,
       [&] { return manager_->getAudioMixingPublishVolume(); },
       55,
       {}},
      {"playout volume",
       media::base::PLAYER_PLAYING,
       [&] { return manager_->getAudioMixingPlayoutVolume(); },
       44,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player_->state = c.state;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(player_->take(), c.calls);
  }
  EXPECT_EQ(manager_->mixingFilePath(), "b.wav");

  // Failures come back as the player gave them; one failed volume makes 1.
  player_->publish_result = -3;
  EXPECT_EQ(manager_->adjustAudioMixingVolume(50), 1);
  player_->query_result = -3;
  EXPECT_EQ(manager_->getAudioMixingDuration(), -3);
  EXPECT_EQ(manager_->getAudioMixingPlayoutVolume(), -3);
  player_->duration = (int64_t{1} << 32) + 5;
  player_->query_result = 0;
  EXPECT_EQ(manager_->getAudioMixingDuration(), 5);
  EXPECT_EQ(
      capture.count("[MPM]: startAudioMixing, file_path: , loop_back: 1, replace: 1, cycle: 1"), 1);
}

TEST_F(MediaPlayerMixingTest, PassThroughHandsThePackedRecordFirst) {
  struct Case {
    bool pass_through;
    bool consume;
    size_t records;
    size_t typed;
  };
  const Case cases[] = {{true, true, 1, 0}, {true, false, 1, 1}, {false, true, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pass_through) + std::to_string(c.consume));
    MixingHandler handler(c.consume);
    make(c.pass_through, &handler);
    player_->report(100, -5);
    settle();
    EXPECT_EQ(handler.records.size(), c.records);
    EXPECT_EQ(handler.typed.size(), c.typed);
    if (c.records == 1) {
      const std::string expected("\x0a\x00\xca\x02\x00\x00\xbd\x02\x00\x00", 10);
      EXPECT_EQ(handler.records[0], expected);
    }
    manager_.reset();
  }
}

TEST_F(MediaPlayerMixingTest, CallsAfterTheMixingPlayerIsDestroyedAnswerMinusOne) {
  testing::LogCapture capture;
  MixingHandler handler(false);
  make(false, &handler);
  manager_->destroyMediaPlayer(player_);
  player_->take();
  const std::vector<std::function<int()>> calls = {
      [&] { return manager_->startAudioMixing("a.wav", false, false, 0); },
      [&] { return manager_->stopAudioMixing(); },
      [&] { return manager_->pauseAudioMixing(); },
      [&] { return manager_->resumeAudioMixing(); },
      [&] { return manager_->getAudioMixingDuration(); },
      [&] { return manager_->setAudioMixingPosition(1); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), -1);
  EXPECT_TRUE(player_->take().empty());
  EXPECT_EQ(capture.count(": no audio mixing player"), 6);
  manager_.reset();
}

TEST_F(MediaPlayerMixingTest, PreloadOpensOncePerSoundAndFailuresLeaveNoEffect) {
  testing::LogCapture capture;
  make(false, nullptr);
  EXPECT_EQ(manager_->preloadEffect(1, "one.wav"), Status::ok());
  EXPECT_EQ(manager_->preloadEffect(1, "other.wav"), Status::ok());
  EXPECT_EQ(manager_->getEffectFilePath(1), "one.wav");
  ASSERT_TRUE(effect(1));
  EXPECT_EQ(effect(1)->take(), std::vector<std::string>{"open one.wav 0"});
  EXPECT_EQ(made_.size(), 2u);
  EXPECT_TRUE(manager_->isEffectPlayer(1));
  EXPECT_EQ(manager_->findSoundIdByPlayerId(8), 1);

  // An open reported as failed, and one never reported, leave nothing.
  effect_open_error_ = -2;
  make(false, nullptr);
  EXPECT_EQ(manager_->preloadEffect(2, "bad.wav"), kErrFailed);
  EXPECT_FALSE(manager_->isEffectPlayer(2));
  effects_report_ = false;
  make(false, nullptr);
  manager_->setEffectOpenWaitMsForTesting(1);
  EXPECT_EQ(manager_->preloadEffect(3, "silent.wav"), kErrFailed);
  EXPECT_FALSE(manager_->isEffectPlayer(3));
  EXPECT_EQ(made_[1]->take(), (std::vector<std::string>{"open silent.wav 0", "stop"}));
  EXPECT_EQ(capture.count("preloadEffect open file silent.wav failed, open_completed_err -2"), 1);

  EXPECT_EQ(manager_->unloadEffect(3), kErrNotReady);
  EXPECT_EQ(manager_->pauseEffect(3), kErrNotReady);
  EXPECT_EQ(manager_->resumeEffect(3), kErrNotReady);
  EXPECT_EQ(manager_->getVolumeOfEffect(3), -1);
}

TEST_F(MediaPlayerMixingTest, AtMostAHundredEffectsAndUnloadFreesAPlace) {
  make(false, nullptr);
  for (int sound = 0; sound < MediaPlayerManager::kMaxEffects; ++sound) {
    ASSERT_EQ(manager_->preloadEffect(sound, "e.wav"), Status::ok()) << sound;
  }
  EXPECT_EQ(manager_->preloadEffect(500, "e.wav"), kErrFailed);
  EXPECT_FALSE(manager_->isEffectPlayer(500));
  EXPECT_EQ(manager_->unloadEffect(42), Status::ok());
  EXPECT_FALSE(manager_->isEffectPlayer(42));
  EXPECT_EQ(manager_->preloadEffect(500, "e.wav"), Status::ok());
  std::vector<int> ids;
  manager_->listSoundIds(ids);
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.back(), 500);
  EXPECT_EQ(manager_->unloadAllEffects(), Status::ok());
  ids.clear();
  manager_->listSoundIds(ids);
  EXPECT_TRUE(ids.empty());
}

TEST_F(MediaPlayerMixingTest, PlayEffectByStateAndVolumes) {
  MixingHandler handler(true);
  make(true, &handler);
  int finished_callback = -1;
  manager_->setEffectFinishedCallback([&](int sound) { finished_callback = sound; });
  ASSERT_EQ(manager_->preloadEffect(5, "five.wav"), Status::ok());
  Fake<MixingPlayer> player = effect(5);
  ASSERT_TRUE(player);
  player->take();

  struct Case {
    media::base::MEDIA_PLAYER_STATE state;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> volumes = {"mute 0", "publish 30", "playout 30"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = volumes;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const std::vector<Case> cases = {
      {media::base::PLAYER_PLAYING, with({})},
      {media::base::PLAYER_PAUSED, with({"setLoopCount 2", "play"})},
      // Reopened; the play follows the open report.
      {media::base::PLAYER_IDLE, with({"open five.wav 0", "setLoopCount 2", "play"})},
      {media::base::PLAYER_STOPPED, with({"open five.wav 0", "setLoopCount 2", "play"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    player->state = c.state;
    EXPECT_EQ(manager_->playEffect(5, 2, 1.0, 0.0, 30), Status::ok());
    settle();
    settle();
    EXPECT_EQ(player->take(), c.calls);
  }
  EXPECT_EQ(manager_->playEffect(6, 2, 1.0, 0.0, 30), kErrFailed);

  struct Volume {
    int set;
    int stored;
  };
  for (const Volume& v : {Volume{150, 100}, Volume{-5, 0}, Volume{70, 70}}) {
    EXPECT_EQ(manager_->setEffectsVolume(v.set), Status::ok());
    EXPECT_EQ(manager_->getEffectsVolume(), v.stored);
    EXPECT_EQ(player->take(), (std::vector<std::string>{"playout " + std::to_string(v.stored),
                                                        "publish " + std::to_string(v.stored)}));
  }
  EXPECT_EQ(manager_->setVolumeOfEffect(5, 120), Status::ok());
  EXPECT_EQ(player->take(), (std::vector<std::string>{"playout 120", "publish 120"}));
  EXPECT_EQ(manager_->getVolumeOfEffect(5), 44);
  EXPECT_EQ(manager_->pauseEffect(5), Status::ok());
  EXPECT_EQ(manager_->resumeEffect(5), Status::ok());
  EXPECT_EQ(player->take(), (std::vector<std::string>{"pause", "resume"}));

  // The end of the effect reaches the handler typed, even with pass-through.
  player->report(6, 0);
  settle();
  EXPECT_EQ(handler.finished, std::vector<int>{5});
  EXPECT_EQ(finished_callback, 5);
  manager_.reset();
}

TEST_F(MediaPlayerMixingTest, PreloadOnTheMajorWorkerIsRefused) {
  testing::LogCapture capture;
  make(false, nullptr);
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  ASSERT_TRUE(major);
  EXPECT_EQ(statusOnMajor(QOVIX_FROM_HERE, [&] { return manager_->preloadEffect(1, "a.wav"); }),
            kErrFailed);
  EXPECT_FALSE(manager_->isEffectPlayer(1));
  EXPECT_EQ(capture.count("preloadEffect refused on the major worker"), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
