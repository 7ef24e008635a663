// The engine's video operations on an initialised engine that has joined no
// channel, its camera a recording fake: what reaches the camera track, the
// main connection and the default options, and what each call answers.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

using ::qovix::testing::FakeCameraCapturer;
using ::qovix::testing::FakeLocalVideoTrack;
using ::qovix::testing::FakeScreenCapturer;
using ::qovix::testing::makeFake;
using ::qovix::testing::MemoryRenderer;

class QuietHandler : public IRtcEngineEventHandler {};

// The camera of the engines started meanwhile: a recording fake capturer,
// track and preview renderer.
class FakeCameraScope {
 public:
  FakeCameraScope() : nodes_(mediaNodeMakers()), tracks_(serviceTrackMakers()) {
    MediaNodeMakers nodes = nodes_;
    nodes.cameraCapturer = [this](const std::shared_ptr<commons::BaseWorker>&) {
      std::lock_guard<std::mutex> lock(mutex_);
      capturer_ = makeFake<FakeCameraCapturer>();
      return qovix_refptr<ICameraCapturer>(capturer_);
    };
    nodes.screenCapturer = [](const std::shared_ptr<commons::BaseWorker>&) {
      return qovix_refptr<IScreenCapturer>(makeFake<FakeScreenCapturer>());
    };
    nodes.videoRenderer = [this](const std::shared_ptr<commons::BaseWorker>&) {
      std::lock_guard<std::mutex> lock(mutex_);
      renderers_.push_back(makeFake<MemoryRenderer>());
      return qovix_refptr<IVideoRenderer>(renderers_.back());
    };
    setMediaNodeMakers(std::move(nodes));
    ServiceTrackMakers tracks = tracks_;
    tracks.cameraVideoTrack = [this](const qovix_refptr<ICameraCapturer>&) {
      std::lock_guard<std::mutex> lock(mutex_);
      camera_ = makeFake<FakeLocalVideoTrack>();
      return qovix_refptr<ILocalVideoTrack>(camera_);
    };
    tracks.screenVideoTrack = [this](const qovix_refptr<IScreenCapturer>&) {
      std::lock_guard<std::mutex> lock(mutex_);
      screen_ = makeFake<FakeLocalVideoTrack>();
      screen_->screen_entry = screen_entry_;
      return qovix_refptr<ILocalVideoTrack>(screen_);
    };
    setServiceTrackMakers(std::move(tracks));
  }
  ~FakeCameraScope() {
    setMediaNodeMakers(nodes_);
    setServiceTrackMakers(tracks_);
  }
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeLocalVideoTrack>> camera() {
    std::lock_guard<std::mutex> lock(mutex_);
    return camera_;
  }
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeLocalVideoTrack>> screen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_;
  }
  // The command entry of the screen tracks made from now on.
  void setScreenEntry(FakeLocalVideoTrack::ScreenEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    screen_entry_ = entry;
  }
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeCameraCapturer>> capturer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capturer_;
  }
  // The render modes the renderers were given (the pool may make some
  // ahead).
  std::vector<int> renderModes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> modes;
    for (const auto& renderer : renderers_) {
      std::lock_guard<std::mutex> renderer_lock(renderer->mutex);
      modes.insert(modes.end(), renderer->modes.begin(), renderer->modes.end());
    }
    return modes;
  }

 private:
  const MediaNodeMakers nodes_;
  const ServiceTrackMakers tracks_;
  std::mutex mutex_;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeLocalVideoTrack>> camera_;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeLocalVideoTrack>> screen_;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeCameraCapturer>> capturer_;
  FakeLocalVideoTrack::ScreenEntry screen_entry_ = FakeLocalVideoTrack::kNoEntry;
  std::vector<::rtc::scoped_refptr<::rtc::RefCountedObject<MemoryRenderer>>> renderers_;
};

VideoEncoderConfiguration configuration(int width, int height, int frame_rate, int bitrate) {
  VideoEncoderConfiguration config;
  config.dimensions.width = width;
  config.dimensions.height = height;
  config.frameRate = frame_rate;
  config.bitrate = bitrate;
  return config;
}

