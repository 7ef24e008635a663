#include "sek_sdk/src/main/core/video/video_local_track.h"

#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/main/core/video/video_renderer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/fake_video_encoder_node.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

template <typename T, typename... Args>
::rtc::scoped_refptr<T> makeRef(Args&&... args) {
  return ::rtc::scoped_refptr<T>(new ::rtc::RefCountedObject<T>(std::forward<Args>(args)...));
}

// Keeps the engine frames it is handed; waitFor waits on their arrival.
class MemoryRenderer : public IVideoSinkBase {
 public:
  int onFrame(const media::base::VideoFrame&) override { return 0; }
  bool wantsPlainFrames() override { return false; }
  int onEngineFrame(const webrtc::VideoFrame& frame) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(frame);
    }
    cv_.notify_all();
    return 0;
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= count; });
  }
  std::vector<webrtc::VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<webrtc::VideoFrame> frames_;
};

// Records what it is told about the stream it shows.
class StreamInfoRenderer : public MemoryRenderer {
 public:
  explicit StreamInfoRenderer(bool skips) : skips_(skips) {}
  bool skipsStreamInfo() override { return skips_; }
  void setStreamInfo(uint32_t owner_uid, uint64_t call_context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    infos_.emplace_back(owner_uid, call_context);
  }
  std::vector<std::pair<uint32_t, uint64_t>> infos() {
    std::lock_guard<std::mutex> lock(mutex_);
    return infos_;
  }

 private:
  const bool skips_;
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint64_t>> infos_;
};

class PassFilter : public IVideoFilter {
 public:
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override {
    out = in;
    return true;
  }
};

struct StateChange {
  int32_t id;
  int32_t state;
  int32_t error;
  int32_t time;
};

class RecordingObserver : public IVideoTrackObserver {
 public:
  void onLocalVideoStateChanged(int32_t track_id, int32_t state, int32_t error,
                                int32_t time) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back({track_id, state, error, time});
  }
  void onFirstVideoFrameRendered(uid_t, int32_t width, int32_t height, int32_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    first_frames.push_back({width, height});
  }
  std::vector<int32_t> stateValues() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int32_t> values;
    for (const StateChange& c : states) values.push_back(c.state);
    return values;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    states.clear();
  }
  std::mutex mutex;
  std::vector<StateChange> states;
  std::vector<std::pair<int32_t, int32_t>> first_frames;
};

// A source whose output node the test feeds by hand.
class HandSource : public ILocalVideoSource {
 public:
  HandSource(const std::shared_ptr<commons::BaseWorker>& control,
             const std::shared_ptr<commons::BaseWorker>& data)
      : node(std::make_shared<VideoNodeTee>(control, data)) {}
  int startSource() override {
    ++starts;
    node->start();
    return 0;
  }
  int stopSource() override {
    ++stops;
    node->stop();
    return 0;
  }
  webrtc::VideoFrameSource* outputNode() override { return node.get(); }
  std::shared_ptr<VideoNodeTee> node;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
};

class TestTrack : public LocalVideoTrackImpl {
 public:
  TestTrack(const std::shared_ptr<commons::BaseWorker>& control,
            const std::shared_ptr<commons::BaseWorker>& data,
            std::shared_ptr<ILocalVideoEncoderNode> encoder, ILocalVideoSource* source)
      : LocalVideoTrackImpl(control, data) {
    setEncoderNode(std::move(encoder));
    setSource(source);
  }
};

webrtc::VideoFrame frameOf(int width, int height) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  webrtc::I420Buffer::FillBlack(buffer.get());
  return webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 1000);
}

class LocalVideoTrackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }

  void SetUp() override {
    bus_ = std::make_shared<commons::EventBus>();
    commons::setProcessEventBus(bus_);
    encoder_ = std::make_shared<testing::RecordingVideoEncoderNode>();
    source_ = std::make_unique<HandSource>(control_.shared(), data_.shared());
    track_ = makeRef<TestTrack>(control_.shared(), data_.shared(), encoder_, source_.get());
    ASSERT_EQ(track_->applyDefaultEncoderConfiguration(), 0);
    observer_ = std::make_shared<RecordingObserver>();
    ASSERT_TRUE(track_->registerTrackObserver(observer_));
  }
  void TearDown() override {
    track_ = nullptr;
    commons::setProcessEventBus(nullptr);
  }
  // Lets every queued start, stop and frame run.
  void settle() {
    control_.run([] {});
    data_.run([] {});
    control_.run([] {});
  }
  void flushMajor() {
    commons::majorWorker()->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  }

  testing::TestWorker control_{"LvtControl"};
  testing::TestWorker data_{"LvtData"};
  std::shared_ptr<commons::EventBus> bus_;
  std::shared_ptr<testing::RecordingVideoEncoderNode> encoder_;
  std::unique_ptr<HandSource> source_;
  ::rtc::scoped_refptr<TestTrack> track_;
  std::shared_ptr<RecordingObserver> observer_;
};

