#include "sek_sdk/src/main/engine/media_player_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using channel_test::Fake;
using channel_test::makeFake;

class FakePlayer : public IMediaPlayer {
 public:
  FakePlayer(int id, bool video) : id_(id) {
    audio_ = makeFake<testing::FakeLocalAudioTrack>();
    if (video) video_ = makeFake<testing::FakeLocalVideoTrack>();
  }
  int getSourceId() const override { return id_; }
  int setView(void*) override { return 0; }
  qovix_refptr<ILocalAudioTrack> localAudioTrack() override { return audio_; }
  qovix_refptr<ILocalVideoTrack> localVideoTrack() override { return video_; }
  int stop() override {
    ++stops;
    return 0;
  }
  int mute(bool) override { return 0; }
  int getMute(bool&) override { return 0; }
  int adjustPlayoutVolume(int) override { return 0; }
  int getPlayoutVolume(int&) override { return 0; }
  int adjustPublishSignalVolume(int) override { return 0; }
  int getPublishSignalVolume(int&) override { return 0; }
  int registerFrameSink(IMediaPlayerFrameSink* sink) override {
    sink_ = sink;
    return 0;
  }
  int unregisterFrameSink(IMediaPlayerFrameSink* sink) override {
    if (sink_ == sink) sink_ = nullptr;
    return 0;
  }
  void deliver() {
    media::base::VideoFrame frame;
    if (sink_ != nullptr) sink_->onPlayerVideoFrame(frame);
  }
  int stops = 0;

 private:
  const int id_;
  qovix_refptr<ILocalAudioTrack> audio_;
  qovix_refptr<ILocalVideoTrack> video_;
  IMediaPlayerFrameSink* sink_ = nullptr;
};

class FrameCounter : public IVideoFrameObserver {
 public:
  bool onFrame(const media::base::VideoFrame&, const VideoTrackInfo& info) override {
    ids.push_back(info.trackId);
    return true;
  }
  std::vector<int> ids;
};

class MediaPlayerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { commons::initUtilities(); }
  void TearDown() override { commons::uninitUtilities(); }

  // Player ids count from 10; type 1 makes an audio-only player.
  MediaPlayerMaker maker() {
    return [this](int type) {
      auto player = makeFake<FakePlayer>(next_id_++, type != 1);
      made_.push_back(player);
      return qovix_refptr<IMediaPlayer>(player);
    };
  }

  int next_id_ = 10;
  std::vector<Fake<FakePlayer>> made_;
};

TEST_F(MediaPlayerManagerTest, WithoutMakerThereAreNoPlayersAndNoMixingPlayer) {
  auto manager = MediaPlayerManager::create(nullptr, nullptr, false);
  EXPECT_EQ(manager->mixingPlayerId(), -1);
  EXPECT_FALSE(manager->createMediaPlayer(0, false));
  EXPECT_FALSE(manager->getMediaPlayer(-1));
  EXPECT_EQ(manager->setMediaPlayerAudioPublished(-1), -1);
  EXPECT_FALSE(manager->getMediaPlayerAudioTrack(-1));
}

TEST_F(MediaPlayerManagerTest, RegistryIdsFlagsAndFrames) {
  auto manager = MediaPlayerManager::create(maker(), nullptr, false);
  EXPECT_EQ(manager->mixingPlayerId(), 10);
  qovix_refptr<IMediaPlayer> player = manager->createMediaPlayer(0, false);
  qovix_refptr<IMediaPlayer> audio_only = manager->createMediaPlayer(1, false);
  ASSERT_TRUE(player);
  ASSERT_TRUE(audio_only);
  EXPECT_EQ(manager->getMediaPlayer(11).get(), player.get());
  EXPECT_FALSE(manager->getMediaPlayer(99));

  EXPECT_EQ(manager->setMediaPlayerAudioPublished(11), 0);
  EXPECT_TRUE(manager->isMediaPlayerAudioPublished(11));
  EXPECT_EQ(manager->setMediaPlayerVideoPublished(11), 0);
  EXPECT_TRUE(manager->isMediaPlayerVideoPublished(11));
  EXPECT_EQ(manager->setMediaPlayerVideoPublished(12), -1);
  EXPECT_FALSE(manager->isMediaPlayerVideoPublished(12));
  EXPECT_EQ(manager->clearMediaPlayerAudioPublished(11), 0);
  EXPECT_FALSE(manager->isMediaPlayerAudioPublished(11));
  EXPECT_EQ(manager->clearMediaPlayerAudioPublished(99), -1);

  // Frames reach the observer with the player's id; the mixing player has
  // no forwarder.
  FrameCounter frames;
  manager->setVideoFrameObserver(&frames);
  made_[1]->deliver();
  made_[0]->deliver();
  EXPECT_EQ(frames.ids, (std::vector<int>{11}));
  manager->setVideoFrameObserver(nullptr);
  made_[1]->deliver();
  EXPECT_EQ(frames.ids.size(), 1u);
}

TEST_F(MediaPlayerManagerTest, DestroyingTheMixingPlayerWarnsAndForgetsIt) {
  testing::LogCapture capture;
  auto manager = MediaPlayerManager::create(maker(), nullptr, false);
  qovix_refptr<IMediaPlayer> mixing = manager->getPlayer(manager->mixingPlayerId());
  ASSERT_TRUE(mixing);
  EXPECT_EQ(manager->destroyMediaPlayer(mixing), 0);
  EXPECT_FALSE(manager->getMediaPlayer(10));
  EXPECT_EQ(made_[0]->stops, 1);
  EXPECT_EQ(manager->destroyMediaPlayer(mixing), 0);
  EXPECT_EQ(made_[0]->stops, 1);
  manager.reset();
  EXPECT_EQ(capture.count("[MPM]: Destroy audio mixing media player."), 2);
}

TEST_F(MediaPlayerManagerTest, DestructionStopsEveryPlayer) {
  auto manager = MediaPlayerManager::create(maker(), nullptr, false);
  manager->createMediaPlayer(0, false);
  manager->createMediaPlayer(1, true);
  manager.reset();
  for (const auto& player : made_) EXPECT_EQ(player->stops, 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
