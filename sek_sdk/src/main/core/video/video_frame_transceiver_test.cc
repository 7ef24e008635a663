#include "sek_sdk/src/main/core/video/video_frame_transceiver.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_local_track_mixed.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "testing/runtime/wait.h"
#include "testing/video_node_fakes/fake_video_decoder_node.h"
#include "testing/video_node_fakes/fake_video_encoder_node.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

webrtc::VideoFrame frameOf(int width, int height) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  webrtc::I420Buffer::FillBlack(buffer.get());
  return webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 1000);
}

class FrameRecorder : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    changed.update([&] { widths.push_back(frame.width()); });
  }
  size_t count() {
    auto guard = changed.lock();
    return widths.size();
  }
  bool waitForFrames(size_t n) {
    return changed.waitUntil([&] { return widths.size() >= n; });
  }
  testing::Notifier changed;
  std::vector<int> widths;
};

// A remote track that keeps the renderer it was given, or refuses it.
class HoldingTrack : public IRemoteVideoTrack {
 public:
  bool addVideoFilter(const qovix_refptr<IVideoFilter>&, VIDEO_MODULE_POSITION) override {
    return false;
  }
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                   VIDEO_MODULE_POSITION position) override {
    if (refuse) return false;
    position_ = position;
    renderer = sink;
    return true;
  }
  bool removeRenderer(const qovix_refptr<IVideoSinkBase>& sink, VIDEO_MODULE_POSITION) override {
    if (refuse) return false;
    if (renderer == sink) renderer = nullptr;
    return true;
  }
  bool getStatistics(RemoteVideoTrackStats&) override { return false; }
  int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver*) override { return 0; }
  int unregisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver*) override { return 0; }

  bool refuse = false;
  VIDEO_MODULE_POSITION position_ = POSITION_POST_CAPTURER;
  qovix_refptr<IVideoSinkBase> renderer;
};

template <typename T, typename... Args>
::rtc::scoped_refptr<T> makeRef(Args&&... args) {
  return ::rtc::scoped_refptr<T>(new ::rtc::RefCountedObject<T>(std::forward<Args>(args)...));
}

class VideoFrameTransceiverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void SetUp() override { transceiver_ = makeVideoFrameTransceiver(); }

  qovix_refptr<VideoFrameTransceiverImpl> transceiver_;
};

