// The statistics of a live call end to end: with the SDK's start-up makers
// installed (the live collector with the SDK's readers, the counter
// reporter), two connections join through the loopback stand-ins, publish
// a PCM track each and send each other a tone. Every 2 s a bundle carries
// both audio streams each way and both connections, whose figures cover
// the period of each (never a step back of a shared counter read as a
// huge period); the counter lists of both calls reach the report-server
// stand-in with the calls' send and receive rates, and the audio kbit/s
// counters the stand-in holds for a session lie within a fifth of what that
// session's own audio streams measured over the same passes.

#include <protobuf-c/protobuf-c.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_counter.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/report_server/report_route.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

// The call statistics' counters of the call's send and receive kbit/s.
constexpr int32_t kCallTxKbps = 36;
constexpr int32_t kCallRxKbps = 37;
// An audio send stream's counter: its codec's payload type.
constexpr int32_t kAudioSendPayloadType = 21;
// The connection's audio send kbit/s, in its audio send stream's list.
constexpr int32_t kAudioSendKbps = 19;
// A remote audio track's received kbit/s, in its receive list.
constexpr int32_t kAudioReceiveKbps = 20;

// One session's own audio streams in a bundle: the local user's send stream
// and its receive stream of the other user, as its call lists them.
struct SessionStreams {
  int sendStreams = 0;
  int receiveStreams = 0;
  uint64_t bytesSent = 0;              // the send stream's total
  int32_t bytesReceivedPerSecond = 0;  // the receive stream's, over the period
};

// What one bundle said, as far as this test looks.
struct BundleFigures {
  std::chrono::steady_clock::time_point at;
  int64_t wallMs = 0;  // the clock the counters are stamped with
  std::vector<uint32_t> sendSsrcs;
  std::vector<int32_t> sendBitratesBps;
  std::vector<uint32_t> receiveSsrcs;
  std::vector<rtc::ConnectionSection> connections;
  std::map<std::string, SessionStreams> sessions;  // by session id
};

bool listed(const std::vector<int32_t>& ssrcs, uint32_t ssrc) {
  return std::find(ssrcs.begin(), ssrcs.end(), static_cast<int32_t>(ssrc)) != ssrcs.end();
}

// Major worker: the collector's observers run there.
class BundleLog : public rtc::IStatsObserver {
 public:
  void start() override {}
  void stop() override {}
  void OnStats(const rtc::StatsBundle& bundle) override {
    BundleFigures figures;
    figures.at = std::chrono::steady_clock::now();
    figures.wallMs = static_cast<int64_t>(commons::nowMs());
    for (const rtc::AudioSendStreamSection& s : bundle.audioSendStreams) {
      figures.sendSsrcs.push_back(s.localSsrc);
      figures.sendBitratesBps.push_back(s.bitrate);
    }
    for (const rtc::AudioReceiveStreamSection& s : bundle.audioReceiveStreams) {
      figures.receiveSsrcs.push_back(s.remoteSsrc);
    }
    figures.connections = bundle.connections;
    for (const rtc::ConnectionDescription& d : bundle.connectionDescriptions) {
      SessionStreams& own = figures.sessions[d.sid];
      for (const rtc::BuilderInfoSection& user : bundle.builderInfo) {
        if (user.spaceId() != d.spaceId) continue;
        for (const rtc::AudioSendStreamSection& s : bundle.audioSendStreams) {
          if (!listed(user.sendSsrcs, s.localSsrc)) continue;
          ++own.sendStreams;
          own.bytesSent = s.bytesSent;
        }
        for (const rtc::AudioReceiveStreamSection& s : bundle.audioReceiveStreams) {
          if (!listed(user.receiveSsrcs, s.remoteSsrc)) continue;
          ++own.receiveStreams;
          own.bytesReceivedPerSecond = s.bytesRcvd;
        }
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bundles_.push_back(std::move(figures));
  }
  std::vector<BundleFigures> bundles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bundles_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<BundleFigures> bundles_;
};

// One counter item as the stand-in got it.
struct CounterItem {
  int32_t id = 0;
  int32_t value = 0;
  int64_t lts = 0;
};

// The counter items of the counter envelopes (id 1) the stand-in got, by
// session id.
std::map<std::string, std::vector<CounterItem>> countersBySession(
    const std::vector<ReceivedReport>& packets) {
  std::map<std::string, std::vector<CounterItem>> out;
  for (const ReceivedReport& packet : packets) {
    auto* envelope = reinterpret_cast<Io__Qovix__Pb__Message__Message*>(protobuf_c_message_unpack(
        &io__qovix__pb__message__message__descriptor, nullptr, packet.payload.size(),
        reinterpret_cast<const uint8_t*>(packet.payload.data())));
    if (envelope == nullptr) continue;
    if (envelope->id == 1) {
      auto* counter = reinterpret_cast<Io__Qovix__Pb__Counter__Counter*>(
          protobuf_c_message_unpack(&io__qovix__pb__counter__counter__descriptor, nullptr,
                                    envelope->msg.len, envelope->msg.data));
      if (counter != nullptr) {
        auto& items = out[counter->sid != nullptr ? counter->sid : ""];
        for (size_t i = 0; i < counter->n_items; ++i) {
          items.push_back(
              {counter->items[i]->id, counter->items[i]->value, counter->items[i]->lts});
        }
        protobuf_c_message_free_unpacked(&counter->base, nullptr);
      }
    }
    protobuf_c_message_free_unpacked(&envelope->base, nullptr);
  }
  return out;
}

class CallStatsJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the product's start-up installs before the service starts.
    rtc::installConnectionMedia();
    rtc::installSdkMakers();
    ASSERT_TRUE(servers_.start());
    ASSERT_TRUE(report_server_.start());
    // A report server address gives the service its report service; its
    // links reach the stand-in over plain UDP.
    route_ = std::make_unique<ReportRoute>(report_server_);
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
    collector_ = rtc::RtcGlobals::instance().statsCollector();
    ASSERT_NE(collector_, nullptr);
    collector_->addStatsObserver(&log_);
  }
  void TearDown() override {
    if (collector_) collector_->removeStatsObserver(&log_);
    exchange_.reset();
    collector_.reset();
    service_.reset();
    route_.reset();
    servers_.stop();
    report_server_.stop();
    rtc::uninstallSdkMakers();
  }

