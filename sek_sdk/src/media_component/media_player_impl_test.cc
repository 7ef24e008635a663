#include "sek_sdk/src/media_component/media_player_impl.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_fixtures_for_test.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using State = media::base::MEDIA_PLAYER_STATE;

// The player's audio track: records its calls and counts the intervals the
// source's PCM sender hands it.
class PlayerAudioTrack : public ILocalAudioTrack, public IAudioPcmDataSink {
 public:
  void setEnabled(bool enabled) override {
    log.record(std::string("setEnabled ") + (enabled ? "1" : "0"));
  }
  bool isEnabled() const override { return false; }
  bool addAudioFilter(const qovix_refptr<IAudioFilter>&, int) override { return false; }
  qovix_refptr<IAudioFilter> getAudioFilter(const char*) const override { return nullptr; }
  int adjustPlayoutVolume(int volume) override {
    log.record("adjustPlayoutVolume " + std::to_string(volume));
    return 0;
  }
  int getPlayoutVolume(int* volume) override {
    *volume = 42;
    return 0;
  }
  int adjustPublishVolume(int volume) override {
    log.record("adjustPublishVolume " + std::to_string(volume));
    return 0;
  }
  int enableLocalPlayback(bool enabled) override {
    log.record(std::string("enableLocalPlayback ") + (enabled ? "1" : "0"));
    return 0;
  }
  bool onAudioPcmData(const void*, uint32_t, size_t samples, size_t bytes_per_sample,
                      size_t channels, uint32_t rate) override {
    notifier.update([&] {
      ++intervals;
      format_ok = format_ok && samples == rate / 100 && bytes_per_sample == 2 * channels;
    });
    return true;
  }
  testing::CallLog log;
  testing::Notifier notifier;
  int intervals = 0;
  bool format_ok = true;
};

// The player's video track: feeds the frames the source sends to its
// renderers, as the SDK's frame track does.
class PlayerVideoTrack : public ILocalVideoTrack, public IVideoFrameSenderSink {
 public:
  void setEnabled(bool enabled) override {
    log.record(std::string("setEnabled ") + (enabled ? "1" : "0"));
  }
  bool addVideoFilter(const qovix_refptr<IVideoFilter>&, VIDEO_MODULE_POSITION) override {
    return false;
  }
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                   VIDEO_MODULE_POSITION position) override {
    log.record("addRenderer " + std::to_string(position));
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.push_back(sink);
    return true;
  }
  bool removeRenderer(const qovix_refptr<IVideoSinkBase>& sink,
                      VIDEO_MODULE_POSITION position) override {
    log.record("removeRenderer " + std::to_string(position));
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
    return true;
  }
  bool isAttached() const override { return false; }
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& c) override {
    log.record("encoder " + std::to_string(c.codecType) + " " + std::to_string(c.dimensions.width) +
               "x" + std::to_string(c.dimensions.height) + " " + std::to_string(c.frameRate) + " " +
               std::to_string(c.mirrorMode));
    return 0;
  }
  int onVideoFrame(const webrtc::VideoFrame& frame) override {
    auto i420 = frame.video_frame_buffer()->ToI420();
    media::base::VideoFrame plain;
    plain.type = 1;
    plain.width = i420->width();
    plain.height = i420->height();
    plain.yStride = i420->StrideY();
    plain.uStride = i420->StrideU();
    plain.vStride = i420->StrideV();
    plain.yBuffer = const_cast<uint8_t*>(i420->DataY());
    plain.uBuffer = const_cast<uint8_t*>(i420->DataU());
    plain.vBuffer = const_cast<uint8_t*>(i420->DataV());
    std::vector<qovix_refptr<IVideoSinkBase>> sinks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sinks = sinks_;
    }
    for (const auto& sink : sinks) sink->onFrame(plain);
    return 0;
  }
  testing::CallLog log;

 private:
  std::mutex mutex_;
  std::vector<qovix_refptr<IVideoSinkBase>> sinks_;
};

