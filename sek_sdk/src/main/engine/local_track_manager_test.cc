#include "sek_sdk/src/main/engine/local_track_manager.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::makeFake;
using testing::pointerText;

template <typename T>
using Fake = ::rtc::scoped_refptr<::rtc::RefCountedObject<T>>;

class FakeDeviceManager : public IAudioDeviceManager {
 public:
  explicit FakeDeviceManager(Fake<testing::FakeRecordingDeviceSource> source)
      : source_(std::move(source)) {}
  qovix_refptr<IRecordingDeviceSource> createRecordingDeviceSource(const char*) override {
    return source_;
  }

 private:
  Fake<testing::FakeRecordingDeviceSource> source_;
};

class FakeTrackServices : public ILocalTrackServices, public IMediaPlayerLookup {
 public:
  qovix_refptr<ILocalAudioTrack> createLocalAudioTrack() override {
    audio_tracks.push_back(makeFake<testing::FakeLocalAudioTrack>());
    return audio_tracks.back();
  }
  qovix_refptr<ILocalAudioTrack> createCustomAudioTrack(
      const qovix_refptr<IAudioPcmDataSender>&) override {
    return makeFake<testing::FakeLocalAudioTrack>();
  }
  qovix_refptr<ILocalAudioTrack> createRecordingDeviceAudioTrack(
      const qovix_refptr<IRecordingDeviceSource>& source) override {
    return source ? qovix_refptr<ILocalAudioTrack>(makeFake<testing::FakeLocalAudioTrack>())
                  : nullptr;
  }
  qovix_refptr<ILocalVideoTrack> createCameraVideoTrack(
      const qovix_refptr<ICameraCapturer>& capturer) override {
    if (!capturer) return nullptr;
    video_tracks.push_back(makeFake<testing::FakeLocalVideoTrack>());
    return video_tracks.back();
  }
  qovix_refptr<ILocalVideoTrack> createScreenVideoTrack(
      const qovix_refptr<IScreenCapturer>&) override {
    video_tracks.push_back(makeFake<testing::FakeLocalVideoTrack>());
    return video_tracks.back();
  }
  qovix_refptr<ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<IVideoFrameSender>&) override {
    return makeFake<testing::FakeLocalVideoTrack>();
  }
  qovix_refptr<ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<IVideoEncodedImageSender>&, const SenderOptions& options) override {
    encoded_options.push_back(options);
    return makeFake<testing::FakeLocalVideoTrack>();
  }
  qovix_refptr<IAudioDeviceManager> createAudioDeviceManager() override {
    ++device_managers;
    return qovix_refptr<IAudioDeviceManager>(
        new ::rtc::RefCountedObject<FakeDeviceManager>(recording));
  }
  qovix_refptr<IMediaPlayerSource> getMediaPlayer(int id) override {
    return id == 4 ? qovix_refptr<IMediaPlayerSource>(player) : nullptr;
  }

  std::vector<Fake<testing::FakeLocalAudioTrack>> audio_tracks;
  std::vector<Fake<testing::FakeLocalVideoTrack>> video_tracks;
  std::vector<SenderOptions> encoded_options;
  Fake<testing::FakeRecordingDeviceSource> recording =
      makeFake<testing::FakeRecordingDeviceSource>();
  Fake<testing::FakeMediaPlayerSource> player = makeFake<testing::FakeMediaPlayerSource>(4);
  int device_managers = 0;
};

class LocalTrackManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    provider_ = makeFake<testing::FakeExtensionProvider>();
    control_.registerProvider(kBuiltinExtensionVendor, provider_);
    MediaNodeMakers makers;
    makers.videoRenderer = [this](const WorkerRef&) {
      renderers_.push_back(makeFake<testing::MemoryRenderer>());
      return qovix_refptr<IVideoRenderer>(renderers_.back());
    };
    makers.cameraCapturer = [this](const WorkerRef&) {
      capturer_ = makeFake<testing::FakeCameraCapturer>();
      return qovix_refptr<ICameraCapturer>(capturer_);
    };
    makers.screenCapturer = [this](const WorkerRef&) {
      screen_ = makeFake<testing::FakeScreenCapturer>();
      return qovix_refptr<IScreenCapturer>(screen_);
    };
    makers.observableSink = [](IVideoFrameObserver*, const VideoTrackInfo&) {
      return qovix_refptr<IVideoSinkBase>(makeFake<testing::FakeVideoSink>());
    };
    factory_ = qovix_refptr<IMediaNodeFactory>(
        new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(makers, [this] { return &control_; }));
    manager_ = std::make_unique<LocalTrackManager>(&services_, &services_, factory_);
  }
  void TearDown() override {
    manager_.reset();
    factory_ = nullptr;
    commons::uninitUtilities();
  }
  Fake<testing::MemoryRenderer> cameraRenderer() {
    return Fake<testing::MemoryRenderer>(
        static_cast<::rtc::RefCountedObject<testing::MemoryRenderer>*>(
            manager_->cameraPreviewRenderer().get()));
  }
  Fake<testing::FakeLocalVideoTrack> cameraTrack() {
    return Fake<testing::FakeLocalVideoTrack>(
        static_cast<::rtc::RefCountedObject<testing::FakeLocalVideoTrack>*>(
            manager_->cameraTrack().get()));
  }

  FakeTrackServices services_;
  testing::FakeExtensionControl control_;
  Fake<testing::FakeExtensionProvider> provider_;
  std::vector<Fake<testing::MemoryRenderer>> renderers_;
  Fake<testing::FakeCameraCapturer> capturer_;
  Fake<testing::FakeScreenCapturer> screen_;
  qovix_refptr<IMediaNodeFactory> factory_;
  std::unique_ptr<LocalTrackManager> manager_;
};

TEST_F(LocalTrackManagerTest, MicrophoneTrackGetsBothBuiltinFiltersAndPresets) {
  struct Case {
    int reverb;
    int reshaper;
    std::vector<std::string> reverb_calls;
    std::vector<std::string> reshaper_calls;
  } cases[] = {
      {0, 0, {"setEnabled 1"}, {"setEnabled 1"}},
      {3, 0, {"setProperty preset 3 size 4", "setEnabled 1"}, {"setEnabled 1"}},
      {0, 5, {"setEnabled 1"}, {"setProperty preset 5 size 4", "setEnabled 1"}},
  };
  for (const Case& c : cases) {
    manager_ = std::make_unique<LocalTrackManager>(&services_, &services_, factory_);
    manager_->setReverbPreset(c.reverb);
    manager_->setVoiceReshaperPreset(c.reshaper);
    provider_->audio_filters.clear();
    ASSERT_TRUE(manager_->createLocalAudioTrack());
    ASSERT_EQ(2u, provider_->audio_filters.size());
    EXPECT_EQ("reverb", std::string(provider_->audio_filters[0]->getName()));
    EXPECT_EQ(c.reverb_calls, provider_->audio_filters[0]->log.calls());
    EXPECT_EQ(c.reshaper_calls, provider_->audio_filters[1]->log.calls());
    EXPECT_EQ(
        (std::vector<std::string>{"addAudioFilter reverb 0", "addAudioFilter voice_reshaper 0"}),
        services_.audio_tracks.back()->log.calls());
  }
}

TEST_F(LocalTrackManagerTest, PresetZeroKeepsTheStoredOne) {
  manager_->setReverbPreset(3);
  manager_->setReverbPreset(0);
  EXPECT_EQ(3, manager_->reverbPreset());
}

TEST_F(LocalTrackManagerTest, SecondMicrophoneTrackReplacesTheFirst) {
  qovix_refptr<ILocalAudioTrack> first = manager_->createLocalAudioTrack();
  qovix_refptr<ILocalAudioTrack> second = manager_->createLocalAudioTrack();
  EXPECT_NE(first, second);
  EXPECT_EQ(second, manager_->localAudioTrack());
  EXPECT_EQ(2u, services_.audio_tracks.size());
  EXPECT_FALSE(services_.audio_tracks[0]->HasOneRef());  // `first` holds it too
  first = nullptr;
  EXPECT_TRUE(services_.audio_tracks[0]->HasOneRef());
  manager_->enableLocalAudioTrack(true);
  EXPECT_TRUE(second->isEnabled());
  // An enabled track refuses filters; the manager still answers 0.
  testing::LogCapture capture;
  EXPECT_EQ(0, manager_->addBuiltinAudioFilters());
  EXPECT_EQ(1, capture.count("[LTM]: Add reverb filter failed"));
}

TEST_F(LocalTrackManagerTest, FiltersWithoutTrackFail) {
  testing::LogCapture capture;
  EXPECT_EQ(-1, manager_->addBuiltinAudioFilters());
  EXPECT_EQ(1, capture.count("[LTM]: Add filter failed local audio track"));
}

