#include "sek_sdk/src/main/core/media_player/simple_player/android/media_player_source_android.h"

#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_fixtures_for_test.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/jvm/test_jvm.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using State = media::base::MEDIA_PLAYER_STATE;
using Clock = std::chrono::steady_clock;

// Wait rounds an open or the first pulled data may take on a loaded machine.
constexpr int kOpenRounds = 12;

// What the source reported and pushed, in order. A push can be told to stall
// the worker, as a busy worker would.
class Recorder : public IMediaPlayerSourceObserver, public IAudioPcmDataSink {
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
    int stall_ms = 0;
    notifier.update([&] {
      ++intervals;
      if (intervals == 1) first_push = Clock::now();
      last_push = Clock::now();
      format_ok = format_ok && data != nullptr && samples_per_channel == 441 &&
                  bytes_per_sample == 4 && number_of_channels == 2 && sample_rate_hz == 44100;
      if (keep_samples && format_ok) {
        const auto* begin = static_cast<const int16_t*>(data);
        samples.insert(samples.end(), begin, begin + samples_per_channel * number_of_channels);
      }
      auto stall = std::find(stall_at.begin(), stall_at.end(), intervals);
      if (stall != stall_at.end()) stall_ms = stall_for_ms;
    });
    // A deliberate stall of the worker, not a wait.
    if (stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
    return true;
  }

  // Playback lasts seconds, and Java first starts ffmpeg: several bounded
  // rounds.
  template <typename Done>
  bool waitLong(Done done, int rounds = kOpenRounds) {
    for (int round = 0; round < rounds; ++round) {
      if (notifier.waitUntil(done)) return true;
    }
    return false;
  }
  bool waitFor(const std::string& event, int times = 1) {
    return waitLong([&] { return std::count(events.begin(), events.end(), event) >= times; });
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
  bool keep_samples = false;
  std::vector<int16_t> samples;
  Clock::time_point first_push;
  Clock::time_point last_push;
  std::vector<int> stall_at;
  int stall_for_ms = 0;
};

// Sets a static test hook of the Java stand-in.
void setJavaHook(const char* field, const char* method, int count) {
  JNIEnv* env = testing::testJniEnv();
  webrtc::JavaLocalRef<jclass> klass =
      webrtc::GetClassFromLoader(env, "io/qovix/rtc2/internal/SimpleMediaPlayerSource");
  ASSERT_FALSE(klass.is_null());
  if (method != nullptr) {
    jfieldID id = env->GetStaticFieldID(klass.obj(), field, "Ljava/lang/String;");
    ASSERT_NE(id, nullptr);
    webrtc::JavaLocalRef<jstring> name = webrtc::NativeToJavaString(env, method);
    env->SetStaticObjectField(klass.obj(), id, name.obj());
  } else {
    jfieldID id = env->GetStaticFieldID(klass.obj(), field, "I");
    ASSERT_NE(id, nullptr);
    env->SetStaticIntField(klass.obj(), id, count);
  }
  ASSERT_FALSE(env->ExceptionCheck());
}

// Waits until the last Java source made has `count` intervals decoded ahead.
bool javaQueueHolds(int count) {
  JNIEnv* env = testing::testJniEnv();
  webrtc::JavaLocalRef<jclass> klass =
      webrtc::GetClassFromLoader(env, "io/qovix/rtc2/internal/SimpleMediaPlayerSource");
  jfieldID last = env->GetStaticFieldID(klass.obj(), "lastMade",
                                        "Lio/qovix/rtc2/internal/SimpleMediaPlayerSource;");
  jmethodID await = env->GetMethodID(klass.obj(), "awaitQueued", "(IJ)Z");
  if (env->ExceptionCheck() || last == nullptr || await == nullptr) return false;
  webrtc::JavaLocalRef<jobject> source(env, env->GetStaticObjectField(klass.obj(), last));
  const jboolean filled = env->CallBooleanMethod(source.obj(), await, static_cast<jint>(count),
                                                 jlong{4} * testing::kWaitLimitMs);
  return !env->ExceptionCheck() && filled == JNI_TRUE;
}

double correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0;
  double mean_a = 0, mean_b = 0;
  for (size_t i = 0; i < n; ++i) {
    mean_a += a[i];
    mean_b += b[i];
  }
  mean_a /= static_cast<double>(n);
  mean_b /= static_cast<double>(n);
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - mean_a) * (b[i] - mean_b);
    aa += (a[i] - mean_a) * (a[i] - mean_a);
    bb += (b[i] - mean_b) * (b[i] - mean_b);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class MediaPlayerSourceAndroidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(testing::testJavaVm(), nullptr);
    // Java starts ffprobe and ffmpeg for each open, which on a loaded machine
    // under the sanitizers can outlast the product's time-out (tested on its
    // own): only the stand-in's failures may fail an open here.
    MediaPlayerSourceImpl::setOpenTimeoutMsForTesting(kOpenRounds * testing::kWaitLimitMs);
    commons::initUtilities();
    MediaPlayerSourceAndroid::install();
    factory_ = new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(mediaNodeMakers(), nullptr);
    qovix_refptr<IMediaPlayerSource> made =
        MediaPlayerSourceImpl::create(factory_, worker_.shared(), MEDIA_PLAYER_SOURCE_DEFAULT);
    ASSERT_TRUE(made);
    source_ = static_cast<MediaPlayerSourceAndroid*>(made.get());
    ASSERT_EQ(source_->registerPlayerSourceObserver(&recorder_), 0);
    source_->getAudioPcmDataSender()->addSink(&recorder_);
  }
  void TearDown() override {
    if (source_) {
      source_->stop();
      source_->getAudioPcmDataSender()->clearSinks();
      source_->unregisterPlayerSourceObserver(&recorder_);
      settle();
    }
    source_ = nullptr;
    factory_ = nullptr;
    setJavaHook("throwIn", "", 0);
    setJavaHook("shortIntervals", nullptr, 0);
    MediaPlayerSourceImpl::setConcreteMaker(nullptr);
    MediaPlayerSourceImpl::setOpenTimeoutMsForTesting(MediaPlayerSourceImpl::kOpenTimeoutMs);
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
    ASSERT_TRUE(recorder_.waitLong([&] { return recorder_.events.size() >= 2; }));
  }
  std::string wav(double seconds, int rate = 44100, int channels = 2) {
    return makeToneWav(dir_.path(), "tone" + std::to_string(++files_) + ".wav", seconds, rate,
                       channels);
  }

  testing::ScopedTempDir dir_{"mpsa"};
  testing::TestWorker worker_{"PlayerWorker"};
  qovix_refptr<IMediaNodeFactory> factory_;
  qovix_refptr<MediaPlayerSourceAndroid> source_;
  Recorder recorder_;
  int files_ = 0;
};

