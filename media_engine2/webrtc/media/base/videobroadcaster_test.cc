#include "media_engine2/webrtc/media/base/videobroadcaster.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/media/base/adapting_video_source.h"

namespace rtc {
namespace {

webrtc::VideoFrame MakeFrame(int w, int h, webrtc::VideoRotation rotation, int64_t time_us) {
  rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::CreateUnpooled(w, h, w, (w + 1) / 2, (w + 1) / 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) buffer->MutableDataY()[y * w + x] = static_cast<uint8_t>(x + y);
  }
  memset(buffer->MutableDataU(), 60, buffer->StrideU() * ((h + 1) / 2));
  memset(buffer->MutableDataV(), 200, buffer->StrideV() * ((h + 1) / 2));
  webrtc::VideoFrame frame(buffer, rotation, time_us);
  frame.set_timestamp(1234);
  return frame;
}

class RecordingSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { frames.push_back(frame); }
  void OnDiscardedFrame() override { ++discarded; }
  std::vector<webrtc::VideoFrame> frames;
  int discarded = 0;
};

VideoSinkWants Wants(int32_t max_pixels, absl::optional<int32_t> target, int32_t max_fps = 30) {
  VideoSinkWants w;
  w.max_pixel_count = max_pixels;
  w.target_pixel_count = target;
  w.max_framerate_fps = max_fps;
  return w;
}

TEST(VideoBroadcasterTest, MergesWants) {
  VideoBroadcaster broadcaster;
  RecordingSink a, b;
  EXPECT_FALSE(broadcaster.FrameWanted());
  broadcaster.AddOrUpdateSink(&a, Wants(921600, 307200, 30));
  broadcaster.AddOrUpdateSink(&b, Wants(230400, absl::nullopt, 15));
  EXPECT_TRUE(broadcaster.FrameWanted());
  VideoSinkWants merged = broadcaster.Wants();
  EXPECT_EQ(merged.max_pixel_count, 230400);
  EXPECT_EQ(merged.target_pixel_count, 230400);  // target clamped to the max
  EXPECT_EQ(merged.max_framerate_fps, 15);
  EXPECT_FALSE(merged.rotation_applied);

  VideoSinkWants black_upright;
  black_upright.black_frames = true;
  black_upright.rotation_applied = true;
  broadcaster.AddOrUpdateSink(&b, black_upright);  // replaces b's wants
  merged = broadcaster.Wants();
  EXPECT_TRUE(merged.rotation_applied);
  EXPECT_FALSE(merged.black_frames);  // never merged
  EXPECT_EQ(merged.max_pixel_count, 921600);
  EXPECT_EQ(merged.target_pixel_count, 307200);

  broadcaster.RemoveSink(&a);
  broadcaster.RemoveSink(&b);
  EXPECT_FALSE(broadcaster.FrameWanted());
  EXPECT_FALSE(broadcaster.Wants().target_pixel_count.has_value());
}

