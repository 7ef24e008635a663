#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_fixtures_for_test.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using State = media::base::MEDIA_PLAYER_STATE;

// What the source reported and pushed, in order.
class Recorder : public IMediaPlayerSourceObserver,
                 public IAudioPcmDataSink,
                 public IVideoFrameSenderSink {
 public:
  void onPlayerSourceStateChanged(State state, media::base::MEDIA_PLAYER_ERROR error) override {
    notifier.update(
        [&] { events.push_back("state " + std::to_string(state) + " " + std::to_string(error)); });
  }
  void onPositionChanged(int64_t position) override {
    notifier.update([&] { positions.push_back(position); });
  }
  void onCompleted() override {
    notifier.update([&] { events.push_back("completed"); });
  }
  bool onAudioPcmData(const void* data, uint32_t, size_t samples_per_channel,
                      size_t bytes_per_sample, size_t number_of_channels,
                      uint32_t sample_rate_hz) override {
    notifier.update([&] {
      ++intervals;
      format_ok = format_ok && data != nullptr && samples_per_channel == sample_rate_hz / 100 &&
                  bytes_per_sample == 2 * number_of_channels;
      rate = sample_rate_hz;
      channels = number_of_channels;
    });
    return true;
  }
  int onVideoFrame(const webrtc::VideoFrame& frame) override {
    notifier.update([&] {
      ++frames;
      sizes_ok = sizes_ok && frame.width() == 320 && frame.height() == 240;
    });
    return 0;
  }

  bool waitFor(const std::string& event) {
    return notifier.waitUntil(
        [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  std::vector<std::string> takeEvents() {
    auto lock = notifier.lock();
    return std::move(events);
  }
  int intervalCount() {
    auto lock = notifier.lock();
    return intervals;
  }

  testing::Notifier notifier;
  std::vector<std::string> events;
  std::vector<int64_t> positions;
  int intervals = 0;
  bool format_ok = true;
  uint32_t rate = 0;
  size_t channels = 0;
  int frames = 0;
  bool sizes_ok = true;
};

class MediaPlayerSourceFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    MediaPlayerSourceFfmpeg::install();
    factory_ = new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(mediaNodeMakers(), nullptr);
    source_ =
        MediaPlayerSourceImpl::create(factory_, worker_.shared(), MEDIA_PLAYER_SOURCE_DEFAULT);
    ASSERT_TRUE(source_);
    ASSERT_EQ(source_->registerPlayerSourceObserver(&recorder_), 0);
    source_->getAudioPcmDataSender()->addSink(&recorder_);
    source_->getVideoFrameSender()->addSink(&recorder_);
  }
  void TearDown() override {
    if (source_) {
      source_->stop();
      source_->getAudioPcmDataSender()->clearSinks();
      source_->getVideoFrameSender()->clearSinks();
      source_->unregisterPlayerSourceObserver(&recorder_);
      settle();
    }
    source_ = nullptr;
    factory_ = nullptr;
    MediaPlayerSourceImpl::setConcreteMaker(nullptr);
    setMediaNodeMakers(MediaNodeMakers());
    commons::uninitUtilities();
  }
  // Returns once the worker's queue and the notifications it posted ran.
  void settle() {
    worker_.run([] {});
    std::shared_ptr<commons::BaseWorker> callbacks = commons::processCallbackWorker();
    ASSERT_TRUE(callbacks);
    ASSERT_TRUE(callbacks->syncCall(QOVIX_FROM_HERE, [] { return 0; }).ran());
  }
  void openAndWait(const std::string& path) {
    ASSERT_EQ(source_->open(path.c_str(), 0), 0);
    ASSERT_TRUE(recorder_.notifier.waitUntil([&] { return recorder_.events.size() >= 2; }));
  }

  testing::ScopedTempDir dir_{"mpsf"};
  testing::TestWorker worker_{"PlayerWorker"};
  qovix_refptr<IMediaNodeFactory> factory_;
  qovix_refptr<IMediaPlayerSource> source_;
  Recorder recorder_;
};

TEST_F(MediaPlayerSourceFfmpegTest, PlaysPausesSeeksAndStopsAtTheEnd) {
  const std::string path = makeToneVideo(dir_.path(), "av.mp4", 1.0);
  ASSERT_FALSE(path.empty());
  openAndWait(path);
  EXPECT_EQ(recorder_.takeEvents(), (std::vector<std::string>{"state 1 0", "state 2 0"}));
  EXPECT_EQ(source_->getState(), media::base::PLAYER_OPENED);
  int64_t duration = 0;
  EXPECT_EQ(source_->getDuration(duration), 0);
  EXPECT_NEAR(static_cast<double>(duration), 1000.0, 30.0);
  int64_t count = 0;
  EXPECT_EQ(source_->getStreamCount(count), 0);
  EXPECT_EQ(count, 2);

  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.notifier.waitUntil([&] { return recorder_.intervals >= 10; }));
  ASSERT_EQ(source_->pause(), 0);
  settle();
  EXPECT_EQ(source_->getState(), media::base::PLAYER_PAUSED);
  const int paused_at = recorder_.intervalCount();
  int64_t position = -1;
  ASSERT_EQ(source_->getPlayPosition(position), 0);
  EXPECT_EQ(position, paused_at * 10);
  ASSERT_EQ(source_->seek(500), 0);
  EXPECT_EQ(source_->getState(), media::base::PLAYER_PAUSED);
  ASSERT_EQ(source_->getPlayPosition(position), 0);
  EXPECT_EQ(position, 500);
  ASSERT_EQ(source_->resume(), 0);
  ASSERT_TRUE(recorder_.waitFor("state 6 0"));
  settle();
  EXPECT_EQ(recorder_.takeEvents(), (std::vector<std::string>{"state 3 0", "state 4 0", "state 3 0",
                                                              "completed", "state 6 0"}));
  EXPECT_EQ(source_->getState(), media::base::PLAYER_STOPPED);
  auto lock = recorder_.notifier.lock();
  // 1 s of media, the half after the seek point played once.
  EXPECT_NEAR(recorder_.intervals, paused_at + 50, 3);
  EXPECT_TRUE(recorder_.format_ok);
  EXPECT_EQ(recorder_.rate, 48000U);
  EXPECT_EQ(recorder_.channels, 2U);
  EXPECT_GT(recorder_.frames, 10);
  EXPECT_TRUE(recorder_.sizes_ok);
  EXPECT_FALSE(recorder_.positions.empty());
}

