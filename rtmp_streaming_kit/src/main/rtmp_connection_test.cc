#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtmp_streaming_kit/src/main/rtmp_connection_impl.h"
#include "rtmp_streaming_kit/src/main/rtmp_user_impl.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"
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

// Every call as "name:state[:reason]".
class ConnectionRecorder : public IRtmpConnectionObserver {
 public:
  void onConnected(const RtmpConnectionInfo& info) override { add("connected", info, -1); }
  void onDisconnected(const RtmpConnectionInfo& info) override { add("disconnected", info, -1); }
  void onReconnecting(const RtmpConnectionInfo& info) override { add("reconnecting", info, -1); }
  void onConnectionLost(const RtmpConnectionInfo& info) override { add("lost", info, -1); }
  void onConnectionFailure(const RtmpConnectionInfo& info, int reason) override {
    add("failure", info, reason);
  }
  void add(const char* name, const RtmpConnectionInfo& info, int reason) {
    std::string text = std::string(name) + ":" + std::to_string(info.state);
    if (reason >= 0) text += ":" + std::to_string(reason);
    notifier.update([&] { calls.push_back(text); });
  }
  Notifier notifier;
  std::vector<std::string> calls;
};

class UserRecorder : public IRtmpUserObserver {
 public:
  void onAudioTrackPublishSuccess(qovix_refptr<rtc::ILocalAudioTrack>) override { add("audio ok"); }
  void onAudioTrackPublicationFailure(qovix_refptr<rtc::ILocalAudioTrack>, int error) override {
    add("audio failed " + std::to_string(error));
  }
  void onVideoTrackPublishSuccess(qovix_refptr<rtc::ILocalVideoTrack>) override { add("video ok"); }
  void onVideoTrackPublicationFailure(qovix_refptr<rtc::ILocalVideoTrack>, int error) override {
    add("video failed " + std::to_string(error));
  }
  void add(const std::string& text) {
    notifier.update([&] { calls.push_back(text); });
  }
  Notifier notifier;
  std::vector<std::string> calls;
};

class RtmpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    sender_ = std::make_shared<RecordingRtmpSender>();
    std::shared_ptr<RecordingRtmpSender> sender = sender_;
    // The connection's reference releases the sender as a real one would.
    auto factory = [sender] {
      return std::shared_ptr<IRtmpSender>(sender.get(), [sender](IRtmpSender* s) { s->release(); });
    };
    runOnMajorWorker(
        [&] { connection_ = new ::rtc::RefCountedObject<RtmpConnectionImpl>(&tracks_, factory); });
  }
  void TearDown() override {
    runOnMajorWorker([&] { connection_ = nullptr; });
    commons::uninitUtilities();
  }
  int onMajor(const std::function<int()>& step) {
    int result = 0;
    runOnMajorWorker([&] { result = step(); });
    return result;
  }
  // Runs everything queued on the callback worker.
  void flushCallbacks() {
    commons::utilitiesContext()->threadPool->callbackWorker()->flushTasks(QOVIX_FROM_HERE);
  }

  TestStreamTracks tracks_;
  std::shared_ptr<RecordingRtmpSender> sender_;
  ::rtc::scoped_refptr<RtmpConnectionImpl> connection_;
};

TEST_F(RtmpConnectionTest, SenderSizeFollowsOrientation) {
  struct Case {
    int width, height, orientation, want_width, want_height;
  };
  const Case cases[] = {{1280, 720, 2, 720, 1280},
                        {1280, 720, 1, 1280, 720},
                        {1280, 720, 0, 1280, 720},
                        {360, 640, 1, 640, 360}};
  for (const Case& c : cases) {
    VideoStreamConfiguration video;
    video.width = c.width;
    video.height = c.height;
    video.orientationMode = c.orientation;
    AudioStreamConfiguration audio;
    audio.numberOfChannels = 2;
    ASSERT_EQ(onMajor([&] { return connection_->initialize(audio, video); }), 0);
    EXPECT_EQ(connection_->senderConfig().width, c.want_width) << c.width << " " << c.orientation;
    EXPECT_EQ(connection_->senderConfig().height, c.want_height);
    EXPECT_EQ(connection_->senderConfig().audioChannels, 2);
    EXPECT_EQ(connection_->senderConfig().videoBitrate, 800);
  }
}