TEST(VideoBroadcasterTest, RotationAndBlackFrames) {
  VideoBroadcaster broadcaster;
  RecordingSink plain, upright, black;
  VideoSinkWants upright_wants;
  upright_wants.rotation_applied = true;
  VideoSinkWants black_wants;
  black_wants.black_frames = true;
  broadcaster.AddOrUpdateSink(&plain, VideoSinkWants());
  broadcaster.AddOrUpdateSink(&upright, upright_wants);
  broadcaster.AddOrUpdateSink(&black, black_wants);

  broadcaster.OnFrame(MakeFrame(64, 48, webrtc::kVideoRotation_90, 5000));
  broadcaster.OnFrame(MakeFrame(32, 16, webrtc::kVideoRotation_0, 6000));
  ASSERT_EQ(plain.frames.size(), 2u);
  ASSERT_EQ(upright.frames.size(), 1u);  // the rotated frame was skipped
  EXPECT_EQ(upright.frames[0].width(), 32);
  ASSERT_EQ(black.frames.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const webrtc::VideoFrame& f = black.frames[i];
    EXPECT_EQ(f.width(), plain.frames[i].width());
    EXPECT_EQ(f.height(), plain.frames[i].height());
    EXPECT_EQ(f.rotation(), plain.frames[i].rotation());
    EXPECT_EQ(f.timestamp_us(), plain.frames[i].timestamp_us());
    EXPECT_EQ(f.timestamp(), 0u);  // the RTP timestamp is not carried
    const webrtc::I420BufferInterface* p = f.video_frame_buffer()->GetI420().get();
    EXPECT_EQ(p->DataY()[0], 0);
    EXPECT_EQ(p->DataY()[p->width() - 1], 0);
    EXPECT_EQ(p->DataU()[0], 128);
    EXPECT_EQ(p->DataV()[0], 128);
  }
  // One black buffer per size.
  broadcaster.OnFrame(MakeFrame(32, 16, webrtc::kVideoRotation_0, 7000));
  EXPECT_EQ(black.frames[2].video_frame_buffer().get(), black.frames[1].video_frame_buffer().get());

  broadcaster.OnFrameDiscarded();
  EXPECT_EQ(plain.discarded, 1);
  EXPECT_EQ(black.discarded, 1);
}

// A sink that removes itself, or adds another sink, from inside OnFrame.
class SelfRemovingSink : public webrtc::VideoFrameSink {
 public:
  SelfRemovingSink(VideoBroadcaster* b, webrtc::VideoFrameSink* other) : b_(b), other_(other) {}
  void OnFrame(const webrtc::VideoFrame&) override {
    ++calls;
    b_->AddOrUpdateSink(other_, VideoSinkWants());
    b_->RemoveSink(this);  // must not wait for itself
  }
  int calls = 0;

 private:
  VideoBroadcaster* b_;
  webrtc::VideoFrameSink* other_;
};

TEST(VideoBroadcasterTest, SinkChangesFromInsideOnFrame) {
  VideoBroadcaster broadcaster;
  RecordingSink late;
  SelfRemovingSink self(&broadcaster, &late);
  broadcaster.AddOrUpdateSink(&self, VideoSinkWants());
  broadcaster.OnFrame(MakeFrame(16, 16, webrtc::kVideoRotation_0, 1));
  broadcaster.OnFrame(MakeFrame(16, 16, webrtc::kVideoRotation_0, 2));
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(late.frames.size(), 1u);  // added during frame 1, got frame 2
}

// Blocks inside OnFrame until released, so that the test can remove it while
// a delivery runs on another thread.
class BlockingSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
    ++finished_;
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return entered_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  int finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  int entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int entered_ = 0;
  int finished_ = 0;
  bool released_ = false;
};

TEST(VideoBroadcasterTest, RemoveSinkWaitsForDeliveryOnAnotherThread) {
  VideoBroadcaster broadcaster;
  BlockingSink sink;
  broadcaster.AddOrUpdateSink(&sink, VideoSinkWants());
  std::thread producer(
      [&] { broadcaster.OnFrame(MakeFrame(16, 16, webrtc::kVideoRotation_0, 1)); });
  sink.WaitEntered();

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    broadcaster.RemoveSink(&sink);
    removed = true;
    // After RemoveSink returns the delivery has ended.
    EXPECT_EQ(sink.finished(), 1);
  });
  // The remover cannot finish while the sink runs; it does once released.
  sink.Release();
  remover.join();
  producer.join();
  EXPECT_TRUE(removed);
  broadcaster.OnFrame(MakeFrame(16, 16, webrtc::kVideoRotation_0, 2));
  EXPECT_EQ(sink.entered(), 1);  // never called again
}

