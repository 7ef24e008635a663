#include "sek_sdk_private/src/call_types/local_stream_state.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {
namespace {

class LocalStreamStateTest : public ::testing::Test {
 protected:
  LocalStreamStateTest() {
    context_.localStreamStateSignal.connect(&first_, [this] { heard_.push_back("first"); });
    context_.localStreamStateSignal.connect(&second_, [this] { heard_.push_back("second"); });
  }

  void set(const char* key, bool value) {
    int result = context_.getCallParameterHelper().setBool(key, value);
    ASSERT_TRUE(result == 0 || result == kParameterUnchanged) << key << ": " << result;
  }

  base::ParameterEngine engine_;
  CallContext context_{&engine_, nullptr};
  SignalSubscriber first_;
  SignalSubscriber second_;
  std::vector<std::string> heard_;
};

TEST_F(LocalStreamStateTest, FlagsFollowTheParameters) {
  struct Case {
    const char* name;
    bool audioEnabled, audioPaused, videoEnabled;
    int32_t streamType;
    bool muteAudio, muteVideo;
    uint32_t defaults, effective;
  };
  const Case cases[] = {
      {"audio and video, type 0", true, false, true, 0, false, false, 5, 5},
      {"video type 1", true, false, true, 1, false, false, 3, 3},
      {"video peers muted", true, false, true, 0, false, true, 5, 1},
      {"audio peers muted", true, false, true, 1, true, false, 3, 2},
      {"audio paused, video off", true, true, false, 0, false, false, 0, 0},
      {"audio disabled", false, false, false, 0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    set("rtc.audio.enabled", c.audioEnabled);
    set("rtc.audio.paused", c.audioPaused);
    set("rtc.video.enabled", c.videoEnabled);
    set("rtc.audio.mute_peers", c.muteAudio);
    set("rtc.video.mute_peers", c.muteVideo);
    ASSERT_EQ(context_.getCallParameterHelper().setInt(
                  "rtc.video.set_remote_default_video_stream_type", c.streamType),
              0);
    LocalStreamState state;
    state.init(&context_.parameters(), &context_.localStreamStateSignal);
    EXPECT_EQ(state.defaultFlags(), c.defaults) << c.name;
    EXPECT_EQ(state.effectiveFlags(), c.effective) << c.name;
    EXPECT_EQ(state.version(), 1u) << c.name;
  }
  EXPECT_TRUE(heard_.empty());  // init notifies nobody
}

TEST_F(LocalStreamStateTest, EveryVersionChangeIsAnnouncedInOrder) {
  set("rtc.video.enabled", true);
  LocalStreamState state;
  state.init(&context_.parameters(), &context_.localStreamStateSignal);
  EXPECT_EQ(state.defaultFlags(), 5u);

  state.update();  // nothing changed
  EXPECT_EQ(state.version(), 1u);
  EXPECT_TRUE(heard_.empty());

  set("rtc.video.mute_peers", true);
  state.update();
  EXPECT_EQ(state.version(), 2u);
  EXPECT_EQ(state.effectiveFlags(), 1u);
  EXPECT_EQ(heard_, (std::vector<std::string>{"first", "second"}));

  state.notify();
  EXPECT_EQ(state.version(), 3u);
  for (int i = 0; i < 7; ++i) state.notify();
  state.setVersion(7);  // the server's 7: ours becomes 8, even from 10
  EXPECT_EQ(state.version(), 8u);
  EXPECT_EQ(heard_.size(), 2u * 10);

  set("rtc.audio.paused", true);
  state.refresh();  // a new call: version 1, silently
  EXPECT_EQ(state.version(), 1u);
  EXPECT_EQ(state.defaultFlags(), 4u);
  EXPECT_EQ(heard_.size(), 2u * 10);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
