#include "sek_sdk/src/engine_adapter/video/video_data_pipe.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

using testing::makeFrame;
using testing::RecordingFrameSink;
using testing::TestWorker;
using testing::WorkerBlock;

class VideoDataPipeTest : public ::testing::Test {
 protected:
  std::shared_ptr<VideoDataPipe> makePipe(bool with_hook = true) {
    VideoDataPipe::FrameHook hook;
    if (with_hook) {
      hook = [this](uint32_t owner, const webrtc::VideoFrame&, webrtc::VideoFrame&, bool) {
        EXPECT_EQ(owner, 42u);
        ++hooked_;
      };
    }
    return VideoDataPipe::create("camera", 42, hook,
                                 [this](const void* sink, const VideoQualityParams& params) {
                                   qovix::commons::MutexLock lock(&mutex_);
                                   quality_.push_back({sink, params});
                                 });
  }
  void startPipe(const std::shared_ptr<VideoDataPipe>& pipe) {
    pipe->start(worker_.shared(), [this](uint32_t owner) {
      EXPECT_EQ(owner, 42u);
      ++started_;
    });
    flush();
  }
  void flush() {
    worker_.run([] {});
  }

  TestWorker worker_{"VideoDataPipeWorker"};
  testing::ScopedVideoNodeServices services_;
  std::atomic<int> hooked_{0};
  std::atomic<int> started_{0};
  qovix::commons::Mutex mutex_;
  std::vector<std::pair<const void*, VideoQualityParams>> quality_;
};

TEST_F(VideoDataPipeTest, StartOnceStopOnce) {
  auto pipe = makePipe();
  startPipe(pipe);
  startPipe(pipe);
  EXPECT_EQ(started_.load(), 1);
  EXPECT_EQ(services_.stats->pipeRegistrations.load(), 1);
  int stopped = 0;
  pipe->stop([&stopped](uint32_t) { ++stopped; });
  pipe->stop([&stopped](uint32_t) { ++stopped; });  // inactive by then: no callback
  flush();
  EXPECT_EQ(stopped, 1);
  EXPECT_FALSE(pipe->active());
  EXPECT_EQ(pipe->framesInFlight(), 0u);
}

// A camera switch stops and starts the pipe at once, before the stop's task
// has run on the worker: the pipe must end up running, with both callbacks.
TEST_F(VideoDataPipeTest, AStartRightAfterAStopKeepsThePipeRunning) {
  auto pipe = makePipe();
  RecordingFrameSink sink;
  pipe->attachSink(&sink, ::rtc::VideoSinkWants());
  startPipe(pipe);
  std::vector<std::string> calls;
  {
    WorkerBlock block(worker_.get());
    pipe->stop([&calls](uint32_t) { calls.push_back("stopped"); });
    pipe->start(worker_.shared(), [&calls](uint32_t) { calls.push_back("started"); });
    // A second start while running changes nothing.
    pipe->start(worker_.shared(), [&calls](uint32_t) { calls.push_back("started again"); });
  }
  flush();
  EXPECT_EQ(calls, (std::vector<std::string>{"stopped", "started"}));
  EXPECT_TRUE(pipe->active());
  EXPECT_EQ(services_.stats->pipes.load(), 1);
  pipe->OnFrame(makeFrame(320, 240, 1, 0x80, webrtc::kVideoRotation_0));
  EXPECT_TRUE(sink.waitFor(1));

  // And a plain stop afterwards still stops it.
  int stopped = 0;
  pipe->stop([&stopped](uint32_t) { ++stopped; });
  flush();
  EXPECT_EQ(stopped, 1);
  EXPECT_FALSE(pipe->active());
}

TEST_F(VideoDataPipeTest, BlackFramesReuseTheirBufferPerSize) {
  auto pipe = makePipe();
  RecordingFrameSink black;
  ::rtc::VideoSinkWants wants;
  wants.black_frames = true;
  pipe->attachSink(&black, wants);
  startPipe(pipe);
  const int sizes[3][2] = {{640, 480}, {640, 480}, {1280, 720}};
  for (const auto& size : sizes) {
    pipe->OnFrame(makeFrame(size[0], size[1], 1, 0x80, webrtc::kVideoRotation_90));
    flush();
  }
  ASSERT_EQ(black.count(), 3u);
  EXPECT_EQ(pipe->blackBuffersMade(), 2);
  const webrtc::VideoFrame last = black.frames()[2];
  EXPECT_EQ(last.width(), 1280);
  EXPECT_EQ(last.rotation(), webrtc::kVideoRotation_90);
  EXPECT_EQ(last.timestamp_us(), 1000000);
  EXPECT_EQ(last.video_frame_buffer()->GetI420()->DataY()[0], 0);
  EXPECT_EQ(hooked_.load(), 3);
  pipe->detachSink(&black);
}