class RtcEngineVideoTest : public ::testing::Test {
 protected:
  RtcEngineVideoTest() : folder_("qovix_engine_video") {
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
    RtcEngineContextEx context;
    context.eventHandler = &handler_;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    engine_ = new RtcEngineImpl();
    EXPECT_EQ(engine_->initializeEx(context), 0);
  }
  ~RtcEngineVideoTest() override {
    engine_->release(true);
    platform::setContextProvider(nullptr);
  }

  ::qovix::testing::ScopedTempDir folder_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  FakeCameraScope cameras_;
  QuietHandler handler_;
  RtcEngineImpl* engine_ = nullptr;
};

TEST(RtcEngineVideoIdleTest, EveryVideoOperationAnswersNotInitialisedBeforeStartUp) {
  RtcEngineImpl idle;
  VideoCanvas canvas;
  canvas.uid = 5;
  const VideoEncoderConfiguration config = configuration(640, 360, 15, 800);
  const struct {
    const char* name;
    int result;
  } kCases[] = {
      {"enableVideo", idle.enableVideo()},
      {"disableVideo", idle.disableVideo()},
      {"startPreview", idle.startPreview()},
      {"stopPreview", idle.stopPreview()},
      {"switchCamera", idle.switchCamera()},
      {"setupLocalVideo", idle.setupLocalVideo(canvas)},
      {"setLocalRenderMode", idle.setLocalRenderMode(1)},
      {"setLocalVideoMirrorMode", idle.setLocalVideoMirrorMode(1)},
      {"setupRemoteVideo", idle.setupRemoteVideo(canvas, 0)},
      {"setRemoteRenderMode", idle.setRemoteRenderMode(5, 1, 0)},
      {"muteRemoteVideoStream", idle.muteRemoteVideoStream(5, true, 0)},
      {"setRemoteVideoStreamType", idle.setRemoteVideoStreamType(5, 1)},
      {"setRemoteDefaultVideoStreamType", idle.setRemoteDefaultVideoStreamType(1)},
      {"setVideoEncoderConfiguration", idle.setVideoEncoderConfiguration(config, 0)},
      {"setExternalVideoConfigEx", idle.setExternalVideoConfigEx(config, 0)},
      {"stopScreenCapture", idle.stopScreenCapture()},
      {"updateScreenCaptureParameters", idle.updateScreenCaptureParameters({})},
      {"setDumpVideoFrames", idle.setDumpVideoFrames(1)},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.result, -7) << c.name;
}

