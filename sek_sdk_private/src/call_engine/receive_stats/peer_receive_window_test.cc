#include "sek_sdk_private/src/call_engine/receive_stats/peer_receive_window.h"

#include <algorithm>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/fake_clock.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kPeer = 42;

class PeerReceiveWindowTest : public ::testing::Test {
 protected:
  PeerReceiveWindowTest() {
    setInt("rtc.channel_profile", 1);  // communication: no bypass
    context_.setCallManager(&manager_);
  }

  void setInt(const char* key, int32_t value) {
    ASSERT_EQ(context_.getCallParameterHelper().setInt(key, value), 0) << key;
  }
  void setBool(const char* key, bool value) {
    ASSERT_EQ(context_.getCallParameterHelper().setBool(key, value), 0) << key;
  }

  int audio(PeerReceiveWindow& window, uint16_t seq) {
    return window.onAudioPacket(seq, 0, clock_.now);
  }

  // Runs the 25 ms passes for `ms`; how often each number was requested.
  std::map<uint16_t, int> runPasses(PeerReceiveWindow& window, uint64_t ms) {
    for (uint64_t end = clock_.now + ms; clock_.now < end;) {
      clock_.advance(PeerReceiveWindow::kPassIntervalMs);
      window.pass(clock_.now);
    }
    std::map<uint16_t, int> requested;
    for (const auto& batch : manager_.retransmissions) {
      EXPECT_LE(batch.size(), PeerReceiveWindow::kMaxBatch);
      for (uint16_t seq : batch) ++requested[seq];
    }
    return requested;
  }

  testing::FakeClock clock_;
  base::ParameterEngine engine_;
  CallContext context_{&engine_, nullptr};
  testing::FakeCallManager manager_;
};

TEST_F(PeerReceiveWindowTest, AGapIsNotedFirstThenRequestedAndFilledOnce) {
  PeerReceiveWindow window(context_, kPeer, 128, nullptr, clock_.source());
  EXPECT_EQ(audio(window, 100), 0);
  EXPECT_EQ(audio(window, 101), 0);
  EXPECT_EQ(audio(window, 103), 0);
  EXPECT_EQ(window.next(), 104);

  window.pass(clock_.now);  // only notes 102
  EXPECT_TRUE(manager_.retransmissions.empty());
  // The first request waits max(20, delay + 2 x deviation) = 40 ms.
  window.pass(clock_.now + 39);
  EXPECT_TRUE(manager_.retransmissions.empty());
  window.pass(clock_.now + 40);
  ASSERT_EQ(manager_.retransmissions.size(), 1u);
  EXPECT_EQ(manager_.retransmissions[0], std::vector<uint16_t>{102});
  EXPECT_EQ(manager_.last(), "requestRetransmission(42," + std::to_string(clock_.now + 40) + ",1)");

  EXPECT_EQ(audio(window, 102), 0);  // 2 behind next, inside the window
  EXPECT_EQ(audio(window, 102), 1);  // a copy
  manager_.retransmissions.clear();
  window.pass(clock_.now + 1000);
  EXPECT_TRUE(manager_.retransmissions.empty());
}

TEST_F(PeerReceiveWindowTest, RetryLimitsFollowTheVideoKindWhileVideoIsOff) {
  struct Case {
    const char* name;
    bool videoEnabled;
    uint8_t lastKind;
    int requests;
  };
  const Case cases[] = {
      {"audio only", false, 0, 4},          {"video off, kind 79", false, 79, 7},
      {"video off, kind 72", false, 72, 7}, {"video off, kind 80", false, 80, 4},
      {"video on, kind 79", true, 79, 4},
  };
  for (const Case& c : cases) {
    manager_.retransmissions.clear();
    setBool("rtc.video.enabled", c.videoEnabled);
    PeerReceiveWindow window(context_, kPeer, 128, nullptr, clock_.source());
    audio(window, 10);
    audio(window, 12);
    if (c.lastKind != 0) window.onVideoPacket(13, c.lastKind, clock_.now);
    EXPECT_EQ(runPasses(window, 2000)[11], c.requests) << c.name;
  }
}

TEST_F(PeerReceiveWindowTest, NumbersAcrossTheWrapAreAcceptedAndRequested) {
  PeerReceiveWindow window(context_, kPeer, 128, nullptr, clock_.source());
  EXPECT_EQ(audio(window, 65530), 0);
  EXPECT_EQ(audio(window, 65535), 0);
  EXPECT_EQ(audio(window, 0), 0);
  EXPECT_EQ(audio(window, 3), 0);
  EXPECT_EQ(window.next(), 4);
  std::map<uint16_t, int> requested = runPasses(window, 100);
  std::set<uint16_t> numbers;
  for (const auto& entry : requested) numbers.insert(entry.first);
  EXPECT_EQ(numbers, (std::set<uint16_t>{65531, 65532, 65533, 65534, 1, 2}));
}

