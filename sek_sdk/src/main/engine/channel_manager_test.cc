#include "sek_sdk/src/main/engine/channel_manager.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace rtc {
namespace {

using channel_test::countPrefix;
using channel_test::FakeChannelConnection;
using channel_test::RecordingHandler;
using channel_test::TrackManagerHolder;

class ChannelManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    tracks_ = std::make_unique<TrackManagerHolder>();
    manager_ = std::make_unique<ChannelManager>(
        [this](const RtcConnectionConfigurationEx& config) {
          configs_.push_back(config);
          auto connection = std::make_shared<FakeChannelConnection>(next_id_++);
          connections_.push_back(connection);
          return std::shared_ptr<IChannelConnection>(connection);
        },
        tracks_->manager.get(), nullptr);
    JoinChannelArgs args;
    args.isMainChannel = true;
    args.eventHandler = &handler_;
    args.connectionId = &main_id_;
    ASSERT_EQ(manager_->createConnection(args), Status::ok());
  }
  void TearDown() override {
    manager_.reset();
    tracks_.reset();
    flushCallbacks();
    commons::uninitUtilities();
  }

  // Returns once every event posted so far was delivered.
  void flushCallbacks() {
    std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
    if (worker) worker->flushTasks(QOVIX_FROM_HERE);
  }
  FakeChannelConnection& main() { return *connections_[0]; }
  FakeChannelConnection& last() { return *connections_.back(); }

  Status joinMain(const ChannelMediaOptions& options, uint32_t uid = 1001) {
    JoinChannelArgs args;
    args.isMainChannel = true;
    args.channelId = "room";
    args.uid = uid;
    args.options = options;
    args.connectionId = &main_id_;
    args.eventHandler = &handler_;
    return manager_->doJoinChannel(args);
  }
  Status joinEx(const ChannelMediaOptions& options, conn_id_t* id, uint32_t uid = 1002) {
    JoinChannelArgs args;
    args.channelId = "room";
    args.uid = uid;
    args.options = options;
    args.connectionId = id;
    args.eventHandler = &ex_handler_;
    return manager_->doJoinChannel(args);
  }
  static ChannelMediaOptions publishAudio(bool value) {
    ChannelMediaOptions options;
    options.publishAudio = value;
    return options;
  }

  conn_id_t next_id_ = 5;
  conn_id_t main_id_ = 0;
  RecordingHandler handler_;
  RecordingHandler ex_handler_;
  std::vector<RtcConnectionConfigurationEx> configs_;
  std::vector<std::shared_ptr<FakeChannelConnection>> connections_;
  std::unique_ptr<TrackManagerHolder> tracks_;
  std::unique_ptr<ChannelManager> manager_;
};

TEST_F(ChannelManagerTest, CreatesRegisteredConnectionsAndIdZeroMeansMain) {
  EXPECT_EQ(main_id_, 5u);
  EXPECT_EQ(configs_[0].channelProfile, 1);
  EXPECT_EQ(configs_[0].clientRoleType, 2);
  EXPECT_NE(main().observer(), nullptr);
  EXPECT_EQ(main().user.observerCount(), 1u);

  ChannelMediaOptions options;
  options.autoSubscribeAudio = true;
  main().setState(3);
  EXPECT_EQ(manager_->updateMediaOptions(0, options), Status::ok());
  EXPECT_EQ(main().user.log.count("subscribeAllAudio"), 1);

  conn_id_t id = 0;
  std::shared_ptr<IChannelConnection> connection = manager_->getConnection(&id);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(connection.get(), &main());
  EXPECT_EQ(manager_->getMainConnection().get(), &main());

  // A main-channel join without a place for the id joins the main one.
  JoinChannelArgs args;
  args.isMainChannel = true;
  args.channelId = "room";
  args.uid = 9;
  EXPECT_EQ(manager_->doJoinChannel(args), Status::ok());
  EXPECT_EQ(main().log.count("connect (null) room 9"), 1);
}

