#include "sek_sdk/src/main/core/video/video_local_track_yuv.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "testing/runtime/wait.h"
#include "testing/video_node_fakes/fake_video_encoder_node.h"

namespace qovix {
namespace rtc {
namespace {

// Hands the frames a test sends to the track's sinks at once.
class HandSender : public IVideoFrameSender {
 public:
  int sendVideoFrame(const util::ExternalVideoFrame&) override { return -4; }
  int sendVideoFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (IVideoFrameSenderSink* sink : sinks_) sink->onVideoFrame(frame);
    return 0;
  }
  void addSink(IVideoFrameSenderSink* sink) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.push_back(sink);
  }
  void clearSinks() override {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<IVideoFrameSenderSink*> sinks_;
};

// The recording encoder node, with a wait on the heights it is configured
// with.
class WaitingEncoderNode : public testing::RecordingVideoEncoderNode {
 public:
  int setEncoderConfiguration(const VideoEncoderConfiguration& config) override {
    const int answer = RecordingVideoEncoderNode::setEncoderConfiguration(config);
    configured.update([&] { heights.push_back(config.dimensions.height); });
    return answer;
  }
  bool waitForHeight(int height) {
    return configured.waitUntil([&] { return !heights.empty() && heights.back() == height; });
  }
  std::vector<int> heightsSoFar() {
    std::unique_lock<std::mutex> lock = configured.lock();
    return heights;
  }
  testing::Notifier configured;
  std::vector<int> heights;
};

class LocalVideoTrackYuvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void SetUp() override {
    bus_ = std::make_shared<commons::EventBus>();
    commons::setProcessEventBus(bus_);
    encoder_ = std::make_shared<WaitingEncoderNode>();
    setVideoEncoderNodeMaker([this](const std::shared_ptr<commons::BaseWorker>&, int, bool) {
      return std::shared_ptr<ILocalVideoEncoderNode>(encoder_);
    });
    sender_ = qovix_refptr<HandSender>(new ::rtc::RefCountedObject<HandSender>());
    track_ = LocalVideoTrackYuvImpl::create(sender_);
    ASSERT_TRUE(track_);
    track_->setDefaultEncoderConfiguration();
  }
  void TearDown() override {
    track_ = nullptr;
    setVideoEncoderNodeMaker(nullptr);
    commons::setProcessEventBus(nullptr);
  }
  // Lets the node starts queued on the track's workers run.
  static void settle() {
    for (const char* name :
         {LocalVideoTrackYuvImpl::kControlWorkerName, LocalVideoTrackYuvImpl::kDataWorkerName,
          LocalVideoTrackYuvImpl::kControlWorkerName}) {
      commons::utilitiesContext()->threadPool->getOrCreateWorker(name, 0)->syncCall(
          QOVIX_FROM_HERE, [] { return 0; });
    }
  }
  // Lets the major-worker work posted so far finish.
  static void flushMajor() {
    commons::majorWorker()->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  }
  static webrtc::VideoFrame i420Frame(int width, int height) {
    auto buffer = webrtc::I420Buffer::Create(width, height);
    webrtc::I420Buffer::FillBlack(buffer.get());
    return webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 1000);
  }
  // A 4:2:2 picture of width x height, carried at twice its height.
  static webrtc::VideoFrame i422Frame(int width, int height) {
    webrtc::VideoFrame frame(webrtc::I422Buffer::CreateUnpooled(width, 2 * height),
                             webrtc::kVideoRotation_0, 1000);
    frame.set_is_fake_422(true);
    return frame;
  }
  static VideoEncoderConfiguration configOf(int width, int height) {
    VideoEncoderConfiguration config;
    config.dimensions = {width, height};
    config.frameRate = 15;
    config.bitrate = 500000;
    return config;
  }

  std::shared_ptr<commons::EventBus> bus_;
  std::shared_ptr<WaitingEncoderNode> encoder_;
  qovix_refptr<HandSender> sender_;
  qovix_refptr<LocalVideoTrackYuvImpl> track_;
};

// Plain frames leave the configuration as asked.
TEST_F(LocalVideoTrackYuvTest, PlainFramesKeepTheHeight) {
  ASSERT_EQ(track_->setVideoEncoderConfiguration(configOf(640, 360)), 0);
  track_->setEnabled(true);
  settle();
  sender_->sendVideoFrame(i420Frame(640, 360));
  settle();
  // Whatever the node reported has reached the major worker.
  flushMajor();
  EXPECT_EQ(encoder_->heightsSoFar().back(), 360);
  EXPECT_EQ(track_->getConfiguredHeight(), 360);
  EXPECT_EQ(track_->requestedConfiguration().dimensions.height, 360);
  track_->setEnabled(false);
}

// Once the source has seen an I422 frame, every configuration is encoded at
// twice its height, and the track reports the heights the application asked
// for: the configured height and the encoded height of the statistics.
TEST_F(LocalVideoTrackYuvTest, I422FramesDoubleTheEncodedHeight) {
  ASSERT_EQ(track_->setVideoEncoderConfiguration(configOf(640, 360)), 0);
  track_->setEnabled(true);
  settle();
  sender_->sendVideoFrame(i422Frame(640, 360));
  ASSERT_TRUE(encoder_->waitForHeight(720));
  // The configuration is stored after the encoder node took it.
  flushMajor();
  EXPECT_EQ(track_->requestedConfiguration().dimensions.height, 720);
  EXPECT_EQ(track_->getConfiguredHeight(), 360);
  {
    std::lock_guard<std::mutex> lock(encoder_->mutex);
    encoder_->has_send_stats[0] = true;
    LocalVideoSendStats::Entry entry;
    entry.width = 640;
    entry.height = 720;
    encoder_->send_stats[0].entries = {entry};
  }
  LocalVideoTrackStats stats;
  ASSERT_TRUE(track_->getStatistics(stats));
  EXPECT_EQ(stats.encodedWidth, 640);
  EXPECT_EQ(stats.encodedHeight, 360);

  // Later requests are doubled too; more I422 frames change nothing.
  ASSERT_EQ(track_->setVideoEncoderConfiguration(configOf(320, 240)), 0);
  EXPECT_EQ(encoder_->heightsSoFar().back(), 480);
  EXPECT_EQ(track_->getConfiguredHeight(), 240);
  const size_t configured = encoder_->heightsSoFar().size();
  track_->setEnabled(false);
  track_->setEnabled(true);
  settle();
  sender_->sendVideoFrame(i422Frame(320, 240));
  settle();
  flushMajor();
  EXPECT_EQ(encoder_->heightsSoFar().size(), configured) << "doubled once only";
  track_->setEnabled(false);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
