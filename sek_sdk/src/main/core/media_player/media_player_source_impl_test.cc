#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/test_workers.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using media::base::MEDIA_PLAYER_STATE;
using media::base::MediaStreamInfo;
using State = media::base::MEDIA_PLAYER_STATE;

// A concrete source whose do-operations answer what the test set and are
// recorded by name.
class ScriptedSource : public MediaPlayerSourceImpl {
 public:
  ScriptedSource(qovix_refptr<IMediaNodeFactory> factory, const WorkerRef& worker)
      : MediaPlayerSourceImpl(std::move(factory), worker) {}

  // Puts the source in `state` as its own end-of-stream handling would.
  void force(State state) { updateState(state); }
  bool check() { return checkStreamFormat(); }
  void position(int secs) { notifyPositionChanged(secs); }
  void report(State state) { updateStateAndNotify(state, media::base::PLAYER_ERROR_NONE); }
  int64_t loops() {
    int64_t value = 0;
    runOnWorker(worker(), [&] { value = loopCount(); });
    return value;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  bool open_result = true;
  bool stop_result = true;
  std::vector<MediaStreamInfo> streams;
  // When set, doOpen() waits for it.
  commons::OneShotEvent* open_gate = nullptr;

 protected:
  bool doOpen(const char* url, int64_t start_pos) override {
    record(std::string("open ") + url + " " + std::to_string(start_pos));
    if (open_gate != nullptr) open_gate->wait(testing::kWaitLimitMs);
    return open_result;
  }
  void doPlay() override { record("play"); }
  void doPause() override { record("pause"); }
  bool doStop() override {
    record("stop");
    return stop_result;
  }
  void doResume() override { record("resume"); }
  void doSeek(int64_t pos_ms) override { record("seek " + std::to_string(pos_ms)); }
  void doGetDuration(int64_t* out) override { *out = 3000; }
  void doGetPlayPosition(int64_t* out) override { *out = 1250; }
  void doGetStreamCount(int64_t* out) override { *out = static_cast<int64_t>(streams.size()); }
  void doGetStreamInfo(int64_t index, MediaStreamInfo* info) override {
    *info = streams.at(static_cast<size_t>(index));
  }

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

struct Note {
  int state;
  int error;
  bool operator==(const Note& o) const { return state == o.state && error == o.error; }
};
std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "(" << n.state << ", " << n.error << ")";
}

class RecordingObserver : public IMediaPlayerSourceObserver {
 public:
  void onPlayerSourceStateChanged(media::base::MEDIA_PLAYER_STATE state,
                                  media::base::MEDIA_PLAYER_ERROR error) override {
    notifier.update([&] { notes.push_back({state, error}); });
  }
  void onPositionChanged(int64_t position) override {
    notifier.update([&] { positions.push_back(position); });
  }
  void onCompleted() override {
    notifier.update([&] { ++completions; });
  }
  std::vector<Note> take() {
    auto lock = notifier.lock();
    std::vector<Note> taken = std::move(notes);
    notes.clear();
    return taken;
  }

  testing::Notifier notifier;
  std::vector<Note> notes;
  std::vector<int64_t> positions;
  int completions = 0;
};

MediaStreamInfo stream(int type, int rate, int channels, int bits) {
  MediaStreamInfo info;
  std::memset(&info, 0, sizeof(info));
  info.mediaStreamType = type;
  info.audioSampleRate = rate;
  info.audioChannels = channels;
  info.audioBitsPerSample = bits;
  return info;
}

class MediaPlayerSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    factory_ = new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(MediaNodeMakers(), nullptr);
    source_ = MediaPlayerSourceImpl::make<ScriptedSource>(factory_, worker_.shared());
    ASSERT_TRUE(source_);
    source_->streams = {stream(2, 44100, 2, 16)};
    ASSERT_EQ(source_->registerPlayerSourceObserver(&observer_), 0);
  }
  void TearDown() override {
    source_->unregisterPlayerSourceObserver(&observer_);
    source_ = nullptr;
    factory_ = nullptr;
    MediaPlayerSourceImpl::setOpenTimeoutMsForTesting(MediaPlayerSourceImpl::kOpenTimeoutMs);
    commons::uninitUtilities();
  }

  // Returns once what the source's worker queued, and the notifications it
  // posted, have run.
  void settle() {
    worker_.run([] {});
    std::shared_ptr<commons::BaseWorker> callbacks = commons::processCallbackWorker();
    ASSERT_TRUE(callbacks);
    ASSERT_TRUE(callbacks->syncCall(QOVIX_FROM_HERE, [] { return 0; }).ran());
  }

  int act(int action) {
    int64_t value = -7;
    MediaStreamInfo info;
    std::memset(&info, 0, sizeof(info));
    switch (action) {
      case kActionOpen:
        return source_->open("file.wav", 20);
      case kActionPlay:
        return source_->play();
      case kActionPause:
        return source_->pause();
      case kActionStop:
        return source_->stop();
      case kActionResume:
        return source_->resume();
      case kActionSeek:
        return source_->seek(500);
      case kActionGetDuration:
        return source_->getDuration(value);
      case kActionGetPlayPosition:
        return source_->getPlayPosition(value);
      case kActionGetStreamCount:
        return source_->getStreamCount(value);
      default:
        return source_->getStreamInfo(0, &info);
    }
  }

  testing::TestWorker worker_{"PlayerWorker"};
  qovix_refptr<IMediaNodeFactory> factory_;
  qovix_refptr<ScriptedSource> source_;
  RecordingObserver observer_;
};