TEST_F(LocalVideoTrackTest, EnableAndDisableRecordEachChangeOnce) {
  EXPECT_FALSE(track_->isEnabled());
  EXPECT_EQ(track_->getState(), kLocalVideoStateDisabled);
  track_->setEnabled(true);
  track_->setEnabled(true);
  EXPECT_TRUE(track_->isEnabled());
  EXPECT_EQ(track_->getState(), kLocalVideoStateEnabled);
  EXPECT_EQ(source_->starts.load(), 1);
  track_->setEnabled(false);
  track_->setEnabled(false);
  EXPECT_EQ(source_->stops.load(), 1);
  EXPECT_EQ(observer_->stateValues(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(observer_->states[0].id, track_->trackId());
  EXPECT_FALSE(track_->isAttached());
  // An unregistered observer hears nothing more.
  EXPECT_TRUE(track_->unregisterTrackObserver(observer_.get()));
  EXPECT_FALSE(track_->unregisterTrackObserver(observer_.get()));
  EXPECT_FALSE(track_->registerTrackObserver(nullptr));
  track_->setEnabled(true);
  EXPECT_EQ(observer_->stateValues().size(), 2u);
}

TEST_F(LocalVideoTrackTest, FilterPositionsAndDuplicates) {
  auto filter = makeRef<PassFilter>();
  auto other = makeRef<PassFilter>();
  EXPECT_FALSE(track_->addVideoFilter(nullptr, POSITION_POST_CAPTURER));
  EXPECT_TRUE(track_->addVideoFilter(filter, POSITION_POST_CAPTURER));
  EXPECT_FALSE(track_->addVideoFilter(filter, POSITION_POST_CAPTURER)) << "twice at one position";
  EXPECT_TRUE(track_->addVideoFilter(filter, POSITION_PRE_ENCODER)) << "same filter, other chain";
  EXPECT_FALSE(track_->addVideoFilter(other, POSITION_PRE_RENDERER));
  EXPECT_FALSE(track_->addVideoFilter(other, POSITION_POST_FILTERS));
  EXPECT_FALSE(track_->removeVideoFilter(other, POSITION_PRE_RENDERER));
  EXPECT_TRUE(track_->removeVideoFilter(other, POSITION_POST_CAPTURER)) << "unknown: nothing done";

  track_->setEnabled(true);
  EXPECT_FALSE(track_->addVideoFilter(other, POSITION_POST_CAPTURER));
  EXPECT_FALSE(track_->removeVideoFilter(filter, POSITION_POST_CAPTURER));
  track_->setEnabled(false);
  EXPECT_TRUE(track_->removeVideoFilter(filter, POSITION_POST_CAPTURER));
  EXPECT_TRUE(track_->addVideoFilter(filter, POSITION_POST_CAPTURER)) << "removed, so new again";
}

// Frames reach renderers on the tee they were added to, at the encoder's
// size after the adapter, and a removed renderer is really cut off, whatever
// position its removal names.
TEST_F(LocalVideoTrackTest, RenderersSeeCaptureAndEncoderSides) {
  auto capture_side = makeRef<MemoryRenderer>();
  auto encoder_side = makeRef<MemoryRenderer>();
  auto removed = makeRef<MemoryRenderer>();
  EXPECT_FALSE(track_->addRenderer(nullptr, POSITION_PRE_RENDERER));
  EXPECT_TRUE(track_->addRenderer(capture_side, POSITION_PRE_RENDERER));
  EXPECT_TRUE(track_->addRenderer(capture_side, POSITION_PRE_ENCODER)) << "already there";
  EXPECT_TRUE(track_->addRenderer(encoder_side, POSITION_PRE_ENCODER));
  EXPECT_TRUE(track_->addRenderer(removed, POSITION_PRE_ENCODER));
  EXPECT_TRUE(track_->removeRenderer(removed, POSITION_POST_CAPTURER)) << "wrong position named";
  EXPECT_TRUE(track_->removeRenderer(makeRef<MemoryRenderer>(), POSITION_PRE_ENCODER));
  track_->setEnabled(true);
  settle();

  source_->node->OnFrame(frameOf(1280, 720));
  ASSERT_TRUE(capture_side->waitFor(1));
  ASSERT_TRUE(encoder_side->waitFor(1));
  settle();
  EXPECT_EQ(capture_side->frames().size(), 1u) << "one node for a renderer added twice";
  EXPECT_EQ(capture_side->frames()[0].width(), 1280);
  EXPECT_EQ(encoder_side->frames()[0].width(), 640);
  EXPECT_EQ(encoder_side->frames()[0].height(), 360);
  EXPECT_TRUE(removed->frames().empty());
}

// A renderer learns once, when added, that it shows a local stream: owner
// uid 0 and no call; the renderer wrapper keeps that in its statistics.
TEST_F(LocalVideoTrackTest, RenderersLearnTheyShowALocalStream) {
  using Info = std::vector<std::pair<uint32_t, uint64_t>>;
  auto told = makeRef<StreamInfoRenderer>(false);
  auto skipping = makeRef<StreamInfoRenderer>(true);
  ASSERT_TRUE(track_->addRenderer(told, POSITION_PRE_ENCODER));
  ASSERT_TRUE(track_->addRenderer(told, POSITION_PRE_RENDERER)) << "already there";
  ASSERT_TRUE(track_->addRenderer(skipping, POSITION_PRE_RENDERER));
  EXPECT_EQ(told->infos(), (Info{{0, 0}}));
  EXPECT_TRUE(skipping->infos().empty());

  testing::TestWorker render_worker{"LvtRender"};
  qovix_refptr<VideoRendererWrapper> wrapper = makeVideoRendererWrapper(render_worker.shared());
  // Shown a remote stream before.
  wrapper->setStreamInfo(42, 0x99);
  ASSERT_TRUE(track_->addRenderer(wrapper, POSITION_PRE_RENDERER));
  EXPECT_EQ(wrapper->renderStats().ownerUid, 0u);
  EXPECT_EQ(wrapper->renderStats().callContext, 0u);
  ASSERT_TRUE(track_->removeRenderer(wrapper, POSITION_PRE_RENDERER));
  // The renderer node lets go of the wrapper before its worker stops.
  settle();
}

TEST_F(LocalVideoTrackTest, NewConfigurationResizesTheEncoderSide) {
  auto encoder_side = makeRef<MemoryRenderer>();
  ASSERT_TRUE(track_->addRenderer(encoder_side, POSITION_PRE_ENCODER));
  VideoEncoderConfiguration config;
  config.dimensions = {320, 180};
  config.frameRate = 30;
  config.bitrate = 300000;
  ASSERT_EQ(track_->setVideoEncoderConfiguration(config), 0);
  EXPECT_EQ(track_->getConfiguredWidth(), 320);
  EXPECT_EQ(track_->getConfiguredHeight(), 180);
  track_->setEnabled(true);
  settle();
  source_->node->OnFrame(frameOf(1280, 720));
  ASSERT_TRUE(encoder_side->waitFor(1));
  EXPECT_EQ(encoder_side->frames()[0].width(), 320);
  EXPECT_EQ(encoder_side->frames()[0].height(), 180);
}

TEST_F(LocalVideoTrackTest, ConfigurationChecks) {
  const size_t calls_after_default = encoder_->configurationCount();
  ASSERT_EQ(calls_after_default, 1u) << "the default configuration reached the encoder";
  EXPECT_EQ(encoder_->configurations[0].bitrate, 800000);
  EXPECT_EQ(encoder_->configurations[0].minBitrate, 5000);
  EXPECT_EQ(encoder_->configurations[0].mirrorMode, 2);
  struct Case {
    const char* name;
    void (*edit)(VideoEncoderConfiguration*);
    int result;
  };
  const Case cases[] = {
      {"bitrate -1", [](VideoEncoderConfiguration* c) { c->bitrate = -1; }, 0},
      {"bitrate -2", [](VideoEncoderConfiguration* c) { c->bitrate = -2; }, -2},
      {"orientation 3", [](VideoEncoderConfiguration* c) { c->orientationMode = 3; }, -2},
      {"orientation -1", [](VideoEncoderConfiguration* c) { c->orientationMode = -1; }, -2},
      {"width 0", [](VideoEncoderConfiguration* c) { c->dimensions.width = 0; }, -2},
      {"height -4", [](VideoEncoderConfiguration* c) { c->dimensions.height = -4; }, -2},
      {"frame rate 0", [](VideoEncoderConfiguration* c) { c->frameRate = 0; }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoEncoderConfiguration config = track_->configuration();
    c.edit(&config);
    const size_t before = encoder_->configurationCount();
    EXPECT_EQ(track_->setVideoEncoderConfiguration(config), c.result);
    EXPECT_EQ(encoder_->configurationCount(), before + (c.result == 0 ? 1 : 0));
  }
  EXPECT_EQ(track_->configuration().bitrate, -1);

  // Only the mirror mode differs: the encoder is not bothered.
  VideoEncoderConfiguration mirrored = track_->configuration();
  mirrored.mirrorMode = 1;
  const size_t before = encoder_->configurationCount();
  EXPECT_EQ(track_->setVideoEncoderConfiguration(mirrored), 0);
  EXPECT_EQ(encoder_->configurationCount(), before);
  EXPECT_EQ(track_->configuration().mirrorMode, 1);

  // A refusing encoder leaves the stored configuration alone.
  encoder_->answer = -3;
  VideoEncoderConfiguration refused = track_->configuration();
  refused.frameRate = 24;
  EXPECT_EQ(track_->setVideoEncoderConfiguration(refused), -3);
  EXPECT_EQ(track_->configuration().frameRate, 15);
}

TEST_F(LocalVideoTrackTest, TrackWithoutEncoderNodeAnswersInsteadOfCrashing) {
  auto bare = makeRef<TestTrack>(control_.shared(), data_.shared(), nullptr, source_.get());
  EXPECT_EQ(bare->applyDefaultEncoderConfiguration(), 0);
  VideoEncoderConfiguration config;
  config.dimensions = {1280, 720};
  EXPECT_EQ(bare->setVideoEncoderConfiguration(config), -8);
  EXPECT_EQ(bare->getConfiguredWidth(), 640);
  EXPECT_EQ(bare->enableSimulcastStream(true, SimulcastStreamConfig()), 0);
  EXPECT_EQ(bare->getStreamCount(), 0);
  std::vector<VideoOptions> options;
  EXPECT_EQ(bare->getVideoOptions(&options), -8);
  EXPECT_EQ(bare->setVideoOptions(VideoOptions(), 2), -8);
}

TEST_F(LocalVideoTrackTest, VideoOptionsGoThroughTheEncoderNode) {
  VideoOptions hint;
  hint.key_frame_interval = 30;
  EXPECT_EQ(track_->setVideoOptions(hint, 2), 0);
  ASSERT_EQ(encoder_->option_calls.size(), 1u);
  EXPECT_EQ(encoder_->option_calls[0].second, 2);

  SimulcastStreamConfig minor;
  minor.dimensions = {160, 90};
  ASSERT_EQ(track_->enableSimulcastStream(true, minor), 0);
  std::vector<VideoOptions> options;
  ASSERT_EQ(track_->getVideoOptions(&options), 0);
  ASSERT_EQ(options.size(), 2u) << "major stream first, then the minor one";
  EXPECT_EQ(options[0].frame_width, 640);
  EXPECT_EQ(options[0].key_frame_interval, 30);
  EXPECT_EQ(options[1].frame_width, 160);
  EXPECT_EQ(track_->getVideoOptions(nullptr), -2);

  encoder_->answer = -3;
  EXPECT_EQ(track_->setVideoOptions(hint, 1), -3) << "the encoder node's answer";
}

TEST_F(LocalVideoTrackTest, SimulcastRules) {
  SimulcastStreamConfig minor;
  minor.dimensions = {160, 90};
  EXPECT_EQ(track_->getStreamCount(), 1);
  EXPECT_EQ(track_->enableSimulcastStream(false, minor), -1) << "already off";
  EXPECT_EQ(track_->enableSimulcastStream(true, minor), 0);
  EXPECT_EQ(track_->enableSimulcastStream(true, minor), -1) << "already on";
  EXPECT_EQ(track_->getStreamCount(), 2);
  EXPECT_EQ(encoder_->simulcast_calls, (std::vector<bool>{true}));
  // The engine switches it through the track interface.
  ILocalVideoTrack* as_interface = track_.get();
  EXPECT_EQ(as_interface->enableSimulcastStream(false, minor), 0);
  EXPECT_EQ(encoder_->simulcast_calls, (std::vector<bool>{true, false}));
  encoder_->content_type = 1;
  EXPECT_EQ(track_->enableSimulcastStream(true, minor), -4) << "screen sharing";
}

TEST_F(LocalVideoTrackTest, TrackIdsNeverRepeat) {
  std::set<int32_t> ids = {track_->trackId()};
  for (int i = 0; i < 3; ++i) {
    auto track = makeRef<TestTrack>(control_.shared(), data_.shared(), nullptr, nullptr);
    EXPECT_EQ(track->trackId(), track_->trackId() + 1 + i);
    ids.insert(track->trackId());
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(LocalVideoTrackImpl::nextTrackIdForTesting(), track_->trackId() + 4);
}

TEST_F(LocalVideoTrackTest, FirstFrameReportOnlyForOwnRenderers) {
  auto renderer = makeRef<MemoryRenderer>();
  auto stranger = makeRef<MemoryRenderer>();
  ASSERT_TRUE(track_->addRenderer(renderer, POSITION_PRE_RENDERER));
  FrameReportEvent report;
  report.kind = kFrameReportFirstRendered;
  report.width = 320;
  report.height = 240;
  report.origin = reinterpret_cast<uintptr_t>(stranger.get());
  bus_->post(commons::kEventFrameReport, report);
  report.origin = reinterpret_cast<uintptr_t>(renderer.get());
  report.kind = kFrameReportCapture;
  bus_->post(commons::kEventFrameReport, report);
  report.kind = kFrameReportFirstRendered;
  bus_->post(commons::kEventFrameReport, report);
  flushMajor();
  std::lock_guard<std::mutex> lock(observer_->mutex);
  ASSERT_EQ(observer_->first_frames.size(), 1u);
  EXPECT_EQ(observer_->first_frames[0], std::make_pair(320, 240));
}

TEST_F(LocalVideoTrackTest, ReleasedTrackLeavesNoSubscriptionBehind) {
  track_->setEnabled(true);
  track_ = nullptr;
  EXPECT_EQ(observer_->stateValues(), (std::vector<int32_t>{1, 0})) << "disabled on release";
  EXPECT_EQ(bus_->post(commons::kEventFrameReport, FrameReportEvent()), 0);
}

// Attaching marks the track published on one network sink and changes no
// state; each detach names a sink it is attached to and records state 0.
TEST_F(LocalVideoTrackTest, AttachAndDetachRules) {
  testing::FakeVideoConnection connection;
  auto sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  auto other = std::make_shared<VideoNodeNetworkSink>(&connection);
  LocalVideoAttachRecord record;
  EXPECT_FALSE(track_->attach(record)) << "no network sink";
  EXPECT_FALSE(track_->detach(sink.get(), kVideoDetachUnpublished)) << "never attached";
  EXPECT_FALSE(track_->detach(nullptr, kVideoDetachUnpublished));
  record.sink = sink;
  auto sourceless = makeRef<TestTrack>(control_.shared(), data_.shared(), encoder_, nullptr);
  EXPECT_FALSE(sourceless->attach(record)) << "nothing to send";
  EXPECT_FALSE(sourceless->isAttached());

  observer_->clear();
  ASSERT_TRUE(track_->attach(record));
  EXPECT_TRUE(track_->isAttached());
  EXPECT_TRUE(observer_->stateValues().empty()) << "attaching changes no state";
  // The control-packet sender node beside the encoder runs while attached,
  // on the control worker.
  std::shared_ptr<CCSender> cc_sender = track_->controlSenderNode();
  ASSERT_NE(cc_sender, nullptr);
  control_.run([] {});
  EXPECT_EQ(cc_sender->currentState(), commons::StateMachine::kStarted);
  EXPECT_FALSE(track_->detach(other.get(), kVideoDetachUnpublished)) << "another sink";
  EXPECT_TRUE(track_->isAttached());
  EXPECT_TRUE(track_->detach(sink.get(), kVideoDetachUnpublished));
  EXPECT_FALSE(track_->isAttached());
  control_.run([] {});
  EXPECT_EQ(cc_sender->currentState(), commons::StateMachine::kStopped);
  EXPECT_FALSE(track_->detach(sink.get(), kVideoDetachUnpublished)) << "already detached";
  EXPECT_EQ(observer_->stateValues(), (std::vector<int32_t>{0})) << "even when disabled";

  track_->setEnabled(true);
  ASSERT_TRUE(track_->attach(record));
  ASSERT_TRUE(track_->attach(record)) << "twice: one attachment";
  EXPECT_TRUE(track_->detach(sink.get(), kVideoDetachUnpublished));
  EXPECT_FALSE(track_->isAttached());
  EXPECT_TRUE(track_->isEnabled()) << "detaching leaves the chain running";
  EXPECT_EQ(observer_->stateValues(), (std::vector<int32_t>{0, 1, 0}));

  // Released while attached: it leaves the sink and says so.
  ASSERT_TRUE(track_->attach(record));
  observer_->clear();
  track_ = nullptr;
  EXPECT_EQ(observer_->stateValues(), (std::vector<int32_t>{0, 0})) << "disabled, then detached";
}

// A sink going away (its connection is going) makes the track leave it,
// whether it tells on the major worker or on another thread; the track then
// holds no registration in it (ASan: the sinks outlive the track below and
// tell their observers when destroyed).
TEST_F(LocalVideoTrackTest, SinkGoingAwayDetachesTheTrack) {
  testing::FakeVideoConnection connection;
  auto first = std::make_shared<VideoNodeNetworkSink>(&connection);
  auto second = std::make_shared<VideoNodeNetworkSink>(&connection);
  auto unrelated = std::make_shared<VideoNodeNetworkSink>(&connection);
  LocalVideoAttachRecord record;
  record.sink = first;
  ASSERT_TRUE(track_->attach(record));
  observer_->clear();
  unrelated->goAway();
  flushMajor();
  EXPECT_TRUE(track_->isAttached()) << "a sink it is not attached to";

  EXPECT_EQ(first->networkState(), VideoNodeNetworkSink::kStateServing);
  first->goAway();
  EXPECT_EQ(first->networkState(), VideoNodeNetworkSink::kStateGoingAway);
  // The track's work was posted to the major worker before this call.
  flushMajor();
  EXPECT_FALSE(track_->isAttached());
  EXPECT_EQ(observer_->stateValues(), (std::vector<int32_t>{0}));
  first->goAway();
  flushMajor();
  EXPECT_EQ(observer_->stateValues().size(), 1u) << "once";

  record.sink = second;
  ASSERT_TRUE(track_->attach(record));
  commons::majorWorker()->syncCall(QOVIX_FROM_HERE, [&] {
    second->goAway();
    return 0;
  });
  EXPECT_FALSE(track_->isAttached()) << "left at once on the major worker";
  EXPECT_EQ(observer_->stateValues(), (std::vector<int32_t>{0, 0}));
  track_ = nullptr;
}

// While attached, the sink finds the track's streams in the track's stream
// records: a minor stream's bytes count as minor and reach the statistics.
TEST_F(LocalVideoTrackTest, AttachedSinkReadsTheTrackStreamRecords) {
  testing::FakeVideoConnection connection;
  auto sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  SsrcRegistryEntry minor;
  minor.uid = 7;
  minor.streamKind = SsrcRegistryEntry::kMinorStream;
  minor.ssrc = 77;
  track_->streamRecords()->set(77, minor);
  const webrtc::RtpHeaderExtensionMap extensions;
  webrtc::RtpPacketToSend packet(extensions);
  packet.SetPayloadType(107);
  packet.SetSsrc(77);

  ASSERT_TRUE(sink->sendRtpPacket(packet, webrtc::PacketOptions()));
  EXPECT_EQ(sink->minorBytes(), 0u) << "not attached: unknown stream";
  const uint64_t major_before = sink->majorBytes();
  EXPECT_GT(major_before, 0u);

  LocalVideoAttachRecord record;
  record.sink = sink;
  ASSERT_TRUE(track_->attach(record));
  ASSERT_TRUE(sink->sendRtpPacket(packet, webrtc::PacketOptions()));
  EXPECT_EQ(sink->majorBytes(), major_before);
  EXPECT_EQ(sink->minorBytes(), major_before) << "the same packet, now as the minor stream";
  LocalVideoTrackStats stats;
  ASSERT_TRUE(track_->getStatistics(stats));
  EXPECT_EQ(stats.networkCounter2, sink->minorBytes());

  ASSERT_TRUE(track_->detach(sink.get(), kVideoDetachUnpublished));
  ASSERT_TRUE(sink->sendRtpPacket(packet, webrtc::PacketOptions()));
  EXPECT_EQ(sink->minorBytes(), major_before) << "detached: the records are gone from the sink";
  EXPECT_EQ(sink->majorBytes(), 2 * major_before);
}

LocalVideoSendStats sendStatsOf(int32_t frames, std::vector<LocalVideoSendStats::Entry> entries) {
  LocalVideoSendStats stats;
  stats.framesEncoded = frames;
  stats.inputFrameRate = 14;
  stats.encodeFrameRate = 15;
  stats.targetBitrateBps = 800000;
  stats.mediaBitrateBps = 700000;
  stats.codecType = 3;
  stats.hasFirstFrameTime = frames != 0;
  stats.firstFrameMs = 4242;
  stats.entries = std::move(entries);
  return stats;
}

// The encoder's figures land in their fields: the first major entry gives
// the size (turned with the rotation), every entry counts and adds its
// bitrate, and the first read that sees encoded frames reports state 2 at
// the encoder's first-frame time, once per attachment.
TEST_F(LocalVideoTrackTest, StatisticsFromTheEncoderNode) {
  struct Case {
    const char* name;
    std::vector<LocalVideoSendStats::Entry> major;
    std::vector<LocalVideoSendStats::Entry> minor;
    bool minor_runs;
    uint64_t streams;
    int32_t width, height, sent_bps, major_g, minor_g;
  };
  const Case cases[] = {
      {"major only",
       {{5, 300000, 640, 360, 0}, {9, 1, 2, 2, 0}},
       {},
       false,
       1,
       640,
       360,
       300000,
       5,
       -1},
      {"rotated", {{5, 300000, 640, 360, 90}}, {}, false, 1, 360, 640, 300000, 5, -1},
      {"with minor",
       {{5, 300000, 640, 360, 0}},
       {{7, 50000, 160, 90, 0}},
       true,
       2,
       640,
       360,
       350000,
       5,
       7},
      {"no entries: media rate", {}, {}, false, 0, -1, -1, 700000, -1, -1},
      {"no overflow",
       {{5, 2000000000, 640, 360, 0}},
       {{7, 2000000000, 160, 90, 0}},
       true,
       2,
       640,
       360,
       std::numeric_limits<int32_t>::max(),
       5,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(encoder_->mutex);
      encoder_->has_send_stats[0] = true;
      encoder_->send_stats[0] = sendStatsOf(0, c.major);
      encoder_->has_send_stats[1] = c.minor_runs;
      encoder_->send_stats[1] = sendStatsOf(0, c.minor);
    }
    LocalVideoTrackStats stats;
    stats.encodedWidth = -1;
    stats.encodedHeight = -1;
    stats.majorEntryValueG = -1;
    stats.minorEntryValueG = -1;
    stats.entryValueHSum = 123;  // a reused record: the sum starts afresh
    ASSERT_TRUE(track_->getStatistics(stats));
    EXPECT_EQ(stats.numberOfStreams, c.streams);
    EXPECT_EQ(stats.encodedWidth, c.width);
    EXPECT_EQ(stats.encodedHeight, c.height);
    EXPECT_EQ(stats.entryValueHSum, c.sent_bps);
    EXPECT_EQ(stats.majorEntryValueG, c.major_g);
    EXPECT_EQ(stats.minorEntryValueG, c.minor_g);
    EXPECT_EQ(stats.majorValueB, 14);
    EXPECT_EQ(stats.majorValueC, 15);
    EXPECT_EQ(stats.majorValueD, 800000);
    EXPECT_EQ(stats.majorValueE, 700000);
    EXPECT_EQ(stats.majorValueF, 3);
  }

  testing::FakeVideoConnection connection;
  LocalVideoAttachRecord record;
  record.sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  ASSERT_TRUE(track_->attach(record));
  observer_->clear();
  LocalVideoTrackStats stats;
  ASSERT_TRUE(track_->getStatistics(stats));
  EXPECT_EQ(stats.majorValueA, 0);
  EXPECT_TRUE(observer_->stateValues().empty()) << "nothing encoded yet";
  {
    std::lock_guard<std::mutex> lock(encoder_->mutex);
    encoder_->send_stats[0] = sendStatsOf(3, {});
  }
  for (int read = 0; read < 2; ++read) ASSERT_TRUE(track_->getStatistics(stats));
  EXPECT_EQ(stats.majorValueA, 3);
  {
    std::lock_guard<std::mutex> lock(observer_->mutex);
    ASSERT_EQ(observer_->states.size(), 1u) << "once";
    EXPECT_EQ(observer_->states[0].state, kLocalVideoStateEncoding);
    EXPECT_EQ(observer_->states[0].time, 4242);
  }
  ASSERT_TRUE(track_->detach(record.sink.get(), kVideoDetachUnpublished));
  ASSERT_TRUE(track_->attach(record));
  ASSERT_TRUE(track_->getStatistics(stats));
  EXPECT_EQ(observer_->stateValues(), (std::vector<int32_t>{2, 0, 2})) << "again after reattach";
}

// The send counters come from the attached sink (before: as passed), and
// the render rate from the renderers' frames over the time between reads.
TEST_F(LocalVideoTrackTest, StatisticsFromSinkAndRenderers) {
  auto bare = makeRef<TestTrack>(control_.shared(), data_.shared(), nullptr, source_.get());
  ASSERT_EQ(bare->applyDefaultEncoderConfiguration(), 0);
  std::atomic<uint64_t> now{1000};
  bare->setClockForTesting([&now] { return now.load(); });
  auto renderer = makeRef<MemoryRenderer>();
  ASSERT_TRUE(bare->addRenderer(renderer, POSITION_PRE_RENDERER));

  LocalVideoTrackStats stats;
  stats.networkCounter1 = 5;
  stats.renderFrameRate = 77;
  stats.majorValueC = 9;
  ASSERT_TRUE(bare->getStatistics(stats));
  EXPECT_EQ(stats.networkCounter1, 5u) << "not attached";
  EXPECT_EQ(stats.renderFrameRate, 77) << "no earlier read to measure from";
  EXPECT_EQ(stats.majorValueC, 9) << "no encoder node";

  testing::FakeVideoConnection connection;
  LocalVideoAttachRecord record;
  record.sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  const webrtc::RtpHeaderExtensionMap extensions;
  webrtc::RtpPacketToSend packet(extensions);
  packet.SetPayloadType(107);
  packet.SetSsrc(1234);
  ASSERT_TRUE(record.sink->sendRtpPacket(packet, webrtc::PacketOptions()));
  ASSERT_TRUE(bare->attach(record));

  bare->setEnabled(true);
  settle();
  for (size_t i = 1; i <= 3; ++i) {
    source_->node->OnFrame(frameOf(320, 240));
    ASSERT_TRUE(renderer->waitFor(i));
  }
  settle();
  now = 1500;
  ASSERT_TRUE(bare->getStatistics(stats));
  EXPECT_EQ(stats.networkCounter1, record.sink->majorBytes());
  EXPECT_GT(stats.networkCounter1, 0u);
  EXPECT_EQ(stats.renderFrameRate, 6) << "3 frames in 500 ms";
  stats.renderFrameRate = 0;
  ASSERT_TRUE(bare->getStatistics(stats));
  EXPECT_EQ(stats.renderFrameRate, 6) << "no time passed: the last rate";
  ASSERT_TRUE(bare->detach(record.sink.get(), kVideoDetachUnpublished));
  bare->setEnabled(false);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
