#include "sek_sdk/src/facilities/stats_events/reporter/counter_conversions.h"

#include <array>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int64_t kNow = 1700000000000;

class RecordingService : public IReportService {
 public:
  int32_t SendReport(const uint8_t* payload, uint32_t length, int32_t priority, int32_t kind,
                     int32_t retries, const uint32_t* words) override {
    (void)payload;
    EXPECT_GT(length, 0u);
    EXPECT_EQ(priority, 10);
    EXPECT_EQ(kind, kReportKindCounter);
    EXPECT_EQ(retries, 2);
    this->words.push_back({words[0], words[1]});
    return 0;
  }
  std::vector<std::pair<uint32_t, uint32_t>> words;
};

class ConversionsTest : public ::testing::Test {
 protected:
  ConversionsTest()
      : reporter_(
            &service_, nullptr, [] { return kNow; }, [this] { return tick_; }) {
    reporter_.centre().link = [this](std::list<CounterRecord>& list) {
      lists_.emplace_back(list.begin(), list.end());
    };
  }
  ConnectionDescription description(uint64_t space) const {
    ConnectionDescription d;
    d.spaceId = space;
    d.sid = "S" + std::to_string(space);
    d.gatewayNumber = 11;
    d.channelId = 22;
    d.tickMs = tick_ - 5;
    return d;
  }
  // id -> value of every record that reached the link.
  std::map<int32_t, int32_t> passed() const {
    std::map<int32_t, int32_t> ids;
    for (const auto& list : lists_) {
      for (const CounterRecord& record : list) ids[record.id] = record.value;
    }
    return ids;
  }

  int64_t tick_ = 500000;
  RecordingService service_;
  PravikCounterReporter reporter_;
  std::vector<std::vector<CounterRecord>> lists_;
};

TEST_F(ConversionsTest, LoggerCountersAndStreamingKitLists) {
  StatsBundle bundle;
  ConnectionDescription d = description(0x77);
  d.counters = {{85, 3}, {1001, 5}};  // 1001 is in no table
  bundle.connectionDescriptions.push_back(d);
  for (int i = 0; i < 3; ++i) {
    StreamingKitRecord kit;
    kit.spaceId = 1000 + i;
    kit.sid = "kit";
    for (int c = 0; c < 7; ++c) kit.counters[static_cast<size_t>(c)] = 10 * i + c;
    bundle.streamingKit.push_back(kit);
  }
  reporter_.ConvertStats3(bundle);
  reporter_.ConvertStats5(bundle);
  ASSERT_EQ(lists_.size(), 4u);
  ASSERT_EQ(lists_[0].size(), 1u);
  EXPECT_EQ(lists_[0][0].id, 85);
  EXPECT_EQ(lists_[0][0].sid, "S119");
  EXPECT_EQ(lists_[0][0].context_a, 11u);
  EXPECT_EQ(lists_[0][0].context_b, 22u);
  EXPECT_EQ(lists_[0][0].lts, kNow);
  EXPECT_EQ(lists_[0][0].periodic, 1);
  for (int i = 0; i < 3; ++i) {
    const auto& kit = lists_[static_cast<size_t>(i) + 1];
    ASSERT_EQ(kit.size(), 7u);
    EXPECT_EQ(kit[0].id, 7008);
    EXPECT_EQ(kit[6].id, 7014);
    EXPECT_EQ(kit[6].value, 10 * i + 6);
    EXPECT_EQ(kit[0].space_id, static_cast<uint64_t>(1000 + i));
    EXPECT_EQ(kit[0].context_a, 360060u);
  }
}