TEST_F(VideoDataPipeTest, RotatedFramesSkipSinksThatWantThemUpright) {
  auto pipe = makePipe();
  RecordingFrameSink upright;
  RecordingFrameSink any;
  ::rtc::VideoSinkWants wants;
  wants.rotation_applied = true;
  pipe->attachSink(&upright, wants);
  pipe->attachSink(&any, {});
  EXPECT_TRUE(pipe->rotationWanted());
  startPipe(pipe);
  pipe->OnFrame(makeFrame(16, 16, 1, 0x80, webrtc::kVideoRotation_90));
  pipe->OnFrame(makeFrame(16, 16, 2));
  flush();
  EXPECT_EQ(upright.count(), 1u);
  EXPECT_EQ(any.count(), 2u);
  pipe->detachSink(&upright);
  EXPECT_FALSE(pipe->rotationWanted());
  pipe->detachSink(&any);
  qovix::commons::MutexLock lock(&mutex_);
  ASSERT_EQ(quality_.size(), 4u);
  EXPECT_TRUE(quality_[2].second.isDefault());
}

TEST_F(VideoDataPipeTest, ExpiredSharedSinkIsDroppedAndWithdrawn) {
  auto pipe = makePipe();
  auto shared = std::make_shared<RecordingFrameSink>();
  ::rtc::VideoSinkWants wants;
  wants.max_pixel_count = 640 * 480;
  pipe->attachSharedSink(shared, wants);
  startPipe(pipe);
  pipe->OnFrame(makeFrame(16, 16));
  flush();
  EXPECT_EQ(shared->count(), 1u);
  const void* key = shared.get();
  shared.reset();
  pipe->OnFrame(makeFrame(16, 16));
  flush();
  qovix::commons::MutexLock lock(&mutex_);
  ASSERT_EQ(quality_.size(), 2u);
  EXPECT_EQ(quality_[0].second.maxPixelCount, 640 * 480);
  EXPECT_EQ(quality_[1].first, key);
  EXPECT_TRUE(quality_[1].second.isDefault());
}

TEST_F(VideoDataPipeTest, BlockedWorkerHoldsTwoFrames) {
  auto pipe = makePipe(false);
  // Before start: no worker, the frames are dropped without holding places.
  for (int i = 0; i < 3; ++i) pipe->OnFrame(makeFrame(16, 16));
  EXPECT_EQ(pipe->framesInFlight(), 0u);
  EXPECT_EQ(pipe->framesDropped(), 3u);
  startPipe(pipe);
  {
    WorkerBlock block(worker_.get());
    for (int i = 0; i < 3; ++i) pipe->OnFrame(makeFrame(32, 8));
    EXPECT_EQ(pipe->framesInFlight(), 2u);
    EXPECT_EQ(pipe->framesDropped(), 4u);
  }
  flush();
  EXPECT_EQ(pipe->framesInFlight(), 0u);
  // Without a hook the worker takes the frames but delivers none.
  EXPECT_EQ(pipe->lastFrameWidth(), 32);
  EXPECT_EQ(hooked_.load(), 0);
}

TEST_F(VideoDataPipeTest, FramesAfterStopAreNotDelivered) {
  auto pipe = makePipe();
  RecordingFrameSink sink;
  pipe->attachSink(&sink, {});
  startPipe(pipe);
  {
    WorkerBlock block(worker_.get());
    pipe->stop(nullptr);
    pipe->OnFrame(makeFrame(16, 16));
  }
  flush();
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_EQ(pipe->framesInFlight(), 0u);
  pipe->detachSink(&sink);
}

TEST_F(VideoDataPipeTest, DetachWaitsForADeliveryInProgress) {
  auto pipe = makePipe();
  auto sink = std::make_unique<RecordingFrameSink>();
  std::promise<void> entered;
  std::promise<void> leave;
  std::shared_future<void> leave_future = leave.get_future().share();
  std::atomic<bool> first{true};
  sink->on_frame = [&] {
    if (first.exchange(false)) {
      entered.set_value();
      leave_future.wait();
    }
  };
  pipe->attachSink(sink.get(), {});
  startPipe(pipe);
  pipe->OnFrame(makeFrame(16, 16));
  entered.get_future().wait();
  std::atomic<bool> detached{false};
  std::thread detacher([&] {
    pipe->detachSink(sink.get());
    detached = true;
  });
  // The detach cannot finish while the sink is inside OnFrame.
  EXPECT_FALSE(detached.load());
  leave.set_value();
  detacher.join();
  EXPECT_TRUE(detached.load());
  sink.reset();  // safe: no delivery to it runs any more
  pipe->OnFrame(makeFrame(16, 16));
  flush();
}

TEST_F(VideoDataPipeTest, SinkMayDetachItselfFromOnFrame) {
  auto pipe = makePipe();
  RecordingFrameSink sink;
  sink.on_frame = [&] { pipe->detachSink(&sink); };
  pipe->attachSink(&sink, {});
  startPipe(pipe);
  pipe->OnFrame(makeFrame(16, 16));
  pipe->OnFrame(makeFrame(16, 16));
  flush();
  EXPECT_EQ(sink.count(), 1u);
}

TEST_F(VideoDataPipeTest, PipeGoneWithTasksQueued) {
  auto pipe = makePipe();
  startPipe(pipe);
  {
    WorkerBlock block(worker_.get());
    pipe->OnFrame(makeFrame(16, 16));
    pipe.reset();
  }
  flush();
  EXPECT_EQ(hooked_.load(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
