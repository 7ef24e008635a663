#include "sek_sdk/src/main/core/video/video_remote_track.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/wait.h"
#include "testing/video_node_fakes/fake_video_decoder_node.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

template <typename T, typename... Args>
::rtc::scoped_refptr<T> makeRef(Args&&... args) {
  return ::rtc::scoped_refptr<T>(new ::rtc::RefCountedObject<T>(std::forward<Args>(args)...));
}

// The memory renderer, with a wait on its frames.
class WaitingRenderer : public testing::MemoryRenderer {
 public:
  int onFrame(const media::base::VideoFrame& frame) override {
    arrived.update([&] { testing::MemoryRenderer::onFrame(frame); });
    return 0;
  }
  bool waitForFrames(size_t count) {
    return arrived.waitUntil([&] { return frames.size() >= count; });
  }
  testing::Notifier arrived;
};

// Counts the frames it passes on.
class CountingFilter : public IVideoFilter {
 public:
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override {
    out = in;
    passed++;
    return true;
  }
  std::atomic<int> passed{0};
};

struct Report {
  std::string kind;
  uid_t uid;
  int32_t a;
  int32_t b;
  int32_t time;
};

class RecordingObserver : public IVideoTrackObserver {
 public:
  void onLocalVideoStateChanged(int32_t, int32_t, int32_t, int32_t) override {}
  void onRemoteVideoStateChanged(uid_t uid, int32_t state, int32_t reason, int32_t time) override {
    add({"state", uid, state, reason, time});
  }
  void onFirstVideoFrameRendered(uid_t uid, int32_t width, int32_t height, int32_t time) override {
    add({"rendered", uid, width, height, time});
  }
  void onFirstVideoFrameDecoded(uid_t uid, int32_t width, int32_t height, int32_t time) override {
    add({"decoded", uid, width, height, time});
  }
  void onRemoteVideoDelay(uid_t uid, int32_t delay) override { add({"delay", uid, delay, 0, 0}); }

  std::vector<int32_t> states() { return values("state"); }
  std::vector<Report> of(const std::string& kind) {
    std::vector<Report> out;
    auto guard = changed.lock();
    for (const Report& r : reports) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }
  testing::Notifier changed;
  std::vector<Report> reports;

 private:
  void add(const Report& r) {
    changed.update([&] { reports.push_back(r); });
  }
  std::vector<int32_t> values(const std::string& kind) {
    std::vector<int32_t> out;
    for (const Report& r : of(kind)) out.push_back(r.a);
    return out;
  }
};

webrtc::VideoFrame frameOf(int width, int height) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  webrtc::I420Buffer::FillBlack(buffer.get());
  return webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 1000);
}

constexpr uid_t kUid = 4242;
constexpr uint32_t kSsrc = 0x80000001u;

RemoteVideoTrackConfig configOf(uint32_t ssrc) {
  RemoteVideoTrackConfig config;
  config.info.ownerUid = kUid;
  config.info.trackId = 7;
  config.info.streamType = 1;
  config.localSsrc = 99;
  config.ssrc = ssrc;
  config.payloadType = 100;
  config.syncGroup = "qovix_avsync_4242";
  config.connectionValue = 3;
  config.decoderFlag2 = 1;
  return config;
}

VideoReceiveStreamStats decodingStats(uint32_t frames) {
  VideoReceiveStreamStats s;
  s.currentDelayMs = 80;
  s.width = 640;
  s.height = 360;
  s.totalBitrateBps = 500000;
  s.decodeFrameRate = 15;
  s.renderFrameRate = 14;
  s.framesDecoded = frames;
  s.firstDecodedTimeMs = frames != 0 ? 123456 : 0;
  s.decodeMs = 5;
  s.jitterBufferMs = 30;
  return s;
}

class RemoteVideoTrackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }

  void SetUp() override {
    bus_ = std::make_shared<commons::EventBus>();
    commons::setProcessEventBus(bus_);
    installFirstFrameEventBridge();
    source_ = std::make_shared<VideoNodeNetworkSource>(nullptr, nullptr);
    sink_ = std::make_shared<VideoNodeNetworkSink>(&connection_);
    track_ = makeRef<RemoteVideoTrackImpl>(configOf(kSsrc));
    observer_ = std::make_shared<RecordingObserver>();
    ASSERT_TRUE(track_->registerTrackObserver(observer_));
  }
  void TearDown() override {
    track_ = nullptr;
    setFirstFrameEvents(nullptr);
    commons::setProcessEventBus(nullptr);
  }
  // Lets the starts and stops the track queued on its workers run.
  static void settle(uint32_t ssrc = kSsrc) {
    commons::UtilitiesContext* context = commons::utilitiesContext();
    for (const std::string& name :
         {RemoteVideoTrackImpl::controlWorkerName(ssrc), RemoteVideoTrackImpl::dataWorkerName(ssrc),
          RemoteVideoTrackImpl::controlWorkerName(ssrc)}) {
      context->threadPool->getOrCreateWorker(name.c_str(), 0)->syncCall(QOVIX_FROM_HERE, [] {
        return 0;
      });
    }
  }
  RemoteVideoTrackAttachInfo attachInfo() { return {source_, sink_, {}, true, 0x1234}; }
  RemoteVideoTrackDetachInfo detachInfo() { return {source_, sink_, 0}; }
  // The observer registrations the track holds in the network nodes.
  int nodeRegistrations() {
    struct Counter : IVideoNodeObserver {};
    Counter probe;
    int total = source_->addObserver(&probe) - 1 + sink_->addObserver(&probe) - 1;
    source_->removeObserver(&probe);
    sink_->removeObserver(&probe);
    return total;
  }

  testing::RecordingDecoderNodeMaker maker_;
  testing::FakeVideoConnection connection_;
  std::shared_ptr<commons::EventBus> bus_;
  std::shared_ptr<VideoNodeNetworkSource> source_;
  std::shared_ptr<VideoNodeNetworkSink> sink_;
  ::rtc::scoped_refptr<RemoteVideoTrackImpl> track_;
  std::shared_ptr<RecordingObserver> observer_;
};