class TestServices : public IMediaPlayerServices {
 public:
  explicit TestServices(bool with_tracks) : with_tracks_(with_tracks) {}
  qovix_refptr<IMediaNodeFactory> createMediaNodeFactory() override {
    MediaNodeMakers makers = mediaNodeMakers();
    // The factory's pool refills itself on the object manager's worker, which
    // may outlive these services: the maker holds the list, not the services.
    makers.videoRenderer = [made = made](const WorkerRef&) {
      auto renderer = testing::makeFake<testing::MemoryRenderer>();
      std::lock_guard<std::mutex> lock(made->mutex);
      made->renderers.push_back(renderer);
      return qovix_refptr<IVideoRenderer>(renderer);
    };
    return new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(makers, nullptr);
  }
  qovix_refptr<ILocalAudioTrack> createMediaPlayerAudioTrack(
      const qovix_refptr<IMediaPlayerSource>& source) override {
    if (!with_tracks_) return nullptr;
    audio = new ::rtc::RefCountedObject<PlayerAudioTrack>();
    source->getAudioPcmDataSender()->addSink(audio.get());
    return audio;
  }
  qovix_refptr<ILocalVideoTrack> createMediaPlayerVideoTrack(
      const qovix_refptr<IMediaPlayerSource>& source) override {
    if (!with_tracks_) return nullptr;
    video = new ::rtc::RefCountedObject<PlayerVideoTrack>();
    source->getVideoFrameSender()->addSink(video.get());
    return video;
  }

  qovix_refptr<PlayerAudioTrack> audio;
  qovix_refptr<PlayerVideoTrack> video;
  // Every renderer the factory made, in order.
  struct MadeRenderers {
    std::mutex mutex;
    std::vector<qovix_refptr<testing::MemoryRenderer>> renderers;
  };
  const std::shared_ptr<MadeRenderers> made = std::make_shared<MadeRenderers>();

 private:
  const bool with_tracks_;
};