TEST_F(LocalTrackManagerTest, PreviewStartAndStop) {
  EXPECT_EQ(-8, manager_->startPreview());
  EXPECT_TRUE(renderers_.size() == 2u);  // the factory's pool only
  int view = 0;
  VideoCanvas canvas;
  canvas.view = &view;
  manager_->setupLocalVideo(canvas);
  ASSERT_TRUE(manager_->createLocalCameraTrack());
  EXPECT_EQ(manager_->cameraTrack(), manager_->createLocalCameraTrack());  // kept
  EXPECT_EQ(0, manager_->startPreview());
  auto renderer = cameraRenderer();
  ASSERT_TRUE(renderer);
  EXPECT_EQ(&view, renderer->lastView());
  auto track = cameraTrack();
  EXPECT_EQ(1, track->log.count("addRenderer " + pointerText(renderer.get()) + " 8"));
  EXPECT_EQ(1, track->log.count("setEnabled 1"));
  EXPECT_EQ(0, manager_->stopPreview());
  EXPECT_EQ(nullptr, renderer->lastView());
  EXPECT_EQ(1, track->log.count("setEnabled 0"));
  EXPECT_EQ(1, track->log.count("removeRenderer " + pointerText(renderer.get()) + " 8"));
  // A published camera track stays enabled.
  track->attached = true;
  manager_->stopPreview();
  EXPECT_EQ(1, track->log.count("setEnabled 0"));
}

TEST_F(LocalTrackManagerTest, PreviewAddsTheCapturerSinkWhenDumping) {
  manager_->setDumpVideoFrames(true);
  manager_->createLocalCameraTrack();
  manager_->startPreview();
  EXPECT_EQ(1, provider_->log.count("createVideoSink capturer"));
}

TEST_F(LocalTrackManagerTest, MirrorModes) {
  manager_->createLocalCameraTrack();
  struct Case {
    int source;
    int mode;
    int result;
    bool mirrored;
  } cases[] = {
      {0, 0, 0, true},
      {1, 0, 0, false},
      {1, 1, 0, true},
      {0, 2, 0, false},
  };
  for (const Case& c : cases) {
    capturer_->reportSource(c.source);
    EXPECT_EQ(c.result, manager_->setLocalVideoMirrorMode(c.mode));
    EXPECT_EQ(c.mirrored, cameraRenderer()->mirrors.back()) << c.source << " " << c.mode;
  }
  // Mode 0 follows the camera source at once.
  manager_->setLocalVideoMirrorMode(0);
  capturer_->reportSource(1);
  EXPECT_FALSE(cameraRenderer()->mirrors.back());
  EXPECT_EQ(1, manager_->cameraSource());
  capturer_->reportSource(0);
  EXPECT_TRUE(cameraRenderer()->mirrors.back());
  // An unknown mode is kept and fails silently on the next preview.
  size_t mirrors = cameraRenderer()->mirrors.size();
  EXPECT_EQ(-2, manager_->setLocalVideoMirrorMode(3));
  EXPECT_EQ(0, manager_->startPreview());
  EXPECT_EQ(mirrors, cameraRenderer()->mirrors.size());
}

TEST_F(LocalTrackManagerTest, CameraSourceChangeAndSwitch) {
  EXPECT_EQ(-8, manager_->switchCamera());
  manager_->createLocalCameraTrack();
  EXPECT_EQ(1, capturer_->log.count("setCameraSource 0"));
  EXPECT_EQ(1u, capturer_->observerCount());
  EXPECT_EQ(0, manager_->switchCamera());
  EXPECT_EQ(1, capturer_->log.count("switchCamera"));
  capturer_->reportSource(1);
  manager_->cleanupLocalMediaTracks();
  EXPECT_EQ(0u, capturer_->observerCount());
  EXPECT_FALSE(manager_->cameraTrack());
  // The next capturer starts from the source last reported.
  manager_->createLocalCameraTrack();
  EXPECT_EQ(1, capturer_->log.count("setCameraSource 1"));
}