// The application's kbit/s reach the camera track as bit/s (0 and -1 ask
// the track for its own rate); the track keeps what the connection refuses;
// the external source's configuration takes the same way.
TEST_F(RtcEngineVideoTest, EncoderConfigurationReachesTheCameraInBitsPerSecond) {
  ASSERT_EQ(engine_->setClientRole(1), 0);
  ASSERT_EQ(engine_->enableVideo(), 0);
  auto camera = cameras_.camera();
  ASSERT_TRUE(camera) << "enableVideo made no camera track";
  using Setter = std::function<int(const VideoEncoderConfiguration&, conn_id_t)>;
  const Setter kEncoder = [&](const VideoEncoderConfiguration& c, conn_id_t id) {
    return engine_->setVideoEncoderConfiguration(c, id);
  };
  const Setter kExternal = [&](const VideoEncoderConfiguration& c, conn_id_t id) {
    return engine_->setExternalVideoConfigEx(c, id);
  };
  VideoEncoderConfiguration turned = configuration(640, 360, 15, 800);
  turned.orientationMode = 3;
  const struct {
    const char* name;
    const Setter& setter;
    VideoEncoderConfiguration config;
    conn_id_t connection;
    int camera_answer;
    int result;
    int camera_width;
    int camera_bitrate;
  } kCases[] = {
      {"800 kbit/s", kEncoder, configuration(640, 360, 15, 800), 0, 0, 0, 640, 800000},
      {"the track's own rate", kEncoder, configuration(320, 180, 15, 0), 0, 0, 0, 320, 0},
      {"the track's default rate", kEncoder, configuration(320, 180, 15, -1), 0, 0, 0, 320, -1},
      {"no width: kept, refused", kEncoder, configuration(0, 360, 15, 500), 0, 0, -2, 0, 500000},
      {"orientation 3", kEncoder, turned, 0, 0, -2, 640, 800000},
      {"bitrate -2", kEncoder, configuration(640, 360, 15, -2), 0, 0, -2, 640, -2},
      {"no such connection", kEncoder, configuration(480, 270, 15, 400), 77, 0, -2, 480, 400000},
      {"the track refuses", kEncoder, configuration(1280, 720, 30, 1200), 0, -5, -5, 1280, 1200000},
      {"external source", kExternal, configuration(640, 360, 15, 800), 0, 0, 0, 640, 800000},
  };
  for (const auto& c : kCases) {
    camera->config_answer = c.camera_answer;
    EXPECT_EQ(c.setter(c.config, c.connection), c.result) << c.name;
    const VideoEncoderConfiguration seen = camera->lastConfig();
    EXPECT_EQ(seen.dimensions.width, c.camera_width) << c.name;
    EXPECT_EQ(seen.bitrate, c.camera_bitrate) << c.name;
  }
}

// Before a join the main connection's hardware encoder parameter becomes a
// video option: only "true" and "false" choose the encoder, as texts or as
// JSON bools (kept as their text). The small-video policy flag stays a
// boolean, which is no text to act on.
TEST_F(RtcEngineVideoTest, HardwareEncoderParametersBecomeVideoOptions) {
  const VideoEncoderConfiguration config = configuration(640, 360, 15, 800);
  const struct {
    const char* name;
    const char* parameters;
    std::optional<bool> hw_encoder;
  } kCases[] = {
      {"text true", R"({"engine.video.enable_hw_encoder":"true"})", true},
      {"text false", R"({"engine.video.enable_hw_encoder":"false"})", false},
      {"other text", R"({"engine.video.enable_hw_encoder":"yes"})", std::nullopt},
      {"boolean true", R"({"engine.video.enable_hw_encoder":true})", true},
      {"boolean false", R"({"engine.video.enable_hw_encoder":false})", false},
      {"policy", R"({"engine.video.override_smallvideo_not_use_hwenc_policy":true})", std::nullopt},
  };
  for (const auto& c : kCases) {
    RtcEngineContextEx context;
    context.eventHandler = &handler_;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    engine_->release(true);
    engine_ = new RtcEngineImpl();
    ASSERT_EQ(engine_->initializeEx(context), 0) << c.name;
    ASSERT_EQ(engine_->setParameters(c.parameters), 0) << c.name;
    EXPECT_EQ(engine_->setVideoEncoderConfiguration(config, 0), 0) << c.name;
    const VideoOptions options = engine_->storedVideoOptions();
    EXPECT_EQ(options.enable_hw_encoder, c.hw_encoder) << c.name;
    EXPECT_FALSE(options.vdm_not_override_lua_smallvideo_not_use_hwenc_policy.has_value())
        << c.name;
  }
}

