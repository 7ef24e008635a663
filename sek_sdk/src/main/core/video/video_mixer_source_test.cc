#include "sek_sdk/src/main/core/video/video_mixer_source.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kW = VideoMixerSourceImpl::kCanvasWidth;
constexpr int kH = VideoMixerSourceImpl::kCanvasHeight;
// The canvas's video-range black.
constexpr int kBlack = 16;

// A remote track of one owner that keeps the renderer it was given.
class OwnerTrack : public IRemoteVideoTrack {
 public:
  explicit OwnerTrack(uid_t owner) : owner_(owner) {}
  bool addVideoFilter(const qovix_refptr<IVideoFilter>&, VIDEO_MODULE_POSITION) override {
    return false;
  }
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                   VIDEO_MODULE_POSITION position) override {
    EXPECT_EQ(position, POSITION_POST_FILTERS);
    commons::MutexLock lock(&mutex_);
    renderer_ = sink;
    return true;
  }
  bool removeRenderer(const qovix_refptr<IVideoSinkBase>& sink, VIDEO_MODULE_POSITION) override {
    commons::MutexLock lock(&mutex_);
    if (renderer_ == sink) renderer_ = nullptr;
    removals_++;
    return true;
  }
  bool getStatistics(RemoteVideoTrackStats&) override { return false; }
  int registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver*) override { return 0; }
  int unregisterVideoEncodedImageReceiver(IVideoEncodedImageReceiver*) override { return 0; }
  bool getTrackInfo(VideoTrackInfo& info) override {
    info.ownerUid = owner_;
    return true;
  }
  // What the renderer answered; -100 with no renderer attached.
  int deliver(const webrtc::VideoFrame& frame) {
    qovix_refptr<IVideoSinkBase> renderer;
    {
      commons::MutexLock lock(&mutex_);
      renderer = renderer_;
    }
    return renderer ? renderer->onEngineFrame(frame) : -100;
  }
  qovix_refptr<IVideoSinkBase> renderer() {
    commons::MutexLock lock(&mutex_);
    return renderer_;
  }
  int removals() {
    commons::MutexLock lock(&mutex_);
    return removals_;
  }

 private:
  const uid_t owner_;
  commons::Mutex mutex_;
  qovix_refptr<IVideoSinkBase> renderer_ GUARDED_BY(mutex_);
  int removals_ GUARDED_BY(mutex_) = 0;
};

qovix_refptr<OwnerTrack> trackOf(uid_t owner) {
  return qovix_refptr<OwnerTrack>(new ::rtc::RefCountedObject<OwnerTrack>(owner));
}

class FrameRecorder : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    changed.update([&] { frames.push_back(frame); });
  }
  size_t count() {
    auto guard = changed.lock();
    return frames.size();
  }
  webrtc::VideoFrame last() {
    auto guard = changed.lock();
    return frames.back();
  }
  testing::Notifier changed;
  std::vector<webrtc::VideoFrame> frames;
};

// A picture of one luma value (chroma 128).
webrtc::VideoFrame solid(int width, int height, uint8_t luma) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  webrtc::I420Buffer::FillBlack(buffer.get());
  for (int y = 0; y < height; ++y) {
    memset(buffer->MutableDataY() + y * buffer->StrideY(), luma, width);
  }
  return webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 0);
}

uint8_t lumaAt(const webrtc::VideoFrame& frame, int x, int y) {
  auto i420 = frame.video_frame_buffer()->ToI420();
  return i420->DataY()[y * i420->StrideY() + x];
}

class VideoMixerSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void SetUp() override {
    mixer_ = makeVideoMixerSource();
    mixer_->addVideoReceiver(&sink_);
  }
  void TearDown() override {
    mixer_->removeVideoReceiver(nullptr);
    mixer_ = nullptr;
  }
  // Adds owners `first`.. with one solid frame each (luma 40, 80, ...).
  std::vector<qovix_refptr<OwnerTrack>> addInputs(uid_t first, int count) {
    std::vector<qovix_refptr<OwnerTrack>> tracks;
    for (int i = 0; i < count; ++i) {
      tracks.push_back(trackOf(first + i));
      mixer_->addVideoTrack(tracks.back());
    }
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(tracks[i]->deliver(solid(640, 360, static_cast<uint8_t>(40 * (i + 1)))), 0);
    }
    return tracks;
  }

  FrameRecorder sink_;
  qovix_refptr<VideoMixerSourceImpl> mixer_;
};