TEST_F(MediaPlayerSourceFfmpegTest, LoopsAsOftenAsAskedThenStops) {
  const std::string path = makeToneWav(dir_.path(), "tone.wav", 0.2, 44100, 2);
  ASSERT_FALSE(path.empty());
  openAndWait(path);
  ASSERT_EQ(source_->setLoopCount(2), 0);
  recorder_.takeEvents();
  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.waitFor("state 6 0"));
  settle();
  EXPECT_EQ(recorder_.takeEvents(),
            (std::vector<std::string>{"state 3 0", "completed", "state 5 0", "completed",
                                      "state 5 0", "completed", "state 6 0"}));
  EXPECT_EQ(recorder_.intervalCount(), 60);
  EXPECT_EQ(source_->getState(), media::base::PLAYER_STOPPED);
  // The stopped source opens again.
  recorder_.takeEvents();
  openAndWait(path);
  EXPECT_EQ(recorder_.takeEvents(), (std::vector<std::string>{"state 1 0", "state 2 0"}));
}

TEST_F(MediaPlayerSourceFfmpegTest, StopWhilePlayingEndsDeliveryAndReturnsToIdle) {
  const std::string path = makeToneWav(dir_.path(), "tone.wav", 3.0, 44100, 2);
  ASSERT_FALSE(path.empty());
  openAndWait(path);
  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.notifier.waitUntil([&] { return recorder_.intervals >= 5; }));
  ASSERT_EQ(source_->stop(), 0);
  settle();
  const int stopped_at = recorder_.intervalCount();
  settle();
  EXPECT_EQ(recorder_.intervalCount(), stopped_at);
  EXPECT_EQ(source_->getState(), media::base::PLAYER_IDLE);
  EXPECT_EQ(recorder_.takeEvents(),
            (std::vector<std::string>{"state 1 0", "state 2 0", "state 3 0", "state 0 0"}));
  // Idle refuses what needs media.
  EXPECT_EQ(source_->play(), -1);
  int64_t position = 0;
  EXPECT_EQ(source_->getPlayPosition(position), -1);
}

TEST_F(MediaPlayerSourceFfmpegTest, UnplayableMediaFailsTheOpen) {
  const std::string rate_22050 = makeToneWav(dir_.path(), "low.wav", 0.2, 22050, 2);
  const std::string video_only =
      makeMediaFile(dir_.path(), "video_only.mp4",
                    "-f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -c:v libx264 -preset ultrafast");
  ASSERT_FALSE(rate_22050.empty());
  ASSERT_FALSE(video_only.empty());
  for (const std::string& path : {dir_.path() + "/missing.wav", rate_22050, video_only}) {
    SCOPED_TRACE(path);
    recorder_.takeEvents();
    openAndWait(path);
    EXPECT_EQ(recorder_.takeEvents(), (std::vector<std::string>{"state 1 0", "state 100 -2"}));
    EXPECT_EQ(source_->getState(), media::base::PLAYER_FAILED);
    EXPECT_EQ(source_->play(), -1);
  }
  EXPECT_EQ(recorder_.intervalCount(), 0);
}

TEST_F(MediaPlayerSourceFfmpegTest, OpenAtAStartPositionAndReleaseWhilePlaying) {
  const std::string path = makeToneWav(dir_.path(), "tone.wav", 3.0, 48000, 1);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(source_->open(path.c_str(), 2500), 0);
  ASSERT_TRUE(recorder_.waitFor("state 2 0"));
  int64_t position = 0;
  ASSERT_EQ(source_->getPlayPosition(position), 0);
  EXPECT_EQ(position, 2500);
  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.notifier.waitUntil([&] { return recorder_.intervals >= 3; }));
  // The last reference goes while the timer runs: the worker ends it.
  source_->getAudioPcmDataSender()->clearSinks();
  source_->getVideoFrameSender()->clearSinks();
  source_->unregisterPlayerSourceObserver(&recorder_);
  source_ = nullptr;
  settle();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