TEST_F(RemoteVideoTrackTest, AttachAndDetachAnswerAndReport) {
  struct Case {
    const char* name;
    bool nullSource;
    bool nullSink;
    bool refuseDecoder;
    bool attachTwice;
    bool attachResult;
    size_t decodersMade;
    std::vector<int32_t> statesAfterAttach;
  };
  const Case cases[] = {
      {"null source", true, false, false, false, false, 0, {}},
      {"null sink", false, true, false, false, false, 0, {}},
      {"decoder refused", false, false, true, false, false, 0, {}},
      {"attach", false, false, false, false, true, 1, {1}},
      {"attach twice", false, false, false, true, true, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = makeRef<RemoteVideoTrackImpl>(configOf(kSsrc));
    auto observer = std::make_shared<RecordingObserver>();
    track->registerTrackObserver(observer);
    maker_.refuse = c.refuseDecoder;
    const size_t made_before = maker_.count();
    RemoteVideoTrackAttachInfo info = attachInfo();
    if (c.nullSource) info.source = nullptr;
    if (c.nullSink) info.sink = nullptr;
    EXPECT_EQ(c.attachResult, track->attach(info, 5));
    if (c.attachTwice) {
      EXPECT_TRUE(track->attach(info, 6));
    }
    EXPECT_EQ(c.decodersMade, maker_.count() - made_before);
    EXPECT_EQ(c.statesAfterAttach, observer->states());
    EXPECT_EQ(c.attachResult ? 1 : 0, track->getState());
    EXPECT_EQ(c.attachResult ? 2 : 0, nodeRegistrations());
    SsrcRegistryEntry entry;
    EXPECT_EQ(c.attachResult, sink_->findSsrc(kSsrc, &entry));
    if (c.attachResult) {
      EXPECT_EQ(kUid, entry.uid);
      EXPECT_EQ(7u, entry.track);
      EXPECT_FALSE(track->detach({nullptr, sink_, 0}, 3)) << "null source";
      EXPECT_FALSE(track->detach({source_, nullptr, 0}, 3)) << "null sink";
      EXPECT_EQ(1, track->getState());
    }
    EXPECT_TRUE(track->detach(detachInfo(), 3));
    EXPECT_TRUE(track->detach(detachInfo(), 3)) << "detach when stopped";
    std::vector<int32_t> expected = c.statesAfterAttach;
    if (c.attachResult) expected.push_back(0);
    EXPECT_EQ(expected, observer->states());
    if (c.attachResult) {
      EXPECT_EQ(3, observer->of("state").back().b) << "the detach reason";
      EXPECT_EQ(5, observer->of("state").front().b) << "the attach reason";
    }
    EXPECT_EQ(0, nodeRegistrations());
    EXPECT_FALSE(sink_->findSsrc(kSsrc, &entry));
  }
  maker_.refuse = false;
}

TEST_F(RemoteVideoTrackTest, DecoderGetsTheStreamAndTheChain) {
  auto filter = makeRef<CountingFilter>();
  ASSERT_TRUE(track_->addVideoFilter(filter, POSITION_POST_CAPTURER));
  EXPECT_TRUE(track_->addVideoFilter(filter, POSITION_POST_CAPTURER)) << "twice: one node";
  auto renderer = makeRef<WaitingRenderer>();
  ASSERT_TRUE(track_->addRenderer(renderer, POSITION_POST_CAPTURER));
  ASSERT_TRUE(track_->attach(attachInfo(), 0));
  EXPECT_FALSE(track_->addVideoFilter(makeRef<CountingFilter>(), POSITION_POST_CAPTURER));
  EXPECT_FALSE(track_->removeVideoFilter(filter, POSITION_POST_CAPTURER));

  std::shared_ptr<testing::RecordingVideoDecoderNode> decoder = maker_.last();
  ASSERT_NE(nullptr, decoder);
  EXPECT_EQ(100, decoder->payloadType);
  EXPECT_FALSE(decoder->encodedImages);
  EXPECT_EQ(kUid, decoder->receiveConfig.ownerUid);
  EXPECT_EQ(99u, decoder->receiveConfig.localSsrc);
  EXPECT_EQ(kSsrc, decoder->receiveConfig.ssrc);
  EXPECT_EQ("qovix_avsync_4242", decoder->receiveConfig.syncGroup);
  EXPECT_EQ(3, decoder->receiveConfig.connectionValue);
  EXPECT_EQ(1, decoder->receiveConfig.decoderFlag2);
  EXPECT_EQ(2, decoder->receiveConfig.ccType) << "the network sink's connection's type";
  EXPECT_EQ(sink_.get(), decoder->rtcpSender);
  ASSERT_EQ(1u, decoder->stream.registered.size());

  settle();
  ASSERT_TRUE(decoder->yieldFrame(frameOf(64, 48)));
  ASSERT_TRUE(renderer->waitForFrames(1));
  EXPECT_EQ(1, filter->passed.load()) << "decoder -> filter -> tee -> renderer";
  EXPECT_EQ(64, renderer->frames[0].width);

  ASSERT_TRUE(track_->detach(detachInfo(), 0));
  EXPECT_EQ(decoder->stream.registered, decoder->stream.unregistered);
  EXPECT_EQ((std::vector<std::string>{"setFrameOutput", "setRtcpSender", "start",
                                      "createReceivePipeline", "destroyReceivePipeline", "stop",
                                      "clearFrameOutput", "clearRtcpSender"}),
            decoder->callList());
  EXPECT_FALSE(decoder->yieldFrame(frameOf(64, 48)));
  EXPECT_TRUE(track_->removeVideoFilter(filter, POSITION_POST_CAPTURER));
  EXPECT_TRUE(track_->removeVideoFilter(filter, POSITION_POST_CAPTURER)) << "unknown filter";
}

// The track's own worker names; the largest SSRC is written unsigned.
TEST_F(RemoteVideoTrackTest, WorkerNamesCarryTheSsrcUnsigned) {
  EXPECT_EQ("RemotePipeLineControlWorker4294967295",
            RemoteVideoTrackImpl::controlWorkerName(0xffffffffu));
  EXPECT_EQ("RemotePipeLineDataWorker2147483649", RemoteVideoTrackImpl::dataWorkerName(kSsrc));
  EXPECT_EQ(kSsrc, track_->getSsrc());
}

TEST_F(RemoteVideoTrackTest, StatisticsFollowTheReceiveStream) {
  using S = RemoteVideoTrackStats;
  RemoteVideoTrackStats untouched;
  untouched.values[S::kWidth] = -5;
  EXPECT_FALSE(track_->getStatistics(untouched)) << "detached";
  EXPECT_EQ(-5, untouched.values[S::kWidth]);

  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t rotation;
    bool custom;
    int64_t bitrateBps;
    uint8_t fractionLost;
    bool answer;
    int32_t outWidth;
    int32_t outHeight;
    int32_t outKbps;
    int32_t outLoss;
  };
  const Case cases[] = {
      {"plain", 640, 360, 0, false, 500000, 0, true, 640, 360, 500, 0},
      {"loss 255", 640, 360, 0, false, 500000, 255, true, 640, 360, 500, 100},
      {"loss 128", 640, 360, 0, false, 500000, 128, true, 640, 360, 500, 50},
      {"one bit/s", 640, 360, 0, false, 1, 0, true, 640, 360, 1, 0},
      {"rotated 90", 640, 360, 90, false, 8000, 0, true, 360, 640, 8, 0},
      {"rotated 270", 640, 360, 270, false, 8000, 0, true, 360, 640, 8, 0},
      {"custom decoder", 640, 721, 0, true, 8000, 0, true, 640, 360, 8, 0},
      {"no frame yet", 0, 0, 0, false, 8000, 0, false, 0, 0, 8, 0},
      {"no bitrate", 640, 360, 0, false, 0, 0, false, 640, 360, 0, 0},
  };
  ASSERT_TRUE(track_->attach(attachInfo(), 0));
  std::shared_ptr<testing::RecordingVideoDecoderNode> decoder = maker_.last();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoReceiveStreamStats s = decodingStats(0);
    s.width = c.width;
    s.height = c.height;
    s.rotation = c.rotation;
    s.totalBitrateBps = c.bitrateBps;
    s.fractionLost = c.fractionLost;
    decoder->setStats(s);
    decoder->customDecoder = c.custom;
    RemoteVideoTrackStats stats;
    stats.values[S::kReserved1] = 77;
    EXPECT_EQ(c.answer, track_->getStatistics(stats));
    EXPECT_EQ(static_cast<int32_t>(kUid), stats.values[S::kUid]);
    EXPECT_EQ(c.outWidth, stats.values[S::kWidth]);
    EXPECT_EQ(c.outHeight, stats.values[S::kHeight]);
    EXPECT_EQ(c.outKbps, stats.values[S::kReceivedBitrate]);
    EXPECT_EQ(c.outLoss, stats.values[S::kPacketLossRate]);
    EXPECT_EQ(80, stats.values[S::kDelay]);
    EXPECT_EQ(1, stats.values[S::kRxStreamType]);
    EXPECT_EQ(77, stats.values[S::kReserved1]) << "reserved values are the caller's";
  }
  EXPECT_EQ(35, observer_->of("delay").back().a) << "decode time plus jitter buffer";
}