TEST(VideoBroadcasterTest, ConcurrentDeliveryAndRemoval) {
  VideoBroadcaster broadcaster;
  std::atomic<bool> alive{true};
  struct CheckingSink : webrtc::VideoFrameSink {
    explicit CheckingSink(std::atomic<bool>* alive) : alive(alive) {}
    void OnFrame(const webrtc::VideoFrame&) override {
      EXPECT_TRUE(alive->load());
      ++calls;
    }
    std::atomic<bool>* alive;
    std::atomic<int> calls{0};
  } sink(&alive);
  broadcaster.AddOrUpdateSink(&sink, VideoSinkWants());
  std::atomic<bool> stop{false};
  const webrtc::VideoFrame frame = MakeFrame(16, 16, webrtc::kVideoRotation_0, 1);
  std::thread producer([&] {
    while (!stop) broadcaster.OnFrame(frame);
  });
  while (sink.calls.load() < 50) std::this_thread::yield();
  broadcaster.RemoveSink(&sink);
  alive = false;  // a call after RemoveSink would see this
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  stop = true;
  producer.join();
}

class TestSource : public AdaptingVideoSource {
 public:
  using AdaptingVideoSource::AdaptFrame;
  using AdaptingVideoSource::OnFrame;
  using AdaptingVideoSource::video_adapter;
};

TEST(AdaptingVideoSourceTest, AdaptsOnlyForSinksAndRotatesForUprightSinks) {
  TestSource source;
  int32_t w, h, cw, ch, cx, cy;
  EXPECT_FALSE(source.AdaptFrame(1280, 720, 0, &w, &h, &cw, &ch, &cx, &cy));
  EXPECT_EQ(source.video_adapter()->frames_in(), 0);  // no sinks: not seen
  EXPECT_EQ(source.last_input_size(), std::make_pair(1280, 720));

  RecordingSink sink;
  VideoSinkWants wants = Wants(307200, absl::nullopt, 30);
  wants.rotation_applied = true;
  source.AddOrUpdateSink(&sink, wants);
  source.video_adapter()->RequestOutputFormat(
      cricket::OutputVideoFormat{1280, 960, 0, 0});  // 4:3 crop of 16:9 input
  ASSERT_TRUE(source.AdaptFrame(1280, 720, 0, &w, &h, &cw, &ch, &cx, &cy));
  EXPECT_EQ(cw, 960);
  EXPECT_EQ(ch, 720);
  EXPECT_EQ(cx, 160);
  EXPECT_EQ(cy, 0);
  EXPECT_EQ(w, 480);  // 1/2 under the sink's 307200 limit
  EXPECT_EQ(h, 360);

  // A dropped frame is reported to the sinks.
  source.AddOrUpdateSink(&sink, Wants(0, absl::nullopt));
  EXPECT_FALSE(source.AdaptFrame(1280, 720, 33333, &w, &h, &cw, &ch, &cx, &cy));
  EXPECT_EQ(sink.discarded, 1);

  source.AddOrUpdateSink(&sink, wants);
  webrtc::VideoFrame rotated = MakeFrame(4, 2, webrtc::kVideoRotation_90, 77);
  rotated.set_metadata({1, 2, 3});
  source.OnFrame(rotated);
  ASSERT_EQ(sink.frames.size(), 1u);
  const webrtc::VideoFrame& upright = sink.frames[0];
  EXPECT_EQ(upright.rotation(), webrtc::kVideoRotation_0);
  EXPECT_EQ(upright.width(), 2);
  EXPECT_EQ(upright.height(), 4);
  EXPECT_EQ(upright.timestamp_us(), 77);
  EXPECT_EQ(upright.metadata(), (std::vector<uint8_t>{1, 2, 3}));
  // Clockwise: the bottom-left source pixel (x 0, y 1: value 1) comes first.
  EXPECT_EQ(upright.video_frame_buffer()->GetI420()->DataY()[0], 1);
  source.RemoveSink(&sink);
}

}  // namespace
}  // namespace rtc
