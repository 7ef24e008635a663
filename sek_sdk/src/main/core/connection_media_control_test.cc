#include "sek_sdk/src/main/core/connection_media_control.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/connection_local_user.h"

namespace qovix {
namespace rtc {
namespace {

// A local user that writes down what the media control hands it.
class RecordingLocalUser : public IConnectionLocalUser {
 public:
  void setChannelProfile(int32_t) override {}
  void setVideoPlayoutDelayMaxMs(int32_t) override {}
  void setVideoPlayoutDelayMinMs(int32_t) override {}
  void setPrerendererSmooth(bool) override {}
  void resetForLeave() override {}
  LocalVideoTiming getLocalVideoTiming() override { return LocalVideoTiming(); }
  void applyPlayoutDelays(int32_t audio_ms, int32_t video_ms) override {
    calls.push_back("delays " + std::to_string(audio_ms) + " " + std::to_string(video_ms));
  }
  void setVideoEncoderTargetBitrate(int32_t kbps) override {
    calls.push_back("bitrate " + std::to_string(kbps));
  }
  std::vector<std::string> calls;
};

PlayoutConfig audioDelay(int32_t ms) {
  PlayoutConfig config;
  config.values[PlayoutConfig::kAudioPlayoutDelay] = ms;
  return config;
}

// The call's playout delays reach the local user (the video one read from
// the call beside the configuration's audio one); a configuration without
// an audio delay (a codec name alone) changes nothing; delays given while
// there is no local user reach it when they are handed again.
TEST(ConnectionMediaControlTest, PlayoutDelaysReachTheLocalUserAlsoOneThatCameLater) {
  RecordingLocalUser user;
  IConnectionLocalUser* present = nullptr;
  int32_t video_delay = 1000;
  ConnectionMediaControlLinks links;
  links.localUser = [&] { return present; };
  links.videoPlayoutDelay = [&] { return video_delay; };
  ConnectionMediaControl control(std::move(links));

  EXPECT_EQ(control.applyPlayoutConfig(audioDelay(1000)), 0);
  present = &user;
  control.reapplyPlayoutDelays();
  PlayoutConfig codec_only;
  codec_only.name = "OPUS";
  EXPECT_EQ(control.applyPlayoutConfig(codec_only), 0);
  video_delay = 100;
  EXPECT_EQ(control.applyPlayoutConfig(audioDelay(100)), 0);
  EXPECT_EQ(user.calls, (std::vector<std::string>{"delays 1000 1000", "delays 100 100"}));
}

// The relays' encoder setting carries its bitrate to the local video; their
// feedback on it goes where the video reports go.
TEST(ConnectionMediaControlTest, EncoderSettingsAndFeedbackAreCarriedOn) {
  RecordingLocalUser user;
  std::vector<std::string> feedback;
  ConnectionMediaControlLinks links;
  links.localUser = [&] { return &user; };
  links.videoFeedback = [&](uint32_t uid, int32_t type, const std::string& bytes) {
    feedback.push_back(std::to_string(uid) + " " + std::to_string(type) + " " + bytes);
  };
  ConnectionMediaControl control(std::move(links));

  TargetBitrateRecord setting;
  EXPECT_EQ(control.setEncoderSetting(setting), -2);
  setting.values[TargetBitrateRecord::kBitrateKbps] = 420;
  EXPECT_EQ(control.setEncoderSetting(setting), 0);
  EXPECT_EQ(user.calls, std::vector<std::string>{"bitrate 420"});
  control.onVideoRtcpFeedback(1002, 200, "rtcp");
  EXPECT_EQ(feedback, std::vector<std::string>{"1002 200 rtcp"});

  ConnectionMediaControl alone{ConnectionMediaControlLinks()};
  EXPECT_EQ(alone.setEncoderSetting(setting), -7);
  alone.onVideoRtcpFeedback(1002, 200, "rtcp");  // dropped, no crash
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
