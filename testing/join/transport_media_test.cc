// The third milestone's media: two connections with the real media makers
// join one channel over the universal transport ("rtc.new_kem" true) and
// send each other a data-stream message and their tones (A 1 kHz, B 440 Hz,
// Opus) through the transport relay stand-in. Each must hear the other's
// tone at its frequency and level, the relay must have carried the audio
// and the peer receive reports on transport streams, and the UDP relay
// nothing.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/call/bitrate_allocator.h"
#include "media_engine2/webrtc/modules/congestion_controller/fixed_rate_network_controller.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"
#include "sek_sdk_private/src/call_engine/call_stats_logger.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/join_fixture.h"
#include "testing/join/stream_messages.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kNewKem[] = "{\"rtc.new_kem\":true}";

#if defined(__SANITIZE_THREAD__)
constexpr double kLevelToleranceDb = 6.0;
#else
constexpr double kLevelToleranceDb = 3.0;
#endif

// The send estimates a connection's transport client hands on (the major
// worker), and each new rate its call splits over the send streams (the
// allocator's callers: this stream is no track, so it is given no share).
class RateLog : public webrtc::BitrateAllocatorObserver, public rtc::SignalSubscriber {
 public:
  void addEstimate(int32_t bps) {
    changed_.update([&] { estimates_.push_back(bps); });
  }
  uint32_t OnBitrateUpdated(uint32_t, uint8_t, int64_t, int64_t) override {
    changed_.update([&] { ++allocations_; });
    return 0;
  }
  // Waits for an allocation after the `seen`-th; the count now.
  uint64_t waitForAllocation(uint64_t seen) {
    uint64_t count = seen;
    changed_.waitUntil([&] {
      count = allocations_;
      return allocations_ > seen;
    });
    return count;
  }
  std::vector<int32_t> estimates() {
    std::unique_lock<std::mutex> lock = changed_.lock();
    return estimates_;
  }

 private:
  Notifier changed_;
  std::vector<int32_t> estimates_;
  uint64_t allocations_ = 0;
};

class TransportMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the service starts: its globals make the media engine manager.
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    ASSERT_TRUE(servers_.startTransportRelay());
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    exchange_.reset();
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_m3_media"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  // Outlives the connections it is registered with.
  StreamMessages heard_;
  std::unique_ptr<ToneExchange> exchange_;
};