TEST_F(MediaPlayerSourceAndroidTest, PlaysTheFileAtItsRateWithItsOwnSamples) {
  const std::string path = wav(3.0);
  ASSERT_FALSE(path.empty());
  std::string output;
  const std::string raw = dir_.path() + "/reference.raw";
  ASSERT_EQ(testing::RunCommand("ffmpeg -hide_banner -nostdin -loglevel error -y -i " + path +
                                    " -f s16le -acodec pcm_s16le " + raw,
                                &output),
            0)
      << output;
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> reference(bytes.size() / 2);
  std::memcpy(reference.data(), bytes.data(), reference.size() * 2);
  ASSERT_EQ(reference.size(), 300U * 441U * 2U);

  openAndWait(path);
  EXPECT_EQ(recorder_.takeEvents(), (std::vector<std::string>{"state 1 0", "state 2 0"}));
  int64_t duration = 0;
  EXPECT_EQ(source_->getDuration(duration), 0);
  EXPECT_EQ(duration, 3000);
  int64_t count = 0;
  EXPECT_EQ(source_->getStreamCount(count), 0);
  EXPECT_EQ(count, 1);
  media::base::MediaStreamInfo info;
  std::memset(&info, 0, sizeof(info));
  EXPECT_EQ(source_->getStreamInfo(0, &info), 0);
  EXPECT_EQ(info.mediaStreamType, media::base::kMediaStreamTypeAudio);
  EXPECT_EQ(std::string(info.codecName, strnlen(info.codecName, sizeof(info.codecName))),
            "pcm_s16le");
  EXPECT_EQ(info.audioSampleRate, 44100);
  EXPECT_EQ(info.audioChannels, 2);
  EXPECT_EQ(info.audioBitsPerSample, 16);
  EXPECT_EQ(info.duration, 3000);
  // An index past the streams leaves the record as it was.
  info.audioSampleRate = 7;
  EXPECT_EQ(source_->getStreamInfo(5, &info), 0);
  EXPECT_EQ(info.audioSampleRate, 7);

  // Java has decoded ahead: the pace is the source's own.
  ASSERT_TRUE(javaQueueHolds(200));
  recorder_.notifier.update([&] { recorder_.keep_samples = true; });
  const Clock::time_point played = Clock::now();
  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.waitFor("state 6 0"));
  settle();
  EXPECT_EQ(recorder_.takeEvents(),
            (std::vector<std::string>{"state 3 0", "completed", "state 6 0"}));
  EXPECT_EQ(source_->getState(), media::base::PLAYER_STOPPED);
  auto lock = recorder_.notifier.lock();
  // 441 samples per channel each 10 ms: the 300th interval is not due
  // before 2.99 s (how soon after depends on the machine's load; the
  // catch-up test checks that lateness is made good).
  EXPECT_TRUE(recorder_.format_ok);
  EXPECT_EQ(recorder_.intervals, 300);
  const auto last_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(recorder_.last_push - played).count();
  EXPECT_GE(last_ms, 2985);
  EXPECT_GT(correlation(recorder_.samples, reference), 0.99);
  EXPECT_EQ(recorder_.samples.size(), reference.size());
  // Whole seconds of the media, at most once a second of wall clock (a
  // report at the start of a catch-up run reads a position still behind).
  const std::vector<int64_t>& positions = recorder_.positions;
  ASSERT_FALSE(positions.empty());
  EXPECT_LE(static_cast<int64_t>(positions.size()), last_ms / 1000 + 1);
  EXPECT_EQ(positions.front(), 0);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_LE(positions.back(), 3);
}

