#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_filter.h"
#include "sek_sdk/src/engine_adapter/video/video_node_renderer.h"
#include "sek_sdk/src/engine_adapter/video/video_node_sources.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

using commons::StateMachine;
using testing::makeFrame;
using testing::RecordingFrameSink;
using testing::TestWorker;

// A raw-form filter whose work is a callable over the two descriptions.
class RawFilter : public IVideoFilter {
 public:
  using Work = std::function<bool(const media::base::VideoFrame&, media::base::VideoFrame&)>;
  explicit RawFilter(Work work) : work_(std::move(work)) {}
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override {
    return work_(in, out);
  }
  bool startFilter() override {
    start_thread = std::this_thread::get_id();
    return true;
  }
  std::thread::id start_thread;

 private:
  Work work_;
};

class FrameFilter : public IVideoFilter {
 public:
  bool adaptRawFrame(const media::base::VideoFrame&, media::base::VideoFrame&) override {
    return false;
  }
  bool usesRawFrames() override { return false; }
  bool adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) override {
    if (!accept) return false;
    out = in;
    return true;
  }
  void onSinkWantsChanged(const ::rtc::VideoSinkWants& wants) override {
    last_max_pixels = wants.max_pixel_count;
  }
  bool accept = true;
  int last_max_pixels = 0;
};

class RecordingRenderer : public IVideoSinkBase {
 public:
  int onFrame(const media::base::VideoFrame& frame) override {
    plain.push_back(frame);
    return 0;
  }
  bool wantsPlainFrames() override { return plain_frames; }
  bool startSink() override { return accept_start; }
  void stopSink() override { ++stops; }
  int onEngineFrame(const webrtc::VideoFrame& frame) override {
    engine.push_back(frame.timestamp());
    return 0;
  }
  bool plain_frames = true;
  bool accept_start = true;
  int stops = 0;
  std::vector<media::base::VideoFrame> plain;
  std::vector<uint32_t> engine;
};

class RecordingMixer : public IVideoMixerSource {
 public:
  void addVideoReceiver(webrtc::VideoFrameSink* sink) override {
    calls.push_back("add");
    receiver = sink;
  }
  void removeVideoReceiver(webrtc::VideoFrameSink*) override { calls.push_back("remove"); }
  void startMixer() override { calls.push_back("start"); }
  void stopMixer() override { calls.push_back("stop"); }
  std::vector<std::string> calls;
  webrtc::VideoFrameSink* receiver = nullptr;
};

class RecordingCapturer : public IScreenCapturer {
 public:
  void setFrameOutput(const std::shared_ptr<webrtc::VideoFrameSink>& sink) override {
    output = sink;
  }
  int startCapture() override { return ++starts; }
  int stopCapture() override { return ++stops; }
  std::weak_ptr<webrtc::VideoFrameSink> output;
  int starts = 0;
  int stops = 0;
};

template <typename T, typename... Args>
::rtc::scoped_refptr<T> makeRef(Args&&... args) {
  return ::rtc::scoped_refptr<T>(new ::rtc::RefCountedObject<T>(std::forward<Args>(args)...));
}

class VideoFrameNodesTest : public ::testing::Test {
 protected:
  template <typename Node>
  void startAndWire(const std::shared_ptr<Node>& node) {
    node->start();
    control_.run([] {});
    node->attachSink(&sink_, {});
  }
  void flush() {
    control_.run([] {});
    data_.run([] {});
  }

  TestWorker control_{"FrameNodesControl"};
  TestWorker data_{"FrameNodesData"};
  RecordingFrameSink sink_;
};

TEST_F(VideoFrameNodesTest, RawFilterEditsInPlaceOnAPrivateCopy) {
  auto filter =
      makeRef<RawFilter>([](const media::base::VideoFrame& in, media::base::VideoFrame& out) {
        for (int row = 0; row < in.height; ++row) {
          for (int col = 0; col < in.width; ++col) {
            uint8_t& y = in.yBuffer[row * in.yStride + col];
            y = static_cast<uint8_t>(255 - y);
          }
        }
        out = in;
        return true;
      });
  auto node = std::make_shared<VideoNodeFilter>(control_.shared(), data_.shared(), filter);
  startAndWire(node);
  webrtc::VideoFrame input = makeFrame(8, 4, 1, 0x40);
  node->OnFrame(input);
  ASSERT_TRUE(sink_.waitFor(1));
  const webrtc::VideoFrame out = sink_.frames()[0];
  EXPECT_EQ(out.video_frame_buffer()->GetI420()->DataY()[0], 255 - 0x40);
  EXPECT_EQ(input.video_frame_buffer()->GetI420()->DataY()[0], 0x40);  // upstream unchanged
  ASSERT_EQ(out.processing_intervals().size(), 1u);
  EXPECT_LE(out.processing_intervals()[0].begin_ms, out.processing_intervals()[0].end_ms);
  node->detachSink(&sink_);
}