  ScopedTempDir folder_{"qovix_call_stats"};
  JoinStandIns servers_;
  ReportServer report_server_;
  std::unique_ptr<ReportRoute> route_;
  std::unique_ptr<JoinService> service_;
  std::shared_ptr<rtc::StatsCollector> collector_;
  BundleLog log_;
  std::unique_ptr<ToneExchange> exchange_;
};

TEST_F(CallStatsJoinTest, BundlesEveryTwoSecondsCarryBothStreamsAndCountersReachTheServer) {
  exchange_ = std::make_unique<ToneExchange>(service_->service());
  ASSERT_EQ(exchange_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(exchange_->joinAndPublish(kChannel), "");
  ASSERT_TRUE(exchange_->run(std::chrono::seconds(30), nullptr)) << "the tones did not cross";
  // Six seconds of the call with both tones crossing.
  const size_t before = log_.bundles().size();
  ASSERT_TRUE(exchange_->run(std::chrono::seconds(30), nullptr, std::chrono::milliseconds(6500)));
  const std::vector<BundleFigures> all = log_.bundles();
  const std::vector<BundleFigures> call(all.begin() + static_cast<std::ptrdiff_t>(before),
                                        all.end());
  ASSERT_GE(call.size(), 3u) << "bundles in 6.5 s of the call";

  for (size_t k = 0; k < call.size(); ++k) {
    const BundleFigures& b = call[k];
    SCOPED_TRACE("bundle " + std::to_string(k));
    if (k > 0) {
      // The period is 2 s; a loaded machine delays a pass, never halves it.
      const auto gap =
          std::chrono::duration_cast<std::chrono::milliseconds>(b.at - call[k - 1].at).count();
      EXPECT_GE(gap, 1000);
      EXPECT_LE(gap, 4000);
    }
    // Each side's send stream and its receive stream of the other, one
    // per sender.
    ASSERT_EQ(b.sendSsrcs.size(), 2u);
    // Two streams that share an SSRC cannot be told apart.
    EXPECT_NE(b.sendSsrcs[0], b.sendSsrcs[1]);
    ASSERT_EQ(b.receiveSsrcs.size(), 2u);
    EXPECT_NE(b.receiveSsrcs[0], b.receiveSsrcs[1]);
    for (int32_t bps : b.sendBitratesBps) EXPECT_GT(bps, 0);
    // Both connections, each over its own period: never a period larger
    // than a counter step back would read, and both receiving.
    ASSERT_EQ(b.connections.size(), 2u);
    EXPECT_NE(b.connections[0].id, b.connections[1].id);
    for (const rtc::ConnectionSection& c : b.connections) {
      SCOPED_TRACE("connection " + std::to_string(c.id));
      EXPECT_LT(c.rxBytes, 1u << 30);
      EXPECT_LT(c.txBytes, 1u << 30);
      // The connection passes on what its call last reported, which may
      // lag the first pass by a period; by the end both receive.
      if (k + 1 == call.size()) {
        EXPECT_GT(c.rxKBitRate, 0);
        EXPECT_GT(c.rxAudioKBitRate, 0);
        EXPECT_GT(c.txAudioKBitRate, 0);
      }
    }
  }

  // The counter lists of both calls reach the stand-in (their report links
  // may need a few of its waits on a loaded machine), with the calls' send
  // and receive kbit/s and each call's own audio send stream.
  std::map<std::string, std::vector<CounterItem>> counters;
  auto figures = [&](const std::string& sid, int32_t id) {
    std::vector<double> out;
    for (const CounterItem& item : counters[sid]) {
      if (item.id == id && item.value > 0) out.push_back(item.value);
    }
    return out;
  };
  // The streams' figures are compared at the call's last pass: over the two
  // periods before it (the connection passes on what its call last
  // reported, a period late), both inside the call.
  const BundleFigures& last = call.back();
  const BundleFigures& span_start = call[call.size() - 3];
  // The counter the stand-in holds for the last pass: the newest one
  // stamped at or before it (an unchanged value is not sent again), once a
  // list of that pass or later has arrived; -1 until then.
  const int64_t last_pass_ms = last.wallMs;
  auto held = [&](const std::string& sid, int32_t id) {
    bool pass_arrived = false;
    int64_t newest = -1;
    int32_t value = -1;
    for (const CounterItem& item : counters[sid]) {
      if (item.lts >= last_pass_ms - 1000) pass_arrived = true;
      if (item.id == id && item.lts <= last_pass_ms + 1000 && item.lts >= newest) {
        newest = item.lts;
        value = item.value;
      }
    }
    return pass_arrived ? value : -1;
  };
  auto both_reported = [&] {
    counters = countersBySession(report_server_.packets());
    int sessions = 0;
    for (const auto& entry : counters) {
      if (figures(entry.first, kCallTxKbps).size() >= 2 &&
          figures(entry.first, kCallRxKbps).size() >= 2 &&
          !figures(entry.first, kAudioSendPayloadType).empty() &&
          held(entry.first, kAudioSendKbps) >= 0 && held(entry.first, kAudioReceiveKbps) >= 0) {
        ++sessions;
      }
    }
    return sessions >= 2;
  };
  bool arrived = false;
  for (int round = 0; round < 6 && !arrived; ++round) {
    arrived = report_server_.waitUntil(both_reported);
  }
  std::string seen;
  for (const auto& entry : counters) {
    seen += entry.first + ":";
    for (const CounterItem& item : entry.second) {
      seen += " " + std::to_string(item.id) + "=" + std::to_string(item.value) + "@" +
              std::to_string(item.lts);
    }
    seen += "\n";
  }
  ASSERT_TRUE(arrived) << counters.size() << " sessions' counters\n" << seen;

  // Each session's audio kbit/s counters against its own streams over the
  // same two periods: bytes sent by its send stream, bytes its receive
  // stream got (its per-second figures doubled), over the passes' own times
  // so that a late pass does not count as a faster stream.
  ASSERT_EQ(last.sessions.size(), 2u);
  const double seconds = std::chrono::duration<double>(last.at - span_start.at).count();
  ASSERT_GT(seconds, 0.0);
  const BundleFigures& middle = call[call.size() - 2];
  for (const auto& entry : last.sessions) {
    const std::string& sid = entry.first;
    SCOPED_TRACE("session " + sid + "\n");
    SCOPED_TRACE(seen);
    const SessionStreams& now = entry.second;
    ASSERT_EQ(now.sendStreams, 1);
    ASSERT_EQ(now.receiveStreams, 1);
    ASSERT_EQ(span_start.sessions.count(sid), 1u);
    ASSERT_EQ(middle.sessions.count(sid), 1u);
    const SessionStreams& before = span_start.sessions.at(sid);
    const double sent_kbps =
        static_cast<double>(now.bytesSent - before.bytesSent) * 8.0 / 1000.0 / seconds;
    const double received_kbps =
        static_cast<double>(middle.sessions.at(sid).bytesReceivedPerSecond +
                            now.bytesReceivedPerSecond) *
        2.0 * 8.0 / 1000.0 / seconds;
    ASSERT_GT(sent_kbps, 0.0);
    ASSERT_GT(received_kbps, 0.0);
    const int32_t sent_counter = held(sid, kAudioSendKbps);
    const int32_t received_counter = held(sid, kAudioReceiveKbps);
    EXPECT_LE(std::fabs(sent_counter - sent_kbps), 0.2 * sent_kbps)
        << "audio send counter " << sent_counter << " kbit/s, the send stream " << sent_kbps;
    EXPECT_LE(std::fabs(received_counter - received_kbps), 0.2 * received_kbps)
        << "audio receive counter " << received_counter << " kbit/s, the receive stream "
        << received_kbps;
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
