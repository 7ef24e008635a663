// The playout delay of a live broadcast's roles, through the engine facade
// and the stand-ins: 1001 pushes a tone, 1002 hears it through its audio
// frame observer (frames before mixing, which the process's file audio
// device pulls at the playout's pace) as a
// broadcaster, or after switching to the audience. The tone then stops: how
// long 1002 still hears it after the last tone was pushed is how long its
// received audio was held. And video: 1002 joins while 1001 pushes its
// stamped pattern, and the age of each picture it renders shows how long
// the role's minimum held it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/engine_test_fixtures.h"
#include "testing/join/video_exchange.h"

namespace qovix {
namespace testing {
namespace {

constexpr size_t kWindow = kHeardRate / 100;  // 10 ms

double windowLevelDb(const std::vector<int16_t>& pcm, size_t from) {
  double power = 0;
  for (size_t i = 0; i < kWindow; ++i) power += static_cast<double>(pcm[from + i]) * pcm[from + i];
  const double rms = std::sqrt(power / kWindow);
  return rms <= 0 ? -99 : 20 * std::log10(rms / 32768.0);
}

class PlayoutDelayJoinTest : public StandInsTest {
 protected:
  // The process's device (a silent microphone, playout kept in memory)
  // pulls the playout at its pace.
  void SetUp() override {
    StandInsTest::SetUp();
    device_.playedMemorySeconds = 1;
    rtc::useFileAudioDevice(&device_);
  }
  void releaseEngines() override {
    exchange_.stop();
    rtc::useFileAudioDevice(nullptr);
  }

  // Milliseconds between the last tone 1001 pushed and the last of it 1002
  // heard, once 1002 is in `role` (-1: the tone was never heard, or never
  // stopped).
  double heldMs(int role) {
    const std::string failed = exchange_.start(folder_.path(), 0);
    if (!failed.empty()) {
      ADD_FAILURE() << failed;
      return -1;
    }
    if (role != 1) {
      EXPECT_EQ(exchange_.engine(1)->setClientRole(role), 0);
    }
    // Long enough for the jitter buffer to grow to its target by
    // stretching what it plays.
    exchange_.pushAudio(std::chrono::seconds(6));
    // The playout pulls in real time: the samples heard from now on count
    // the time since the last tone was pushed.
    const size_t stopped_at = exchange_.heard(1).size();
    exchange_.pushAudio(std::chrono::milliseconds(2500), 0.0);
    const std::vector<int16_t> heard = exchange_.heard(1);
    if (heard.size() < stopped_at + kHeardRate) return -1;
    size_t last_tone = 0;
    for (size_t at = stopped_at; at + kWindow <= heard.size(); at += kWindow) {
      if (windowLevelDb(heard, at) > -30.0) last_tone = at + kWindow;
    }
    // Still the tone at the end: not held, lost.
    if (last_tone == 0 || last_tone + 10 * kWindow > heard.size()) return -1;
    return static_cast<double>(last_tone - stopped_at) * 1000.0 / kHeardRate;
  }

  webrtc::FileAudioDeviceConfig device_;
  EngineMediaExchange exchange_;
};

// The audience's 1000 ms become its jitter buffer's target, and the buffer
// keeps its level between three quarters of the target and the target: the
// audience hears the broadcast 0.75 s to 1 s late (about 0.8 s on an idle
// machine).
TEST_F(PlayoutDelayJoinTest, AnAudienceHearsTheBroadcastAtItsPlayoutDelay) {
  const double held = heldMs(2);
  std::printf("audience: heard the tone %.0f ms after it was pushed\n", held);
  EXPECT_GE(held, 750.0);
  EXPECT_LT(held, 1500.0);
}

// A broadcaster talks with the others: its 100 ms keep the call's delay
// short (110 ms in ASan builds, alone and at four times the processors'
// count). Its jitter buffer still follows the arrivals: the delay peaks a
// stalled machine gives the packets raise and hold its target (a CI run
// under load heard 510 ms, twice), so the bound is the audience's floor
// (three quarters of its 1000 ms), which a broadcaster given the audience's
// delay never goes below.
TEST_F(PlayoutDelayJoinTest, ABroadcasterHearsTheOthersWithoutTheAudiencesDelay) {
  const double held = heldMs(1);
  std::printf("broadcaster: heard the tone %.0f ms after it was pushed\n", held);
  EXPECT_GE(held, 0.0);
  EXPECT_LT(held, 750.0);
}

// A broadcaster joining a call in progress, whose application asked for
// 400 ms ("rtc.min_playout_delay", the call's delay for both media), sees
// the other's first picture as soon as it is decoded; the minimum holds
// the pictures after it. Ages are render time less push time: in a Debug
// build at load 9 to 19 the first about 60 ms (a key frame's coding), the
// later ones about 415 ms; held too, the first was about 450 ms old.
TEST_F(PlayoutDelayJoinTest, AJoinersFirstPictureIsNotHeldByTheCallsMinimum) {
  constexpr int kSeconds = 3;
  constexpr int64_t kMinimumMs = 400;
  exchange_.useParameters(R"({"rtc.min_playout_delay":400})");
  exchange_.stampFrames();
  exchange_.joinSecondIntoCall();
  ASSERT_EQ(exchange_.start(folder_.path(), kSeconds * kVideoFps), "");
  exchange_.run(nullptr, kSeconds, std::chrono::seconds(3));
  const std::vector<EngineMediaExchange::StampedRender> renders = exchange_.stampedRenders(1);
  std::vector<int64_t> ages;
  for (const EngineMediaExchange::StampedRender& f : renders) {
    const int64_t pushed = f.stamp >= 0 ? exchange_.pushedAtMs(0, f.stamp) : 0;
    if (pushed != 0) ages.push_back(f.atMs - pushed);
  }
  // Past the first second the minimum holds every picture.
  ASSERT_GE(ages.size(), static_cast<size_t>(2 * kVideoFps));
  std::vector<int64_t> later(ages.begin() + kVideoFps, ages.end());
  std::nth_element(later.begin(), later.begin() + later.size() / 2, later.end());
  const int64_t later_age = later[later.size() / 2];
  std::printf("first picture %lld ms old, the later ones %lld ms (median of %zu)\n",
              static_cast<long long>(ages.front()), static_cast<long long>(later_age),
              later.size());
  EXPECT_GE(later_age, kMinimumMs);
  // Coding and rendering the first picture take far less than the hold.
  EXPECT_LT(ages.front(), kMinimumMs / 2);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