TEST_F(VideoFrameTransceiverTest, InputTracksAnswerAsTheyGo) {
  struct Case {
    const char* name;
    bool null_track;
    bool refuse;
    int answer;
  };
  const Case cases[] = {
      {"null track", true, false, -8},
      {"renderer refused", false, true, -1},
      {"accepted", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = makeRef<HoldingTrack>();
    track->refuse = c.refuse;
    qovix_refptr<IRemoteVideoTrack> input;
    if (!c.null_track) input = track;
    EXPECT_EQ(c.answer, transceiver_->addInputTrack(input));
    EXPECT_EQ(c.answer, transceiver_->removeInputTrack(input));
    EXPECT_FALSE(track->renderer) << "removed again";
  }
  auto track = makeRef<HoldingTrack>();
  ASSERT_EQ(0, transceiver_->addInputTrack(track));
  EXPECT_EQ(POSITION_POST_FILTERS, track->position_);
  ASSERT_TRUE(track->renderer);
  EXPECT_FALSE(track->renderer->wantsPlainFrames()) << "takes the engine's frames";
  EXPECT_EQ(-4, track->renderer->onFrame(media::base::VideoFrame()));
  EXPECT_EQ(2 * VideoFrameTransceiverImpl::kInitialValue, transceiver_->valueSum());
}

// Sinks are counted; a null removal empties the set; a removed sink gets no
// more frames.
TEST_F(VideoFrameTransceiverTest, SinksAreCounted) {
  FrameRecorder a;
  FrameRecorder b;
  transceiver_->addVideoReceiver(&a);
  transceiver_->addVideoReceiver(&a);
  transceiver_->addVideoReceiver(&b);
  transceiver_->addVideoReceiver(nullptr);  // ignored
  auto track = makeRef<HoldingTrack>();
  ASSERT_EQ(0, transceiver_->addInputTrack(track));
  const webrtc::VideoFrame frame = frameOf(32, 16);

  EXPECT_EQ(0, track->renderer->onEngineFrame(frame));
  transceiver_->removeVideoReceiver(&a);
  EXPECT_EQ(0, track->renderer->onEngineFrame(frame));
  transceiver_->removeVideoReceiver(&a);
  EXPECT_EQ(0, track->renderer->onEngineFrame(frame));
  EXPECT_EQ(2u, a.count()) << "once per frame while counted";
  EXPECT_EQ(3u, b.count());
  transceiver_->addVideoReceiver(&a);
  transceiver_->removeVideoReceiver(nullptr);
  EXPECT_EQ(0, track->renderer->onEngineFrame(frame));
  EXPECT_EQ(2u, a.count());
  EXPECT_EQ(3u, b.count());
}

// A track that outlives the transceiver still holds its renderer and may
// still report: both reach nothing.
TEST_F(VideoFrameTransceiverTest, LateFramesAndReportsAfterTheTransceiverIsGone) {
  FrameRecorder sink;
  transceiver_->addVideoReceiver(&sink);
  auto track = makeRef<HoldingTrack>();
  ASSERT_EQ(0, transceiver_->addInputTrack(track));
  std::shared_ptr<IVideoTrackObserver> observer = transceiver_->trackObserver();
  observer->onRemoteVideoDelay(5, 31);
  EXPECT_EQ(31 + VideoFrameTransceiverImpl::kInitialValue, transceiver_->valueSum());
  transceiver_ = nullptr;
  EXPECT_EQ(-8, track->renderer->onEngineFrame(frameOf(32, 16)));
  observer->onRemoteVideoDelay(5, 99);
  EXPECT_EQ(0u, sink.count());
}

// A real remote track: decoded frames reach the transceiver's sinks and the
// track's receive delay reaches its value sum, until the track is removed.
TEST_F(VideoFrameTransceiverTest, RemoteTrackFeedsFramesAndDelay) {
  testing::RecordingDecoderNodeMaker maker;
  testing::FakeVideoConnection connection;
  auto source = std::make_shared<VideoNodeNetworkSource>(nullptr, nullptr);
  auto network_sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  RemoteVideoTrackConfig config;
  config.info.ownerUid = 77;
  config.ssrc = 0x5150u;
  config.payloadType = 100;
  auto track = makeRef<RemoteVideoTrackImpl>(config);
  FrameRecorder sink;
  transceiver_->addVideoReceiver(&sink);
  ASSERT_EQ(0, transceiver_->addInputTrack(track));
  ASSERT_TRUE(track->attach({source, network_sink, {}, false, 0}, 0));
  std::shared_ptr<testing::RecordingVideoDecoderNode> decoder = maker.last();
  ASSERT_NE(nullptr, decoder);
  // The decoder's output is linked once the track's workers ran its start.
  commons::UtilitiesContext* context = commons::utilitiesContext();
  for (const std::string& name : {RemoteVideoTrackImpl::controlWorkerName(config.ssrc),
                                  RemoteVideoTrackImpl::dataWorkerName(config.ssrc),
                                  RemoteVideoTrackImpl::controlWorkerName(config.ssrc)}) {
    context->threadPool->getOrCreateWorker(name.c_str(), 0)->syncCall(QOVIX_FROM_HERE, [] {
      return 0;
    });
  }
  ASSERT_TRUE(decoder->yieldFrame(frameOf(64, 48)));
  ASSERT_TRUE(sink.waitForFrames(1));
  EXPECT_EQ(64, sink.widths[0]);

  VideoReceiveStreamStats stats;
  stats.width = 64;
  stats.height = 48;
  stats.framesDecoded = 1;
  stats.totalBitrateBps = 8000;
  stats.decodeMs = 4;
  stats.jitterBufferMs = 40;
  decoder->setStats(stats);
  RemoteVideoTrackStats out;
  track->getStatistics(out);
  EXPECT_EQ(44 + VideoFrameTransceiverImpl::kInitialValue, transceiver_->valueSum());

  ASSERT_EQ(0, transceiver_->removeInputTrack(track));
  stats.jitterBufferMs = 90;
  decoder->setStats(stats);
  track->getStatistics(out);
  EXPECT_EQ(44 + VideoFrameTransceiverImpl::kInitialValue, transceiver_->valueSum())
      << "a removed track's observer is gone";
  ASSERT_TRUE(track->detach({source, network_sink, 0}, 0));
  EXPECT_EQ(1u, sink.count());
  transceiver_->removeVideoReceiver(nullptr);
}

// The transcoded track over our transceiver registers with it when its
// chain is prepared: each statistics read that finds a sent stream hands
// its send delay to the second value.
TEST_F(VideoFrameTransceiverTest, TranscodedTrackReportsItsSendDelay) {
  auto encoder = std::make_shared<testing::RecordingVideoEncoderNode>();
  setVideoEncoderNodeMaker([encoder](const std::shared_ptr<commons::BaseWorker>&, int, bool) {
    return std::shared_ptr<ILocalVideoEncoderNode>(encoder);
  });
  qovix_refptr<LocalVideoTrackTranscodedImpl> track =
      LocalVideoTrackTranscodedImpl::create(transceiver_);
  ASSERT_TRUE(track);
  track->setDefaultEncoderConfiguration();
  ASSERT_EQ(encoder, track->encoderNode());
  LocalVideoTrackStats stats;
  track->getStatistics(stats);
  EXPECT_EQ(2 * VideoFrameTransceiverImpl::kInitialValue, transceiver_->valueSum())
      << "nothing sent yet: nothing reported";

  {
    std::lock_guard<std::mutex> lock(encoder->mutex);
    encoder->has_send_stats[0] = true;
    encoder->send_stats[0].framesEncoded = 3;
    encoder->send_stats[0].entries.push_back(LocalVideoSendStats::Entry());
    encoder->send_stats[0].entries.back().avgSendDelayMs = 35;
  }
  track->getStatistics(stats);
  EXPECT_EQ(35, stats.majorEntryValueG);
  EXPECT_EQ(VideoFrameTransceiverImpl::kInitialValue + 35, transceiver_->valueSum());
  transceiver_->trackObserver()->onRemoteVideoDelay(9, 44);
  EXPECT_EQ(44 + 35, transceiver_->valueSum()) << "receive and send delay together";

  track = nullptr;
  setVideoEncoderNodeMaker(nullptr);
}

TEST_F(VideoFrameTransceiverTest, FactorySlotMakesTheTransceiver) {
  const MediaNodeMakers saved = mediaNodeMakers();
  installVideoFrameTransceiverMaker();
  auto factory = makeRef<MediaNodeFactoryImpl>();
  qovix_refptr<IVideoFrameTransceiver> made = factory->createVideoFrameTransceiver();
  EXPECT_NE(dynamic_cast<VideoFrameTransceiverImpl*>(made.get()), nullptr);
  made = nullptr;
  factory = nullptr;
  setMediaNodeMakers(saved);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