// enableVideo and disableVideo switch the camera through the local video
// switch: for a broadcaster the track is made and published, then disabled
// and unpublished; an audience's choice is only kept.
TEST_F(RtcEngineVideoTest, VideoSwitchesDriveTheCameraForABroadcaster) {
  EXPECT_EQ(engine_->enableVideo(), 0);
  EXPECT_FALSE(cameras_.camera()) << "an audience gets no camera";
  EXPECT_EQ(engine_->defaultMediaOptions().publishCamera, absl::optional<bool>(true));
  EXPECT_EQ(engine_->disableVideo(), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().publishCamera, absl::optional<bool>(false));

  ASSERT_EQ(engine_->setClientRole(1), 0);
  EXPECT_EQ(engine_->enableVideo(), 0);
  auto camera = cameras_.camera();
  ASSERT_TRUE(camera);
  ChannelMediaOptions options = engine_->defaultMediaOptions();
  EXPECT_EQ(options.publishCamera, absl::optional<bool>(true));
  EXPECT_EQ(options.autoSubscribeVideo, absl::optional<bool>(true));
  // A new track starts disabled; the switch off disables it once more.
  const int disabled = camera->log.count("setEnabled 0");
  EXPECT_EQ(engine_->disableVideo(), 0);
  options = engine_->defaultMediaOptions();
  EXPECT_EQ(options.publishCamera, absl::optional<bool>(false));
  EXPECT_EQ(options.autoSubscribeVideo, absl::optional<bool>(false));
  EXPECT_EQ(camera->log.count("setEnabled 0"), disabled + 1);
  // The track stays with the engine: enabling again makes no second one.
  EXPECT_EQ(engine_->enableVideo(), 0);
  EXPECT_EQ(cameras_.camera(), camera);
}