constexpr int kAllActions[] = {
    kActionOpen,           kActionPlay,         kActionPause,       kActionStop,
    kActionResume,         kActionSeek,         kActionGetDuration, kActionGetPlayPosition,
    kActionGetStreamCount, kActionGetStreamInfo};
constexpr State kAllStates[] = {
    media::base::PLAYER_IDLE,     media::base::PLAYER_OPENING,  media::base::PLAYER_OPENED,
    media::base::PLAYER_PLAYING,  media::base::PLAYER_PAUSED,   media::base::PLAYER_STOPPED,
    media::base::PLAYER_PAUSING,  media::base::PLAYER_STOPPING, media::base::PLAYER_SEEKING,
    media::base::PLAYER_QUERYING, media::base::PLAYER_FAILED};

struct Row {
  State from;
  int action;
  int result;
  State to;
  std::vector<Note> notes;
  const char* call;  // the do-operation that ran, or ""
};

TEST_F(MediaPlayerSourceTest, EveryStateAndActionFollowsTheTransitionTable) {
  using namespace media::base;  // NOLINT(google-build-using-namespace)
  const std::vector<Note> opened = {{1, 0}, {2, 0}};
  const std::vector<Note> none;
  const std::vector<Row> rows = {
      {PLAYER_IDLE, kActionOpen, 0, PLAYER_OPENED, opened, "open file.wav 20"},
      {PLAYER_IDLE, kActionStop, 0, PLAYER_IDLE, none, ""},
      {PLAYER_OPENED, kActionOpen, 0, PLAYER_OPENED, opened, "open file.wav 20"},
      {PLAYER_OPENED, kActionPlay, 0, PLAYER_PLAYING, {{3, 0}}, "play"},
      {PLAYER_OPENED, kActionStop, 0, PLAYER_IDLE, {{0, 0}}, "stop"},
      {PLAYER_OPENED, kActionSeek, 0, PLAYER_OPENED, none, "seek 500"},
      {PLAYER_OPENED, kActionGetDuration, 0, PLAYER_OPENED, none, ""},
      {PLAYER_OPENED, kActionGetPlayPosition, 0, PLAYER_OPENED, none, ""},
      {PLAYER_OPENED, kActionGetStreamCount, 0, PLAYER_OPENED, none, ""},
      {PLAYER_OPENED, kActionGetStreamInfo, 0, PLAYER_OPENED, none, ""},
      {PLAYER_PLAYING, kActionPause, 0, PLAYER_PAUSED, {{4, 0}}, "pause"},
      {PLAYER_PLAYING, kActionStop, 0, PLAYER_IDLE, {{0, 0}}, "stop"},
      {PLAYER_PLAYING, kActionSeek, 0, PLAYER_PLAYING, none, "seek 500"},
      {PLAYER_PLAYING, kActionGetDuration, 0, PLAYER_PLAYING, none, ""},
      {PLAYER_PLAYING, kActionGetPlayPosition, 0, PLAYER_PLAYING, none, ""},
      {PLAYER_PLAYING, kActionGetStreamCount, 0, PLAYER_PLAYING, none, ""},
      {PLAYER_PLAYING, kActionGetStreamInfo, 0, PLAYER_PLAYING, none, ""},
      {PLAYER_PAUSED, kActionPlay, 0, PLAYER_PLAYING, {{3, 0}}, "play"},
      {PLAYER_PAUSED, kActionStop, 0, PLAYER_IDLE, {{0, 0}}, "stop"},
      {PLAYER_PAUSED, kActionResume, 0, PLAYER_PLAYING, {{3, 0}}, "resume"},
      {PLAYER_PAUSED, kActionSeek, 0, PLAYER_PAUSED, none, "seek 500"},
      {PLAYER_PAUSED, kActionGetDuration, 0, PLAYER_PAUSED, none, ""},
      {PLAYER_PAUSED, kActionGetPlayPosition, 0, PLAYER_PAUSED, none, ""},
      {PLAYER_PAUSED, kActionGetStreamCount, 0, PLAYER_PAUSED, none, ""},
      {PLAYER_PAUSED, kActionGetStreamInfo, 0, PLAYER_PAUSED, none, ""},
      {PLAYER_STOPPED, kActionOpen, 0, PLAYER_OPENED, opened, "open file.wav 20"},
      {PLAYER_STOPPED, kActionStop, 0, PLAYER_IDLE, {{0, 0}}, "stop"},
      {PLAYER_STOPPED, kActionSeek, 0, PLAYER_STOPPED, none, "seek 500"},
      {PLAYER_STOPPED, kActionGetDuration, 0, PLAYER_STOPPED, none, ""},
      {PLAYER_STOPPED, kActionGetPlayPosition, 0, PLAYER_STOPPED, none, ""},
      {PLAYER_STOPPED, kActionGetStreamCount, 0, PLAYER_STOPPED, none, ""},
      {PLAYER_STOPPED, kActionGetStreamInfo, 0, PLAYER_STOPPED, none, ""},
      {PLAYER_FAILED, kActionOpen, 0, PLAYER_OPENED, opened, "open file.wav 20"},
      {PLAYER_FAILED, kActionStop, 0, PLAYER_IDLE, {{0, 0}}, "stop"},
  };
  ASSERT_EQ(rows.size(), 34u);
  int refused = 0;
  for (State from : kAllStates) {
    for (int action : kAllActions) {
      SCOPED_TRACE("state " + std::to_string(from) + " action " + std::to_string(action));
      const Row* row = nullptr;
      for (const Row& r : rows) {
        if (r.from == from && r.action == action) row = &r;
      }
      source_->force(from);
      settle();
      observer_.take();
      source_->clearCalls();
      const int result = act(action);
      settle();
      if (row == nullptr) {
        ++refused;
        EXPECT_EQ(result, -1);
        EXPECT_EQ(source_->getState(), from);
        EXPECT_TRUE(source_->calls().empty());
        EXPECT_TRUE(observer_.take().empty());
        continue;
      }
      EXPECT_EQ(result, row->result);
      EXPECT_EQ(source_->getState(), row->to);
      EXPECT_EQ(observer_.take(), row->notes);
      std::vector<std::string> calls = source_->calls();
      if (row->call[0] == '\0') {
        EXPECT_TRUE(calls.empty());
      } else {
        EXPECT_EQ(calls, std::vector<std::string>{row->call});
      }
    }
  }
  EXPECT_EQ(refused, 11 * 10 - 34);
}