TEST_F(LocalTrackManagerTest, RecordingDeviceIsTakenOnce) {
  testing::LogCapture capture;
  EXPECT_EQ(-3, manager_->startRecordingDevice());
  ASSERT_TRUE(manager_->createRecordingDeviceTrack());
  EXPECT_FALSE(manager_->createRecordingDeviceTrack());
  EXPECT_EQ(1, capture.count("[LTM]: Recording device source has been occupied."));
  EXPECT_TRUE(manager_->getRecordingDeviceTrack());
  EXPECT_EQ(0, manager_->startRecordingDevice());
  EXPECT_EQ(0, manager_->stopRecordingDevice());
  EXPECT_EQ((std::vector<std::string>{"initRecording", "startRecording", "stopRecording"}),
            services_.recording->log.calls());
  manager_->releaseRecordingDeviceTrack();
  EXPECT_FALSE(manager_->getRecordingDeviceTrack());
  EXPECT_TRUE(manager_->createRecordingDeviceTrack());
  EXPECT_EQ(2, services_.device_managers);
}

TEST_F(LocalTrackManagerTest, MediaPlayerCanvasTouchesNoLocalView) {
  testing::LogCapture capture;
  int view = 0;
  int camera_view = 0;
  VideoCanvas camera;
  camera.view = &camera_view;
  manager_->setupLocalVideo(camera);
  manager_->setCameraRenderMode(1);
  int32_t id = 4;
  int32_t unknown = 9;
  struct Case {
    void* priv;
    int32_t size;
    int player_views;
  } cases[] = {{&id, 8, 0}, {nullptr, 4, 0}, {&unknown, 4, 0}, {&id, 4, 1}};
  for (const Case& c : cases) {
    VideoCanvas canvas;
    canvas.view = &view;
    canvas.sourceType = 2;
    canvas.priv = c.priv;
    canvas.privSize = c.size;
    manager_->setupLocalVideo(canvas);
    EXPECT_EQ(c.player_views, services_.player->log.count("setView " + pointerText(&view)));
    EXPECT_EQ(&camera_view, cameraRenderer()->lastView());
  }
  EXPECT_EQ(2, capture.count("[LTM]: Invalid media player video canvas param priv"));
  EXPECT_EQ(1, capture.count("[LTM]: Invalid media player id 9"));
}

TEST_F(LocalTrackManagerTest, ScreenTrackAndPreview) {
  int view = 0;
  VideoCanvas canvas;
  canvas.view = &view;
  canvas.isScreenView = true;
  manager_->setupLocalVideo(canvas);
  ScreenCaptureParameters params;
  params.width = 1280;
  params.height = 720;
  int permission = 0;
  ASSERT_TRUE(manager_->createLocalScreenTrack(&permission, params));
  EXPECT_EQ(1, screen_->log.count("setupCapture " + pointerText(&permission) + " 1280x720"));
  manager_->createLocalCameraTrack();
  manager_->startPreview();
  ASSERT_TRUE(manager_->screenPreviewRenderer());
  auto* renderer = static_cast<::rtc::RefCountedObject<testing::MemoryRenderer>*>(
      manager_->screenPreviewRenderer().get());
  EXPECT_EQ(&view, renderer->lastView());
}

TEST_F(LocalTrackManagerTest, EncoderConfigurationIsKeptForLaterCameraTracks) {
  VideoEncoderConfiguration config;
  config.dimensions.width = 1280;
  config.dimensions.height = 720;
  EXPECT_EQ(0, manager_->setVideoEncoderConfiguration(config));
  manager_->createLocalCameraTrack();
  auto camera = cameraTrack();
  ASSERT_TRUE(camera);
  EXPECT_EQ(1, camera->log.count("setVideoEncoderConfiguration 1280x720"));
  camera->config_answer = -2;
  EXPECT_EQ(-2, manager_->setVideoEncoderConfiguration(config));
}

TEST_F(LocalTrackManagerTest, CustomEncodedTrackSenderOptions) {
  ASSERT_TRUE(manager_->createCustomEncodedVideoTrack(factory_->createVideoEncodedImageSender()));
  ASSERT_EQ(1u, services_.encoded_options.size());
  EXPECT_EQ(1, services_.encoded_options[0].ccMode);
  EXPECT_EQ(2, services_.encoded_options[0].codec);
  EXPECT_EQ(6500, services_.encoded_options[0].targetBitrate);
}

// The engine's thread and the channel proxies' tasks use the manager at
// once; every operation is serialised on the major worker.
TEST_F(LocalTrackManagerTest, TwoThreadsAtOnce) {
  manager_->createLocalCameraTrack();
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      manager_->setLocalVideoMirrorMode(i % 3);
      manager_->createLocalAudioTrack();
    }
  });
  for (int i = 0; i < 200; ++i) {
    capturer_->reportSource(i % 2);
    manager_->startPreview();
    manager_->stopPreview();
  }
  other.join();
  EXPECT_TRUE(manager_->localAudioTrack());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
