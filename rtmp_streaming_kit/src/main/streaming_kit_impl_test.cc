#include "rtmp_streaming_kit/src/main/streaming_kit_impl.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtmp_streaming_kit/src/main/pushed_tracks.h"
#include "rtmp_streaming_kit/src/main/streaming_kit_reporter_impl.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/wait.h"
#include "testing/streaming_tracks/recording_rtmp_sender.h"
#include "testing/streaming_tracks/test_stream_tracks.h"

namespace qovix {
namespace streaming {
namespace {

using qovix::testing::Notifier;
using qovix::testing::RecordingRtmpSender;

constexpr char kKey[] = "kitKeyCanary7d2f";

// Every handler call as text, in order.
class HandlerRecorder : public IStreamingEventHandler {
 public:
  void onStartStreamingSuccess() override { add("success"); }
  void onStartStreamingFailure(int error, const char* message) override {
    add("failure " + std::to_string(error) + " " + message);
  }
  void onMediaStreamingError(int error, const char* message) override {
    add("error " + std::to_string(error) + " " + message);
  }
  void onStreamingConnectionStateChanged(int state) override {
    add("state " + std::to_string(state));
  }
  void add(const std::string& text) {
    notifier.update([&] { calls.push_back(text); });
  }
  // Waits until `text` was called `times` times in all.
  bool waitFor(const std::string& text, int times = 1) {
    return notifier.waitUntil(
        [&] { return std::count(calls.begin(), calls.end(), text) >= times; });
  }
  std::vector<std::string> snapshot() {
    auto lock = notifier.lock();
    return calls;
  }
  Notifier notifier;
  std::vector<std::string> calls;
};

// Keeps every report the kit hands the reporter, converted.
class ReportRecorder : public rtc::IReportEventListener {
 public:
  void onReportEvent(const rtc::ReportEvent& event) override {
    const std::string bytes = event.convert();
    notifier.update([&] {
      ids.push_back(event.id);
      envelopes.push_back(bytes);
    });
  }
  Notifier notifier;
  std::vector<int32_t> ids;
  std::vector<std::string> envelopes;
};

class StreamingKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    listeners_ = std::make_shared<rtc::ReportEventListeners>();
    listeners_->add(&reports_);
    rtmp::StreamingKitReporterImpl::instance()->setListeners(listeners_);
    sender_ = std::make_shared<RecordingRtmpSender>();
    LowLevelSdkOptions options;
    std::shared_ptr<RecordingRtmpSender> sender = sender_;
    options.senderFactory = [sender] { return sender; };
    kit_ = new StreamingKitImpl(options);
  }
  void TearDown() override {
    if (kit_ != nullptr) kit_->release(false);
    rtmp::StreamingKitReporterImpl::instance()->setListeners(nullptr);
    listeners_->remove(&reports_);
    commons::uninitUtilities();
  }

  StreamingContext context() {
    StreamingContext context;
    context.eventHandler = &handler_;
    context.appId = "app";
    context.videoStreamConfiguration.width = 640;
    context.videoStreamConfiguration.height = 360;
    context.videoStreamConfiguration.orientationMode = 0;
    context.videoStreamConfiguration.videoEncodingMode = 2;
    return context;
  }
  // Initialised with both pushed sources on.
  void initializeWithPushedSources() {
    ASSERT_EQ(kit_->initialize(context()), 0);
    ASSERT_EQ(kit_->setExternalAudioSource(true), 0);
    ASSERT_EQ(kit_->setExternalVideoSource(true), 0);
  }
  // What the sender reports, as the real one would from its worker.
  void senderState(int state) {
    std::vector<rtmp::IRtmpSenderObserver*> observers;
    {
      auto lock = sender_->notifier().lock();
      observers = sender_->observers();
    }
    ASSERT_EQ(observers.size(), 1u);
    observers[0]->onRtmpSocketStateChanged(state);
  }
  // Everything queued on the major and callback workers has run.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      testing::runOnMajorWorker([] {});
      commons::utilitiesContext()->threadPool->callbackWorker()->syncCall(QOVIX_FROM_HERE,
                                                                          [] { return 0; });
    }
  }
  int stops() {
    auto lock = sender_->notifier().lock();
    return sender_->stops();
  }
  size_t starts() {
    auto lock = sender_->notifier().lock();
    return sender_->urls().size();
  }

  HandlerRecorder handler_;
  ReportRecorder reports_;
  std::shared_ptr<rtc::ReportEventListeners> listeners_;
  std::shared_ptr<RecordingRtmpSender> sender_;
  StreamingKitImpl* kit_ = nullptr;
};