TEST_F(MediaPlayerSourceAndroidTest, LoopsAsOftenAsAsked) {
  const std::string path = wav(0.2);
  ASSERT_FALSE(path.empty());
  struct Case {
    int64_t loops;
    std::vector<std::string> events;
    int intervals;
  };
  const std::vector<Case> cases = {
      {0, {"state 3 0", "completed", "state 6 0"}, 20},
      {2,
       {"state 3 0", "completed", "state 5 0", "completed", "state 5 0", "completed", "state 6 0"},
       60},
      // Endless: still playing after four rounds, stopped by the caller.
      {-1, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loops);
    recorder_.notifier.update([&] { recorder_.intervals = 0; });
    openAndWait(path);
    recorder_.takeEvents();
    ASSERT_EQ(source_->setLoopCount(c.loops), 0);
    ASSERT_EQ(source_->play(), 0);
    if (c.loops >= 0) {
      ASSERT_TRUE(recorder_.waitFor("state 6 0"));
      EXPECT_EQ(source_->getState(), media::base::PLAYER_STOPPED);
    } else {
      ASSERT_TRUE(recorder_.waitFor("state 5 0", 4));
      EXPECT_EQ(source_->getState(), media::base::PLAYER_PLAYING);
      ASSERT_EQ(source_->stop(), 0);
      ASSERT_TRUE(recorder_.waitFor("state 0 0"));
      settle();
      // Each round ends with the completion and (5, 0), until the stop.
      std::vector<std::string> events = recorder_.takeEvents();
      ASSERT_GE(events.size(), 10U);
      EXPECT_EQ(events.front(), "state 3 0");
      EXPECT_EQ(events.back(), "state 0 0");
      EXPECT_EQ(events.size() % 2, 0U);
      for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i], i % 2 == 1 ? "completed" : "state 5 0") << i;
      }
      continue;
    }
    settle();
    EXPECT_EQ(recorder_.takeEvents(), c.events);
    EXPECT_EQ(recorder_.intervalCount(), c.intervals);
  }
}

TEST_F(MediaPlayerSourceAndroidTest, CatchesUpAfterAStallAndEndsTheRunAtTheEnd) {
  const std::string path = wav(1.0);
  ASSERT_FALSE(path.empty());
  // The 5th push stalls the worker 300 ms: the next tick owes about 30
  // intervals. The 90th stalls it past the end of the media: the run that
  // reaches the end must stop there, not ask Java again.
  recorder_.notifier.update([&] {
    recorder_.stall_at = {5, 90};
    recorder_.stall_for_ms = 300;
  });
  openAndWait(path);
  recorder_.takeEvents();
  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.waitFor("state 6 0"));
  settle();
  EXPECT_EQ(recorder_.takeEvents(),
            (std::vector<std::string>{"state 3 0", "completed", "state 6 0"}));
  EXPECT_EQ(recorder_.intervalCount(), 100);
  EXPECT_GE(source_->longestCatchUpRun(), 20);
}