// States 0 -> 1 -> 2 -> 0, and the same again after a new attach: renderers
// are linked back and the first decoded frame is reported once more.
TEST_F(RemoteVideoTrackTest, ReattachStartsOverWithRenderersLinked) {
  auto renderer = makeRef<WaitingRenderer>();
  ASSERT_TRUE(track_->addRenderer(renderer, POSITION_POST_CAPTURER));
  size_t frames = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(track_->attach(attachInfo(), 9));
    std::shared_ptr<testing::RecordingVideoDecoderNode> decoder = maker_.last();
    decoder->setStats(decodingStats(0));
    RemoteVideoTrackStats stats;
    track_->getStatistics(stats);
    EXPECT_EQ(1, track_->getState()) << "nothing decoded yet";
    decoder->setStats(decodingStats(3));
    EXPECT_TRUE(track_->getStatistics(stats));
    EXPECT_EQ(2, track_->getState());
    EXPECT_TRUE(track_->getStatistics(stats));

    settle();
    ASSERT_TRUE(decoder->yieldFrame(frameOf(64, 48)));
    ASSERT_TRUE(renderer->waitForFrames(++frames));
    ASSERT_TRUE(track_->detach(detachInfo(), 0));
    EXPECT_EQ(0, track_->getState());
  }
  EXPECT_EQ(2u, maker_.count()) << "a new decoder node per attach";
  EXPECT_EQ((std::vector<int32_t>{1, 2, 0, 1, 2, 0}), observer_->states());
  std::vector<Report> decoding = observer_->of("state");
  EXPECT_EQ(9, decoding[1].b) << "the attach reason";
  EXPECT_EQ(123456, decoding[1].time) << "the stream's first-decoded time";
  ASSERT_EQ(2u, observer_->of("decoded").size());
  EXPECT_EQ(640, observer_->of("decoded")[0].a);
}