TEST_F(ConversionsTest, QualityWindowsBecomeDataStreamCounters) {
  StatsBundle bundle;
  bundle.connectionDescriptions.push_back(description(5));
  QualityWindows q;
  q.spaceId = 5;
  q.cacheSamples[0][kNow - 100] = QualityCacheSample{42, 117, 8, 9};
  q.listenerSamples[1][kNow - 50] = QualityListenerSample{7, 480, 50, 100, 3};
  q.counterSamples.push_back(QualityCounterSample{kNow - 10, 505, 12});
  q.sendBitrateAverage = 640;
  bundle.qualityWindows.push_back(q);
  QualityWindows stranger = q;  // no connection of this space
  stranger.spaceId = 6;
  stranger.sendBitrateAverage = 1;
  bundle.qualityWindows.push_back(stranger);
  reporter_.ConvertStats4(bundle);
  ASSERT_EQ(lists_.size(), 4u);
  // Cache: 204..206 for key 0, peer from the first value, time from the key.
  ASSERT_EQ(lists_[0].size(), 3u);
  EXPECT_EQ(lists_[0][0].id, 204);
  EXPECT_EQ(lists_[0][0].value, 117);
  EXPECT_EQ(lists_[0][2].value, 9);
  EXPECT_EQ(lists_[0][0].peer, 42u);
  EXPECT_EQ(lists_[0][0].lts, kNow - 100);
  // Listener, key 1: 207..210, folded into 200..203 by the centre.
  ASSERT_EQ(lists_[1].size(), 4u);
  EXPECT_EQ(lists_[1][0].id, 207);
  EXPECT_EQ(lists_[1][0].value, 480);
  EXPECT_EQ(lists_[1][2].value, 100);
  EXPECT_EQ(lists_[1][0].peer, 7u);
  EXPECT_EQ(lists_[2][0].id, 505);
  EXPECT_EQ(lists_[2][0].lts, kNow - 10);
  EXPECT_EQ(lists_[3][0].id, 306);
  EXPECT_EQ(lists_[3][0].value, 640);
}

TEST_F(ConversionsTest, EndedSpacesLeaveTheCentreAndSurvivorsReachTheService) {
  reporter_.centre().link = [this](std::list<CounterRecord>& list) {
    lists_.emplace_back(list.begin(), list.end());
  };
  StatsBundle bundle;
  ConnectionDescription d = description(9);
  d.counters = {{85, 3}};
  bundle.connectionDescriptions.push_back(d);
  reporter_.OnStats(bundle);
  EXPECT_EQ(reporter_.centre().spaceIds(), std::vector<uint64_t>{9});
  reporter_.OnStats(StatsBundle());  // the call ended
  EXPECT_TRUE(reporter_.centre().spaceIds().empty());

  PravikCounterReporter sending(
      &service_, nullptr, [] { return kNow; }, [this] { return tick_; });
  sending.ConvertStats3(bundle);
  ASSERT_EQ(service_.words.size(), 1u);
  EXPECT_EQ(service_.words[0], (std::pair<uint32_t, uint32_t>{11, 22}));
  // The whole bundle (the video list as well) goes out under the call's words.
  sending.OnStats(bundle);
  ASSERT_GT(service_.words.size(), 1u);
  for (const auto& words : service_.words) {
    EXPECT_EQ(words, (std::pair<uint32_t, uint32_t>{11, 22}));
  }
}

// What the converters hand the centre, before it judges.
class ConverterListsTest : public ConversionsTest {
 protected:
  ConverterListsTest() {
    reporter_.onList = [this](const std::list<CounterRecord>& list) {
      submitted_.emplace_back(list.begin(), list.end());
    };
  }
  // A call of space `space` whose local user sends `sent` and receives
  // `received`; flags: communication, broadcaster, audience, VIP, quiet.
  StatsBundle call(uint64_t space, std::vector<int32_t> sent, std::vector<int32_t> received,
                   std::array<uint8_t, 5> flags = {{1, 0, 0, 0, 0}}) const {
    StatsBundle bundle;
    ConnectionDescription d = description(space);
    d.flags = flags;
    bundle.connectionDescriptions.push_back(d);
    BuilderInfoSection builder;
    builder.spaceLow = static_cast<uint32_t>(space);
    builder.spaceHigh = static_cast<uint32_t>(space >> 32);
    builder.sendSsrcs = std::move(sent);
    builder.receiveSsrcs = std::move(received);
    builder.rttMs = 33;
    builder.sendBandwidthBps = 900000;
    bundle.builderInfo.push_back(builder);
    return bundle;
  }
  static std::map<int32_t, int32_t> valuesOf(const std::vector<CounterRecord>& list) {
    std::map<int32_t, int32_t> values;
    for (const CounterRecord& r : list) values[r.id] = r.value;
    return values;
  }
  static std::vector<int32_t> idsOf(const std::vector<CounterRecord>& list) {
    std::vector<int32_t> ids;
    for (const CounterRecord& r : list) ids.push_back(r.id);
    return ids;
  }
  std::vector<std::vector<CounterRecord>> submitted_;
};