TEST_F(MediaPlayerSourceTest, FailedOpenAndStopReportInternalErrorAndQueriesPassValues) {
  testing::LogCapture capture;
  source_->open_result = false;
  EXPECT_EQ(source_->open("a.wav", 0), 0);
  settle();
  EXPECT_EQ(observer_.take(), (std::vector<Note>{{1, 0}, {100, -2}}));
  EXPECT_EQ(source_->getState(), media::base::PLAYER_FAILED);

  source_->open_result = true;
  EXPECT_EQ(source_->open("a.wav", 0), 0);
  settle();
  int64_t value = -7;
  EXPECT_EQ(source_->getDuration(value), 0);
  EXPECT_EQ(value, 3000);
  EXPECT_EQ(source_->getPlayPosition(value), 0);
  EXPECT_EQ(value, 1250);
  source_->streams.push_back(stream(1, 0, 0, 0));
  EXPECT_EQ(source_->getStreamCount(value), 0);
  EXPECT_EQ(value, 2);
  MediaStreamInfo info = stream(7, 1, 1, 1);
  EXPECT_EQ(source_->getStreamInfo(5, &info), 0);
  EXPECT_EQ(info.mediaStreamType, 7);  // untouched
  EXPECT_EQ(source_->getStreamInfo(1, &info), 0);
  EXPECT_EQ(info.mediaStreamType, 1);

  source_->stop_result = false;
  observer_.take();
  EXPECT_EQ(source_->stop(), -1);
  settle();
  EXPECT_EQ(observer_.take(), (std::vector<Note>{{100, -2}}));
  EXPECT_EQ(source_->getState(), media::base::PLAYER_FAILED);
  EXPECT_EQ(capture.count("[MPSI]: index >= stream count in get_stream_info_action_tuple"), 1);
}

