// The media player kit end to end: the kit opens a 1 kHz WAV (6 s, 44.1 kHz
// stereo, long enough for a loaded machine's join), connects its
// own connection through the access-point, gateway and relay stand-ins and
// publishes the player's audio; a second connection of the channel pulls
// its playout and must hear the file's tone at the file's level. With an
// MP4 the kit publishes the file's pictures, and the second connection
// renders them at the file's size.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_fixtures_for_test.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"
#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/media_component/media_player_kit_impl.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/video/video_test_support.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kListenerUid = 1002;
constexpr char kKitUser[] = "1003";
constexpr size_t kBlock = kToneRate / 100;
constexpr size_t kWindow = kBlock * 10;
#if defined(__SANITIZE_THREAD__)
constexpr double kLevelToleranceDb = 6.0;
#else
constexpr double kLevelToleranceDb = 3.0;
#endif

// The file's RMS level in dB of full scale, as ffmpeg's astats measures
// all its channels; NaN when it cannot tell.
double fileRmsDb(const std::string& path) {
  std::string output;
  if (RunCommand("ffmpeg -hide_banner -nostdin -i " + path + " -af astats -f null -", &output) !=
      0) {
    ADD_FAILURE() << "ffmpeg astats failed: " << output;
    return std::nan("");
  }
  const size_t overall = output.find("Overall");
  const char kKey[] = "RMS level dB:";
  const size_t at = overall == std::string::npos ? overall : output.find(kKey, overall);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no overall RMS level in: " << output;
    return std::nan("");
  }
  return std::strtod(output.c_str() + at + sizeof(kKey) - 1, nullptr);
}

class KitEvents : public rtc::IMediaPlayerObserver {
 public:
  void onPlayerStateChanged(media::base::MEDIA_PLAYER_STATE state,
                            media::base::MEDIA_PLAYER_ERROR error) override {
    add("state " + std::to_string(state) + " " + std::to_string(error));
  }
  void onPlayerEvent(int event) override { add("event " + std::to_string(event)); }
  void onCompleted() override { add("completed"); }

  void add(const std::string& line) {
    notifier.update([&] { lines.push_back(line); });
  }
  bool waitFor(const std::string& line) {
    return notifier.waitUntil([&] {
      for (const auto& seen : lines) {
        if (seen == line) return true;
      }
      return false;
    });
  }
  int count(const std::string& line) {
    auto lock = notifier.lock();
    int found = 0;
    for (const auto& seen : lines) found += seen == line ? 1 : 0;
    return found;
  }

  Notifier notifier;
  std::vector<std::string> lines;
};

// What the listener renders of the kit's video: the count and size of the
// frames, on the remote track's renderer worker.
class RenderedFrames : public rtc::IVideoSinkBase {
 public:
  int onFrame(const media::base::VideoFrame& frame) override {
    notifier.update([&] {
      ++count;
      width = frame.width;
      height = frame.height;
    });
    return 0;
  }

  Notifier notifier;
  int count = 0;
  int width = 0;
  int height = 0;
};

// The listener's local user: puts a renderer on each video track it
// subscribes to and keeps the track (callback worker).
class RemoteVideo : public rtc::ILocalUserObserver {
 public:
  void onUserVideoTrackSubscribed(rtc::user_id_t user_id, const rtc::VideoTrackInfo& info,
                                  const qovix_refptr<rtc::IRemoteVideoTrack>& track) override {
    (void)info;
    if (!track) return;
    track->addRenderer(frames, rtc::POSITION_PRE_RENDERER);
    std::lock_guard<std::mutex> lock(mutex);
    users.emplace_back(user_id != nullptr ? user_id : "");
    tracks.push_back(track);
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& track : tracks) track->removeRenderer(frames, rtc::POSITION_PRE_RENDERER);
    tracks.clear();
  }

  qovix_refptr<RenderedFrames> frames{new ::rtc::RefCountedObject<RenderedFrames>()};
  std::mutex mutex;
  std::vector<std::string> users;
  std::vector<qovix_refptr<rtc::IRemoteVideoTrack>> tracks;
};

// The engine's handler with the mixing state events as lines "mixing
// <state> <reason>".
class MixingEvents : public EngineEventRecorder {
 public:
  void onEvent14043(int state, int reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    mixing_.push_back(std::to_string(state) + " " + std::to_string(reason));
    changed_.notify_all();
  }
  bool waitForMixing(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return mixing_.size() >= count; });
  }
  std::vector<std::string> mixing() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mixing_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> mixing_;
};

class PlayerKitJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the service starts: its globals make the media engine manager.
    rtc::installConnectionMedia();
    rtc::MediaPlayerSourceFfmpeg::install();
    rtc::installMediaPlayers();
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path(), "m1-join-app", with_video_);
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    if (kit_ != nullptr) kit_->release(true);
    if (engine_ != nullptr) engine_->release(true);
    if (watching_) listener_user_->unregisterLocalUserObserver(&remote_video_);
    remote_video_.release();
    listener_.reset();
    service_.reset();
    servers_.stop();
    rtc::MediaPlayerSourceImpl::setConcreteMaker(nullptr);
    rtc::setEngineMediaPlayerMaker(nullptr);
  }

  // A broadcaster that pulls its playout at 48 kHz mono.
  void makeListener() {
    rtc::RtcConnectionConfiguration config;
    config.clientRoleType = 1;
    config.enableAudioRecordingOrPlayout = false;
    config.audioSubscriptionOptions.bytesPerSample = 2;
    config.audioSubscriptionOptions.numberOfChannels = 1;
    config.audioSubscriptionOptions.sampleRateHz = kToneRate;
    listener_ = std::make_unique<JoinClient>(service_->service(), kListenerUid, config);
    ASSERT_TRUE(listener_->valid());
    auto* connection = dynamic_cast<rtc::RtcConnectionImpl*>(listener_->connection().get());
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(connection->getLocalUser(), nullptr);
    listener_user_ = connection->getLocalUser()->localUser();
    ASSERT_NE(listener_user_, nullptr);
  }

  // Pulls the listener's playout every 10 ms (a playout device's clock)
  // until ten 100 ms windows held 1 kHz, at most `limit`; the levels of the
  // windows that did. On a loaded machine a late packet is concealed now
  // and then, so the windows need not follow each other.
  std::vector<double> listenForTheTone(std::chrono::milliseconds limit) {
    std::vector<double> levels;
    std::vector<int16_t> window;
    bool in_tone = false;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < limit && levels.size() < 10) {
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      int16_t heard[kBlock] = {};
      rtc::AudioPcmDataInfo info;
      info.sampleCount = kBlock;
      if (!listener_user_->pullMixedAudioPcmData(heard, info) || info.samplesOut != kBlock) {
        continue;
      }
      window.insert(window.end(), heard, heard + kBlock);
      if (window.size() < kWindow) continue;
      const bool tone = goertzelShare(window.data(), kWindow, 1000.0, kToneRate) > 0.9;
      // The tone may have begun inside its first window: count from the
      // next.
      if (tone && in_tone) levels.push_back(rmsLevel(window.data(), kWindow));
      in_tone = in_tone || tone;
      window.clear();
    }
    return levels;
  }

  // Whether the service's connections carry video.
  bool with_video_ = false;
  ScopedTempDir folder_{"qovix_kit_join"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<JoinClient> listener_;
  rtc::ILocalUser* listener_user_ = nullptr;
  rtc::MediaPlayerKitImpl* kit_ = nullptr;
  KitEvents events_;
  RemoteVideo remote_video_;
  bool watching_ = false;
  // Outlives the engine, which the tear-down releases.
  MixingEvents engine_events_;
  rtc::RtcEngineImpl* engine_ = nullptr;
};

TEST_F(PlayerKitJoinTest, TheKitPublishesTheFilesAudioAndTheChannelHearsIt) {
  const std::string wav = rtc::makeToneWav(folder_.path(), "tone.wav", 6.0, 44100, 2);
  ASSERT_FALSE(wav.empty());
  makeListener();
  ASSERT_EQ(listener_->join(kChannel), 0);
  ASSERT_TRUE(listener_->waitForLine("connected 1"));

  kit_ = static_cast<rtc::MediaPlayerKitImpl*>(createQovixMediaPlayerKit());
  rtc::MediaPlayerKitContext context;
  ASSERT_EQ(kit_->initialize(context), 0);
  ASSERT_EQ(kit_->registerPlayerObserver(&events_), 0);
  EXPECT_EQ(kit_->disconnect(), -11);
  ASSERT_EQ(kit_->open(wav.c_str(), 0), 0);
  ASSERT_TRUE(events_.waitFor("state 2 0"));
  // Asked for before the connection: published once it is up.
  EXPECT_EQ(kit_->publishAudio(), 0);
  EXPECT_EQ(kit_->publishAudio(), 0);
  ASSERT_EQ(kit_->connect(nullptr, kChannel, kKitUser), 0);
  EXPECT_EQ(kit_->connect(nullptr, kChannel, kKitUser), -2);
  ASSERT_TRUE(listener_->waitForLine("joined " + std::string(kKitUser)));

  ASSERT_EQ(kit_->play(), 0);
  const std::vector<double> levels = listenForTheTone(std::chrono::seconds(6));
  ASSERT_GE(levels.size(), 10u) << "the listener did not hear the file's tone";
  // The middle window's level: a concealed window may lose a few dB.
  std::vector<double> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(20.0 * std::log10(sorted[sorted.size() / 2] / 32768.0), fileRmsDb(wav),
              kLevelToleranceDb)
      << ::testing::PrintToString(levels);
  // The local user reported the publication (once bytes left).
  ASSERT_TRUE(events_.waitFor("event 4")) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(kit_->connectionState(), rtc::KIT_CONNECTED);
  // Published once, although asked for twice.
  EXPECT_EQ(events_.count("event 4"), 1);

  // Leaving unpublishes first; the listener sees the kit's user go.
  EXPECT_EQ(kit_->disconnect(), 0);
  EXPECT_TRUE(listener_->waitForLine("left " + std::string(kKitUser) + " 0"));
}