TEST_F(VideoMixerSourceTest, OneInputPassesThroughUnchanged) {
  auto track = trackOf(5);
  mixer_->addVideoTrack(track);
  webrtc::VideoFrame frame = solid(320, 240, 99);
  frame.set_timestamp(1234);
  EXPECT_EQ(track->deliver(frame), 0);
  ASSERT_EQ(sink_.count(), 1u);
  EXPECT_EQ(sink_.last().video_frame_buffer(), frame.video_frame_buffer());
  EXPECT_EQ(sink_.last().timestamp(), 1234u);
  EXPECT_FALSE(mixer_->composeOnce());
  // A frame of an id never added goes nowhere.
  mixer_->onInputFrame(777, solid(16, 16, 1));
  EXPECT_EQ(sink_.count(), 1u);
  // A second track of the same owner is the same input.
  auto twin = trackOf(5);
  mixer_->addVideoTrack(twin);
  EXPECT_EQ(mixer_->inputCount(), 1u);
  EXPECT_EQ(twin->deliver(frame), 0);
  EXPECT_EQ(sink_.count(), 2u);
}

TEST_F(VideoMixerSourceTest, LayoutsKeepEveryTileInsideTheCanvas) {
  struct Case {
    int inputs;
    // (x, y, luma) probes.
    std::vector<std::array<int, 3>> probes;
  };
  const Case cases[] = {
      {2, {{320, 100, kBlack}, {320, 300, 40}, {960, 300, 80}, {960, 620, kBlack}}},
      {3, {{320, 100, 40}, {960, 100, 80}, {320, 500, 120}, {960, 500, kBlack}}},
      {4, {{320, 100, 40}, {960, 100, 80}, {320, 500, 120}, {960, 500, 160}}},
      {5, {{320, 100, 40}, {960, 100, 80}, {320, 500, 120}, {960, 500, 160}}},
  };
  uid_t base = 100;
  for (const Case& c : cases) {
    auto tracks = addInputs(base, c.inputs);
    ASSERT_TRUE(mixer_->composeOnce()) << c.inputs;
    webrtc::VideoFrame out = sink_.last();
    EXPECT_EQ(out.width(), kW);
    EXPECT_EQ(out.height(), kH);
    for (const auto& probe : c.probes) {
      EXPECT_EQ(lumaAt(out, probe[0], probe[1]), probe[2])
          << c.inputs << " inputs at " << probe[0] << "," << probe[1];
    }
    for (auto& track : tracks) mixer_->removeVideoTrack(track);
    base += 10;
  }
}

TEST_F(VideoMixerSourceTest, HandedOutFramesNeverChangeAndRemovedTilesGo) {
  auto tracks = addInputs(1, 3);
  ASSERT_TRUE(mixer_->composeOnce());
  webrtc::VideoFrame held = sink_.last();
  EXPECT_EQ(lumaAt(held, 320, 500), 120);
  mixer_->removeVideoTrack(tracks[2]);
  EXPECT_EQ(tracks[2]->removals(), 1);
  EXPECT_FALSE(tracks[2]->renderer());
  EXPECT_EQ(tracks[0]->deliver(solid(640, 360, 200)), 0);
  ASSERT_TRUE(mixer_->composeOnce());
  webrtc::VideoFrame next = sink_.last();
  EXPECT_NE(next.video_frame_buffer(), held.video_frame_buffer());
  // The held frame kept its pixels; the new one has the two-input layout
  // and nothing of the removed input.
  EXPECT_EQ(lumaAt(held, 320, 100), 40);
  EXPECT_EQ(lumaAt(held, 320, 500), 120);
  EXPECT_EQ(lumaAt(next, 320, 300), 200);
  EXPECT_EQ(lumaAt(next, 320, 600), kBlack);
  EXPECT_EQ(lumaAt(next, 320, 50), kBlack);
}

TEST_F(VideoMixerSourceTest, InputWithoutFrameLeavesItsHalfBlack) {
  auto a = trackOf(1);
  auto b = trackOf(2);
  mixer_->addVideoTrack(a);
  mixer_->addVideoTrack(b);
  EXPECT_EQ(b->deliver(solid(640, 360, 90)), 0);
  ASSERT_TRUE(mixer_->composeOnce());
  EXPECT_EQ(lumaAt(sink_.last(), 320, 300), kBlack);
  EXPECT_EQ(lumaAt(sink_.last(), 960, 300), 90);
}

TEST_F(VideoMixerSourceTest, TimerComposesWhileStarted) {
  addInputs(1, 2);
  mixer_->startMixer();
  mixer_->startMixer();
  mixer_->stopMixer();
  const size_t before = sink_.count();
  EXPECT_TRUE(sink_.changed.waitUntil([&] { return sink_.frames.size() >= before + 3; }));
  mixer_->stopMixer();
  // An extra stop changes nothing.
  mixer_->stopMixer();
}

