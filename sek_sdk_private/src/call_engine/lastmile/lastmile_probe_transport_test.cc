#include "sek_sdk_private/src/call_engine/lastmile/lastmile_probe_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_support.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using lastmile_test::hostWith;
using lastmile_test::lastmileAnswer;
using lastmile_test::ManualLastmileClock;
using lastmile_test::read;
using lastmile_test::RecordingLink;
using lastmile_test::wire;

// Keeps every report as a line.
class RecordingObserver : public ILastmileDetectionObserver {
 public:
  std::vector<std::string> lines;
  void onDetectionReady() override { lines.push_back("ready"); }
  void onDetectionResponse(int mode, int result, const LastmileMap* details) override {
    std::string line = "response " + std::to_string(mode) + " " + std::to_string(result);
    if (details != nullptr)
      for (const auto& entry : *details)
        line += " " + std::to_string(entry.first) + "=" + std::to_string(entry.second);
    lines.push_back(line);
  }
  void onDetectionData(uint32_t seq, uint16_t length) override {
    lines.push_back("data " + std::to_string(seq) + " " + std::to_string(length));
  }
  void onDetectionStat(uint32_t value, uint32_t s0, uint32_t s1, uint32_t s2) override {
    lines.push_back("stat " + std::to_string(value) + " " + std::to_string(s0) + " " +
                    std::to_string(s1) + " " + std::to_string(s2));
  }
  void onDetectionPong(uint32_t seq, uint64_t echo, uint64_t server, uint16_t length) override {
    lines.push_back("pong " + std::to_string(seq) + " " + std::to_string(echo) + " " +
                    std::to_string(server) + " " + std::to_string(length));
  }
};

class LastmileTransportTest : public ::testing::Test {
 protected:
  LastmileTransportTest() : transport_(hostWith(clock_, &link_, &requests_), &observer_) {}

  // Asks for a server and takes the answer naming one.
  void ready() {
    transport_.prepare();
    transport_.onApAnswer(lastmileAnswer({{"127.0.0.1", 4000, "secret-ticket"}}));
    ASSERT_EQ(transport_.state(), LastmileProbeTransport::kReady);
  }

  DetectionResponse response(uint32_t code) {
    DetectionResponse r;
    r.version = transport_.version();
    r.code = code;
    return r;
  }

  ManualLastmileClock clock_;
  RecordingLink::Record link_;
  int requests_ = 0;
  RecordingObserver observer_;
  LastmileProbeTransport transport_;
};

TEST_F(LastmileTransportTest, RefusesBadTestParametersAndTestsWithoutServer) {
  struct Case {
    const char* name;
    std::function<int()> start;
    int expected;
  };
  const std::vector<Case> cases = {
      {"ping interval 1", [&] { return transport_.startPingPong(1, 0); }, -2},
      {"ping padding 1401", [&] { return transport_.startPingPong(20, 1401); }, -2},
      {"uplink value 1", [&] { return transport_.startUplinkDetection(1, 20, 100); }, -2},
      {"uplink interval 1", [&] { return transport_.startUplinkDetection(50, 1, 100); }, -2},
      {"uplink padding 1401", [&] { return transport_.startUplinkDetection(50, 20, 1401); }, -2},
      {"ping without server", [&] { return transport_.startPingPong(20, 1400); }, -3},
      {"uplink without server", [&] { return transport_.startUplinkDetection(50, 20, 100); }, -3},
      {"downlink without server", [&] { return transport_.startDownlinkDetection(100, 1000); }, -3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.start(), c.expected) << c.name;
    EXPECT_EQ(transport_.state(), LastmileProbeTransport::kNotReady) << c.name;
  }
  EXPECT_TRUE(link_.sent.empty());

  ready();
  EXPECT_EQ(transport_.startPingPong(20, 1400), 0);
  // The first ping goes out at once, 20 header bytes and the padding.
  ASSERT_EQ(link_.sentOf(kLastmilePingUri).size(), 1u);
  EXPECT_EQ(link_.sentOf(kLastmilePingUri)[0].size(), 20u + 1400u);
  EXPECT_EQ(transport_.pingsSent(), 1u);
  EXPECT_EQ(observer_.lines, std::vector<std::string>({"response 0 0"}));
  clock_.advance(100);
  EXPECT_EQ(transport_.pingsSent(), 6u);
  DetectionPing last;
  ASSERT_TRUE(read(link_.sentOf(kLastmilePingUri).back(), &last));
  EXPECT_EQ(last.seq, 5u);
}

