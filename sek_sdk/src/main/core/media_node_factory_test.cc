#include "sek_sdk/src/main/core/media_node_factory.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeExtensionControl;
using testing::FakeExtensionProvider;
using testing::makeFake;

class MediaNodeFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    provider_ = makeFake<FakeExtensionProvider>();
    control_.registerProvider(kBuiltinExtensionVendor, provider_);
    makers_.videoRenderer = [this](const WorkerRef& worker) {
      ++renderers_made_;
      render_worker_ = worker;
      return qovix_refptr<IVideoRenderer>(makeFake<testing::MemoryRenderer>());
    };
  }
  void TearDown() override {
    render_worker_.reset();
    commons::uninitUtilities();
  }
  qovix_refptr<MediaNodeFactoryImpl> makeFactory(bool with_control = true) {
    ExtensionControlSource source = nullptr;
    if (with_control) source = [this] { return &control_; };
    return qovix_refptr<MediaNodeFactoryImpl>(
        new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(makers_, source));
  }
  void flushRefills() {
    auto worker =
        commons::utilitiesContext()->threadPool->getOrCreateWorker("QovixObjMgrWorker", 0);
    ASSERT_EQ(0, worker->flushTasks(QOVIX_FROM_HERE));
  }

  FakeExtensionControl control_;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeExtensionProvider>> provider_;
  MediaNodeMakers makers_;
  std::atomic<int> renderers_made_{0};
  WorkerRef render_worker_;
};

TEST_F(MediaNodeFactoryTest, ExtensionLookups) {
  auto other = makeFake<FakeExtensionProvider>();
  control_.registerProvider("com.example", other);
  auto factory = makeFactory();
  struct Case {
    const char* name;
    const char* vendor;
    const char* asked;  // vendor looked up, or null for no lookup
    bool made;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"", "com.example", nullptr, false},
      {"reverb", nullptr, kBuiltinExtensionVendor, true},
      {"reverb", "", kBuiltinExtensionVendor, true},
      {"reverb", "com.example", "com.example", true},
      {"reverb", "com.unknown", "com.unknown", false},
  };
  for (const Case& c : cases) {
    control_.log.clear();
    qovix_refptr<IAudioFilter> filter = factory->createAudioFilter(c.name, c.vendor);
    EXPECT_EQ(c.made, filter != nullptr) << (c.name ? c.name : "null");
    std::vector<std::string> expected;
    if (c.asked != nullptr) expected.push_back(std::string("getExtensionProvider ") + c.asked);
    EXPECT_EQ(expected, control_.log.calls());
  }
  EXPECT_EQ(2, provider_->log.count("createAudioFilter reverb"));
  EXPECT_EQ(1, other->log.count("createAudioFilter reverb"));
  EXPECT_TRUE(factory->createVideoFilter("beauty", nullptr));
  EXPECT_TRUE(factory->createVideoSink("file", nullptr));
  EXPECT_EQ(1, provider_->log.count("createVideoFilter beauty"));
  EXPECT_EQ(1, provider_->log.count("createVideoSink file"));
  // What the provider answers is handed on, null included.
  provider_->make_audio_filters = false;
  EXPECT_FALSE(factory->createAudioFilter("reverb", nullptr));
}

TEST_F(MediaNodeFactoryTest, NoExtensionControlGivesNull) {
  auto factory = makeFactory(false);
  EXPECT_FALSE(factory->createAudioFilter("reverb", nullptr));
  EXPECT_FALSE(factory->createVideoSink("file", nullptr));
  EXPECT_TRUE(control_.log.calls().empty());
}

TEST_F(MediaNodeFactoryTest, RendererPoolServesTwoReadyThenOneOnTheSpot) {
  // Hold refills back so the third call finds the pool empty.
  auto refill = commons::utilitiesContext()->threadPool->getOrCreateWorker("QovixObjMgrWorker", 0);
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  auto factory = makeFactory();
  EXPECT_EQ(2, renderers_made_.load());
  EXPECT_EQ(2, factory->readyRenderers());
  ASSERT_EQ(0, refill->asyncCall(QOVIX_FROM_HERE, [released] { released.wait(); }));
  qovix_refptr<IVideoRenderer> a = factory->createVideoRenderer();
  qovix_refptr<IVideoRenderer> b = factory->createVideoRenderer();
  EXPECT_TRUE(a && b && a != b);
  EXPECT_EQ(2, renderers_made_.load());
  qovix_refptr<IVideoRenderer> c = factory->createVideoRenderer();
  EXPECT_TRUE(c);
  EXPECT_EQ(3, renderers_made_.load());
  go.set_value();
  flushRefills();
  EXPECT_EQ(2, factory->readyRenderers());
  ASSERT_TRUE(render_worker_);
  EXPECT_EQ(render_worker_, factory->videoRenderDeviceWorker());
  EXPECT_EQ("VideoRenderDeviceWorker", render_worker_->name());
}