TEST_F(RtmpConnectionTest, SenderStatesBecomeConnectionStates) {
  EXPECT_EQ(connection_->getConnectionInfo().state, kConnectionDisconnected);
  EXPECT_EQ(connection_->registerObserver(nullptr), kStreamInvalidArgument);
  EXPECT_EQ(connection_->unregisterObserver(nullptr), kStreamInvalidArgument);
  ASSERT_EQ(onMajor([&] { return connection_->initialize({}, {}); }), 0);
  ConnectionRecorder recorder;
  ASSERT_EQ(connection_->registerObserver(&recorder), 0);
  struct Step {
    int sender_state;
    int want_state;
    const char* call;  // null: no call
  };
  const Step steps[] = {
      {1, 3, "connected:3"}, {2, 3, nullptr},          {5, 4, "reconnecting:4"},
      {6, 3, "connected:3"}, {7, 5, "failure:5:1"},    {1, 3, "connected:3"},
      {4, 5, "failure:5:1"}, {3, 1, "disconnected:1"}, {9, 1, nullptr},
  };
  std::vector<std::string> want_calls;
  for (const Step& step : steps) {
    connection_->onRtmpSocketStateChanged(step.sender_state);
    EXPECT_EQ(connection_->getConnectionInfo().state, step.want_state) << step.sender_state;
    if (step.call != nullptr) want_calls.push_back(step.call);
  }
  ASSERT_TRUE(
      recorder.notifier.waitUntil([&] { return recorder.calls.size() >= want_calls.size(); }));
  flushCallbacks();
  auto lock = recorder.notifier.lock();
  EXPECT_EQ(recorder.calls, want_calls);
}

TEST_F(RtmpConnectionTest, ReconnectedAsksForAKeyFrame) {
  ASSERT_EQ(onMajor([&] { return connection_->initialize({}, {}); }), 0);
  RtmpUserImpl* user = connection_->getRtmpUser();
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->setVideoStreamConfiguration(VideoStreamConfiguration()), 0);
  ASSERT_EQ(user->publishVideo(nullptr), 0);
  EXPECT_EQ(onMajor([&] { return user->videoManager()->decideKeyFrame(1000) ? 1 : 0; }), 1);
  EXPECT_EQ(onMajor([&] { return user->videoManager()->decideKeyFrame(1500) ? 1 : 0; }), 0);
  connection_->onRtmpSocketStateChanged(kRtmpSenderStateReconnected);
  runOnMajorWorker([] {});
  EXPECT_EQ(onMajor([&] { return user->videoManager()->decideKeyFrame(1600) ? 1 : 0; }), 1);
  EXPECT_EQ(onMajor([&] { return user->videoManager()->decideKeyFrame(1700) ? 1 : 0; }), 0);
}

TEST_F(RtmpConnectionTest, ConnectMasksTheStreamKeyAndDisconnectStops) {
  ASSERT_EQ(onMajor([&] { return connection_->initialize({}, {}); }), 0);
  const std::string canary = "canaryKey7f3d";
  {
    qovix::testing::LogCapture log;
    ASSERT_EQ(onMajor([&] {
                return connection_->connect(("rtmp://127.0.0.1:1935/live/" + canary).c_str());
              }),
              0);
    EXPECT_NE(log.text().find("rtmp://127.0.0.1:1935/live/"), std::string::npos);
    EXPECT_EQ(log.text().find(canary), std::string::npos);
  }
  {
    auto lock = sender_->notifier().lock();
    ASSERT_EQ(sender_->urls().size(), 1u);
    EXPECT_EQ(sender_->urls()[0], "rtmp://127.0.0.1:1935/live/" + canary);
  }
  EXPECT_EQ(onMajor([&] { return connection_->disconnect(); }), 0);
  EXPECT_EQ(onMajor([&] { return connection_->disconnect(); }), 0);
  EXPECT_EQ(sender_->stops(), 2);
}