TEST_F(LastmileTransportTest, TakesTheFirstServerThatFitsTheNetwork) {
  bool ipv6_only = true;
  LastmileTransportHost host = hostWith(clock_, &link_);
  host.ipv6Only = [&] { return ipv6_only; };
  LastmileProbeTransport v6(host, &observer_);
  {
    // IPv6-only network, only IPv4 servers: none taken, the warning names
    // the count.
    testing::LogCapture log;
    v6.prepare();
    v6.onApAnswer(lastmileAnswer({{"10.0.0.1", 1, "a"}, {"10.0.0.2", 2, "b"}}));
    EXPECT_EQ(v6.state(), LastmileProbeTransport::kNotReady);
    EXPECT_EQ(link_.made, 0);
    EXPECT_TRUE((log.count("[lastmile] ap return with 2 ipv4 addresses but network is ipv6") > 0));
  }
  v6.onApAnswer(lastmileAnswer({{"10.0.0.1", 1, "a"}, {"2001:db8::7", 7, "c"}}));
  EXPECT_EQ(v6.state(), LastmileProbeTransport::kReady);
  EXPECT_EQ(link_.remote, commons::makeSocketAddress("2001:db8::7", 7));

  // IPv4: not-dotted-quad texts and the all-zero address are skipped; other
  // kinds of answers, failed ones and answers once a server is known change
  // nothing.
  ipv6_only = false;
  RecordingLink::Record other;
  LastmileTransportHost host4 = hostWith(clock_, &other);
  LastmileProbeTransport v4(host4, &observer_);
  v4.prepare();
  ApEvent wrong_kind = lastmileAnswer({{"10.0.0.9", 9, "x"}});
  wrong_kind.kindBits = 0x100;
  v4.onApAnswer(wrong_kind);
  ApEvent failed = lastmileAnswer({{"10.0.0.9", 9, "x"}});
  failed.result = 104;
  v4.onApAnswer(failed);
  EXPECT_EQ(v4.state(), LastmileProbeTransport::kNotReady);
  v4.onApAnswer(lastmileAnswer({{"0.0.0.0", 1, "a"},
                                {"1.2.3", 2, "b"},
                                {"a.b.c.d", 3, "c"},
                                {"2001:db8::1", 4, "d"},
                                {"192.0.2.5", 5, "e"}}));
  EXPECT_EQ(other.remote, commons::makeSocketAddress("192.0.2.5", 5));
  v4.onApAnswer(lastmileAnswer({{"192.0.2.6", 6, "f"}}));
  EXPECT_EQ(other.made, 1);
  EXPECT_EQ(other.remote, commons::makeSocketAddress("192.0.2.5", 5));

  // Every successful connect report reaches the observer; a failed one only logs.
  observer_.lines.clear();
  other.listener->onLinkConnected(other.current, false);
  other.listener->onLinkConnected(other.current, true);
  EXPECT_EQ(observer_.lines, std::vector<std::string>({"ready"}));
}

TEST_F(LastmileTransportTest, ResendsAnUnansweredRequestOnItsSchedule) {
  ready();
  testing::LogCapture log;
  ASSERT_EQ(transport_.startDownlinkDetection(800, 2000), 0);
  auto requests_sent = [&] { return link_.sentOf(kLastmileRequestUri).size(); };
  // One per 100 ms tick in the first two seconds: 20 in all.
  clock_.advance(1999);
  EXPECT_EQ(requests_sent(), 20u);
  // Then every 2 s until 10 s, every 10 s until 30 s, then every 30 s.
  const std::vector<std::pair<uint64_t, size_t>> schedule = {
      {2000, 21}, {9999, 24}, {10000, 25}, {20000, 26}, {30000, 27}, {59999, 27}, {60000, 28}};
  const uint64_t start = clock_.now - 1999;
  for (const auto& step : schedule) {
    clock_.advance(start + step.first - clock_.now);
    EXPECT_EQ(requests_sent(), step.second) << "at " << step.first << " ms";
  }
  DetectionRequest last;
  ASSERT_TRUE(read(link_.sentOf(kLastmileRequestUri).back(), &last));
  EXPECT_EQ(last.version, transport_.version());
  EXPECT_EQ(last.downlinkKbps, 800u);
  EXPECT_EQ(last.downlinkDurationMs, 2000u);
  EXPECT_EQ(last.uplinkValue, 0u);
  EXPECT_EQ(last.sendTimeMs, clock_.now);
  EXPECT_EQ(last.ticket, "secret-ticket");
  // The ticket is sent, never logged.
  EXPECT_FALSE((log.count("secret-ticket") > 0));

  // A link that is down is asked to connect again and nothing is queued.
  link_.connected = false;
  const int connects = link_.connects;
  clock_.advance(30000);
  EXPECT_EQ(requests_sent(), 28u);
  EXPECT_EQ(link_.connects, connects + 300);
}

TEST_F(LastmileTransportTest, DownlinkIsAcceptedByItsFirstDataOfTheCurrentVersion) {
  ready();
  ASSERT_EQ(transport_.startDownlinkDetection(100, 1000), 0);
  ASSERT_EQ(transport_.startDownlinkDetection(100, 1000), 0);  // version 2
  // A code-0 response changes nothing in a downlink test.
  link_.receive(wire(response(0)));
  EXPECT_TRUE(transport_.resending());
  EXPECT_TRUE(observer_.lines.empty());

  DetectionData old_data;
  old_data.version = 1;
  old_data.seq = 4;
  link_.receive(wire(old_data));
  EXPECT_TRUE(observer_.lines.empty());

  DetectionData data;
  data.version = 2;
  data.seq = 0;
  data.padding.assign(125, 'x');
  link_.receive(wire(data));
  data.seq = 1;
  link_.receive(wire(data));
  EXPECT_FALSE(transport_.resending());
  EXPECT_EQ(observer_.lines,
            std::vector<std::string>({"response 2 0", "data 0 125", "data 1 125"}));

  // A stat or pong out of its test is dropped.
  DetectionStat stat;
  stat.version = 2;
  link_.receive(wire(stat));
  DetectionPong pong;
  link_.receive(wire(pong));
  EXPECT_EQ(observer_.lines.size(), 3u);
  transport_.stop();
  EXPECT_EQ(transport_.state(), LastmileProbeTransport::kReady);
  link_.receive(wire(data));
  EXPECT_EQ(observer_.lines.size(), 3u);
}

