// The local media-state reporter of a call: status texts, the announce-once
// rule, the sending events and the remote stream types at call begin.
#include "sek_sdk_private/src/call_engine/local_media_state_reporter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

namespace qovix {
namespace rtc {
namespace {

class LocalMediaStateReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallServices services;
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    context_ = std::make_unique<CallContext>(&engine_, &notification_, services);
    CallContext& c = *context_;
    c.localAudioStateSignal.connect(&listener_,
                                    [this](const std::string& t) { events_.push_back("A " + t); });
    c.localVideoStateSignal.connect(&listener_,
                                    [this](const std::string& t) { events_.push_back("V " + t); });
    c.localAudioStateSignalB.connect(&listener_, [this] { events_.push_back("A stop"); });
    c.localAudioStateSignalC.connect(&listener_, [this] { events_.push_back("A start"); });
    c.localVideoStateSignalB.connect(&listener_, [this] { events_.push_back("V stop"); });
    c.localVideoStateSignalC.connect(&listener_, [this] { events_.push_back("V start"); });
    c.localMediaEventSignal.connect(
        &listener_, [this](int32_t types) { events_.push_back("types " + std::to_string(types)); });
  }
  void TearDown() override { context_.reset(); }

  // -11: the item already holds the value.
  void set(const char* key, bool value) {
    int result = context_->getCallParameterHelper().setBool(key, value);
    ASSERT_TRUE(result == 0 || result == -11) << key << " " << result;
  }
  void join() {
    JoinParams params;
    params.key = "key";
    params.channelName = "room";
    params.uid = 5;
    ASSERT_EQ(context_->joinChannel(params), 0);
    ASSERT_NE(context_->localMediaStateReporter(), nullptr);
  }
  // The events since the last call.
  std::vector<std::string> take() { return std::move(events_); }

  base::ParameterEngine engine_;
  testing::FakeEngineNotification notification_;
  std::unique_ptr<CallContext> context_;
  SignalSubscriber listener_;
  std::vector<std::string> events_;
};

TEST(LocalMediaStateTextTest, FlagsInBitOrder) {
  using R = LocalMediaStateReporter;
  EXPECT_EQ(R::audioStatusText(0), "");
  EXPECT_EQ(R::audioStatusText(R::kAudioDisabled | R::kAudioMuteSelf), "Disabled;Mute-Self;");
  EXPECT_EQ(R::audioStatusText(7), "Disabled;Paused;Mute-Self;");
  EXPECT_EQ(R::videoStatusText(R::kVideoNoCapture | R::kVideoMuteSelf), "No-Capture;Mute-Self;");
}

TEST_F(LocalMediaStateReporterTest, AudioReasonsAnnouncedOnceAfterAClearState) {
  set("rtc.video.enabled", true);
  set("rtc.audio.enabled", false);
  join();
  EXPECT_EQ(take(), std::vector<std::string>{"A Disabled;"});
  LocalMediaStateReporter& reporter = *context_->localMediaStateReporter();
  EXPECT_EQ(reporter.sendingBits(), LocalMediaStateReporter::kSendingVideo);

  set("rtc.audio.paused", true);
  context_->localAudioStatusRefreshSignal.emit();  // a further reason: silent
  EXPECT_EQ(reporter.audioFlags(), 3u);
  EXPECT_TRUE(take().empty());

  // Enabling and resuming audio starts the sending; the state, all clear,
  // is not announced.
  set("rtc.audio.enabled", true);
  set("rtc.audio.paused", false);
  context_->localAudioStatusRefreshSignal.emit();
  EXPECT_EQ(take(), std::vector<std::string>{"A start"});
  // Pausing stops it, and the reason is announced.
  set("rtc.audio.paused", true);
  context_->localAudioStatusRefreshSignal.emit();
  EXPECT_EQ(take(), (std::vector<std::string>{"A stop", "A Paused;"}));
}

TEST_F(LocalMediaStateReporterTest, SendingEventsOnlyOnChange) {
  set("rtc.video.enabled", true);
  join();
  take();
  struct Step {
    bool audio;  // which event
    bool on;
    std::vector<std::string> expected;
  };
  const std::vector<Step> steps = {
      {true, true, {}},  // audio already sending
      {true, false, {"A stop", "A Disabled;"}},
      {true, false, {}},
      {false, false, {"V stop"}},
      {false, true, {"V start"}},
  };
  for (const Step& step : steps) {
    if (step.audio) {
      set("rtc.audio.enabled", step.on);
      context_->localAudioEnabledSignal.emit(step.on);
    } else {
      context_->localVideoEnabledSignal.emit(step.on);
    }
    EXPECT_EQ(take(), step.expected) << step.audio << step.on;
  }
}

TEST_F(LocalMediaStateReporterTest, VideoWithoutCaptureAndMutedByTheUser) {
  set("rtc.video.enabled", true);
  set("rtc.video.capture", false);
  set("rtc.video.mute_me", true);
  join();
  std::vector<std::string> events = take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "V No-Capture;Mute-Self;");
}

TEST_F(LocalMediaStateReporterTest, RemoteStreamTypesAtCallBegin) {
  struct Case {
    bool muteAudio;
    bool muteVideo;
    int32_t defaultType;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {false, false, 0, {}},  // the default goes unsaid
      {true, false, 0, {"types 4"}}, {false, false, 1, {"types 3"}},
      {false, true, 1, {"types 1"}}, {true, true, 0, {"types 0"}},
  };
  set("rtc.video.enabled", true);
  for (const Case& c : cases) {
    set("rtc.audio.mute_peers", c.muteAudio);
    set("rtc.video.mute_peers", c.muteVideo);
    ASSERT_EQ(context_->getCallParameterHelper().setInt(
                  "rtc.video.set_remote_default_video_stream_type", c.defaultType),
              0);
    take();
    LocalMediaStateReporter reporter(*context_);
    EXPECT_EQ(take(), c.expected) << c.muteAudio << c.muteVideo << c.defaultType;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
