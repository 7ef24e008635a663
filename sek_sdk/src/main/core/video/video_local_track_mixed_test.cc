#include "sek_sdk/src/main/core/video/video_local_track_mixed.h"

#include <memory>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_mixer_source.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/wait.h"
#include "testing/video_node_fakes/fake_video_encoder_node.h"

namespace qovix {
namespace rtc {
namespace {

class WaitingRenderer : public testing::MemoryRenderer {
 public:
  int onFrame(const media::base::VideoFrame& frame) override {
    arrived.update([&] { count++; });
    return testing::MemoryRenderer::onFrame(frame);
  }
  testing::Notifier arrived;
  int count = 0;
};

class LocalVideoTrackMixedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void SetUp() override {
    bus_ = std::make_shared<commons::EventBus>();
    commons::setProcessEventBus(bus_);
  }
  void TearDown() override {
    setVideoEncoderNodeMaker(nullptr);
    commons::setProcessEventBus(nullptr);
  }
  std::shared_ptr<commons::EventBus> bus_;
};

TEST_F(LocalVideoTrackMixedTest, MixerFramesReachTheRenderersWhileEnabled) {
  EXPECT_FALSE(LocalVideoTrackMixedImpl::create(nullptr));
  auto mixer = makeVideoMixerSource();
  auto track = LocalVideoTrackMixedImpl::create(mixer);
  ASSERT_TRUE(track);
  // Without an encoder node the configuration is refused, not faked.
  track->setDefaultEncoderConfiguration();
  VideoEncoderConfiguration config;
  config.dimensions = {1280, 720};
  EXPECT_NE(track->setVideoEncoderConfiguration(config), 0);

  auto renderer = testing::makeFake<WaitingRenderer>();
  ASSERT_TRUE(track->addRenderer(renderer, POSITION_POST_CAPTURER));
  track->setEnabled(true);
  // One input passes through the mixer into the track's chain.
  auto buffer = webrtc::I420Buffer::Create(64, 36);
  webrtc::I420Buffer::FillBlack(buffer.get());
  struct OneOwner : IRemoteVideoTrack {
    bool addVideoFilter(const qovix_refptr<IVideoFilter>&, VIDEO_MODULE_POSITION) override {
      return false;
    }
    bool addRenderer(const qovix_refptr<IVideoSinkBase>&, VIDEO_MODULE_POSITION) override {
      return true;
    }
    bool getStatistics(RemoteVideoTrackStats&) override { return false; }
    int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver*) override { return 0; }
    int unregisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver*) override { return 0; }
    bool getTrackInfo(VideoTrackInfo& info) override {
      info.ownerUid = 3;
      return true;
    }
  };
  mixer->addVideoTrack(qovix_refptr<IRemoteVideoTrack>(new ::rtc::RefCountedObject<OneOwner>()));
  // Let the starts queued on the track's workers run.
  for (const char* name :
       {LocalVideoTrackMixedImpl::kControlWorkerName, LocalVideoTrackMixedImpl::kDataWorkerName,
        LocalVideoTrackMixedImpl::kControlWorkerName}) {
    commons::utilitiesContext()->threadPool->getOrCreateWorker(name, 0)->syncCall(QOVIX_FROM_HERE,
                                                                                  [] { return 0; });
  }
  mixer->onInputFrame(3, webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 0));
  EXPECT_TRUE(renderer->arrived.waitUntil([&] { return renderer->count >= 1; }));
  track->setEnabled(false);
  track = nullptr;
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