TEST_F(LastmileTransportTest, UplinkDataStartsOnAcceptanceOrOnTheFirstStat) {
  ready();
  ASSERT_EQ(transport_.startUplinkDetection(50, 10, 300), 0);
  EXPECT_TRUE(link_.sentOf(kLastmileDataUri).empty());
  // A stat before any response accepts the test and starts the data.
  DetectionStat stat;
  stat.version = transport_.version();
  stat.unused = 9;
  stat.stats = {{0, 11}, {2, 640}};
  link_.receive(wire(stat));
  EXPECT_FALSE(transport_.resending());
  EXPECT_EQ(observer_.lines, std::vector<std::string>({"response 1 0", "stat 9 11 0 640"}));
  clock_.advance(30);
  const std::vector<std::string> sent = link_.sentOf(kLastmileDataUri);
  ASSERT_EQ(sent.size(), 4u);
  DetectionData data;
  ASSERT_TRUE(read(sent[3], &data));
  EXPECT_EQ(data.seq, 3u);
  EXPECT_EQ(data.version, transport_.version());
  EXPECT_EQ(data.padding, std::string(300, '\0'));

  // A later response, the resend timer gone, changes nothing.
  link_.receive(wire(response(0)));
  EXPECT_EQ(observer_.lines.size(), 2u);

  // A fresh request accepted by code 3 starts data the same way.
  observer_.lines.clear();
  ASSERT_EQ(transport_.startUplinkDetection(50, 20, 100), 0);
  link_.receive(wire(response(3)));
  EXPECT_EQ(observer_.lines, std::vector<std::string>({"response 1 0"}));
  EXPECT_FALSE(transport_.resending());
}

TEST_F(LastmileTransportTest, RefusalsEndTheTestWithTheirResult) {
  struct Case {
    uint32_t code;
    LastmileMap details;
    std::string line;
  };
  const std::vector<Case> cases = {
      {1, {}, "response 2 1"},
      {2, {}, "response 2 2"},
      {4, {{0, 77}, {5, 9}}, "response 2 3 0=77"},
      {4, {{5, 9}}, "response 2 3"},
      {9, {}, "response 2 4"},
  };
  ready();
  for (const Case& c : cases) {
    observer_.lines.clear();
    ASSERT_EQ(transport_.startDownlinkDetection(100, 1000), 0);
    DetectionResponse r = response(c.code);
    r.details = c.details;
    link_.receive(wire(r));
    EXPECT_EQ(observer_.lines, std::vector<std::string>({c.line})) << "code " << c.code;
    EXPECT_EQ(transport_.state(), LastmileProbeTransport::kReady) << "code " << c.code;
    EXPECT_FALSE(transport_.resending()) << "code " << c.code;
  }
  // An old version's refusal is ignored.
  ASSERT_EQ(transport_.startDownlinkDetection(100, 1000), 0);
  DetectionResponse old = response(1);
  old.version -= 1;
  observer_.lines.clear();
  link_.receive(wire(old));
  EXPECT_TRUE(observer_.lines.empty());
  EXPECT_TRUE(transport_.resending());
}

TEST_F(LastmileTransportTest, PongsOnlyDuringThePingPongAndMalformedMessagesAreDropped) {
  ready();
  DetectionPong pong;
  pong.seq = 3;
  pong.echoTimeMs = 100;
  pong.serverTimeMs = 200;
  pong.padding.assign(40, 'p');
  {
    testing::LogCapture log;
    link_.receive(wire(pong));
    EXPECT_TRUE((log.count("[lastmile] ignore pong in 1 status") > 0));
  }
  ASSERT_EQ(transport_.startPingPong(20, 0), 0);
  observer_.lines.clear();
  // Pongs carry no version: any is taken.
  link_.receive(wire(pong));
  EXPECT_EQ(observer_.lines, std::vector<std::string>({"pong 3 100 200 40"}));

  // A pong cut short, a padding length past the end, and a frame whose
  // length field overstates it: none reaches the observer.
  const std::string good = wire(pong);
  std::string cut = good.substr(0, 20);
  cut[0] = static_cast<char>(cut.size());
  std::string long_padding = good;
  long_padding[26] = static_cast<char>(0xff);
  std::string overstated = good;
  overstated[0] = static_cast<char>(good.size() + 10);
  for (const std::string& bad : {cut, long_padding, overstated}) link_.receive(bad);
  EXPECT_EQ(observer_.lines.size(), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