TEST_F(MediaPlayerSourceAndroidTest, PauseKeepsTheTimeItPaused) {
  const std::string path = wav(1.0);
  ASSERT_FALSE(path.empty());
  openAndWait(path);
  recorder_.takeEvents();
  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.waitLong([&] { return recorder_.intervals >= 10; }));
  ASSERT_EQ(source_->pause(), 0);
  settle();
  const int paused_at = recorder_.intervalCount();
  // Paused time is not owed: a stall of the worker while paused must not
  // bring a catch-up run after resume.
  worker_.run([] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
  EXPECT_EQ(recorder_.intervalCount(), paused_at);
  int64_t position = 0;
  ASSERT_EQ(source_->getPlayPosition(position), 0);
  EXPECT_EQ(position, paused_at * 10);
  const Clock::time_point resumed = Clock::now();
  ASSERT_EQ(source_->resume(), 0);
  ASSERT_TRUE(recorder_.waitFor("state 6 0"));
  settle();
  EXPECT_EQ(recorder_.takeEvents(), (std::vector<std::string>{"state 3 0", "state 4 0", "state 3 0",
                                                              "completed", "state 6 0"}));
  auto lock = recorder_.notifier.lock();
  EXPECT_EQ(recorder_.intervals, 100);
  // The rest came at the wall clock's pace from the resume, none of it owed
  // for the paused time.
  const int rest = 100 - paused_at;
  EXPECT_GE(
      std::chrono::duration_cast<std::chrono::milliseconds>(recorder_.last_push - resumed).count(),
      (rest - 1) * 10 - 5);
}

TEST_F(MediaPlayerSourceAndroidTest, ShortJavaBuffersAreDroppedUnread) {
  const std::string path = wav(0.3);
  ASSERT_FALSE(path.empty());
  openAndWait(path);
  recorder_.takeEvents();
  setJavaHook("shortIntervals", nullptr, 3);
  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.waitFor("state 6 0"));
  settle();
  EXPECT_EQ(recorder_.intervalCount(), 27);
  EXPECT_EQ(source_->shortBuffersDropped(), 3);
}

TEST_F(MediaPlayerSourceAndroidTest, UnusableMediaAndJavaFailuresFailTheSource) {
  const std::string good = wav(1.0);
  const std::string rate_22050 = wav(0.2, 22050, 2);
  const std::string surround = wav(0.2, 48000, 6);
  const std::string video_only =
      makeMediaFile(dir_.path(), "video_only.mp4",
                    "-f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -c:v libx264 -preset ultrafast");
  ASSERT_FALSE(good.empty() || rate_22050.empty() || surround.empty() || video_only.empty());
  struct Case {
    const char* name;
    std::string path;
    const char* throw_in;  // the Java method that throws
    bool play;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"missing", dir_.path() + "/missing.wav", nullptr, false, {"state 1 0", "state 100 -2"}},
      {"22.05 kHz", rate_22050, nullptr, false, {"state 1 0", "state 100 -2"}},
      {"5.1", surround, nullptr, false, {"state 1 0", "state 100 -2"}},
      {"video only", video_only, nullptr, false, {"state 1 0", "state 100 -2"}},
      {"java open throws", good, "open", false, {"state 1 0", "state 100 -2"}},
      {"java pull throws",
       good,
       "acquireIntervalData",
       true,
       {"state 1 0", "state 2 0", "state 3 0", "state 100 -2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.takeEvents();
    if (c.throw_in != nullptr) setJavaHook("throwIn", c.throw_in, 0);
    openAndWait(c.path);
    if (c.play) {
      ASSERT_EQ(source_->play(), 0);
      ASSERT_TRUE(recorder_.waitFor("state 100 -2"));
    }
    settle();
    EXPECT_EQ(recorder_.takeEvents(), c.events);
    EXPECT_EQ(source_->getState(), media::base::PLAYER_FAILED);
    EXPECT_EQ(source_->play(), -1);
  }
  EXPECT_EQ(recorder_.intervalCount(), 0);
  // The failed source opens again.
  openAndWait(good);
  EXPECT_EQ(recorder_.takeEvents(), (std::vector<std::string>{"state 1 0", "state 2 0"}));
}

TEST_F(MediaPlayerSourceAndroidTest, ReleasedWhilePlayingStopsOnItsWorker) {
  const std::string path = wav(3.0);
  ASSERT_FALSE(path.empty());
  openAndWait(path);
  ASSERT_EQ(source_->play(), 0);
  ASSERT_TRUE(recorder_.waitLong([&] { return recorder_.intervals >= 3; }));
  recorder_.takeEvents();
  source_->getAudioPcmDataSender()->clearSinks();
  source_ = nullptr;
  // The last reference stops the source through its states.
  ASSERT_TRUE(recorder_.waitFor("state 0 0"));
  settle();
  EXPECT_EQ(recorder_.takeEvents(), (std::vector<std::string>{"state 0 0"}));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