TEST_F(PeerReceiveWindowTest, OldPacketsAreRefusedAndFarOnesSlideTheWholeWindow) {
  PeerReceiveWindow window(context_, kPeer, 128, nullptr, clock_.source());
  audio(window, 2000);
  audio(window, 3000);  // slides: 2872..2999 are missing now
  EXPECT_EQ(window.next(), 3001);
  EXPECT_EQ(audio(window, 3001 - 1000), 1);  // behind the window
  EXPECT_EQ(audio(window, 3001 - 1025), 0);  // so far behind it counts as new
  EXPECT_EQ(window.next(), 3001 - 1025 + 1);
  // The whole window moved: only the new packet is in it.
  std::map<uint16_t, int> requested = runPasses(window, 100);
  EXPECT_EQ(requested.size(), 127u);
  EXPECT_EQ(requested.count(1976), 0u);
  EXPECT_EQ(requested.count(1975), 1u);
  EXPECT_EQ(requested.count(1849), 1u);
}

TEST_F(PeerReceiveWindowTest, TooManyRejectionsOrALongSilenceStartAfresh) {
  PeerReceiveWindow window(context_, kPeer, 128, nullptr, clock_.source());
  audio(window, 500);
  for (int i = 0; i < PeerReceiveWindow::kMaxRejectedInRow; ++i) EXPECT_EQ(audio(window, 500), 1);
  EXPECT_EQ(audio(window, 500), 1);  // the 65th resets
  EXPECT_EQ(audio(window, 10), 0);   // a fresh start takes anything
  EXPECT_EQ(window.next(), 11);

  // A copy arriving more than 2000 ms after the last accepted packet resets.
  EXPECT_EQ(window.onAudioPacket(10, 0, clock_.now + 2001), 1);
  EXPECT_EQ(window.onAudioPacket(7, 0, clock_.now + 2001), 0);
  EXPECT_EQ(window.next(), 8);
}

TEST_F(PeerReceiveWindowTest, DelayFollowsSendStampsAndRoundTrips) {
  PeerReceiveWindow window(context_, kPeer, 128, nullptr, clock_.source());
  const uint32_t lowWord = static_cast<uint32_t>(clock_.now);
  window.onAudioPacket(1, lowWord - 100, clock_.now);
  EXPECT_EQ(window.delayMs(), 46);                       // 0.9 x 40 + 0.1 x 100
  EXPECT_EQ(window.delayDeviationMs(), 5);               // 0.1 x |46 - 100|
  window.onAudioPacket(2, lowWord - 10000, clock_.now);  // above 9999: ignored
  window.onAudioPacket(3, lowWord + 5, clock_.now);      // from the future: ignored
  EXPECT_EQ(window.delayMs(), 46);

  window.updateRtt(30);  // the first positive round trip caps the delay
  EXPECT_EQ(window.delayMs(), 30);
  EXPECT_EQ(window.delayDeviationMs(), 5);
  window.updateRtt(130);  // later ones are smoothed
  EXPECT_EQ(window.delayMs(), 40);
  EXPECT_EQ(window.delayDeviationMs(), 13);
  EXPECT_EQ(window.rttSampleMs(), 130);
}

TEST_F(PeerReceiveWindowTest, RequestsStopWithoutResendALongRoundTripOrACallManager) {
  struct Case {
    const char* name;
    bool audioResend;
    int rttMs;
    bool callManager;
    bool requests;
  };
  const Case cases[] = {
      {"normal", true, 100, true, true},
      {"rtt 2000", true, 2000, true, true},
      {"rtt 2001", true, 2001, true, false},
      {"audio resend off", false, 100, true, false},
      {"no call manager", true, 100, false, false},
  };
  for (const Case& c : cases) {
    manager_.retransmissions.clear();
    setBool("rtc.audio_resend", c.audioResend);
    context_.setCallManager(c.callManager ? &manager_ : nullptr);
    PeerReceiveWindow window(context_, kPeer, 128, nullptr, clock_.source());
    window.updateRtt(c.rttMs);
    audio(window, 1);
    audio(window, 3);
    EXPECT_EQ(!runPasses(window, 500).empty(), c.requests) << c.name;
  }
}

TEST_F(PeerReceiveWindowTest, LiveProfilesLetEverythingByAndNeverRequest) {
  setInt("rtc.channel_profile", 0);
  PeerReceiveWindow window(context_, kPeer, 128, nullptr, clock_.source());
  EXPECT_EQ(audio(window, 1), 0);
  EXPECT_EQ(audio(window, 1), 0);  // no duplicate check
  EXPECT_TRUE(window.bypassed());

  context_.setUnifiedCommunication(true);  // the packets are windowed from now on...
  EXPECT_EQ(audio(window, 5), 0);
  EXPECT_EQ(audio(window, 5), 1);
  EXPECT_EQ(audio(window, 9), 0);
  EXPECT_TRUE(runPasses(window, 1000).empty());  // ...but never requested

  // Forcing unified mode (or profile 1) keeps the window working.
  context_.setUnifiedCommunication(false);
  setBool("rtc.force_unified_communication_mode", true);
  PeerReceiveWindow forced(context_, kPeer, 128, nullptr, clock_.source());
  EXPECT_EQ(audio(forced, 1), 0);
  EXPECT_EQ(audio(forced, 1), 1);
  EXPECT_FALSE(forced.bypassed());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