TEST_F(RtmpConnectionTest, RefusedSenderLeavesNoUser) {
  sender_->setInitializeResult(-2);
  EXPECT_EQ(onMajor([&] { return connection_->initialize({}, {}); }), -2);
  EXPECT_EQ(connection_->getRtmpUser(), nullptr);
  EXPECT_EQ(sender_->observers().size(), 0u);
  EXPECT_EQ(sender_->releases(), 1);
}

TEST_F(RtmpConnectionTest, ReleaseUnregistersAndReleasesTheSender) {
  ASSERT_EQ(onMajor([&] { return connection_->initialize({}, {}); }), 0);
  EXPECT_EQ(sender_->observers().size(), 1u);
  runOnMajorWorker([&] { connection_ = nullptr; });
  EXPECT_EQ(sender_->observers().size(), 0u);
  EXPECT_EQ(sender_->releases(), 1);
}

TEST_F(RtmpConnectionTest, UserPublishing) {
  ASSERT_EQ(onMajor([&] { return connection_->initialize({}, {}); }), 0);
  RtmpUserImpl* user = connection_->getRtmpUser();
  ASSERT_NE(user, nullptr);
  UserRecorder recorder;
  ASSERT_EQ(user->registerRtmpUserObserver(&recorder), 0);
  EXPECT_EQ(user->registerRtmpUserObserver(nullptr), kStreamInvalidArgument);
  EXPECT_EQ(user->snapshot(nullptr), kStreamInvalidArgument);
  EXPECT_EQ(user->registerAudioFrameObserver(nullptr), kStreamInvalidArgument);

  // Unpublish before any publish does nothing.
  EXPECT_EQ(user->unpublishVideo(nullptr), 0);
  // Publishing before the stream is configured fails and is reported; once
  // configured, the next publish goes through.
  EXPECT_EQ(user->publishAudio(nullptr), kStreamNotReady);
  ASSERT_EQ(user->setAudioStreamConfiguration(AudioStreamConfiguration()), 0);
  EXPECT_EQ(user->publishAudio(nullptr), 0);
  ASSERT_EQ(user->setVideoStreamConfiguration(VideoStreamConfiguration()), 0);
  EXPECT_EQ(user->publishVideo(nullptr), 0);
  EXPECT_EQ(user->publishVideo(nullptr), 0);  // already published: no second report
  const std::vector<std::string> want = {"audio failed 1", "audio ok", "video ok"};
  ASSERT_TRUE(recorder.notifier.waitUntil([&] { return recorder.calls.size() >= want.size(); }));
  flushCallbacks();
  {
    auto lock = recorder.notifier.lock();
    EXPECT_EQ(recorder.calls, want);
  }
  EXPECT_EQ(user->unpublishVideo(nullptr), 0);
  EXPECT_EQ(user->setVideoEnabled(3, true), kStreamNotReady);
  EXPECT_EQ(user->setAudioEnabled(3, true), 0);
  EXPECT_EQ(user->adjustRecordingSignalVolume(50), 0);
  EXPECT_FLOAT_EQ(user->audioManager()->recordingGain(), 0.5f);
  ASSERT_EQ(user->unregisteRtmpUserObserver(&recorder), 0);
}

// The sender's buffer state steps the bitrate only while video is
// published.
TEST_F(RtmpConnectionTest, BufferStateStepsThePublishedVideoOnly) {
  ASSERT_EQ(onMajor([&] { return connection_->initialize({}, {}); }), 0);
  RtmpUserImpl* user = connection_->getRtmpUser();
  VideoStreamConfiguration video;
  video.bitrate = 800;
  video.minBitrate = 600;
  video.maxBitrate = 960;
  ASSERT_EQ(user->setVideoStreamConfiguration(video), 0);
  connection_->onStreamingBufferStateChanged(1);
  runOnMajorWorker([] {});
  user->videoManager()->flushEncoderQueue();
  EXPECT_EQ(user->videoManager()->currentBitrateKbps(), 800);
  ASSERT_EQ(user->publishVideo(nullptr), 0);
  connection_->onStreamingBufferStateChanged(1);
  runOnMajorWorker([] {});
  user->videoManager()->flushEncoderQueue();
  EXPECT_EQ(user->videoManager()->currentBitrateKbps(), 700);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