TEST_F(StreamingKitTest, OperationsBeforeInitializeAnswerAsNotReady) {
  ExternalAudioFrame audio;
  util::StreamingKitVideoFrame video;
  struct Case {
    const char* name;
    int result;
    int expected;
  };
  const Case cases[] = {
      {"stopStreaming", kit_->stopStreaming(), -7},
      {"enableAudioRecording", kit_->enableAudioRecording(true), -7},
      {"enableVideoCapturing", kit_->enableVideoCapturing(true), -7},
      {"setExternalAudioSource", kit_->setExternalAudioSource(true), -7},
      {"setExternalVideoSource", kit_->setExternalVideoSource(true), -7},
      {"muteAudioStream", kit_->muteAudioStream(true), -7},
      {"muteVideoStream", kit_->muteVideoStream(true), -7},
      {"adjustRecordingSignalVolume", kit_->adjustRecordingSignalVolume(50), -7},
      {"adjustRecordingSignalVolume 401", kit_->adjustRecordingSignalVolume(401), -2},
      {"adjustRecordingSignalVolume -1", kit_->adjustRecordingSignalVolume(-1), -2},
      {"setVideoStreamConfiguration", kit_->setVideoStreamConfiguration({}), -7},
      {"setAudioStreamConfiguration", kit_->setAudioStreamConfiguration({}), 0},
      {"setLogFilter 8", kit_->setLogFilter(8), -7},
      {"setLogFilter 16", kit_->setLogFilter(16), -2},
      {"setLogFileSize", kit_->setLogFileSize(4194304), -2},
      {"setLogFile empty", kit_->setLogFile(""), -2},
      {"startStreaming", kit_->startStreaming("rtmp://127.0.0.1/live/x"), -1},
      {"startStreaming empty", kit_->startStreaming(""), -7},
      {"startStreaming null", kit_->startStreaming(nullptr), -7},
      {"switchCamera", kit_->switchCamera(), -5},
      {"switchResolution", kit_->switchResolution(640, 360), -4},
      {"snapshot null", kit_->snapshot(nullptr), -2},
      {"registerVideoFrameObserver null", kit_->registerVideoFrameObserver(nullptr), -1},
      {"pushExternalAudioFrame", kit_->pushExternalAudioFrame(audio), -1},
      {"pushExternalVideoFrame", kit_->pushExternalVideoFrame(video), -1},
      {"reserved1", kit_->reserved1(), 0},
      {"reserved2", kit_->reserved2(), 0},
      {"addVideoFilter null", kit_->addVideoFilter(nullptr) ? 1 : 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  settle();
  EXPECT_TRUE(handler_.snapshot().empty());
}

TEST_F(StreamingKitTest, InitializeCodesAndUndo) {
  // The sender refuses its configuration: no RTMP user, nothing kept.
  sender_->setInitializeResult(-1);
  EXPECT_EQ(kit_->initialize(context()), 1);
  EXPECT_EQ(kit_->connectionForTesting(), nullptr);
  EXPECT_EQ(kit_->setExternalAudioSource(true), -7);
  // A failed initialize may be tried again.
  sender_->setInitializeResult(0);
  EXPECT_EQ(kit_->initialize(context()), 0);
  EXPECT_EQ(kit_->initialize(context()), 3);
  ASSERT_NE(kit_->connectionForTesting(), nullptr);
  EXPECT_EQ(kit_->setExternalAudioSource(true), 0);
  // The shared audio flag: already on.
  EXPECT_EQ(kit_->enableAudioRecording(true), 0);
  // The camera and the screen exclude each other; this kit has neither.
  EXPECT_EQ(kit_->enableVideoCapturing(true), -1);
  EXPECT_EQ(kit_->startScreenCapture(nullptr, 63, 480), -2);
  EXPECT_EQ(kit_->startScreenCapture(nullptr, 64, 64), -2);
  settle();
  const std::vector<int32_t> expected{rtmp::kRskInitializeId, rtmp::kRskInitializeId};
  auto lock = reports_.notifier.lock();
  EXPECT_EQ(reports_.ids, expected);
}

// The service the devices come from is started before anything else and
// stopped once the tracks made over it are gone; a service that does not
// start fails the initialisation, and is not stopped.
TEST_F(StreamingKitTest, ServiceStartsFirstAndStopsAfterTheTracks) {
  struct Case {
    int startResult;
    int initializeResult;
  };
  for (const Case& c : {Case{0, 0}, Case{-1, 1}}) {
    SCOPED_TRACE(c.startResult);
    std::vector<std::string> events;
    ::rtc::scoped_refptr<::rtc::RefCountedObject<PushedAudioTrack>> microphone(
        new ::rtc::RefCountedObject<PushedAudioTrack>());
    LowLevelSdkOptions options;
    std::shared_ptr<RecordingRtmpSender> sender = sender_;
    options.senderFactory = [sender] { return sender; };
    options.serviceStart = [&events, &c](void*, bool audio, bool video) {
      events.push_back("start " + std::to_string(audio) + std::to_string(video));
      return c.startResult;
    };
    // The makers hold no reference: once the kit has let go of the track
    // only the test's remains.
    PushedAudioTrack* track = microphone.get();
    options.serviceStop = [&events, &microphone] {
      events.push_back(microphone->HasOneRef() ? "stop, track gone" : "stop, track held");
    };
    options.recordingTrackMaker = [&events, track] {
      events.push_back("microphone");
      return qovix_refptr<rtc::ILocalAudioTrack>(track);
    };
    auto* kit = new StreamingKitImpl(options);
    EXPECT_EQ(kit->initialize(context()), c.initializeResult);
    if (c.initializeResult == 0) {
      EXPECT_EQ(kit->enableAudioRecording(true), 0);
    }
    kit->release(false);
    const std::vector<std::string> started{"start 11", "microphone", "stop, track gone"};
    EXPECT_EQ(events, c.startResult == 0 ? started : std::vector<std::string>{"start 11"});
  }
}

TEST_F(StreamingKitTest, ConnectionStatesDriveTheHandler) {
  initializeWithPushedSources();
  ASSERT_EQ(kit_->startStreaming("rtmp://127.0.0.1/live/stream"), 0);
  EXPECT_EQ(starts(), 1u);

  senderState(rtmp::kRtmpSenderStateOpened);
  ASSERT_TRUE(handler_.waitFor("success"));
  senderState(rtmp::kRtmpSenderStateReconnecting);
  ASSERT_TRUE(handler_.waitFor("state 2"));
  senderState(rtmp::kRtmpSenderStateReconnected);
  ASSERT_TRUE(handler_.waitFor("success", 2));
  // Failure while connected: state 3 only, the stream goes on.
  senderState(rtmp::kRtmpSenderStateReconnectFailed);
  ASSERT_TRUE(handler_.waitFor("state 3"));
  senderState(rtmp::kRtmpSenderStateClosed);
  ASSERT_TRUE(handler_.waitFor("state 0"));
  settle();
  EXPECT_EQ(stops(), 0);

  EXPECT_EQ(kit_->stopStreaming(), 0);
  EXPECT_EQ(stops(), 1);
  // Stopped: a late connect is shown but publishes nothing.
  senderState(rtmp::kRtmpSenderStateOpened);
  settle();
  const std::vector<std::string> expected{"state 1", "success", "state 2", "state 1",
                                          "success", "state 3", "state 0", "state 1"};
  EXPECT_EQ(handler_.snapshot(), expected);
}

TEST_F(StreamingKitTest, FailureBeforeConnectingStopsTheStream) {
  initializeWithPushedSources();
  ASSERT_EQ(kit_->startStreaming("rtmp://127.0.0.1/live/stream"), 0);
  senderState(rtmp::kRtmpSenderStateOpenFailed);
  ASSERT_TRUE(handler_.waitFor("failure 6 failed to connect to RTMP"));
  settle();
  EXPECT_EQ(stops(), 1);
  const std::vector<std::string> expected{"state 3", "failure 6 failed to connect to RTMP"};
  EXPECT_EQ(handler_.snapshot(), expected);
  // Stopped: a new start is accepted.
  EXPECT_EQ(kit_->startStreaming("rtmp://127.0.0.1/live/stream"), 0);
  EXPECT_EQ(starts(), 2u);
}

TEST_F(StreamingKitTest, SecondStartIsRefusedAndLeavesTheStream) {
  initializeWithPushedSources();
  ASSERT_EQ(kit_->startStreaming("rtmp://127.0.0.1/live/stream"), 0);
  senderState(rtmp::kRtmpSenderStateOpened);
  ASSERT_TRUE(handler_.waitFor("success"));
  EXPECT_EQ(kit_->startStreaming("rtmp://127.0.0.1/live/other"), -3);
  ASSERT_TRUE(handler_.waitFor("failure 3 streaming is already started"));
  settle();
  EXPECT_EQ(stops(), 0);
  EXPECT_EQ(starts(), 1u);
  // Still published: pushed audio reaches the sender.
  std::vector<int16_t> samples(441, 1000);
  ExternalAudioFrame frame;
  frame.samplesPerChannel = 441;
  frame.channels = 1;
  frame.samplesPerSec = 44100;
  frame.buffer = samples.data();
  for (int i = 0; i < 30; ++i) {
    frame.renderTimeMs = 1000 + 10 * i;
    ASSERT_EQ(kit_->pushExternalAudioFrame(frame), 0);
  }
  settle();
  EXPECT_TRUE(sender_->notifier().waitUntil([&] { return !sender_->audio().empty(); }));
}

TEST_F(StreamingKitTest, StreamKeyNeverShows) {
  testing::LogCapture log(0xFFFF);
  initializeWithPushedSources();
  const std::string url = std::string("rtmp://127.0.0.1:1935/live/") + kKey + "?token=" + kKey;
  ASSERT_EQ(kit_->startStreaming(url.c_str()), 0);
  senderState(rtmp::kRtmpSenderStateOpened);
  ASSERT_TRUE(handler_.waitFor("success"));
  EXPECT_EQ(kit_->startStreaming(url.c_str()), -3);
  ASSERT_TRUE(handler_.waitFor("failure 3 streaming is already started"));
  EXPECT_EQ(kit_->stopStreaming(), 0);
  settle();
  {
    auto lock = sender_->notifier().lock();
    ASSERT_EQ(sender_->urls().size(), 1u);
    EXPECT_EQ(sender_->urls()[0], url);  // the server gets the whole URL
  }
  for (const std::string& call : handler_.snapshot()) {
    EXPECT_EQ(call.find(kKey), std::string::npos) << call;
  }
  {
    auto lock = reports_.notifier.lock();
    EXPECT_GE(reports_.envelopes.size(), 4u);
    for (const std::string& envelope : reports_.envelopes) {
      EXPECT_EQ(envelope.find(kKey), std::string::npos);
    }
  }
  EXPECT_NE(log.text().find("[StreamingKit]"), std::string::npos);
  EXPECT_EQ(log.text().find(kKey), std::string::npos);
  EXPECT_NE(log.apiText().find("rtmp://127.0.0.1:1935/live"), std::string::npos);
  EXPECT_EQ(log.apiText().find(kKey), std::string::npos);
}

// Pushes from two threads while the low-level SDK releases: every push
// answers, none touches a freed track, and pushes after the release get -7.
TEST(LowLevelSdkTest, PushesRacingReleaseGetNotReady) {
  commons::initUtilities();
  {
    auto sender = std::make_shared<RecordingRtmpSender>();
    LowLevelSdkOptions options;
    options.senderFactory = [sender] { return sender; };
    LowLevelSdk sdk(options);
    ASSERT_EQ(sdk.init(nullptr, true, true, {}, {}), 0);
    int enabled = -1;
    testing::runOnMajorWorker([&] {
      enabled = sdk.setAudioEnabled(rtmp::AUDIO_TYPE_CUSTOM, true);
      if (enabled == 0) enabled = sdk.setVideoEnabled(rtmp::VIDEO_TYPE_CUSTOM, true);
    });
    ASSERT_EQ(enabled, 0);
    std::atomic<int> not_ready{0};
    std::atomic<int> pushed{0};
    std::atomic<bool> stop{false};
    const rtc::AudioPcmFrame tone = testing::toneFrame(44100, 1, 0);
    const webrtc::VideoFrame picture = testing::patternFrame(64, 64, 0, 0);
    auto pusher = [&](bool audio) {
      while (!stop.load()) {
        const int result = audio ? sdk.sendAudioPcmData(tone.data, 0, 441, 2, 1, 44100)
                                 : sdk.sendVideoFrame(picture);
        if (result == -7) {
          ++not_ready;
          return;
        }
        ++pushed;
      }
    };
    std::thread audio(pusher, true);
    std::thread video(pusher, false);
    while (pushed.load() < 50) std::this_thread::yield();
    sdk.release();
    audio.join();
    video.join();
    EXPECT_EQ(not_ready.load(), 2);
    EXPECT_EQ(sdk.sendVideoFrame(picture), -7);
    EXPECT_EQ(sdk.sendAudioPcmData(tone.data, 0, 441, 2, 1, 44100), -7);
  }
  commons::uninitUtilities();
}

}  // namespace
}  // namespace streaming
}  // namespace qovix