class PlayerKitVideoJoinTest : public PlayerKitJoinTest {
 protected:
  PlayerKitVideoJoinTest() { with_video_ = true; }
};

// The kit publishes an MP4's pictures (asked for before the connection):
// the application hears event 3 once the encoder runs, and the listener,
// subscribed to everyone's video, renders the kit's frames at the file's
// size.
TEST_F(PlayerKitVideoJoinTest, TheKitPublishesTheFilesVideoAndTheChannelRendersIt) {
  const std::string mp4 = rtc::makeToneVideo(folder_.path(), "clip.mp4", 20.0);
  ASSERT_FALSE(mp4.empty());
  makeListener();
  ASSERT_EQ(listener_user_->registerLocalUserObserver(&remote_video_), 0);
  watching_ = true;
  ASSERT_EQ(listener_->join(kChannel), 0);
  ASSERT_TRUE(listener_->waitForLine("connected 1"));

  kit_ = static_cast<rtc::MediaPlayerKitImpl*>(createQovixMediaPlayerKit());
  rtc::MediaPlayerKitContext context;
  ASSERT_EQ(kit_->initialize(context), 0);
  ASSERT_EQ(kit_->registerPlayerObserver(&events_), 0);
  ASSERT_EQ(kit_->open(mp4.c_str(), 0), 0);
  ASSERT_TRUE(events_.waitFor("state 2 0")) << ::testing::PrintToString(events_.lines);
  EXPECT_EQ(kit_->publishVideo(), 0);
  EXPECT_EQ(kit_->publishVideo(), 0);
  ASSERT_EQ(kit_->connect(nullptr, kChannel, kKitUser), 0);
  ASSERT_TRUE(listener_->waitForLine("joined " + std::string(kKitUser)));
  ASSERT_EQ(kit_->play(), 0);

  RenderedFrames& frames = *remote_video_.frames;
  // Encoding in a loaded, instrumented build may take a while to start:
  // several waits, each on the frames' own notifier.
  bool rendered = false;
  for (int round = 0; round < 4 && !rendered; ++round)
    rendered = frames.notifier.waitUntil([&] { return frames.count >= 10; });
  ASSERT_TRUE(rendered) << "the listener rendered too few of the kit's frames";
  bool published = false;
  for (int round = 0; round < 4 && !published; ++round) published = events_.waitFor("event 3");
  ASSERT_TRUE(published) << ::testing::PrintToString(events_.lines);
  {
    auto lock = frames.notifier.lock();
    EXPECT_EQ(frames.width, 320);
    EXPECT_EQ(frames.height, 240);
  }
  {
    std::lock_guard<std::mutex> lock(remote_video_.mutex);
    EXPECT_EQ(remote_video_.users, std::vector<std::string>{kKitUser});
  }
  EXPECT_EQ(kit_->connectionState(), rtc::KIT_CONNECTED);
  // Published once although asked for twice, and no audio was asked for.
  EXPECT_EQ(events_.count("event 3"), 1);
  EXPECT_EQ(events_.count("event 4"), 0);

  // Unpublished while connected, then left.
  EXPECT_EQ(kit_->unpublishVideo(), 0);
  EXPECT_EQ(kit_->disconnect(), 0);
  EXPECT_TRUE(listener_->waitForLine("left " + std::string(kKitUser) + " 0"));
}

// An engine in the channel mixes the file into what it sends: it reports
// 710 (playing), then 716 when the file ends, and the other connection
// hears the tone.
TEST_F(PlayerKitJoinTest, AnEnginesMixingIsHeardByTheChannel) {
  const std::string wav = rtc::makeToneWav(folder_.path(), "mix.wav", 6.0, 44100, 2);
  ASSERT_FALSE(wav.empty());
  makeListener();
  ASSERT_EQ(listener_->join(kChannel), 0);
  ASSERT_TRUE(listener_->waitForLine("connected 1"));

  MixingEvents& handler = engine_events_;
  engine_ = new rtc::RtcEngineImpl();
  rtc::RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = kEngineAppId;
  context.channelProfile = 1;
  context.enableAudio = true;
  ASSERT_EQ(engine_->initializeEx(context), 0);
  ASSERT_EQ(engine_->setClientRole(1), 0);
  ASSERT_EQ(engine_->joinChannel(nullptr, kChannel, "", 1001), 0);
  ASSERT_TRUE(handler.waitForLine("join " + std::string(kChannel) + " 1001"))
      << ::testing::PrintToString(handler.lines());
  ASSERT_TRUE(listener_->waitForLine("joined 1001"));

  // No extra loop: the file once, then 716.
  ASSERT_EQ(engine_->startAudioMixing(wav.c_str(), false, false, 0), 0);
  const std::vector<double> levels = listenForTheTone(std::chrono::seconds(6));
  EXPECT_GE(levels.size(), 10u) << "the listener did not hear the mixed tone";
  ASSERT_TRUE(handler.waitForMixing(2)) << ::testing::PrintToString(handler.mixing());
  const std::vector<std::string> mixing = handler.mixing();
  EXPECT_EQ(mixing[0], "710 0");
  EXPECT_EQ(mixing[1], "716 0") << ::testing::PrintToString(mixing);
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