// The preview, the camera switch, the canvases and the remote choices, with
// and without what each needs.
TEST_F(RtcEngineVideoTest, PreviewCanvasesAndRemoteChoices) {
  VideoCanvas canvas;
  canvas.renderMode = 2;
  // An audience has no camera to preview or switch.
  EXPECT_EQ(engine_->startPreview(), -8);
  EXPECT_EQ(engine_->switchCamera(), -8);
  EXPECT_FALSE(cameras_.camera());

  ASSERT_EQ(engine_->setClientRole(1), 0);
  EXPECT_EQ(engine_->startPreview(), 0);
  auto camera = cameras_.camera();
  ASSERT_TRUE(camera) << "the preview made no camera track";
  EXPECT_EQ(camera->log.count("setEnabled 1"), 1);
  EXPECT_EQ(engine_->switchCamera(), 0);
  EXPECT_EQ(cameras_.capturer()->log.count("switchCamera"), 1);
  EXPECT_EQ(engine_->stopPreview(), 0);

  const struct {
    const char* name;
    std::function<int()> operation;
    int result;
  } kCases[] = {
      {"local canvas", [&] { return engine_->setupLocalVideo(canvas); }, 0},
      {"screen canvas",
       [&] {
         VideoCanvas screen = canvas;
         screen.isScreenView = true;
         return engine_->setupLocalVideo(screen);
       },
       0},
      {"mirror 2", [&] { return engine_->setLocalVideoMirrorMode(2); }, 0},
      {"mirror 3", [&] { return engine_->setLocalVideoMirrorMode(3); }, -2},
      {"remote uid 0",
       [&] {
         VideoCanvas remote = canvas;
         remote.uid = 0;
         return engine_->setupRemoteVideo(remote, 0);
       },
       -121},
      {"remote canvas on no connection",
       [&] {
         VideoCanvas remote = canvas;
         remote.uid = 5;
         return engine_->setupRemoteVideo(remote, 77);
       },
       -2},
      {"remote render mode on no connection",
       [&] { return engine_->setRemoteRenderMode(5, 1, 77); }, -2},
      {"remote mute on no connection", [&] { return engine_->muteRemoteVideoStream(5, true, 77); },
       -2},
      {"no screen to stop", [&] { return engine_->stopScreenCapture(); }, 0},
      {"default stream type", [&] { return engine_->setRemoteDefaultVideoStreamType(1); }, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.operation(), c.result) << c.name;
  // Only the camera's canvas sets the preview's render mode.
  EXPECT_EQ(cameras_.renderModes(), std::vector<int>{2});
  // Kept for the next join.
  EXPECT_EQ(engine_->defaultMediaOptions().defaultVideoStreamType, absl::optional<int32_t>(1));
}

// A screen capture's parameters are checked once a screen track exists and
// then go to the track's command entry as an update command; the track's
// answer is the call's. Stopping disables and unpublishes the track, which
// the engine keeps.
TEST_F(RtcEngineVideoTest, ScreenCaptureParametersAndStop) {
  ScreenCaptureParameters params;
  params.width = 1280;
  params.height = 720;
  params.frameRate = 15;
  params.bitrate = -1;
  const std::string sent = "screenCommand 2 1280x720 15 -1";
  EXPECT_EQ(engine_->updateScreenCaptureParameters(params), -8) << "no screen capture yet";
  cameras_.setScreenEntry(FakeLocalVideoTrack::kRecordingEntry);
  int data = 0;
  ASSERT_EQ(engine_->startScreenCapture(&data, params), 0);
  auto screen = cameras_.screen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->log.count("setEnabled 1"), 1);
  EXPECT_EQ(screen->log.count(sent), 1) << "the start sends its parameters";
  ScreenCaptureParameters low_rate = params;
  low_rate.bitrate = -2;
  ScreenCaptureParameters no_width = params;
  no_width.width = -1;
  ScreenCaptureParameters no_rate = params;
  no_rate.frameRate = -1;
  using Entry = FakeLocalVideoTrack::ScreenEntry;
  const struct {
    const char* name;
    const ScreenCaptureParameters& params;
    Entry entry;
    bool applied;
    int result;
  } kCases[] = {
      {"applied", params, FakeLocalVideoTrack::kRecordingEntry, true, 0},
      {"not applied", params, FakeLocalVideoTrack::kRecordingEntry, false, -1},
      {"empty entry", params, FakeLocalVideoTrack::kEmptyEntry, true, -1},
      {"no entry", params, FakeLocalVideoTrack::kNoEntry, true, -4},
      {"bitrate -2", low_rate, FakeLocalVideoTrack::kRecordingEntry, true, -2},
      {"negative width", no_width, FakeLocalVideoTrack::kRecordingEntry, true, -2},
      {"negative frame rate", no_rate, FakeLocalVideoTrack::kRecordingEntry, true, -2},
  };
  for (const auto& c : kCases) {
    screen->screen_entry = c.entry;
    screen->command_applied = c.applied;
    EXPECT_EQ(engine_->updateScreenCaptureParameters(c.params), c.result) << c.name;
  }
  // The start's, "applied"'s and "not applied"'s; refused parameters never
  // reach the track.
  EXPECT_EQ(screen->log.count(sent), 3);
  EXPECT_EQ(screen->log.count("screenCommand 2 1280x720 15 -2"), 0);
  // A new track starts disabled; the stop disables it once more.
  const int disabled = screen->log.count("setEnabled 0");
  EXPECT_EQ(engine_->stopScreenCapture(), 0);
  EXPECT_EQ(screen->log.count("setEnabled 0"), disabled + 1);
  EXPECT_EQ(engine_->defaultMediaOptions().publishScreen, absl::optional<bool>(false));
  screen->screen_entry = FakeLocalVideoTrack::kRecordingEntry;
  screen->command_applied = true;
  EXPECT_EQ(engine_->updateScreenCaptureParameters(params), 0) << "the track is kept";
  EXPECT_EQ(screen->log.count(sent), 4);
}

// Dual-stream mode makes the camera track when there is none and switches
// its minor stream, at the size and rate the encoder derives from the major
// stream; the track's answer is the call's.
TEST_F(RtcEngineVideoTest, DualStreamModeSwitchesTheCamerasMinorStream) {
  EXPECT_FALSE(cameras_.camera());
  EXPECT_EQ(engine_->enableDualStreamMode(true), 0);
  auto camera = cameras_.camera();
  ASSERT_TRUE(camera) << "no camera track was made";
  EXPECT_EQ(camera->log.count("enableSimulcastStream 1 -1x-1 -1"), 1);
  camera->simulcast_answer = -1;
  EXPECT_EQ(engine_->enableDualStreamMode(false), -1);
  EXPECT_EQ(camera->log.count("enableSimulcastStream 0 -1x-1 -1"), 1);
  EXPECT_EQ(cameras_.camera(), camera) << "the camera track is made once";
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
