// Two engines of one process, made by createQovixRtcEngine() and joined
// through the loopback stand-ins, push their tones to each other (see
// engine_media_exchange.h) while the second engine's link to the relay
// drops a share of its datagrams each way (an impairment proxy with a fixed
// seed, which the gateway names to that engine alone). Each receiver asks
// the relay for the audio packets it missed; the relay asks their sender,
// whose answers the relay carries back to the receiver. With the call's
// audio resend on ("rtc.audio_resend", the default) the receivers conceal
// far less of what they hear than with it off, in the same call. The
// concealed share comes from the product's statistics collector (a binary
// of its own: the collector is process-wide).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/engine_test_fixtures.h"
#include "testing/join/video_receive_counters.h"
#include "testing/relay_server/relay_server.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kSeed = 129;
constexpr int kLossPercent = 10;
// The call runs this long through the loss; what is heard is judged from
// kSettleSeconds on, once both receive windows have the stream.
constexpr int kSeconds = 12;
constexpr int kSettleSeconds = 2;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The audio each user's receiver heard and concealed, per snapshot.
class HeardAudio : public StatsSnapshots {
 public:
  // The share of `uid`'s audio its receiver concealed from `from` on; -1
  // when nothing was heard.
  double concealedShare(uint32_t uid, int64_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t samples = 0;
    int64_t concealed = 0;
    for (const Reading& r : readings_[uid]) {
      if (r.atMs < from) continue;
      samples += r.samples;
      concealed += r.concealed;
    }
    return samples > 0 ? static_cast<double>(concealed) / static_cast<double>(samples) : -1.0;
  }

 protected:
  void record(const rtc::StatsBundle& bundle) override {
    // A receive stream's SSRC names its sender.
    std::map<uint32_t, uint32_t> uid_of;
    for (const rtc::RemoteAudioTrackRecord& r : bundle.audioFrameLoss) uid_of[r.ssrc()] = r.uid();
    const int64_t now = nowMs();
    for (const rtc::AudioReceiveStreamSection& s : bundle.audioReceiveStreams) {
      auto it = uid_of.find(s.remoteSsrc);
      if (it != uid_of.end())
        readings_[it->second].push_back({now, s.samplesReceived, s.concealedSamples});
    }
  }

 private:
  struct Reading {
    int64_t atMs = 0;
    int64_t samples = 0;
    int64_t concealed = 0;
  };
  std::map<uint32_t, std::vector<Reading>> readings_;  // guarded by mutex_
};

// What one call through the loss gave.
struct LossyCall {
  // Of the audio of 1001 (heard by 1002) and of 1002 (heard by 1001).
  double concealed[2] = {-1, -1};
  RelayServer::AudioResendCounts resends;
  int dropped[2] = {0, 0};   // by the proxy, up and down
  int received[2] = {0, 0};  // by the proxy, up and down
};

class TwoEngineAudioResendTest : public StandInsTest {
 protected:
  void SetUp() override {
    // The statistics collector the product's start-up installs, and a
    // sound card whose playout pulls what both engines hear (in memory).
    rtc::installSdkMakers();
    device_.playedMemorySeconds = 1;
    rtc::useFileAudioDevice(&device_);
    StandInsTest::SetUp();
  }
  void TearDown() override {
    StandInsTest::TearDown();
    rtc::useFileAudioDevice(nullptr);
    rtc::uninstallSdkMakers();
  }
  void releaseEngines() override {
    if (collector_) collector_->removeStatsObserver(&heard_);
    collector_.reset();
    if (exchange_) exchange_->stop();
    exchange_.reset();
    if (proxy_) proxy_->stop();
    proxy_.reset();
  }

  // A call of tones only through the loss on 1002's link, both engines
  // given `parameters`.
  LossyCall runThroughLoss(const std::string& parameters);

  webrtc::FileAudioDeviceConfig device_;
  std::unique_ptr<ImpairmentProxy> proxy_;
  std::unique_ptr<EngineMediaExchange> exchange_;
  HeardAudio heard_;
  std::shared_ptr<rtc::StatsCollector> collector_;
};