// The player's observer and a video frame observer, recording in order.
class Recorder : public IMediaPlayerSourceObserver, public IVideoFrameObserver {
 public:
  void onPlayerSourceStateChanged(State state, media::base::MEDIA_PLAYER_ERROR error) override {
    notifier.update(
        [&] { events.push_back("state " + std::to_string(state) + " " + std::to_string(error)); });
  }
  void onPositionChanged(int64_t) override {}
  void onCompleted() override {
    notifier.update([&] { events.push_back("completed"); });
  }
  bool onFrame(const media::base::VideoFrame& frame, const VideoTrackInfo&) override {
    notifier.update([&] {
      ++frames;
      sizes_ok = sizes_ok && frame.width == 320 && frame.height == 240 && frame.yBuffer != nullptr;
    });
    return true;
  }
  bool waitFor(const std::string& event) {
    return notifier.waitUntil(
        [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  std::vector<std::string> take() {
    auto lock = notifier.lock();
    return std::move(events);
  }
  testing::Notifier notifier;
  std::vector<std::string> events;
  int frames = 0;
  bool sizes_ok = true;
};

class MediaPlayerImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    MediaPlayerSourceFfmpeg::install();
  }
  void TearDown() override {
    MediaPlayerSourceImpl::setConcreteMaker(nullptr);
    setMediaNodeMakers(MediaNodeMakers());
    commons::uninitUtilities();
  }
  qovix_refptr<MediaPlayerImpl> makePlayer(const std::shared_ptr<TestServices>& services) {
    qovix_refptr<MediaPlayerImpl> player = MediaPlayerImpl::Create(MEDIA_PLAYER_SOURCE_DEFAULT);
    EXPECT_EQ(player->initialize(services), 0);
    EXPECT_EQ(player->registerPlayerSourceObserver(&recorder_), 0);
    EXPECT_EQ(player->registerVideoFrameObserver(&recorder_), 0);
    return player;
  }
  void release(qovix_refptr<MediaPlayerImpl>* player) {
    (*player)->unregisterPlayerSourceObserver(&recorder_);
    (*player)->unregisterVideoFrameObserver(&recorder_);
    *player = nullptr;
  }

  testing::ScopedTempDir dir_{"mpi"};
  Recorder recorder_;
};

TEST_F(MediaPlayerImplTest, ArgumentsAndInitialisationAsTheTableSays) {
  qovix_refptr<MediaPlayerImpl> fresh = MediaPlayerImpl::Create(MEDIA_PLAYER_SOURCE_DEFAULT);
  int64_t value = 0;
  bool muted = true;
  media::base::MediaStreamInfo info;
  struct Row {
    const char* what;
    std::function<int(MediaPlayerImpl*)> call;
    int before_init;
    int after_init;
  } const rows[] = {
      {"initialize(null)",
       [](MediaPlayerImpl* p) { return p->initialize(static_cast<base::QovixService*>(nullptr)); },
       -2, -2},
      {"open(null)", [](MediaPlayerImpl* p) { return p->open(nullptr, 0); }, -2, -2},
      {"open(\"\")", [](MediaPlayerImpl* p) { return p->open("", 0); }, -2, -2},
      {"seek(-1)", [](MediaPlayerImpl* p) { return p->seek(-1); }, -2, -2},
      {"seek(0) idle", [](MediaPlayerImpl* p) { return p->seek(0); }, -3, -1},
      {"play idle", [](MediaPlayerImpl* p) { return p->play(); }, -3, -1},
      {"stop idle", [](MediaPlayerImpl* p) { return p->stop(); }, -3, 0},
      {"getDuration idle", [&](MediaPlayerImpl* p) { return p->getDuration(value); }, -3, -1},
      {"getStreamInfo(-1)", [&](MediaPlayerImpl* p) { return p->getStreamInfo(-1, &info); }, -2,
       -2},
      {"getStreamInfo(null)", [](MediaPlayerImpl* p) { return p->getStreamInfo(0, nullptr); }, -2,
       -2},
      {"selectAudioTrack(-1)", [](MediaPlayerImpl* p) { return p->selectAudioTrack(-1); }, -2, -2},
      {"selectAudioTrack(0)", [](MediaPlayerImpl* p) { return p->selectAudioTrack(0); }, -3, -4},
      {"changePlaybackSpeed",
       [](MediaPlayerImpl* p) {
         return p->changePlaybackSpeed(media::base::PLAYBACK_SPEED_150_PERCENT);
       },
       -3, -4},
      {"setPlayerOption(null)", [](MediaPlayerImpl* p) { return p->setPlayerOption(nullptr, 1); },
       -2, -2},
      {"setPlayerOption(a)", [](MediaPlayerImpl* p) { return p->setPlayerOption("a", 1); }, -3, -4},
      {"takeScreenshot(\"\")", [](MediaPlayerImpl* p) { return p->takeScreenshot(""); }, -2, -2},
      {"selectInternalSubtitle(-1)",
       [](MediaPlayerImpl* p) { return p->selectInternalSubtitle(-1); }, -2, -2},
      {"setExternalSubtitle(null)",
       [](MediaPlayerImpl* p) { return p->setExternalSubtitle(nullptr); }, -2, -2},
      {"setLoopCount(-2)", [](MediaPlayerImpl* p) { return p->setLoopCount(-2); }, -3, -2},
      {"getState", [](MediaPlayerImpl* p) { return static_cast<int>(p->getState()); }, 0, 0},
      {"mute idle", [](MediaPlayerImpl* p) { return p->mute(true); }, -3, -3},
      {"getMute idle", [&](MediaPlayerImpl* p) { return p->getMute(muted); }, -3, -3},
      {"adjustPlayoutVolume(101)", [](MediaPlayerImpl* p) { return p->adjustPlayoutVolume(101); },
       -2, -2},
      {"adjustPlayoutVolume(-1)", [](MediaPlayerImpl* p) { return p->adjustPlayoutVolume(-1); }, -2,
       -2},
      {"adjustPlayoutVolume(100)", [](MediaPlayerImpl* p) { return p->adjustPlayoutVolume(100); },
       -3, 0},
      {"adjustPublishSignalVolume(101)",
       [](MediaPlayerImpl* p) { return p->adjustPublishSignalVolume(101); }, -2, -2},
      {"adjustPublishSignalVolume(7)",
       [](MediaPlayerImpl* p) { return p->adjustPublishSignalVolume(7); }, -3, 0},
      {"setView(null)", [](MediaPlayerImpl* p) { return p->setView(nullptr); }, -2, -2},
      {"setRenderMode", [](MediaPlayerImpl* p) { return p->setRenderMode(1); }, -3, 0},
      {"registerVideoFrameObserver(null)",
       [](MediaPlayerImpl* p) { return p->registerVideoFrameObserver(nullptr); }, -2, -2},
      {"registerPlayerSourceObserver(null)",
       [](MediaPlayerImpl* p) { return p->registerPlayerSourceObserver(nullptr); }, -2, -2},
      {"registerAudioFrameObserver(null)",
       [](MediaPlayerImpl* p) { return p->registerAudioFrameObserver(nullptr); }, -2, -2},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(fresh.get()), row.before_init) << row.what;
  EXPECT_EQ(fresh->registerVideoFrameObserver(&recorder_), -3);
  EXPECT_FALSE(fresh->getAudioTrack());

  auto services = std::make_shared<TestServices>(true);
  ASSERT_EQ(fresh->initialize(services), 0);
  const int id = fresh->getSourceId();
  EXPECT_GE(id, 0);
  // A second initialisation makes nothing new.
  qovix_refptr<PlayerAudioTrack> first_audio = services->audio;
  ASSERT_EQ(fresh->initialize(std::make_shared<TestServices>(true)), 0);
  EXPECT_EQ(fresh->getSourceId(), id);
  EXPECT_EQ(fresh->getAudioTrack().get(), first_audio.get());
  for (const Row& row : rows) EXPECT_EQ(row.call(fresh.get()), row.after_init) << row.what;
  EXPECT_EQ(services->audio->log.count("adjustPlayoutVolume 100"), 1);
  EXPECT_EQ(services->audio->log.count("adjustPublishVolume 7"), 1);
  int volume = 0;
  EXPECT_EQ(fresh->getPlayoutVolume(volume), 0);
  EXPECT_EQ(volume, 42);
}

TEST_F(MediaPlayerImplTest, PlaysAFileThroughItsTracksAndReportsInOrder) {
  const std::string path = makeToneVideo(dir_.path(), "av.mp4", 1.0);
  ASSERT_FALSE(path.empty());
  auto services = std::make_shared<TestServices>(true);
  qovix_refptr<MediaPlayerImpl> player = makePlayer(services);
  ASSERT_EQ(player->open(path.c_str(), 0), 0);
  ASSERT_TRUE(recorder_.waitFor("state 2 0"));
  // Opened: both tracks on, the encoder set from the video stream.
  EXPECT_EQ(services->video->log.calls(),
            (std::vector<std::string>{"addRenderer 8", "setEnabled 1", "encoder 2 320x240 25 2"}));
  EXPECT_EQ(services->audio->log.calls(),
            (std::vector<std::string>{"setEnabled 1", "enableLocalPlayback 1"}));
  int64_t count = 0;
  ASSERT_EQ(player->getStreamCount(count), 0);
  EXPECT_EQ(count, 2);

  ASSERT_EQ(player->play(), 0);
  ASSERT_TRUE(
      services->audio->notifier.waitUntil([&] { return services->audio->intervals >= 20; }));
  ASSERT_EQ(player->mute(true), 0);
  bool muted = false;
  ASSERT_EQ(player->getMute(muted), 0);
  EXPECT_TRUE(muted);
  EXPECT_EQ(services->audio->log.count("enableLocalPlayback 0"), 1);
  ASSERT_EQ(player->pause(), 0);
  ASSERT_EQ(player->seek(800), 0);
  int64_t position = 0;
  ASSERT_EQ(player->getPlayPosition(position), 0);
  EXPECT_EQ(position, 800);
  ASSERT_EQ(player->resume(), 0);
  ASSERT_TRUE(recorder_.waitFor("state 6 0"));
  EXPECT_EQ(recorder_.take(),
            (std::vector<std::string>{"state 1 0", "state 2 0", "state 3 0", "state 4 0",
                                      "state 3 0", "completed", "state 6 0"}));
  EXPECT_EQ(player->getState(), media::base::PLAYER_STOPPED);
  {
    auto lock = recorder_.notifier.lock();
    EXPECT_GT(recorder_.frames, 5);
    EXPECT_TRUE(recorder_.sizes_ok);
  }
  EXPECT_TRUE(services->audio->format_ok);
  release(&player);
  // The teardown stopped the source and turned both tracks off.
  EXPECT_EQ(services->audio->log.count("setEnabled 0"), 1);
  EXPECT_EQ(services->audio->log.calls().back(), "setEnabled 0");
  EXPECT_EQ(services->video->log.calls().back(), "removeRenderer 8");
  EXPECT_EQ(services->video->log.count("setEnabled 0"), 1);
}

// The frame relay traces the first ten frames of the process as callbacks
// to "VideoFakeRendererWrapper::onFrame" without arguments, the eleventh
// with a note, and no frame after.
TEST_F(MediaPlayerImplTest, TheFrameRelayTracesTenFramesAsCallbacksThenANote) {
  const std::string path = makeToneVideo(dir_.path(), "av.mp4", 1.0);
  ASSERT_FALSE(path.empty());
  auto services = std::make_shared<TestServices>(true);
  qovix_refptr<MediaPlayerImpl> player = makePlayer(services);
  VideoFakeRendererWrapper::trace_calls_.store(0);
  std::string api;
  {
    testing::LogCapture capture(commons::kLogApiTrace);
    ASSERT_EQ(player->open(path.c_str(), 0), 0);
    ASSERT_TRUE(recorder_.waitFor("state 2 0"));
    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(recorder_.notifier.waitUntil([&] { return recorder_.frames >= 15; }));
    api = capture.apiText();
  }
  release(&player);
  const std::string head =
      "VideoFakeRendererWrapper::onFrame->\"VideoFakeRendererWrapper::onFrame\"(this:";
  std::vector<std::string> traced;
  size_t from = 0;
  for (size_t end = api.find('\n'); end != std::string::npos; end = api.find('\n', from)) {
    const std::string line = api.substr(from, end - from);
    if (line.find(head) != std::string::npos) traced.push_back(line);
    from = end + 1;
  }
  ASSERT_EQ(traced.size(), 11u) << api;
  auto ends_with = [](const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(ends_with(traced[i], ", void)")) << traced[i];
  EXPECT_TRUE(ends_with(traced[10], ", ... (ignore to avoid too many logs))")) << traced[10];
}

TEST_F(MediaPlayerImplTest, UnplayableMediaEndsInTheFailedState) {
  const std::string video_only =
      makeMediaFile(dir_.path(), "video_only.mp4",
                    "-f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -c:v libx264 -preset ultrafast");
  ASSERT_FALSE(video_only.empty());
  auto services = std::make_shared<TestServices>(true);
  qovix_refptr<MediaPlayerImpl> player = makePlayer(services);
  for (const std::string& url : {dir_.path() + "/missing.mp4", video_only}) {
    SCOPED_TRACE(url);
    ASSERT_EQ(player->open(url.c_str(), 0), 0);
    ASSERT_TRUE(recorder_.waitFor("state 100 -2"));
    EXPECT_EQ(recorder_.take(), (std::vector<std::string>{"state 1 0", "state 100 -2"}));
    EXPECT_EQ(player->getState(), media::base::PLAYER_FAILED);
    EXPECT_EQ(player->play(), -1);
  }
  // Never opened: the tracks were never turned on.
  EXPECT_EQ(services->audio->log.count("setEnabled 1"), 0);
  release(&player);
}

TEST_F(MediaPlayerImplTest, ViewsGetARendererWithTheLastRenderMode) {
  auto services = std::make_shared<TestServices>(true);
  qovix_refptr<MediaPlayerImpl> player = makePlayer(services);
  int view_a = 0;
  int view_b = 0;
  ASSERT_EQ(player->setRenderMode(1), 0);
  ASSERT_EQ(player->setView(&view_a), 0);
  ASSERT_EQ(player->setView(&view_b), 0);
  // The factory keeps spare renderers: only those the player used got views.
  std::vector<std::pair<std::vector<void*>, std::vector<int>>> used;
  {
    std::lock_guard<std::mutex> lock(services->made->mutex);
    for (const auto& renderer : services->made->renderers) {
      std::lock_guard<std::mutex> renderer_lock(renderer->mutex);
      if (!renderer->views.empty()) used.emplace_back(renderer->views, renderer->modes);
    }
  }
  ASSERT_EQ(used.size(), 2U);
  std::sort(used.begin(), used.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // The first one was detached when the second took over; both got mode 1.
  EXPECT_EQ(used[0].first, (std::vector<void*>{&view_a, nullptr}));
  EXPECT_EQ(used[0].second, (std::vector<int>{1}));
  EXPECT_EQ(used[1].first, (std::vector<void*>{&view_b}));
  EXPECT_EQ(used[1].second, (std::vector<int>{1}));
  EXPECT_EQ(services->video->log.count("removeRenderer 8"), 1);
  release(&player);
}

TEST_F(MediaPlayerImplTest, WithoutTracksVolumesAndMuteAreRefused) {
  testing::LogCapture logs;
  auto services = std::make_shared<TestServices>(false);
  qovix_refptr<MediaPlayerImpl> player = makePlayer(services);
  int volume = 0;
  EXPECT_EQ(player->adjustPlayoutVolume(50), -3);
  EXPECT_EQ(player->getPlayoutVolume(volume), -3);
  EXPECT_EQ(player->adjustPublishSignalVolume(50), -3);
  EXPECT_EQ(player->mute(true), -3);
  EXPECT_FALSE(player->getVideoTrack());
  release(&player);
  EXPECT_EQ(logs.count("[MPI]: No audio track or has not been initialized adjustPlayoutVolume"), 1);
  EXPECT_EQ(logs.count("[MPI]: No audio track or has not been initialized mute"), 1);
}

TEST_F(MediaPlayerImplTest, TeardownWhileTheSourceReportsNeverDeadlocks) {
  const std::string path = makeToneWav(dir_.path(), "short.wav", 0.05, 44100, 2);
  ASSERT_FALSE(path.empty());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto services = std::make_shared<TestServices>(true);
    qovix_refptr<MediaPlayerImpl> player = makePlayer(services);
    ASSERT_EQ(player->setLoopCount(-1), 0);
    ASSERT_EQ(player->open(path.c_str(), 0), 0);
    ASSERT_TRUE(recorder_.waitFor("state 2 0"));
    ASSERT_EQ(player->play(), 0);
    // Loops of 50 ms: a completion and a state report every few ticks.
    ASSERT_TRUE(recorder_.waitFor("state 5 0"));
    release(&player);
    recorder_.take();
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