TEST_F(ConverterListsTest, LocalAudioTakesItsInputsFromTheFirstElements) {
  StatsBundle bundle = call(0x500000007, {1111}, {});
  // A second builder of the same space is never consulted.
  BuilderInfoSection other = bundle.builderInfo[0];
  other.sendSsrcs = {3333};
  bundle.builderInfo.push_back(other);
  AudioSendStreamSection sent;
  sent.localSsrc = 1111;
  sent.delayMs = 40;
  sent.furtherValues = {{147, 8, 148}};
  sent.codecPayloadType = 111;
  sent.fractionLost = 2;
  sent.rttMs = 70;
  sent.jitterMs = 9;
  bundle.audioSendStreams.push_back(sent);
  AudioSendStreamSection stranger = sent;
  stranger.localSsrc = 3333;
  bundle.audioSendStreams.push_back(stranger);
  AudioTransportSection transport;
  transport.values = {{48, 48, 3, 5, 0, 0}};
  transport.recordedAudioFramesPer20ms = (int64_t{1} << 32) + 50;
  transport.playedAudioFramesPer20ms = 49;
  bundle.audioTransports.push_back(transport);
  bundle.audioTransports.push_back(AudioTransportSection());
  AudioTxMixerSection mixer;
  mixer.audioProfile = 2;
  mixer.audioScenario = 3;
  bundle.audioTxMixers.push_back(mixer);
  LocalAudioTrackSection track;
  track.furtherValue = 252;
  bundle.localAudioTracks.push_back(track);
  ConnectionSection stranger_connection;
  stranger_connection.id = 1;
  stranger_connection.txAudioKBitRate = 1;
  bundle.connections.push_back(stranger_connection);
  ConnectionSection connection;
  connection.id = 0x500000007;
  connection.txAudioKBitRate = 24;
  bundle.connections.push_back(connection);

  reporter_.ConvertStats1(bundle);
  ASSERT_EQ(submitted_.size(), 1u);
  const std::vector<CounterRecord>& list = submitted_[0];
  EXPECT_EQ(idsOf(list), (std::vector<int32_t>{5, 8, 9, 12, 13, 15, 19, 21, 147, 148, 188, 250, 251,
                                               252, 4500, 4501, 4502}));
  EXPECT_EQ(valuesOf(list), (std::map<int32_t, int32_t>{{5, 40},
                                                        {8, 8},
                                                        {9, 0},
                                                        {12, 50},
                                                        {13, 49},
                                                        {15, 3},
                                                        {19, 24},
                                                        {21, 111},
                                                        {147, 147},
                                                        {148, 148},
                                                        {188, 0},
                                                        {250, 5},
                                                        {251, 35},
                                                        {252, 252},
                                                        {4500, 2},
                                                        {4501, 70},
                                                        {4502, 9}}));
  // First met now: forced through the level checks; 3 s later it is not.
  EXPECT_EQ(list[0].periodic, 1);
  EXPECT_EQ(list[0].peer, 0u);
  tick_ += 3000;
  reporter_.ConvertStats1(bundle);
  ASSERT_EQ(submitted_.size(), 2u);
  EXPECT_EQ(submitted_[1][0].periodic, 0);
  tick_ += 57000;  // a minute after it was first met: forced again
  reporter_.ConvertStats1(bundle);
  EXPECT_EQ(submitted_[2][0].periodic, 1);
}

