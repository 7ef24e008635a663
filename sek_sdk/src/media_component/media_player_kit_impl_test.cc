#include "sek_sdk/src/media_component/media_player_kit_impl.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

class KitRecorder : public IMediaPlayerObserver {
 public:
  void onPlayerStateChanged(media::base::MEDIA_PLAYER_STATE state,
                            media::base::MEDIA_PLAYER_ERROR error) override {
    add("state " + std::to_string(state) + " " + std::to_string(error));
  }
  void onPositionChanged(int64_t position) override { add("position " + std::to_string(position)); }
  void onPlayerEvent(int event) override { add("event " + std::to_string(event)); }
  void onMetaData(int32_t kind, const void* data, int32_t length) override {
    add("metadata " + std::to_string(kind) + " " +
        std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
  }
  void onCompleted() override { add("completed"); }

  void add(const std::string& line) {
    notifier.update([&] { lines.push_back(line); });
  }
  bool waitForCount(size_t count) {
    return notifier.waitUntil([&] { return lines.size() >= count; });
  }
  std::vector<std::string> seen() {
    auto lock = notifier.lock();
    return lines;
  }

  testing::Notifier notifier;
  std::vector<std::string> lines;
};

class MediaPlayerKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    kit_ = new MediaPlayerKitImpl();
  }
  void TearDown() override {
    if (kit_ != nullptr) kit_->release(true);
    commons::uninitUtilities();
  }
  // Returns once what the callback worker held has run.
  static void drainCallbackWorker() {
    std::shared_ptr<commons::BaseWorker> callback = commons::processCallbackWorker();
    ASSERT_TRUE(callback);
    testing::Notifier drained;
    bool done = false;
    callback->asyncCall(QOVIX_FROM_HERE, [&] { drained.update([&] { done = true; }); });
    ASSERT_TRUE(drained.waitUntil([&] { return done; }));
  }
  KitRecorder first_;
  KitRecorder second_;
  KitRecorder third_;
  MediaPlayerKitImpl* kit_ = nullptr;
};