TEST_F(VideoFrameNodesTest, RawFilterOutputsAreCheckedAndCopied) {
  struct Case {
    const char* name;
    int width;
    int y_stride;
    int u_stride;
    int rotation;
    bool delivered;
  };
  const Case cases[] = {
      {"half size, turned", 4, 4, 2, 90, true},
      {"wide strides", 4, 16, 8, 0, true},
      {"zero stride", 4, 0, 2, 0, false},
      {"luma stride below width", 4, 3, 2, 0, false},
      {"chroma stride below half width", 5, 5, 2, 0, false},
  };
  static uint8_t planes[3][64 * 4];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter =
        makeRef<RawFilter>([&c](const media::base::VideoFrame& in, media::base::VideoFrame& out) {
          out.width = c.width;
          out.height = in.height / 2;
          out.yStride = c.y_stride;
          out.uStride = c.u_stride;
          out.vStride = c.u_stride;
          out.yBuffer = planes[0];
          out.uBuffer = planes[1];
          out.vBuffer = planes[2];
          out.rotation = c.rotation;
          return true;
        });
    RecordingFrameSink sink;
    auto node = std::make_shared<VideoNodeFilter>(control_.shared(), data_.shared(), filter);
    node->start();
    node->attachSink(&sink, {});
    flush();
    node->OnFrame(makeFrame(8, 4, 1));
    flush();
    ASSERT_EQ(sink.count(), c.delivered ? 1u : 0u);
    EXPECT_EQ(node->framesInFlight(), 0u);
    if (c.delivered) {
      EXPECT_EQ(sink.frames()[0].width(), c.width);
      EXPECT_EQ(sink.frames()[0].height(), 2);
      EXPECT_EQ(static_cast<int>(sink.frames()[0].rotation()), c.rotation);
    }
    node->detachSink(&sink);
  }
}

TEST_F(VideoFrameNodesTest, FrameFilterGetsWantsAndMayRefuse) {
  auto filter = makeRef<FrameFilter>();
  auto node = std::make_shared<VideoNodeFilter>(control_.shared(), data_.shared(), filter);
  ::rtc::VideoSinkWants wants;
  wants.max_pixel_count = 1234;
  node->start();
  control_.run([] {});
  node->attachSink(&sink_, wants);
  EXPECT_EQ(filter->last_max_pixels, 1234);
  filter->accept = false;
  node->OnFrame(makeFrame(8, 4, 1));
  flush();
  EXPECT_EQ(sink_.count(), 0u);
  EXPECT_EQ(node->framesInFlight(), 0u);
  filter->accept = true;
  node->OnFrame(makeFrame(8, 4, 2));
  ASSERT_TRUE(sink_.waitFor(1));
  EXPECT_EQ(sink_.frames()[0].processing_intervals().size(), 1u);
  node->detachSink(&sink_);
}

TEST_F(VideoFrameNodesTest, FilterWithoutDataWorkerStartsOnTheControlWorker) {
  auto filter = makeRef<RawFilter>(
      [](const media::base::VideoFrame&, media::base::VideoFrame&) { return true; });
  auto node = std::make_shared<VideoNodeFilter>(control_.shared(), nullptr, filter);
  node->start();
  std::thread::id control_thread;
  control_.run([&] { control_thread = std::this_thread::get_id(); });
  EXPECT_EQ(filter->start_thread, control_thread);
  EXPECT_EQ(node->currentState(), StateMachine::kStarted);
}