TEST_F(ConverterListsTest, RemoteAudioIdsFollowTheRole) {
  struct Case {
    std::array<uint8_t, 5> flags;
    int32_t freezeFirst;
    int32_t frozenFirst;
    int32_t frozenSecond;
  };
  const Case cases[] = {
      {{{1, 0, 0, 0, 0}}, 154, 317, 320},  // communication
      {{{0, 1, 0, 0, 0}}, 160, 318, 321},  // broadcaster
      {{{0, 1, 0, 1, 0}}, 166, 319, 322},  // VIP audience
      {{{0, 0, 1, 0, 0}}, 166, 319, 322},  // audience
      {{{0, 0, 0, 0, 0}}, 0, 0, 0},        // no role
  };
  for (const Case& c : cases) {
    submitted_.clear();
    StatsBundle bundle = call(3, {}, {4242}, c.flags);
    RemoteAudioTrackRecord track;
    track.counters[0] = 77;                       // word 1: the uid
    track.counters[1] = int64_t{44} << 32;        // word 4
    track.counters[3] = int64_t{88} << 32;        // word 8
    track.counters[4] = (int64_t{10} << 32) | 9;  // words 9 and 10
    track.values[2] = 4242;                       // word 19: the SSRC
    bundle.audioFrameLoss.push_back(track);
    RemoteAudioTrackRecord unknown = track;
    unknown.values[2] = 5;
    bundle.audioFrameLoss.push_back(unknown);
    reporter_.ConvertStats1(bundle);
    ASSERT_EQ(submitted_.size(), 1u) << c.freezeFirst;
    const std::vector<CounterRecord>& list = submitted_[0];
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].id, c.freezeFirst);
    EXPECT_EQ(list[0].value, 0);
    EXPECT_EQ(list[1].value, 0);
    EXPECT_EQ(list[2].id, c.frozenFirst);
    EXPECT_EQ(list[2].value, 9);
    EXPECT_EQ(list[3].id, c.frozenSecond);
    EXPECT_EQ(list[3].value, 10);
    EXPECT_EQ(list[4].id, 20);
    EXPECT_EQ(list[4].value, 88);
    EXPECT_EQ(list[5].id, 4307);
    EXPECT_EQ(list[5].value, 44);
    EXPECT_EQ(list[0].peer, 77u);
  }
}

TEST_F(ConverterListsTest, AStreamThatLeftTheBundleIsMetAnew) {
  StatsBundle bundle = call(3, {1111}, {});
  AudioSendStreamSection sent;
  sent.localSsrc = 1111;
  bundle.audioSendStreams.push_back(sent);
  reporter_.OnStats(bundle);
  ASSERT_EQ(reporter_.streamFirstSeen().count(1111), 1u);
  EXPECT_EQ(reporter_.streamFirstSeen().at(1111), tick_);
  tick_ += 5000;
  bundle.audioSendStreams.clear();
  reporter_.OnStats(bundle);
  EXPECT_TRUE(reporter_.streamFirstSeen().empty());
}

VideoSendStreamSection sendStream(uint32_t ssrc, int32_t target, int32_t kbps) {
  VideoSendStreamSection v;
  v.targetTotalBps = target;
  VideoSubStreamSection sub;
  sub.totalBitrateBps = kbps * 1000;
  sub.frameRate = kbps / 100;
  sub.width = 65536 + 640;  // low 16 bits reported
  v.subStreams[ssrc] = sub;
  return v;
}