// A kit that was never initialised: argument refusals (-1), the player's
// operations failing as the kit maps them (-2, or -9 for volumes and mute),
// the operations that work without a player, and the connection refused.
TEST_F(MediaPlayerKitTest, AnUninitialisedKitAnswersAsTheTableSays) {
  testing::LogCapture log;
  media::base::MediaStreamInfo info;
  int64_t value = 0;
  int volume = 0;
  bool muted = false;
  int marker = 0;
  struct Row {
    const char* what;
    std::function<int()> call;
    int expected;
    const char* logged;
  };
  const std::vector<Row> rows = {
      {"open null", [&] { return kit_->open(nullptr, 0); }, -1, "invalid URL in open()"},
      {"open empty", [&] { return kit_->open("", 0); }, -1, "invalid URL in open()"},
      {"open negative", [&] { return kit_->open("/a.wav", -1); }, -1,
       "negative start pos in open(): -1"},
      {"open", [&] { return kit_->open("/a.wav", 0); }, -2, nullptr},
      {"play", [&] { return kit_->play(); }, -2, nullptr},
      {"pause", [&] { return kit_->pause(); }, -2, nullptr},
      {"stop", [&] { return kit_->stop(); }, 0, nullptr},
      {"seek negative", [&] { return kit_->seek(-5); }, -1, "negative new pos in seek(): -5"},
      {"seek", [&] { return kit_->seek(5); }, -2, nullptr},
      {"mute", [&] { return kit_->mute(true); }, -9, nullptr},
      {"getMute", [&] { return kit_->getMute(muted); }, -9, nullptr},
      {"adjustPlayoutVolume", [&] { return kit_->adjustPlayoutVolume(50); }, -9, nullptr},
      {"getPlayoutVolume", [&] { return kit_->getPlayoutVolume(volume); }, -9, nullptr},
      {"adjustPublishSignalVolume negative", [&] { return kit_->adjustPublishSignalVolume(-1); },
       -1, "negative volume in adjustPublishSignalVolume()"},
      {"adjustPublishSignalVolume", [&] { return kit_->adjustPublishSignalVolume(10); }, -9,
       nullptr},
      {"getDuration", [&] { return kit_->getDuration(value); }, -2, nullptr},
      {"getPlayPosition", [&] { return kit_->getPlayPosition(value); }, -2, nullptr},
      {"getStreamCount", [&] { return kit_->getStreamCount(value); }, -2, nullptr},
      {"getStreamInfo negative", [&] { return kit_->getStreamInfo(-1, &info); }, -1,
       "negative index in getStreamInfo()"},
      {"getStreamInfo null", [&] { return kit_->getStreamInfo(0, nullptr); }, -1,
       "nullptr stream info in getStreamInfo()"},
      {"getStreamInfo", [&] { return kit_->getStreamInfo(0, &info); }, -2, nullptr},
      {"setView null", [&] { return kit_->setView(nullptr); }, -1, "nullptr view in setView()"},
      {"setView", [&] { return kit_->setView(&marker); }, 0, nullptr},
      {"setRenderMode", [&] { return kit_->setRenderMode(1); }, 0, nullptr},
      {"registerVideoFrameObserver", [&] { return kit_->registerVideoFrameObserver(nullptr); }, -2,
       nullptr},
      {"registerAudioFrameObserver", [&] { return kit_->registerAudioFrameObserver(nullptr); }, -2,
       nullptr},
      {"changePlaybackSpeed",
       [&] { return kit_->changePlaybackSpeed(media::base::PLAYBACK_SPEED_ORIGINAL); }, -2,
       nullptr},
      {"selectAudioTrack negative", [&] { return kit_->selectAudioTrack(-1); }, -1,
       "negative index in selectAudioTrack()"},
      {"setPlayerOption empty", [&] { return kit_->setPlayerOption("", 1); }, -1,
       "invalid key in setPlayerOption()"},
      {"setPlayerOption", [&] { return kit_->setPlayerOption("k", 1); }, -9, nullptr},
      {"takeScreenshot null", [&] { return kit_->takeScreenshot(nullptr); }, -1,
       "invalid file name in takeScreenshot()"},
      {"selectInternalSubtitle negative", [&] { return kit_->selectInternalSubtitle(-2); }, -1,
       "negative index in selectInternalSubtitle()"},
      {"setExternalSubtitle empty", [&] { return kit_->setExternalSubtitle(""); }, -1,
       "invalid URL in setExternalSubtitle()"},
      {"setLogFile empty", [&] { return kit_->setLogFile(""); }, -2,
       "invalid file path in setLogFile()"},
      {"setLogFilter", [&] { return kit_->setLogFilter(0xFFFF & ~commons::kLogApiTrace); }, 0,
       nullptr},
      {"disconnect", [&] { return kit_->disconnect(); }, -11, "no RTC connection in disconnect()"},
      // Without a service there is no connection to make.
      {"connect", [&] { return kit_->connect("006secrettoken42", "room", "1003"); }, -2,
       "failed to create RTC connection in connect()"},
      {"publishVideo", [&] { return kit_->publishVideo(); }, 0, nullptr},
      {"publishAudio", [&] { return kit_->publishAudio(); }, 0, nullptr},
      {"unpublishAudio", [&] { return kit_->unpublishAudio(); }, 0, nullptr},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;
  EXPECT_EQ(kit_->getState(), media::base::PLAYER_IDLE);
  EXPECT_EQ(kit_->connectionState(), KIT_DISCONNECTED);
  const std::string& text = log.text();
  for (const Row& row : rows) {
    if (row.logged != nullptr) {
      EXPECT_NE(text.find(std::string("[MPI]: ") + row.logged), std::string::npos) << row.what;
    }
  }
}

// The trace shows null texts as "nullptr" and never the token.
TEST_F(MediaPlayerKitTest, TheTraceShowsNullTextsAndMasksTheToken) {
  testing::LogCapture log(0xFFFF);
  EXPECT_EQ(kit_->open(nullptr, 7), -1);
  EXPECT_EQ(kit_->connect("006secrettoken42", "room", nullptr), -2);
  const std::string& api = log.apiText();
  EXPECT_NE(api.find("url: nullptr, start_pos: 7"), std::string::npos) << api;
  EXPECT_NE(api.find("chan_id: room user_id: nullptr"), std::string::npos) << api;
  EXPECT_EQ(api.find("secrettoken"), std::string::npos) << api;
}

// The player's reports reach the kit's observers in order, on the
// callback worker; a negative position and empty metadata reach nobody;
// a null observer clears every registration.
TEST_F(MediaPlayerKitTest, ReportsReachTheObserversInOrder) {
  // Fixture members: they outlive the kit even when an assertion fails.
  KitRecorder& first = first_;
  KitRecorder& second = second_;
  EXPECT_EQ(kit_->registerPlayerObserver(&first), 0);
  EXPECT_EQ(kit_->registerPlayerObserver(&second), 0);
  EXPECT_EQ(kit_->registerPlayerObserver(nullptr), 0);
  kit_->onPlayerSourceStateChanged(media::base::PLAYER_OPENING, media::base::PLAYER_ERROR_NONE);
  kit_->onPositionChanged(-1);
  kit_->onPositionChanged(2);
  kit_->onMetaData(nullptr, 3);
  kit_->onMetaData("abc", 3);
  kit_->onPlayerEvent(7);
  kit_->onCompleted();
  const std::vector<std::string> expected = {"state 1 0", "position 2", "metadata 1 abc", "event 7",
                                             "completed"};
  ASSERT_TRUE(first.waitForCount(expected.size()));
  ASSERT_TRUE(second.waitForCount(expected.size()));
  EXPECT_EQ(first.seen(), expected);
  EXPECT_EQ(second.seen(), expected);

  EXPECT_EQ(kit_->unregisterPlayerObserver(nullptr), 0);
  kit_->onPlayerEvent(8);
  // Event 8 has passed the major worker (getState() runs there after it)
  // and the callback worker (drained) before a fresh observer comes.
  kit_->getState();
  drainCallbackWorker();
  KitRecorder& third = third_;
  EXPECT_EQ(kit_->registerPlayerObserver(&third), 0);
  kit_->onPlayerEvent(9);
  ASSERT_TRUE(third.waitForCount(1));
  EXPECT_EQ(third.seen(), std::vector<std::string>{"event 9"});
  EXPECT_EQ(first.seen(), expected);
  EXPECT_EQ(second.seen(), expected);
  EXPECT_EQ(kit_->unregisterPlayerObserver(nullptr), 0);
}

// Releasing the kit while reports keep arriving neither deadlocks nor
// reaches a released kit.
TEST_F(MediaPlayerKitTest, ReleaseDuringReportsIsSafe) {
  for (int round = 0; round < 20; ++round) {
    KitRecorder recorder;
    auto* kit = new MediaPlayerKitImpl();
    kit->registerPlayerObserver(&recorder);
    for (int i = 0; i < 50; ++i) kit->onPlayerEvent(i);
    kit->release(false);
    // Reports queued before the release may still run, in order; none
    // after the callback worker drained.
    drainCallbackWorker();
    const std::vector<std::string> seen = recorder.seen();
    ASSERT_LE(seen.size(), 50u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], "event " + std::to_string(i));
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