TEST_F(MediaPlayerSourceTest, ArgumentChecksAndUnsupportedOperations) {
  testing::LogCapture capture(0xFFFF);
  int64_t value = 0;
  struct Case {
    const char* name;
    int result;
    std::function<int()> call;
  };
  const std::vector<Case> cases = {
      {"open null", -2, [&] { return source_->open(nullptr, 0); }},
      {"open empty", -2, [&] { return source_->open("", 0); }},
      {"open negative", -2, [&] { return source_->open("u", -1); }},
      {"seek negative", -2, [&] { return source_->seek(-1); }},
      {"info negative", -2, [&] { return source_->getStreamInfo(-1, nullptr); }},
      {"info null", -2, [&] { return source_->getStreamInfo(0, nullptr); }},
      {"loop -2", -2, [&] { return source_->setLoopCount(-2); }},
      {"loop -1", 0, [&] { return source_->setLoopCount(-1); }},
      {"track -1", -2, [&] { return source_->selectAudioTrack(-1); }},
      {"track 0", -4, [&] { return source_->selectAudioTrack(0); }},
      {"speed", -4,
       [&] { return source_->changePlaybackSpeed(media::base::PLAYBACK_SPEED_150_PERCENT); }},
      {"option null", -2, [&] { return source_->setPlayerOption(nullptr, 1); }},
      {"option", -4, [&] { return source_->setPlayerOption("a", 1); }},
      {"shot empty", -2, [&] { return source_->takeScreenshot(""); }},
      {"shot", -4, [&] { return source_->takeScreenshot("f"); }},
      {"subtitle -1", -2, [&] { return source_->selectInternalSubtitle(-1); }},
      {"subtitle 0", -4, [&] { return source_->selectInternalSubtitle(0); }},
      {"external null", -2, [&] { return source_->setExternalSubtitle(nullptr); }},
      {"external", -4, [&] { return source_->setExternalSubtitle("u"); }},
      {"play when idle", -1, [&] { return source_->play(); }},
      {"duration when idle", -1, [&] { return source_->getDuration(value); }},
      {"register null", 0, [&] { return source_->registerPlayerSourceObserver(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(source_->getState(), media::base::PLAYER_IDLE);
  }
  EXPECT_EQ(source_->loops(), -1);
  EXPECT_EQ(source_->setLoopCount(2), 0);
  EXPECT_EQ(source_->loops(), 2);
  EXPECT_TRUE(source_->calls().empty());
  EXPECT_EQ(capture.count("[MPSI]: loop count < -1: -2"), 1);
  EXPECT_EQ(capture.count("Failed to change media player source state from 0 for action 3"), 1);
  // Both option calls are traced; the trace masks what follows "key:".
  const std::string& api = capture.apiText();
  EXPECT_NE(api.find("setPlayerOption(this:"), std::string::npos);
  EXPECT_NE(api.find("key: ****, value: 1"), std::string::npos);
  EXPECT_NE(api.find("open(this:"), std::string::npos);
}

TEST_F(MediaPlayerSourceTest, ObserversCountRegistrationsAndReceivePositionsAndReports) {
  RecordingObserver second;
  EXPECT_EQ(source_->registerPlayerSourceObserver(&second), 0);
  EXPECT_EQ(source_->registerPlayerSourceObserver(&second), 0);
  source_->position(-1);
  source_->position(12);
  source_->report(media::base::PLAYER_PLAYING);
  source_->report(media::base::PLAYER_COMPLETED);
  source_->report(media::base::PLAYER_FAILED);
  settle();
  EXPECT_EQ(second.positions, std::vector<int64_t>{12});
  EXPECT_EQ(second.take(), (std::vector<Note>{{3, 0}, {5, 0}, {100, -2}}));
  // A completion is reported, never stored.
  EXPECT_EQ(source_->getState(), media::base::PLAYER_FAILED);
  EXPECT_EQ(source_->unregisterPlayerSourceObserver(&second), 0);
  source_->position(1);
  settle();
  EXPECT_EQ(second.positions.size(), 2u);
  EXPECT_EQ(source_->unregisterPlayerSourceObserver(&second), 0);
  source_->position(2);
  settle();
  EXPECT_EQ(second.positions.size(), 2u);
  EXPECT_EQ(observer_.positions, (std::vector<int64_t>{12, 1, 2}));
}

TEST_F(MediaPlayerSourceTest, StreamFormatNeedsOnePlayableAudioStream) {
  struct Case {
    const char* name;
    std::vector<MediaStreamInfo> streams;
    bool playable;
    int skipped;
  };
  const std::vector<Case> cases = {
      {"none", {}, false, 0},
      {"video then stereo", {stream(1, 0, 0, 0), stream(2, 44100, 2, 16)}, true, 1},
      {"22050 Hz", {stream(2, 22050, 2, 16)}, false, 0},
      {"8-bit", {stream(2, 48000, 1, 8)}, false, 0},
      {"6 channels then mono", {stream(2, 48000, 6, 16), stream(2, 16000, 1, 16)}, true, 0},
      {"video only", {stream(1, 0, 0, 0)}, false, 1},
      {"negative fields", {stream(2, -44100, -2, -16)}, false, 0},
      {"huge fields", {stream(2, 2147483647, 2147483647, 2147483647)}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture;
    source_->streams = c.streams;
    EXPECT_EQ(source_->check(), c.playable);
    EXPECT_EQ(capture.count("non-audio stream type in checkStreamFormat(): 1, skip"), c.skipped);
  }
}

TEST_F(MediaPlayerSourceTest, OpenThatOutlivesItsTimeOutFailsAndItsLateResultIsIgnored) {
  // The fixture's source keeps the default time-out; this one gets a short
  // one and an open that waits until the test has seen the failure.
  MediaPlayerSourceImpl::setOpenTimeoutMsForTesting(1);
  auto slow = MediaPlayerSourceImpl::make<ScriptedSource>(factory_, worker_.shared());
  commons::OneShotEvent gate;
  slow->open_gate = &gate;
  RecordingObserver observer;
  slow->registerPlayerSourceObserver(&observer);
  EXPECT_EQ(slow->open("slow.mp4", 0), 0);
  EXPECT_TRUE(observer.notifier.waitUntil([&] { return observer.notes.size() >= 2; }));
  EXPECT_EQ(slow->getState(), media::base::PLAYER_FAILED);
  gate.set();
  settle();
  EXPECT_EQ(observer.take(), (std::vector<Note>{{1, 0}, {100, -2}}));
  EXPECT_EQ(slow->getState(), media::base::PLAYER_FAILED);
  slow->unregisterPlayerSourceObserver(&observer);
}

TEST_F(MediaPlayerSourceTest, OpenOnAStoppedWorkerFailsWithTheWorkersCode) {
  std::shared_ptr<commons::BaseWorker> dead = testing::makeTestWorker("Gone");
  dead->stop();
  auto source =
      qovix_refptr<ScriptedSource>(new ::rtc::RefCountedObject<ScriptedSource>(factory_, dead));
  EXPECT_EQ(source->open("a.wav", 0), commons::kWorkerNotValid);
  EXPECT_EQ(source->getState(), media::base::PLAYER_FAILED);
  EXPECT_FALSE(source->getAudioPcmDataSender());
}

TEST_F(MediaPlayerSourceTest, CreateMakesOnlyTheDefaultAndSimpleTypesWithRisingIds) {
  testing::LogCapture capture;
  MediaPlayerSourceImpl::setConcreteMaker(
      [](qovix_refptr<IMediaNodeFactory> factory, const MediaPlayerSourceImpl::WorkerRef& w) {
        return new ::rtc::RefCountedObject<ScriptedSource>(std::move(factory), w);
      });
  struct Case {
    MEDIA_PLAYER_SOURCE_TYPE type;
    bool made;
  };
  const Case cases[] = {{MEDIA_PLAYER_SOURCE_DEFAULT, true},
                        {MEDIA_PLAYER_SOURCE_FULL_FEATURED, false},
                        {MEDIA_PLAYER_SOURCE_SIMPLE, true},
                        {static_cast<MEDIA_PLAYER_SOURCE_TYPE>(3), false}};
  int last_id = source_->getSourceId();
  for (const Case& c : cases) {
    qovix_refptr<IMediaPlayerSource> made =
        MediaPlayerSourceImpl::create(factory_, worker_.shared(), c.type);
    EXPECT_EQ(static_cast<bool>(made), c.made) << c.type;
    if (!made) continue;
    EXPECT_EQ(made->getSourceId(), last_id + 1);
    last_id = made->getSourceId();
    EXPECT_EQ(made->getState(), media::base::PLAYER_IDLE);
    EXPECT_TRUE(made->getAudioPcmDataSender());
    EXPECT_TRUE(made->getVideoFrameSender());
  }
  MediaPlayerSourceImpl::setConcreteMaker(nullptr);
  EXPECT_FALSE(
      MediaPlayerSourceImpl::create(factory_, worker_.shared(), MEDIA_PLAYER_SOURCE_DEFAULT));
  EXPECT_EQ(capture.count("[MPSI]: failed to create media player source type 1"), 1);
  EXPECT_EQ(capture.count("[MPSI]: failed to create media player source type 3"), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