// Each renderer is told once whose stream it shows: the owner uid, and the
// call context of the connection the track is attached to at that time.
TEST_F(RemoteVideoTrackTest, RenderersLearnTheStreamTheyShow) {
  auto early = makeRef<WaitingRenderer>();
  auto late = makeRef<WaitingRenderer>();
  auto skipping = makeRef<WaitingRenderer>();
  skipping->skips_stream_info = true;
  ASSERT_TRUE(track_->addRenderer(early, POSITION_POST_CAPTURER));
  ASSERT_TRUE(track_->attach(attachInfo(), 9));
  ASSERT_TRUE(track_->addRenderer(late, POSITION_POST_CAPTURER));
  ASSERT_TRUE(track_->addRenderer(late, POSITION_POST_CAPTURER)) << "already there: not told again";
  ASSERT_TRUE(track_->addRenderer(skipping, POSITION_POST_CAPTURER));
  using Info = std::vector<std::pair<uint32_t, uint64_t>>;
  EXPECT_EQ(early->streamInfos(), (Info{{kUid, 0}})) << "added before any attach";
  EXPECT_EQ(late->streamInfos(), (Info{{kUid, 0x1234}}));
  EXPECT_TRUE(skipping->streamInfos().empty());
  ASSERT_TRUE(track_->detach(detachInfo(), 0));
}

// A poll that finds frames decoded but none rendered yet has no size: the
// first decoded frame is reported at the next poll, with its size, once.
TEST_F(RemoteVideoTrackTest, FirstDecodedFrameWaitsForItsSize) {
  ASSERT_TRUE(track_->attach(attachInfo(), 9));
  std::shared_ptr<testing::RecordingVideoDecoderNode> decoder = maker_.last();
  VideoReceiveStreamStats unsized = decodingStats(1);
  unsized.width = 0;
  unsized.height = 0;
  decoder->setStats(unsized);
  RemoteVideoTrackStats stats;
  track_->getStatistics(stats);
  EXPECT_EQ(1, track_->getState());
  EXPECT_TRUE(observer_->of("decoded").empty());
  decoder->setStats(decodingStats(2));
  track_->getStatistics(stats);
  track_->getStatistics(stats);
  EXPECT_EQ(2, track_->getState());
  const std::vector<Report> decoded = observer_->of("decoded");
  ASSERT_EQ(1u, decoded.size());
  EXPECT_EQ(640, decoded[0].a);
  EXPECT_EQ(360, decoded[0].b);
}

TEST_F(RemoteVideoTrackTest, FirstRenderedFrameComesOverTheEventBus) {
  auto renderer = makeRef<WaitingRenderer>();
  ASSERT_TRUE(track_->addRenderer(renderer, POSITION_POST_CAPTURER));
  ASSERT_TRUE(track_->attach(attachInfo(), 0));
  auto stranger = makeRef<WaitingRenderer>();
  // Reports that are not the track's: another renderer, another kind.
  FrameReportEvent other;
  other.kind = kFrameReportFirstRendered;
  other.origin = reinterpret_cast<uintptr_t>(static_cast<IVideoSinkBase*>(stranger.get()));
  bus_->post(commons::kEventFrameReport, other);
  FrameReportEvent capture;
  capture.kind = kFrameReportCapture;
  capture.origin = reinterpret_cast<uintptr_t>(static_cast<IVideoSinkBase*>(renderer.get()));
  bus_->post(commons::kEventFrameReport, capture);

  settle();
  ASSERT_TRUE(maker_.last()->yieldFrame(frameOf(64, 48)));
  ASSERT_TRUE(observer_->changed.waitUntil([&] {
    for (const Report& r : observer_->reports) {
      if (r.kind == "rendered") return true;
    }
    return false;
  }));
  // The bus delivers in order on the major worker: the two earlier reports
  // were seen and dropped.
  std::vector<Report> rendered = observer_->of("rendered");
  ASSERT_EQ(1u, rendered.size());
  EXPECT_EQ(kUid, rendered[0].uid);
  EXPECT_EQ(64, rendered[0].a);
  EXPECT_EQ(48, rendered[0].b);
  RemoteVideoTrackExtendedStats extended;
  maker_.last()->setStats(decodingStats(1));
  ASSERT_TRUE(track_->getExtendedStatistics(extended));
  EXPECT_EQ(123456, extended.firstDecodedTime);
  EXPECT_EQ(rendered[0].time, static_cast<int32_t>(extended.firstRenderTime & 0xffffffff));
  EXPECT_NE(0, extended.firstRenderTime);
}