TEST_F(ConverterListsTest, MainAndLowStreamsByTargetBitrate) {
  struct Case {
    std::vector<int32_t> targets;
    int32_t main;  // counter 83
    int32_t low;   // counter 88
    int32_t rtt;   // counter 90
  };
  const Case cases[] = {
      {{700000}, 700, 0, 33},
      {{500000, 1200000}, 1201, 500, 33},  // each stream's kbit/s carry its index
      {{1200000, 500000}, 1200, 501, 33},
      {{800000, 800000}, 801, 800, 33},  // a tie: the second one found
      {{300000, 400000, 500000}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    submitted_.clear();
    std::vector<int32_t> sent;
    StatsBundle bundle;
    for (size_t i = 0; i < c.targets.size(); ++i) sent.push_back(static_cast<int32_t>(100 + i));
    bundle = call(3, sent, {});
    for (size_t i = 0; i < c.targets.size(); ++i) {
      bundle.videoSendStreams.push_back(sendStream(static_cast<uint32_t>(100 + i), c.targets[i],
                                                   c.targets[i] / 1000 + static_cast<int32_t>(i)));
    }
    // A stream of another connection and one without sub-streams.
    bundle.videoSendStreams.push_back(sendStream(999, 5000000, 5000));
    bundle.videoSendStreams.push_back(VideoSendStreamSection());
    reporter_.ConvertStats2(bundle);
    ASSERT_EQ(submitted_.size(), 1u);
    const std::map<int32_t, int32_t> values = valuesOf(submitted_[0]);
    EXPECT_EQ(values.at(83), c.main) << c.targets.size();
    EXPECT_EQ(values.at(88), c.low) << c.targets.size();
    EXPECT_EQ(values.at(90), c.rtt);
    EXPECT_EQ(values.at(110), c.rtt == 0 ? 0 : 900000);
    EXPECT_EQ(values.at(85), c.main == 0 ? 0 : 640);
    EXPECT_EQ(submitted_[0].back().id, 157);  // communication's second uplink freeze id
    EXPECT_EQ(submitted_[0][0].urgent, 1);
  }
}

TEST_F(ConverterListsTest, RemoteVideoFreezesAndSkippedStreams) {
  StatsBundle bundle = call(3, {}, {2000, 3000}, {{0, 1, 0, 0, 0}});
  VideoReceiveStreamSection v;
  v.ssrc = 2000;
  v.uid = 55;
  v.totalBitrateBps = 350000;
  v.networkFrameRate = 30;
  v.preDecodeFrameRate = 28;
  v.freezeSumMs = {{200, 300, 500, 70000}};
  v.freezeCount = {{4, 3, 2, 1}};
  bundle.videoReceiveStreams.push_back(v);
  VideoReceiveStreamSection negative = v;
  negative.ssrc = 3000;
  negative.totalBitrateBps = -1;
  bundle.videoReceiveStreams.push_back(negative);
  VideoReceiveStreamSection stranger = v;
  stranger.ssrc = 4000;
  bundle.videoReceiveStreams.push_back(stranger);
  RendererInfoSection renderer;
  renderer.uid = 55;
  renderer.spaceLow = 3;
  renderer.frameDrawn = 29;
  bundle.rendererInfo.push_back(renderer);

  reporter_.ConvertStats2(bundle);
  ASSERT_EQ(submitted_.size(), 2u);  // the local list and one remote list
  const std::vector<CounterRecord>& remote = submitted_[1];
  EXPECT_EQ(remote[0].peer, 55u);
  const std::map<int32_t, int32_t> values = valuesOf(remote);
  EXPECT_EQ(values.at(93), 350);
  EXPECT_EQ(values.at(172), 2);
  EXPECT_EQ(values.at(158), 1);     // broadcaster's 600 ms freezes
  EXPECT_EQ(values.at(159), 4464);  // 70000 mod 65536
  EXPECT_EQ(values.at(302), 2);
  EXPECT_EQ(values.at(303), 500);
  EXPECT_EQ(values.at(312), 4);
  EXPECT_EQ(values.at(313), 200);
  EXPECT_EQ(values.at(537), 29);
}

struct TargetBitrates : commons::EventHandler<TargetBitrateEvent> {
  void onEvent(const TargetBitrateEvent& event) override { seen.push_back(event.targetTotalBps); }
  std::vector<int32_t> seen;
};

TEST_F(ConverterListsTest, TargetBitrateIsAnnouncedWhenItChanges) {
  testing::TestWorker worker("target-bitrate");
  auto bus = std::make_shared<commons::EventBus>();
  auto handler = std::make_shared<TargetBitrates>();
  ASSERT_EQ(bus->subscribe(commons::kEventTargetBitrate, handler, worker.shared()), 0);
  reporter_.setEventBus(bus);

  StatsBundle quiet = call(3, {100}, {});
  reporter_.ConvertStats2(quiet);  // no video: 0, announced once
  reporter_.ConvertStats2(quiet);
  StatsBundle sending = quiet;
  sending.videoSendStreams.push_back(sendStream(100, 800000, 800));
  reporter_.ConvertStats2(sending);
  reporter_.ConvertStats2(sending);
  reporter_.ConvertStats2(quiet);
  worker.get()->flushTasks(QOVIX_FROM_HERE);
  worker.run([&] { EXPECT_EQ(handler->seen, (std::vector<int32_t>{0, 800000, 0})); });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