TEST_F(ChannelManagerTest, UnknownIdsAreInvalidArguments) {
  util::ExternalVideoFrame frame;
  int stream = 0;
  UserInfo info;
  const std::vector<std::pair<const char*, std::function<Status()>>> cases = {
      {"updateMediaOptions", [&] { return manager_->updateMediaOptions(99, {}); }},
      {"doLeaveChannel",
       [&] { return manager_->doLeaveChannel("room", 99, LeaveChannelOptions()); }},
      {"enableLoopbackRecording", [&] { return manager_->enableLoopbackRecording(99, true); }},
      {"muteRemoteAudioStream", [&] { return manager_->muteRemoteAudioStream(99, "7", true); }},
      {"pushVideoFrame", [&] { return manager_->pushVideoFrame(frame, 99); }},
      {"pushAudioFrame", [&] { return manager_->pushAudioFrame(PushAudioFrame(), 0, 99); }},
      {"createDataStream", [&] { return manager_->createDataStream(&stream, true, true, 99); }},
      {"getUserInfoByUid", [&] { return manager_->getUserInfoByUid(7, &info, 99); }},
      {"renewToken", [&] { return manager_->renewToken(99, "token-abc"); }},
      {"renewToken empty", [&] { return manager_->renewToken(main_id_, ""); }},
      {"renewToken null", [&] { return manager_->renewToken(main_id_, nullptr); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second(), kErrInvalidArgument) << c.first;
  EXPECT_EQ(manager_->renewToken(main_id_, "token-abc"), Status::ok());
  EXPECT_EQ(main().log.count("renewToken token-abc"), 1);
}

TEST_F(ChannelManagerTest, EncoderConfigurationIsCheckedBeforeTheLookup) {
  struct Case {
    int width, height, frame_rate, bitrate, orientation;
    Status expected;
  };
  const Case cases[] = {
      {640, 360, 15, 0, 0, Status::ok()},        {640, 360, 15, -1, 2, Status::ok()},
      {0, 360, 15, 0, 0, kErrInvalidArgument},   {640, 0, 15, 0, 0, kErrInvalidArgument},
      {640, 360, 0, 0, 0, kErrInvalidArgument},  {640, 360, 15, -2, 0, kErrInvalidArgument},
      {640, 360, 15, 0, 3, kErrInvalidArgument}, {640, 360, 15, 0, -1, kErrInvalidArgument},
  };
  for (const Case& c : cases) {
    VideoEncoderConfiguration config;
    config.dimensions.width = c.width;
    config.dimensions.height = c.height;
    config.frameRate = c.frame_rate;
    config.bitrate = c.bitrate;
    config.orientationMode = c.orientation;
    EXPECT_EQ(manager_->setVideoEncoderConfiguration(config, 0), c.expected)
        << c.width << "x" << c.height << " fps " << c.frame_rate << " bitrate " << c.bitrate
        << " orientation " << c.orientation;
    EXPECT_EQ(manager_->setVideoEncoderConfiguration(config, 99), kErrInvalidArgument);
  }
}

TEST_F(ChannelManagerTest, InEarMonitoringFollowsTheFirstJoinPublishingTheMicrophone) {
  EXPECT_EQ(manager_->enableInEarMonitoring(true, false), Status::ok());
  EXPECT_EQ(manager_->setInEarMonitoringVolume(70), Status::ok());
  // A join without the microphone leaves monitoring unassigned.
  ASSERT_EQ(joinMain({}), Status::ok());
  EXPECT_EQ(manager_->earMonitorConnectionId(), kNoConnection);
  conn_id_t ex_id = 0;
  ChannelMediaOptions broadcaster = publishAudio(true);
  broadcaster.clientRoleType = 1;
  ASSERT_EQ(joinEx(broadcaster, &ex_id), Status::ok());
  EXPECT_EQ(manager_->earMonitorConnectionId(), ex_id);
  auto microphone = tracks_->services.microphone;
  ASSERT_TRUE(microphone);
  EXPECT_GE(microphone->log.count("enableEarMonitor 1 0"), 1);
  EXPECT_EQ(microphone->log.count("adjustPlayoutVolume 70"), 1);

  // Leaving it switches monitoring off; a later join does not switch it on.
  last().setState(3);
  EXPECT_EQ(manager_->doLeaveChannel("room", ex_id, LeaveChannelOptions()), Status::ok());
  EXPECT_EQ(manager_->earMonitorConnectionId(), kNoConnection);
  EXPECT_EQ(microphone->log.count("enableEarMonitor 0 0"), 1);
  microphone->log.clear();
  conn_id_t second = 0;
  ASSERT_EQ(joinEx(broadcaster, &second), Status::ok());
  EXPECT_EQ(manager_->earMonitorConnectionId(), second);
  EXPECT_EQ(microphone->log.count("enableEarMonitor 1 0"), 0);
}

TEST_F(ChannelManagerTest, SettingsStoredWithoutConnectionReachTheNextJoin) {
  EXPECT_EQ(manager_->setPlaybackAudioFrameParameters(kNoConnection, 2, 48000), Status::ok());
  EXPECT_EQ(manager_->setMixedAudioFrameParameters(kNoConnection, 1, 16000), Status::ok());
  EXPECT_EQ(main().user.log.count("setPlaybackAudioFrameParameters 2 48000"), 0);
  manager_->setAudioProfile(3);
  EXPECT_TRUE(manager_->setSourceNumber(0));
  EXPECT_FALSE(manager_->setSourceNumber(-1));
  manager_->setKemListParameters("{\"rtc.kem_list\":[\"x\"]}");
  ASSERT_EQ(joinMain({}), Status::ok());
  EXPECT_EQ(main().user.log.count("setPlaybackAudioFrameParameters 2 48000"), 1);
  EXPECT_EQ(main().user.log.count("setMixedAudioFrameParameters 1 16000"), 1);
  EXPECT_EQ(main().user.log.count("setAudioEncoderConfiguration 3"), 2);
  EXPECT_EQ(main().log.count("setParameters {\"rtc.kem_list\":[\"x\"]}"), 1);
  EXPECT_EQ(main().log.count("connect (null) room 1001"), 1);
  // The main-channel sets stay off an Ex connection.
  conn_id_t ex_id = 0;
  ASSERT_EQ(joinEx({}, &ex_id), Status::ok());
  EXPECT_EQ(last().user.log.count("setPlaybackAudioFrameParameters 2 48000"), 0);
}

TEST_F(ChannelManagerTest, StoredVideoOptionsFollowTheEncoderConfigurationOntoTheCamera) {
  VideoOptions rate;
  rate.frame_rate = 24;
  ASSERT_EQ(manager_->setVideoOptions(rate), Status::ok());
  // A later call without the rate keeps it.
  VideoOptions width;
  width.frame_width = 640;
  ASSERT_EQ(manager_->setVideoOptions(width), Status::ok());
  ChannelMediaOptions options;
  options.clientRoleType = 1;
  options.publishCamera = true;
  ASSERT_EQ(joinMain(options), Status::ok());
  ASSERT_TRUE(tracks_->services.camera);
  const std::vector<std::string> calls = tracks_->services.camera->log.calls();
  size_t at = 0;
  while (at < calls.size() && calls[at].rfind("setVideoEncoderConfiguration", 0) != 0) ++at;
  ASSERT_LT(at + 1, calls.size());
  EXPECT_EQ(calls[at + 1], "setVideoOptions 4 24");
}

TEST_F(ChannelManagerTest, ReceiverAndFrameObserverExcludeEachOther) {
  struct Receiver : IVideoEncodedImageReceiver {
    bool onEncodedVideoImageReceived(const uint8_t*, size_t,
                                     const EncodedVideoFrameInfo&) override {
      return true;
    }
  } receiver;
  struct Observer : IVideoFrameObserver {
    bool onFrame(const media::base::VideoFrame&, const VideoTrackInfo&) override { return true; }
  } observer;
  EXPECT_EQ(manager_->registerVideoEncodedImageReceiver(&receiver), Status::ok());
  EXPECT_EQ(manager_->registerVideoFrameObserver(&observer), kErrFailed);
  // Subscriptions ask for encoded frames only while a receiver is there.
  ChannelMediaOptions options;
  options.autoSubscribeVideo = true;
  ASSERT_EQ(joinMain(options), Status::ok());
  EXPECT_EQ(main().user.log.count("subscribeAllVideo 0 1"), 1);
  EXPECT_EQ(manager_->registerVideoEncodedImageReceiver(nullptr), Status::ok());
  EXPECT_EQ(manager_->registerVideoFrameObserver(&observer), Status::ok());
  EXPECT_EQ(manager_->registerVideoEncodedImageReceiver(&receiver), kErrFailed);
}

// The metadata observer reaches the main connection's local user at once
// and every connection made later when it is made, once each.
TEST_F(ChannelManagerTest, MetadataObserverReachesTheMainAndEveryLaterConnection) {
  struct Sink : IMetadataObserver {
    int getMaxMetadataSize() override { return 16; }
  } sink;
  const std::string registered = "registerVideoStreamObserver " + channel_test::addressOf(&sink);
  EXPECT_EQ(manager_->registerMediaMetadataObserver(&sink), Status::ok());
  EXPECT_EQ(main().user.log.count(registered), 1);
  conn_id_t ex_id = 0;
  ASSERT_EQ(joinEx(ChannelMediaOptions(), &ex_id), Status::ok());
  ASSERT_EQ(connections_.size(), 2u);
  EXPECT_EQ(last().user.log.count(registered), 1);
  ASSERT_EQ(joinMain(ChannelMediaOptions()), Status::ok());
  EXPECT_EQ(main().user.log.count(registered), 1);
}

TEST_F(ChannelManagerTest, AudienceNeverPublishesAlsoAfterAnUpdateWithoutRole) {
  ChannelMediaOptions options = publishAudio(true);
  options.publishCamera = true;
  options.clientRoleType = 2;
  ASSERT_EQ(joinMain(options), Status::ok());
  main().setState(3);
  EXPECT_EQ(manager_->updateMediaOptions(0, publishAudio(true)), Status::ok());
  EXPECT_EQ(countPrefix(main().user.log, "publishAudio "), 0);
  EXPECT_EQ(countPrefix(main().user.log, "publishVideo "), 0);
  EXPECT_FALSE(manager_->isAudioPublished());
  // A broadcaster role lets the same option publish.
  ChannelMediaOptions broadcaster = publishAudio(true);
  broadcaster.clientRoleType = 1;
  EXPECT_EQ(manager_->updateMediaOptions(0, broadcaster), Status::ok());
  EXPECT_TRUE(manager_->isAudioPublished());
  // Switching to the audience unpublishes.
  ChannelMediaOptions audience;
  audience.clientRoleType = 2;
  EXPECT_EQ(manager_->updateMediaOptions(0, audience), Status::ok());
  EXPECT_FALSE(manager_->isAudioPublished());
  // No update on a disconnected connection.
  main().setState(1);
  EXPECT_EQ(manager_->updateMediaOptions(0, broadcaster), kErrInvalidState);
}

TEST_F(ChannelManagerTest, SecondProxyCannotTakeTheMicrophone) {
  ChannelMediaOptions broadcaster = publishAudio(true);
  broadcaster.clientRoleType = 1;
  ASSERT_EQ(joinMain(broadcaster), Status::ok());
  conn_id_t ex_id = 0;
  ASSERT_EQ(joinEx(broadcaster, &ex_id), Status::ok());
  EXPECT_EQ(countPrefix(main().user.log, "publishAudio "), 1);
  EXPECT_EQ(countPrefix(last().user.log, "publishAudio "), 0);
  // A failed publish is answered and leaves the microphone free for the
  // other.
  main().setState(3);
  EXPECT_EQ(manager_->doLeaveChannel("room", main_id_, LeaveChannelOptions()), Status::ok());
  last().setState(3);
  last().user.publish_audio_result = -8;
  EXPECT_EQ(manager_->updateMediaOptions(ex_id, broadcaster), Status(kErrInvalidState));
  EXPECT_FALSE(manager_->isAudioPublished());
  last().user.publish_audio_result = 0;
  EXPECT_EQ(manager_->updateMediaOptions(ex_id, broadcaster), Status::ok());
  EXPECT_TRUE(manager_->isAudioPublished());
}

TEST_F(ChannelManagerTest, PushRefusalsAreLoggedThreeTimesThenOneNoticePerThread) {
  testing::LogCapture capture;
  ChannelMediaOptions audience;
  audience.clientRoleType = 2;
  ASSERT_EQ(joinMain(audience), Status::ok());
  main().user.setUserRole(2);
  util::ExternalVideoFrame frame;
  // The pushes run on the caller's thread: a new thread's counter of this
  // message starts at zero.
  std::thread pusher([&] {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(manager_->pushVideoFrame(frame, 0), kErrInvalidState);
  });
  pusher.join();
  EXPECT_EQ(capture.count("[CHP] audience cannot push external video frame"), 4);
  EXPECT_EQ(capture.count("(ignore to avoid too many logs)"), 1);
}

TEST_F(ChannelManagerTest, LoopbackTwiceAndPushesWithoutSenders) {
  ChannelMediaOptions broadcaster;
  broadcaster.clientRoleType = 1;
  ASSERT_EQ(joinMain(broadcaster), Status::ok());
  EXPECT_EQ(manager_->enableLoopbackRecording(0, false), kErrFailed);
  // No recording device in the fakes: enabling fails and stays off.
  EXPECT_EQ(manager_->enableLoopbackRecording(0, true), kErrFailed);
  util::ExternalVideoFrame frame;
  EXPECT_EQ(manager_->pushVideoFrame(frame, 0), kErrInvalidArgument);
  EXPECT_EQ(manager_->pushAudioFrame(PushAudioFrame(), 0, 0), kErrInvalidArgument);
  // One custom source, index 0; index 1 (the source number) has none.
  ChannelMediaOptions custom;
  custom.publishCustomAudio = true;
  EXPECT_EQ(manager_->updateMediaOptions(0, custom), Status::ok());
  int16_t samples[160] = {};
  PushAudioFrame audio;
  audio.buffer = samples;
  audio.samplesPerChannel = 160;
  audio.samplesPerSec = 16000;
  EXPECT_NE(manager_->pushAudioFrame(audio, 0, 0), kErrInvalidArgument);
  EXPECT_EQ(manager_->pushAudioFrame(audio, 1, 0), kErrInvalidArgument);
}

TEST_F(ChannelManagerTest, LeaveEventCleansUpOnlyConnectionsOtherThanZero) {
  ASSERT_EQ(joinMain({}), Status::ok());
  TConnectionInfo info = main().info();
  main().observer()->onDisconnected(info, 5);
  ASSERT_TRUE(handler_.waitForLine("state 1 5"));
  flushCallbacks();
  // The clean-up is a task on the major worker behind the leave.
  manager_->earMonitorConnectionId();
  EXPECT_EQ(main().log.count("cleanupAfterLeave"), 1);
  EXPECT_EQ(handler_.lines(), (std::vector<std::string>{"leave", "state 1 5"}));
}

TEST_F(ChannelManagerTest, DestructionLeavesAndUnregistersEveryProxy) {
  ChannelMediaOptions broadcaster = publishAudio(true);
  broadcaster.clientRoleType = 1;
  ASSERT_EQ(joinMain(broadcaster), Status::ok());
  conn_id_t ex_id = 0;
  ASSERT_EQ(joinEx({}, &ex_id), Status::ok());
  main().setState(3);
  last().setState(3);
  manager_.reset();
  for (auto& connection : connections_) {
    EXPECT_EQ(connection->observer(), nullptr);
    EXPECT_EQ(connection->user.observerCount(), 0u);
    EXPECT_EQ(connection->log.count("disconnect"), 1);
  }
  EXPECT_EQ(countPrefix(main().user.log, "unpublishAudio "), 1);
}

TEST_F(ChannelManagerTest, PushesFromTwoThreadsAgainstALeave) {
  ChannelMediaOptions custom;
  custom.clientRoleType = 1;
  custom.publishCustomAudio = true;
  custom.publishCustomVideo = true;
  ASSERT_EQ(joinMain(custom), Status::ok());
  main().setState(3);
  int16_t samples[160] = {};
  PushAudioFrame audio;
  audio.buffer = samples;
  audio.samplesPerChannel = 160;
  audio.samplesPerSec = 16000;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  auto pusher = [&](bool video) {
    util::ExternalVideoFrame frame;
    while (!stop.load()) {
      const Status result =
          video ? manager_->pushVideoFrame(frame, 0) : manager_->pushAudioFrame(audio, 0, 0);
      // Before the leave the sender answers; after it the sources are gone
      // (kErrInvalidArgument) or the connection is disconnected
      // (kErrInvalidState).
      if (result == kErrNotInitialized) unexpected.fetch_add(1);
    }
  };
  std::thread audio_thread(pusher, false);
  std::thread video_thread(pusher, true);
  EXPECT_EQ(manager_->doLeaveChannel("room", main_id_, LeaveChannelOptions()), Status::ok());
  EXPECT_EQ(manager_->pushAudioFrame(audio, 0, 0), kErrInvalidState);
  stop.store(true);
  audio_thread.join();
  video_thread.join();
  EXPECT_EQ(unexpected.load(), 0);
}

// The application's pushes never wait for the major worker: with it held
// by a task, pushes from another thread still reach the connection's
// senders. A disconnection reaches the pushes' table through its state
// event.
TEST_F(ChannelManagerTest, PushesReachTheSendersWhileTheMajorWorkerIsHeld) {
  ChannelMediaOptions custom;
  custom.clientRoleType = 1;
  custom.publishCustomAudio = true;
  custom.publishCustomVideo = true;
  ASSERT_EQ(joinMain(custom), Status::ok());
  main().setState(3);
  // Any operation reads the connections again for the pushes.
  manager_->earMonitorConnectionId();
  std::vector<uint8_t> i420(16 * 16 * 3 / 2, 128);
  util::ExternalVideoFrame frame;
  frame.buffer = i420.data();
  frame.stride = 16;
  frame.height = 16;
  int16_t samples[160] = {};
  PushAudioFrame audio;
  audio.buffer = samples;
  audio.samplesPerChannel = 160;
  audio.bytesPerSample = 2;
  audio.channels = 1;
  audio.samplesPerSec = 16000;

  std::shared_ptr<commons::BaseWorker> major = commons::majorWorker();
  ASSERT_TRUE(major);
  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_EQ(major->asyncCall(QOVIX_FROM_HERE,
                             [&held, released] {
                               held.set_value();
                               released.wait();
                             }),
            0);
  held.get_future().wait();
  std::promise<std::vector<Status>> results;
  std::future<std::vector<Status>> pushed = results.get_future();
  std::thread pusher([&] {
    results.set_value({manager_->pushVideoFrame(frame, 0), manager_->pushAudioFrame(audio, 0, 0),
                       manager_->pushVideoFrame(frame, 77), manager_->pushAudioFrame(audio, 3, 0)});
  });
  const bool done = pushed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  pusher.join();
  ASSERT_TRUE(done) << "a push waited for the major worker";
  // Both senders took their frames; an unknown connection and an unknown
  // audio source are invalid arguments.
  EXPECT_EQ(pushed.get(), (std::vector<Status>{Status::ok(), Status::ok(), kErrInvalidArgument,
                                               kErrInvalidArgument}));

  main().setState(1);
  main().observer()->onDisconnected(main().info(), 5);
  ASSERT_TRUE(handler_.waitForLine("state 1 5"));
  // Behind the refresh the state event posted.
  manager_->earMonitorConnectionId();
  EXPECT_EQ(manager_->pushVideoFrame(frame, 0), kErrInvalidState);
  EXPECT_EQ(manager_->pushAudioFrame(audio, 0, 0), kErrInvalidState);
}

TEST_F(ChannelManagerTest, DestructionWhileTheCallbackWorkerRaisesEventsCannotDeadlock) {
  ASSERT_EQ(joinMain({}), Status::ok());
  std::shared_ptr<commons::BaseWorker> callbacks = commons::processCallbackWorker();
  ASSERT_TRUE(callbacks);
  // The callback worker raises events (whose handlers run on the major
  // worker) until the manager has unregistered the proxy.
  commons::OneShotEvent raising;
  std::shared_ptr<FakeChannelConnection> connection = connections_[0];
  callbacks->asyncCall(QOVIX_FROM_HERE, [connection, &raising] {
    bool first = true;
    while (connection->raise([](IRtcConnectionObserver* observer) {
      observer->onUserJoined("1002");
      observer->onNetworkTypeChanged(2);
    })) {
      if (first) raising.set();
      first = false;
    }
  });
  testing::waitOrAbort(&raising, "the first raised event");
  commons::OneShotEvent destroyed;
  std::thread destroyer([&] {
    manager_.reset();
    destroyed.set();
  });
  testing::waitOrAbort(&destroyed, "the manager's destruction");
  destroyer.join();
  flushCallbacks();
  EXPECT_EQ(connection->observer(), nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