TEST_F(MediaNodeFactoryTest, DeviceWorkersAreSharedByName) {
  auto factory = makeFactory();
  auto pool = commons::utilitiesContext()->threadPool.get();
  EXPECT_EQ(pool->getOrCreateWorker("VideoSourceDeviceWorker", 1),
            factory->videoSourceDeviceWorker());
  EXPECT_EQ(pool->getOrCreateWorker("PlayerWorker", 0), factory->playerWorker());
}

TEST_F(MediaNodeFactoryTest, MissingMakersAnswerNullAndLogOnce) {
  testing::LogCapture capture;
  auto factory = qovix_refptr<MediaNodeFactoryImpl>(
      new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(MediaNodeMakers(), nullptr));
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(factory->createCameraCapturer());
    EXPECT_FALSE(factory->createScreenCapturer());
    EXPECT_FALSE(factory->createVideoMixer());
    EXPECT_FALSE(factory->createVideoFrameTransceiver());
    EXPECT_FALSE(factory->createVideoRenderer());
    EXPECT_FALSE(factory->createMediaPlayerSource(MEDIA_PLAYER_SOURCE_DEFAULT));
    EXPECT_FALSE(factory->createVideoFrameAdapter());
    EXPECT_FALSE(factory->createObservableVideoSink(nullptr, VideoTrackInfo()));
  }
  EXPECT_EQ(1, capture.count("no maker of camera capturers"));
  EXPECT_EQ(1, capture.count("no maker of video renderers"));
  EXPECT_EQ(8, capture.count("MediaNodeFactoryImpl: no maker of"));
  // The senders are the factory's own.
  EXPECT_TRUE(factory->createAudioPcmDataSender());
  EXPECT_TRUE(factory->createAudioEncodedFrameSender());
  EXPECT_TRUE(factory->createVideoFrameSender());
  EXPECT_TRUE(factory->createVideoEncodedImageSender());
  EXPECT_TRUE(factory->createMediaPacketSender());
}

TEST_F(MediaNodeFactoryTest, MakersGetTheirWorkersAndArguments) {
  std::vector<std::string> seen;
  makers_.cameraCapturer = [&](const WorkerRef& w) {
    seen.push_back("camera " + w->name());
    return qovix_refptr<ICameraCapturer>(makeFake<testing::FakeCameraCapturer>());
  };
  makers_.mediaPlayerSource = [&](MEDIA_PLAYER_SOURCE_TYPE type, const WorkerRef& w) {
    seen.push_back("player " + std::to_string(type) + " " + w->name());
    return type == MEDIA_PLAYER_SOURCE_SIMPLE
               ? qovix_refptr<IMediaPlayerSource>()
               : qovix_refptr<IMediaPlayerSource>(makeFake<testing::FakeMediaPlayerSource>(4));
  };
  makers_.observableSink = [&](IVideoFrameObserver* o, const VideoTrackInfo& info) {
    seen.push_back("sink " + std::to_string(o == nullptr) + " " + std::to_string(info.trackId));
    return qovix_refptr<IVideoSinkBase>(makeFake<testing::FakeVideoSink>());
  };
  auto factory = makeFactory();
  EXPECT_TRUE(factory->createCameraCapturer());
  EXPECT_TRUE(factory->createMediaPlayerSource(MEDIA_PLAYER_SOURCE_DEFAULT));
  EXPECT_FALSE(factory->createMediaPlayerSource(MEDIA_PLAYER_SOURCE_SIMPLE));
  VideoTrackInfo info;
  info.trackId = 7;
  EXPECT_TRUE(factory->createObservableVideoSink(nullptr, info));
  EXPECT_EQ((std::vector<std::string>{"camera VideoSourceDeviceWorker", "player 0 PlayerWorker",
                                      "player 2 PlayerWorker", "sink 1 7"}),
            seen);
}

TEST_F(MediaNodeFactoryTest, InstalledMakerReplacesTheDefault) {
  auto factory = makeMediaNodeFactory();
  ASSERT_TRUE(factory);
  EXPECT_NE(nullptr, dynamic_cast<MediaNodeFactoryImpl*>(factory.get()));
  qovix_refptr<IMediaNodeFactory> fixed = makeFactory();
  setMediaNodeFactoryMaker([fixed] { return fixed; });
  EXPECT_EQ(fixed, makeMediaNodeFactory());
  setMediaNodeFactoryMaker(nullptr);
  EXPECT_NE(fixed, makeMediaNodeFactory());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