// The first rendered frame was decoded before it: its report tells the
// decoding at once, without waiting for a statistics poll, and a later poll
// tells nothing more.
TEST_F(RemoteVideoTrackTest, FirstRenderedFrameTellsItsDecodingWithoutAPoll) {
  auto renderer = makeRef<WaitingRenderer>();
  ASSERT_TRUE(track_->addRenderer(renderer, POSITION_POST_CAPTURER));
  ASSERT_TRUE(track_->attach(attachInfo(), 9));
  settle();
  maker_.last()->setStats(decodingStats(1));
  ASSERT_TRUE(maker_.last()->yieldFrame(frameOf(64, 48)));
  ASSERT_TRUE(observer_->changed.waitUntil([&] {
    return std::any_of(observer_->reports.begin(), observer_->reports.end(),
                       [](const Report& r) { return r.kind == "decoded"; });
  }));
  EXPECT_EQ(2, track_->getState());
  std::vector<Report> decoded = observer_->of("decoded");
  ASSERT_EQ(1u, decoded.size());
  EXPECT_EQ(640, decoded[0].a);
  EXPECT_EQ(360, decoded[0].b);
  EXPECT_EQ(1u, observer_->of("rendered").size());
  RemoteVideoTrackStats stats;
  maker_.last()->setStats(decodingStats(2));
  track_->getStatistics(stats);
  EXPECT_EQ(1u, observer_->of("decoded").size());
}

TEST_F(RemoteVideoTrackTest, ObserversAndDestructionWhileAttached) {
  auto gone = std::make_shared<RecordingObserver>();
  ASSERT_TRUE(track_->registerTrackObserver(gone));
  gone.reset();  // dead: erased when met
  EXPECT_FALSE(track_->registerTrackObserver(nullptr));
  auto other = std::make_shared<RecordingObserver>();
  ASSERT_TRUE(track_->registerTrackObserver(other));
  EXPECT_TRUE(track_->unregisterTrackObserver(other.get()));
  EXPECT_FALSE(track_->unregisterTrackObserver(other.get()));
  EXPECT_FALSE(track_->unregisterTrackObserver(nullptr));

  ASSERT_TRUE(track_->attach(attachInfo(), 0));
  EXPECT_EQ(1u, observer_->states().size());
  EXPECT_TRUE(other->states().empty());
  std::shared_ptr<testing::RecordingVideoDecoderNode> decoder = maker_.last();
  EXPECT_EQ(2, nodeRegistrations());

  // The connection drops its nodes first: the track still holds them.
  std::weak_ptr<VideoNodeNetworkSource> weak_source = source_;
  source_.reset();
  EXPECT_FALSE(weak_source.expired());
  track_ = nullptr;
  EXPECT_TRUE(weak_source.expired()) << "released by the detach of the destructor";
  EXPECT_EQ((std::vector<int32_t>{1, 0}), observer_->states());
  EXPECT_EQ("destroyReceivePipeline", decoder->callList()[4]);
  SsrcRegistryEntry entry;
  EXPECT_FALSE(sink_->findSsrc(kSsrc, &entry));
}

TEST_F(RemoteVideoTrackTest, EncodedImageReceiversNeedAnAttachedImageTrack) {
  class Receiver : public IVideoEncodedImageReceiver {
   public:
    bool onEncodedVideoImageReceived(const uint8_t*, size_t length,
                                     const EncodedVideoFrameInfo&) override {
      bytes += length;
      return true;
    }
    size_t bytes = 0;
  } receiver;
  EXPECT_EQ(0, track_->registerVideoEncodedImageReceiver(&receiver)) << "plain track";
  EXPECT_EQ(0, track_->unregisterVideoEncodedImageReceiver(&receiver));

  auto image = makeRef<RemoteVideoTrackImageImpl>(configOf(kSsrc + 1));
  EXPECT_EQ(-1, image->registerVideoEncodedImageReceiver(nullptr));
  EXPECT_EQ(-1, image->registerVideoEncodedImageReceiver(&receiver)) << "not attached";
  EXPECT_EQ(-1, image->unregisterVideoEncodedImageReceiver(&receiver));
  ASSERT_TRUE(image->attach(attachInfo(), 0));
  ASSERT_TRUE(maker_.last()->encodedImages);
  EXPECT_EQ(0, image->registerVideoEncodedImageReceiver(&receiver));
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(1, maker_.last()->yieldImage(bytes, sizeof(bytes), EncodedVideoFrameInfo()));
  EXPECT_EQ(3u, receiver.bytes);
  EXPECT_EQ(0, image->unregisterVideoEncodedImageReceiver(&receiver));
  EXPECT_EQ(0, maker_.last()->yieldImage(bytes, sizeof(bytes), EncodedVideoFrameInfo()));
  ASSERT_TRUE(image->detach(detachInfo(), 0));
  EXPECT_EQ(-1, image->registerVideoEncodedImageReceiver(&receiver)) << "lost with the decoder";
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