LossyCall TwoEngineAudioResendTest::runThroughLoss(const std::string& parameters) {
  LossyCall call;
  releaseEngines();
  // The relay forgets the last call's clients, whose sockets are gone.
  servers_.relay().clearRecords();
  const RelayServer::AudioResendCounts before = servers_.relay().audioResends();
  proxy_ = std::make_unique<ImpairmentProxy>(servers_.relay().port(), kSeed);
  EXPECT_TRUE(proxy_->start());
  servers_.gateway().setRelayFor(kEngineUidB,
                                 GatewayServer::server("127.0.0.1", proxy_->port(), "m1-ticket"));
  exchange_ = std::make_unique<EngineMediaExchange>();
  exchange_->useParameters(parameters);
  const std::string started = exchange_->start(folder_.path(), 0);
  EXPECT_EQ(started, "");
  if (!started.empty()) return call;
  collector_ = rtc::RtcGlobals::instance().statsCollector();
  EXPECT_NE(collector_, nullptr);
  if (!collector_) return call;
  collector_->addStatsObserver(&heard_);
  // The loss starts with the tones: the join through it would only take
  // longer.
  ImpairmentProxy::Impairment loss;
  loss.lossPercent = kLossPercent;
  proxy_->setImpairment(ImpairmentProxy::kUp, loss);
  proxy_->setImpairment(ImpairmentProxy::kDown, loss);
  const int64_t settled_from = nowMs() + kSettleSeconds * 1000;
  exchange_->runFor(kSeconds, nullptr);
  // The figures as of the end of the run.
  EXPECT_TRUE(heard_.nextSnapshot(std::chrono::seconds(10)));
  const RelayServer::AudioResendCounts after = servers_.relay().audioResends();
  call.resends.requests = after.requests - before.requests;
  call.resends.notifications = after.notifications - before.notifications;
  call.resends.answers = after.answers - before.answers;
  call.resends.relayed = after.relayed - before.relayed;
  call.resends.unasked = after.unasked - before.unasked;
  const uint32_t uids[2] = {kEngineUidA, kEngineUidB};
  for (int k = 0; k < 2; ++k) call.concealed[k] = heard_.concealedShare(uids[k], settled_from);
  for (ImpairmentProxy::Direction d : {ImpairmentProxy::kUp, ImpairmentProxy::kDown}) {
    call.dropped[d] = proxy_->dropped(d);
    call.received[d] = proxy_->received(d);
  }
  releaseEngines();
  return call;
}

// The same call with audio resend on and off: on, the receivers ask, the
// relay asks the senders and carries their answers back, and what each
// receiver conceals is well below what it conceals with resend off, when
// nothing is asked for.
TEST_F(TwoEngineAudioResendTest, ResentAudioCutsWhatTheReceiversConceal) {
  struct Row {
    const char* name;
    const char* parameters;
    LossyCall call;
  };
  Row rows[] = {{"resend on", "{\"rtc.audio_resend\":true}", {}},
                {"resend off", "{\"rtc.audio_resend\":false}", {}}};
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.call = runThroughLoss(row.parameters);
    if (HasFailure()) return;
    const LossyCall& c = row.call;
    std::printf(
        "%s: up %d of %d and down %d of %d datagrams dropped; audio concealed from 1001 %.2f %%, "
        "from 1002 %.2f %%; resend requests %d, notifications %d, answers %d (%d relayed, %d "
        "unasked)\n",
        row.name, c.dropped[0], c.received[0], c.dropped[1], c.received[1], 100.0 * c.concealed[0],
        100.0 * c.concealed[1], c.resends.requests, c.resends.notifications, c.resends.answers,
        c.resends.relayed, c.resends.unasked);
    for (int d = 0; d < 2; ++d) {
      // The link did lose about its share.
      EXPECT_GT(c.dropped[d] * 100, c.received[d] * (kLossPercent - 4));
      EXPECT_LT(c.dropped[d] * 100, c.received[d] * (kLossPercent + 4));
    }
    for (double share : c.concealed) EXPECT_GE(share, 0.0) << "nothing heard";
  }
  const LossyCall& on = rows[0].call;
  const LossyCall& off = rows[1].call;
  // With resend off nobody asks; with it on, the requests reach the
  // senders and their answers come back.
  EXPECT_EQ(off.resends.requests, 0);
  EXPECT_EQ(off.resends.answers, 0);
  EXPECT_GT(on.resends.requests, 0);
  EXPECT_GT(on.resends.notifications, 0);
  EXPECT_GT(on.resends.relayed, 0);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("audio of " + std::to_string(k == 0 ? kEngineUidA : kEngineUidB));
    EXPECT_GT(off.concealed[k], 0.0);
    // Measured: about half (9.4 to 9.7 % against 17.5 to 18.2 %). On the
    // loopback the jitter buffer is at its shortest, and a packet asked
    // for once its successor came often comes back after its playout.
    EXPECT_LT(on.concealed[k] * 4, off.concealed[k] * 3);
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