TEST_F(VideoFrameNodesTest, SourcesStampEntryTimesAndDriveTheirProducers) {
  auto mixer = makeRef<RecordingMixer>();
  auto node = std::make_shared<VideoNodeMixerSource>(control_.shared(), data_.shared(), mixer);
  startAndWire(node);
  ASSERT_EQ(mixer->receiver, node->sinkPart());
  mixer->receiver->OnFrame(makeFrame(8, 4, 5));
  ASSERT_TRUE(sink_.waitFor(1));
  const auto times = sink_.frames()[0].frame_path_times();
  EXPECT_GT(times[0], 0);
  EXPECT_GE(times[1], times[0]);
  node->stop();
  flush();
  EXPECT_EQ(mixer->calls, (std::vector<std::string>{"add", "start", "remove", "stop"}));
  node->detachSink(&sink_);
}

TEST_F(VideoFrameNodesTest, ScreenSourceNeedsACapturerAndSharesOwnership) {
  auto without =
      std::make_shared<VideoNodeScreenSource>(control_.shared(), data_.shared(), nullptr);
  without->start();
  flush();
  EXPECT_EQ(without->currentState(), StateMachine::kFailed);

  auto capturer = makeRef<RecordingCapturer>();
  auto node = std::make_shared<VideoNodeScreenSource>(control_.shared(), data_.shared(), capturer);
  startAndWire(node);
  EXPECT_EQ(capturer->starts, 1);
  std::shared_ptr<webrtc::VideoFrameSink> output = capturer->output.lock();
  ASSERT_NE(output, nullptr);
  output->OnFrame(makeFrame(8, 4));
  ASSERT_TRUE(sink_.waitFor(1));
  node->detachSink(&sink_);
  flush();  // the frame task's hold on the node ends
  std::weak_ptr<VideoNodeScreenSource> weak = node;
  node.reset();
  EXPECT_FALSE(weak.expired());  // the capturer's output keeps the node
  output.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(VideoFrameNodesTest, TransceiverSourceConnectsOnStart) {
  class Transceiver : public IVideoFrameTransceiver {
   public:
    void addVideoReceiver(webrtc::VideoFrameSink* sink) override { receiver = sink; }
    void removeVideoReceiver(webrtc::VideoFrameSink*) override { receiver = nullptr; }
    webrtc::VideoFrameSink* receiver = nullptr;
  };
  auto transceiver = makeRef<Transceiver>();
  auto node =
      std::make_shared<VideoNodeTransceiverSource>(control_.shared(), data_.shared(), transceiver);
  startAndWire(node);
  ASSERT_NE(transceiver->receiver, nullptr);
  transceiver->receiver->OnFrame(makeFrame(8, 4));
  ASSERT_TRUE(sink_.waitFor(1));
  node->stop();
  flush();
  EXPECT_EQ(transceiver->receiver, nullptr);
  node->detachSink(&sink_);
}

TEST_F(VideoFrameNodesTest, TeeReportsItsFirstFrameOnceInItsLife) {
  testing::LogCapture log;
  auto tee = std::make_shared<VideoNodeTee>(control_.shared(), data_.shared());
  RecordingFrameSink second;
  startAndWire(tee);
  tee->attachSink(&second, {});
  for (int round = 0; round < 2; ++round) {
    tee->start();
    flush();
    tee->OnFrame(makeFrame(8, 4, 90000 + round));
    flush();
    tee->stop();
    flush();
  }
  EXPECT_EQ(sink_.count(), 2u);
  EXPECT_EQ(second.count(), 2u);
  EXPECT_EQ(
      testing::countOf(log.text(), "[VNT], first frame ready to draw: Remote stream ts 90000"), 1);
  EXPECT_EQ(testing::countOf(log.text(), "first frame ready to draw"), 1);
  tee->detachSink(&sink_);
  tee->detachSink(&second);
}

class VideoNodeRendererTest : public VideoFrameNodesTest {
 protected:
  webrtc::VideoFrame frameWith(int64_t entry_ms, int intervals, uint32_t ts = 1) {
    webrtc::VideoFrame frame = makeFrame(8, 4, ts);
    frame.mutable_frame_path_times()[0] = entry_ms;
    for (int i = 0; i < intervals; ++i) frame.mutable_processing_intervals().push_back({10, 13});
    frame.mutable_stage_intervals()[1] = {0, 5};  // stage 2 without a start
    frame.mutable_stage_intervals()[2] = {100, 104};
    return frame;
  }
  testing::ScopedVideoNodeServices services_;
  testing::FakeClock clock_;
};

TEST_F(VideoNodeRendererTest, RendersPlainOrEngineFramesAndCountsThem) {
  auto renderer = makeRef<RecordingRenderer>();
  int owner = 0;
  auto node =
      std::make_shared<VideoNodeRenderer>(control_.shared(), data_.shared(), renderer, &owner);
  EXPECT_EQ(services_.stats->renderers.load(), 1);
  startAndWire(node);
  EXPECT_TRUE(node->rendering());
  node->OnFrame(frameWith(0, 2, 1));
  flush();
  renderer->plain_frames = false;
  node->OnFrame(frameWith(1, 2, 2));
  flush();
  ASSERT_EQ(renderer->plain.size(), 1u);
  EXPECT_EQ(renderer->plain[0].type, 1);
  EXPECT_EQ(renderer->plain[0].width, 8);
  EXPECT_NE(renderer->plain[0].yBuffer, nullptr);
  EXPECT_EQ(renderer->engine, std::vector<uint32_t>{2});
  EXPECT_EQ(sink_.count(), 2u);  // passed on as well
  const RenderStats stats = node->getStats();
  EXPECT_EQ(stats.owner, &owner);
  EXPECT_EQ(stats.framesRendered, 2u);
  EXPECT_EQ(stats.latency.count(), 1);  // the frame with entry time 0 adds none
  EXPECT_EQ(stats.render.count(), 2);
  EXPECT_EQ(stats.stage2.count(), 0);
  EXPECT_EQ(stats.stage3.count(), 2);
  EXPECT_EQ(stats.stage3.sum(), 8);
  ASSERT_EQ(stats.perNode.size(), 2u);
  EXPECT_EQ(stats.perNode[1].sum(), 6);
  std::lock_guard<std::mutex> lock(services_.firstFrames->mutex);
  ASSERT_EQ(services_.firstFrames->keys, std::vector<int>{2});
  EXPECT_EQ(services_.firstFrames->records[0].origin, renderer.get());
  EXPECT_EQ(services_.firstFrames->records[0].width, 8);
  node->detachSink(&sink_);
}

TEST_F(VideoNodeRendererTest, StatisticsWindowAndPerNodeList) {
  auto node =
      std::make_shared<VideoNodeRenderer>(control_.shared(), data_.shared(), nullptr, nullptr);
  EXPECT_EQ(services_.stats->renderers.load(), 0);  // no owner, no registration
  node->setClockForTesting(clock_.source());
  startAndWire(node);
  node->OnFrame(frameWith(1, 2));
  flush();
  EXPECT_EQ(node->getStats().render.count(), 1);  // resets: the first window ends here
  node->OnFrame(frameWith(1, 2));
  flush();
  clock_.advance(500);
  node->OnFrame(frameWith(1, 2));
  flush();
  EXPECT_EQ(node->getStats().render.count(), 2);  // within 1000 ms: growing
  clock_.advance(501);
  node->OnFrame(frameWith(1, 3));  // a third processing node joins
  flush();
  RenderStats closing = node->getStats();
  EXPECT_EQ(closing.render.count(), 3);
  EXPECT_EQ(closing.perNode.size(), 3u);
  EXPECT_EQ(closing.perNode[0].count(), 1);  // fresh entries
  EXPECT_EQ(node->getStats().render.count(), 0);
  EXPECT_EQ(node->getStats().framesRendered, 4u);
  node->detachSink(&sink_);
}

TEST_F(VideoNodeRendererTest, RefusedStartStaysSilentButCounts) {
  testing::LogCapture log;
  auto renderer = makeRef<RecordingRenderer>();
  renderer->accept_start = false;
  auto node =
      std::make_shared<VideoNodeRenderer>(control_.shared(), data_.shared(), renderer, nullptr);
  startAndWire(node);
  EXPECT_EQ(node->currentState(), StateMachine::kStarted);
  node->OnFrame(frameWith(1, 0, 50000));
  flush();
  node->OnFrame(frameWith(1, 0, 150000));
  flush();
  EXPECT_TRUE(renderer->plain.empty());
  EXPECT_EQ(node->getStats().framesRendered, 2u);
  node->stop();
  flush();
  EXPECT_EQ(renderer->stops, 0);  // never rendering, never stopped
  EXPECT_EQ(testing::countOf(log.text(), "render timestamp: 50000"), 1);
  EXPECT_EQ(testing::countOf(log.text(), "render timestamp: 150000"), 0);
  node->detachSink(&sink_);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