TEST_F(VideoMixerSourceTest, MixerGoneWhileTracksDeliver) {
  auto tracks = addInputs(1, 2);
  std::atomic<bool> stop{false};
  std::atomic<int> late{0};
  std::vector<std::thread> threads;
  for (auto& track : tracks) {
    qovix_refptr<IVideoSinkBase> renderer = track->renderer();
    threads.emplace_back([renderer, &stop, &late] {
      webrtc::VideoFrame frame = solid(64, 36, 7);
      while (!stop.load()) {
        if (renderer->onEngineFrame(frame) == -8) {
          late++;
          if (late.load() > 10) return;
        }
      }
    });
  }
  mixer_->removeVideoReceiver(nullptr);
  mixer_ = nullptr;
  // The receivers are detached from their tracks, and whoever still holds
  // one gets -8.
  for (auto& track : tracks) EXPECT_FALSE(track->renderer());
  // Each thread ends once it has been refused more than ten times.
  for (auto& t : threads) t.join();
  EXPECT_GT(late.load(), 10);
  stop = true;
  mixer_ = makeVideoMixerSource();
}

TEST_F(VideoMixerSourceTest, FactorySlotMakesTheMixer) {
  const MediaNodeMakers saved = mediaNodeMakers();
  installVideoMixerMaker();
  qovix_refptr<IVideoMixerSource> made = mediaNodeMakers().videoMixer();
  EXPECT_NE(dynamic_cast<VideoMixerSourceImpl*>(made.get()), nullptr);
  made = nullptr;
  setMediaNodeMakers(saved);
}

// Two 640x360 pictures against ffmpeg's own overlay of the same inputs on
// a black 1280x720 canvas at (0,180) and (640,180).
std::string ffmpegRaw(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing::findPeerProgram("ffmpeg"), "-hide_banner", "-v",
                                   "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  const testing::PeerRun run = testing::runPeer(argv, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  return run.output;
}

webrtc::VideoFrame frameOfRaw(const std::string& raw, int width, int height) {
  const size_t y = static_cast<size_t>(width) * height;
  const size_t c = y / 4;
  EXPECT_GE(raw.size(), y + 2 * c);
  auto data = reinterpret_cast<const uint8_t*>(raw.data());
  auto buffer = webrtc::I420Buffer::Copy(width, height, data, width, data + y, width / 2,
                                         data + y + c, width / 2);
  return webrtc::VideoFrame(buffer, webrtc::kVideoRotation_0, 0);
}

TEST_F(VideoMixerSourceTest, TwoInputsMatchTheFfmpegReference) {
  ASSERT_FALSE(testing::findPeerProgram("ffmpeg").empty()) << "ffmpeg is a test peer";
  const std::vector<std::string> raw_out = {"-frames:v", "1",       "-f", "rawvideo",
                                            "-pix_fmt",  "yuv420p", "-"};
  auto input = [&](const std::string& source) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", source + "=size=640x360:rate=5"};
    args.insert(args.end(), raw_out.begin(), raw_out.end());
    return ffmpegRaw(args);
  };
  const std::string first = input("testsrc2");
  const std::string second = input("smptebars");
  std::vector<std::string> args = {"-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=size=640x360:rate=5",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "smptebars=size=640x360:rate=5",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "color=black:size=1280x720:rate=5",
                                   "-filter_complex",
                                   "[2][0]overlay=0:180[a];[a][1]overlay=640:180"};
  args.insert(args.end(), raw_out.begin(), raw_out.end());
  const std::string reference = ffmpegRaw(args);

  auto a = trackOf(1);
  auto b = trackOf(2);
  mixer_->addVideoTrack(a);
  mixer_->addVideoTrack(b);
  ASSERT_EQ(a->deliver(frameOfRaw(first, 640, 360)), 0);
  ASSERT_EQ(b->deliver(frameOfRaw(second, 640, 360)), 0);
  ASSERT_TRUE(mixer_->composeOnce());
  auto mixed = sink_.last().video_frame_buffer()->ToI420();
  auto expected = frameOfRaw(reference, kW, kH).video_frame_buffer()->ToI420();
  double squared = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double d = static_cast<double>(mixed->DataY()[y * mixed->StrideY() + x]) -
                       expected->DataY()[y * expected->StrideY() + x];
      squared += d * d;
    }
  }
  const double mse = squared / (static_cast<double>(kW) * kH);
  const double psnr = mse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 35.0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