TEST_F(TransportMediaTest, AMessageAndThreeSecondsOfOpusCrossTheTransportRelay) {
  exchange_ = std::make_unique<ToneExchange>(service_->service());
  ASSERT_EQ(exchange_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  JoinClient* alice = exchange_->client(0);
  JoinClient* bob = exchange_->client(1);
  ASSERT_EQ(alice->setParameters(kNewKem), 0);
  ASSERT_EQ(bob->setParameters(kNewKem), 0);
  // 1002 asks the relay to rank the audio it sends it at 2.
  ASSERT_EQ(bob->setParameters("{\"rtc.transport.audio_in_priority\":2}"), 0);
  ASSERT_EQ(bob->connection()->registerObserver(&heard_), 0);
  ASSERT_EQ(exchange_->joinAndPublish(kChannel), "");
  // A join that timed out under load logs in again.
  ASSERT_GE(servers_.transportRelay().logins().size(), 2u);

  // A data-stream message, 1001 to 1002.
  auto* sender = dynamic_cast<rtc::RtcConnectionImpl*>(alice->connection().get());
  ASSERT_NE(sender, nullptr);
  int stream = 0;
  ASSERT_EQ(sender->createDataStream(&stream, true, true), 0);
  const std::string text = "over the universal transport";
  ASSERT_EQ(sender->sendStreamMessage(stream, text.data(), text.size()), 0);
  ASSERT_TRUE(heard_.waitForCount(1));
  EXPECT_EQ(heard_.messages(),
            std::vector<std::string>{"1001 " + std::to_string(stream) + " " + text});

  // At least 4 s of the tones (3 s of them at the relay, whatever a loaded
  // machine holds back), until each side heard a second of the other's.
  const bool both = exchange_->run(std::chrono::seconds(30), nullptr, std::chrono::seconds(4));
  const ToneHearing hearings[] = {exchange_->hearing(0), exchange_->hearing(1)};
  ASSERT_TRUE(both) << "1001 heard " << hearings[0].toneWindows << " windows of 440 Hz (level "
                    << hearings[0].lastLevel << "), 1002 " << hearings[1].toneWindows
                    << " of 1 kHz (level " << hearings[1].lastLevel << ")";
  for (const ToneHearing& h : hearings) {
    SCOPED_TRACE("uid " + std::to_string(h.uid));
    EXPECT_EQ(h.pushFailures, 0);
    ASSERT_GE(h.crossingHz.size(), static_cast<size_t>(kToneWindowsHeard));
    // Every window of the run holds the other's tone and nothing of the
    // side's own; its frequency and level as sent, but for the odd window a
    // late packet was concealed in (a loaded machine).
    std::vector<double> hz_off;
    std::vector<double> db_off;
    for (size_t k = 0; k < h.crossingHz.size(); ++k) {
      EXPECT_LT(h.ownShares[k], 0.05) << "window " << k;
      hz_off.push_back(std::fabs(h.crossingHz[k] - h.hearHz) / h.hearHz);
      db_off.push_back(std::fabs(20.0 * std::log10(h.levels[k] / sentToneLevel())));
    }
    std::sort(hz_off.begin(), hz_off.end());
    std::sort(db_off.begin(), db_off.end());
    const size_t median = hz_off.size() / 2;
    const size_t most = hz_off.size() * 8 / 10;
    EXPECT_LT(hz_off[median], 0.01) << "the median window";
    EXPECT_LT(hz_off[most], 0.02) << "80 % of the windows";
    EXPECT_LT(db_off[median], 1.0) << "the median window";
    EXPECT_LT(db_off[most], kLevelToleranceDb) << "80 % of the windows";
  }

  // The audio went as media packets on the transport's audio streams, from
  // both users, Opus (20 ms packets: at least 3 s of them each), and was
  // relayed; the UDP relay saw nobody.
  TransportRelayServer& relay = servers_.transportRelay();
  const std::set<int> opus = {rtc::audioPayloadTypeForCodec(rtc::kAudioCodecOpus, 48000, 1),
                              rtc::audioPayloadTypeForCodec(rtc::kAudioCodecOpus, 48000, 2)};
  const auto count_packets = [&relay, &opus](int* packets) {
    packets[0] = packets[1] = 0;
    for (const TransportRelayServer::Received& r : relay.received(rtc::kKemAudioPacketUri)) {
      ASSERT_EQ(r.kind, 2);
      rtc::MediaAudioPacketList list;
      ASSERT_TRUE(rtc::KemMediaPacket::unpack(r.bytes.data(), r.bytes.size(), &list, 2));
      for (const auto& packet : list.packets) {
        ASSERT_TRUE(packet->uid == 1001 || packet->uid == 1002) << packet->uid;
        EXPECT_EQ(opus.count(packet->mark), 1u) << static_cast<int>(packet->mark);
        EXPECT_FALSE(packet->payload.empty());
        ++packets[packet->uid == 1001 ? 0 : 1];
      }
    }
  };
  int packets[2] = {0, 0};
  EXPECT_TRUE(relay.waitUntil([&] {
    count_packets(packets);
    return packets[0] >= 150 && packets[1] >= 150 && relay.relayed() >= 300;
  })) << packets[0]
      << " " << packets[1] << " " << relay.relayed();
  EXPECT_GE(packets[0], 150);
  EXPECT_GE(packets[1], 150);
  // Nothing the clients sent after their logins was refused (under load a
  // join that timed out may log in again).
  EXPECT_TRUE(relay.refusals() == 0 || relay.lastRefusal().rfind("login:", 0) == 0)
      << relay.lastRefusal();
  EXPECT_EQ(servers_.relay().clientCount(), 0u);
  // Each hears the other: each sends receive reports about the other (every
  // 500 ms), which the stand-in reads whole.
  EXPECT_TRUE(relay.waitUntil([&relay] {
    return relay.peerReportsFrom(1001) >= 2 && relay.peerReportsFrom(1002) >= 2;
  })) << relay.peerReportsFrom(1001)
      << "/" << relay.peerReportsFrom(1002);
  // And the audio receive reports, one per remote user every 2 s, on the
  // control stream.
  EXPECT_TRUE(relay.waitUntil([&relay] { return relay.count(35) >= 2; })) << relay.count(35);

  // The relay's audio stream towards 1002 took the priority 1002 asked
  // for; towards 1001 it kept the transport's own (1).
  size_t bob_client = 0;
  size_t alice_client = 0;
  for (const TransportRelayServer::Login& login : relay.logins()) {
    (login.facts.uid == 1002 ? bob_client : alice_client) = login.client;
  }
  EXPECT_TRUE(relay.waitUntil([&] { return relay.mediaPriority(bob_client, 2) == 2; }))
      << relay.mediaPriority(bob_client, 2);
  EXPECT_EQ(relay.mediaPriority(alice_client, 2), 1);
  // The call statistics count the audio the transport's streams carried.
  auto* sending = dynamic_cast<rtc::RtcConnectionImpl*>(alice->connection().get());
  rtc::CallContext* context = sending->getCallContext();
  int audio_kbps = -1;
  commons::majorWorker()->syncCall(QOVIX_FROM_HERE, [&] {
    auto* manager = dynamic_cast<rtc::CallManager*>(context->getCallManager());
    if (manager != nullptr && manager->statsLogger() != nullptr) {
      audio_kbps = manager->statsLogger()->audioSentKBitRate();
    }
    return 0;
  });
  EXPECT_GT(audio_kbps, 0);

  ASSERT_EQ(bob->connection()->unregisterObserver(&heard_), 0);
  exchange_->stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix

namespace qovix {
namespace testing {
namespace {

// The rate the fixed-rate controller holds for an outside estimate.
int32_t heldRate(int32_t estimate_bps) {
  using Controller = webrtc::FixedRateNetworkController;
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(estimate_bps, Controller::kMinRateBps), Controller::kMaxRateBps));
}

int runOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return -1;
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -1;
}

// Under channel profile 5 (the fixed-rate congestion controller, which
// takes its rate from outside, over the universal transport) the send
// estimate of the transport's session becomes the rate 1001's call splits
// over its send streams: after each new rate the call holds the latest
// estimate the transport client handed on, never left at its start rate.
// The session on an idle loopback link never queues, so the estimates come
// from the client's link statistics tick.
TEST_F(TransportMediaTest, TheTransportsEstimateIsTheSendRateOfTheCall) {
  exchange_ = std::make_unique<ToneExchange>(service_->service());
  exchange_->setChannelProfile(5);
  ASSERT_EQ(exchange_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  auto* alice = dynamic_cast<rtc::RtcConnectionImpl*>(exchange_->client(0)->connection().get());
  ASSERT_NE(alice, nullptr);
  rtc::CallContext* context = alice->getCallContext();
  ASSERT_NE(context, nullptr);
  RateLog rates;
  ASSERT_EQ(runOnMajor([&] {
              context->kemEvent125Signal.connect(&rates,
                                                 [&rates](int32_t bps) { rates.addEstimate(bps); });
              return 0;
            }),
            0);
  ASSERT_EQ(exchange_->joinAndPublish(kChannel), "");
  EXPECT_EQ(servers_.relay().clientCount(), 0u) << "the profile joins over the transport";
  std::shared_ptr<rtc::ConnectionCallParts> parts = rtc::connectionCallParts(alice);
  ASSERT_TRUE(parts != nullptr && parts->call != nullptr);
  webrtc::Call* call = parts->call.get();
  const auto send_rate = [call] {
    int32_t bps = -1;
    runOnMajor([&] {
      bps = call->CollectStats().send_bandwidth_bps;
      return 0;
    });
    return bps;
  };
  // The start rate, if no estimate was handed on before it was read (a
  // loaded machine may have had one by now).
  const int32_t start = send_rate();
  const bool started_without = rates.estimates().empty();
  // The stream's maximum raises the call's cap above any loopback
  // estimate, so that the call holds the estimate itself.
  webrtc::StreamAllocationConfig limits;
  limits.min_bitrate_bps = 30000;
  limits.max_bitrate_bps = 2000000000;
  call->bitrate_allocator()->AddObserver(&rates, limits);

  // Each new rate comes after its estimate was handed on; a newer estimate
  // on its way brings another rate. At most 40 rates or 20 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  uint64_t seen = 0;
  std::vector<int32_t> estimates;
  int32_t rate = start;
  bool followed = false;
  for (int i = 0; i < 40 && !followed && std::chrono::steady_clock::now() < until; ++i) {
    seen = rates.waitForAllocation(seen);
    estimates = rates.estimates();
    rate = send_rate();
    // The fixed-rate controller holds its rate within its range: a fast
    // loopback estimate may pass the top of it.
    followed = !estimates.empty() && rate == heldRate(estimates.back());
  }
  EXPECT_TRUE(followed) << "the call's rate " << rate << " (start " << start
                        << "), estimates handed on " << ::testing::PrintToString(estimates);
  if (started_without) {
    EXPECT_NE(rate, start);
  }
  for (int32_t bps : estimates) EXPECT_GT(bps, 0);
  call->bitrate_allocator()->RemoveObserver(&rates);
  runOnMajor([&] {
    context->kemEvent125Signal.disconnect(&rates);
    return 0;
  });
}

}  // namespace
}  // namespace testing
}  // namespace qovix
