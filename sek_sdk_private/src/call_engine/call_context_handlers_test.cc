// The call context's handlers of the proxy, port, relay, probe, profile and
// log keys, the cloud-proxy configuration builder, the playout
// configuration and the report event header.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/socket/port_allocator.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/cloud_proxy_config_builder.h"
#include "sek_sdk_private/src/call_engine/cross_channel_manager_interface.h"
#include "sek_sdk_private/src/call_engine/lastmile_probe_interface.h"
#include "sek_sdk_private/src/call_engine/report_event_header.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeEngineNotification;

JoinParams joinParams(const char* key, const char* channel) {
  JoinParams params;
  params.key = key;
  params.channelName = channel;
  return params;
}

std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& entry : list) text += (text.empty() ? "" : " ") + entry;
  return text;
}

std::string joinedPorts(const std::vector<uint16_t>& list) {
  std::string text;
  for (uint16_t port : list) text += (text.empty() ? "" : " ") + std::to_string(port);
  return text;
}

// A source that names each list after its kind and counts the fetches.
ProxyServerSource countingSource(int* fetches) {
  ProxyServerSource source;
  source.domains = [fetches](int kind) {
    ++*fetches;
    return std::vector<std::string>{"d" + std::to_string(kind) + "-" + std::to_string(*fetches)};
  };
  source.ipList = [fetches](int kind) {
    ++*fetches;
    return std::vector<std::string>{"i" + std::to_string(kind) + "-" + std::to_string(*fetches)};
  };
  return source;
}

TEST(CloudProxyConfigBuilderTest, AddressesByType) {
  const std::string list = R"(["10.0.0.1","proxy.example.com","0.0.0.0","","fe80::1",7,"1.2.3"])";
  struct Case {
    int32_t type;
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {3, list, "10.0.0.1 fe80::1"},
      {2, list, "10.0.0.1 fe80::1"},
      {12, list, "10.0.0.1 fe80::1"},
      {15, list, "10.0.0.1 fe80::1"},
      {1, list, list.c_str()},  // the whole text, unchanged
      {0, "10.1.1.1", "10.1.1.1"},
      {13, "proxy.example.com", "proxy.example.com"},
      {5, list, ""},
      {16, list, ""},
      {-1, list, ""},
      {3, "not json", ""},
      {3, "\"10.0.0.1\"", ""},  // a lone string has no children
      {3, R"({"a":"10.0.0.9","b":"::1"})", "10.0.0.9 ::1"},
      {1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
    EXPECT_EQ(joined(proxyAddressesOf(c.type, c.text)), c.expected);
  }
  // A long list is cut to its first sixteen usable entries.
  std::string long_list = "[";
  for (int i = 0; i < 40; ++i)
    long_list += std::string(i == 0 ? "" : ",") + "\"10.0.0." + std::to_string(i) + "\"";
  long_list += "]";
  std::vector<std::string> addresses = proxyAddressesOf(3, long_list);
  ASSERT_EQ(addresses.size(), kMaxProxyAddresses);
  EXPECT_EQ(addresses.front(), "10.0.0.0");
  EXPECT_EQ(addresses.back(), "10.0.0.15");
}

TEST(CloudProxyConfigBuilderTest, LookupSetsAreFetchedAfreshWithTheirPorts) {
  base::ParameterEngine engine;
  CallParameters parameters(&engine);
  ASSERT_EQ(engine.setParameters(R"({"rtc.proxy.ap_ports":[8000,8001],)"
                                 R"("rtc.proxy.ap_zorvat_ports":[8100],)"
                                 R"("rtc.proxy.ap_tls_ports":[8443],)"
                                 R"("rtc.proxy.tls_443_ports":[443]})"),
            0);
  int fetches = 0;
  commons::CloudProxyConfig config;
  buildCloudProxyConfig(3, R"(["10.0.0.1"])", 443, parameters, countingSource(&fetches), config);
  EXPECT_EQ(config.type, 3);
  EXPECT_EQ(joined(config.servers), "10.0.0.1");
  EXPECT_EQ(config.port, 443);
  EXPECT_EQ(fetches, 12);
  struct Set {
    const commons::ProxyLookupConfig* lookup;
    const char* addresses;
    const char* thirdPorts;
  };
  const Set sets[] = {
      {&config.udp, "d3-1 d4-2 i2-3 i3-4", "8443"},
      {&config.tcp, "d3-5 d4-6 i2-7 i3-8", "8443"},
      {&config.tls, "d3-9 d4-10 i2-11 i3-12", "443"},
  };
  for (const Set& set : sets) {
    SCOPED_TRACE(set.addresses);
    EXPECT_EQ(joined(set.lookup->addressList1) + " " + joined(set.lookup->addressList2) + " " +
                  joined(set.lookup->addressList3) + " " + joined(set.lookup->addressList4),
              set.addresses);
    EXPECT_EQ(joinedPorts(set.lookup->portList1), "8000 8001");
    EXPECT_EQ(joinedPorts(set.lookup->portList2), "8100");
    EXPECT_EQ(joinedPorts(set.lookup->portList3), set.thirdPorts);
  }
  // A value that is no port number gives "not given"; no source, no lists.
  commons::CloudProxyConfig other;
  buildCloudProxyConfig(1, "10.0.0.2", 70000, parameters, ProxyServerSource(), other);
  EXPECT_EQ(other.port, 0);
  EXPECT_TRUE(other.udp.addressList1.empty());
}

class RecordingCrossChannel : public ICrossChannelManager {
 public:
  explicit RecordingCrossChannel(std::vector<std::string>* journal) : journal_(journal) {}
  int requireWorker(std::vector<std::string>& params) override {
    journal_->push_back("require " + joined(params));
    params.clear();
    idle_ = false;
    return 0;
  }
  void stopCrossChannel() override {
    journal_->push_back("stop");
    idle_ = true;
  }
  bool isIdle() const override { return idle_; }

 private:
  std::vector<std::string>* journal_;
  bool idle_ = true;
};

class RecordingProbe : public ILastmileProbe {
 public:
  RecordingProbe(std::vector<std::string>* journal, const LastmileProbeConfig& config)
      : journal_(journal) {
    journal_->push_back("probe " + std::to_string(config.probeUplink) +
                        std::to_string(config.probeDownlink) + " " +
                        std::to_string(config.expectedUplinkBitrate) + " " +
                        std::to_string(config.expectedDownlinkBitrate));
  }
  ~RecordingProbe() override { journal_->push_back("probe gone"); }

 private:
  std::vector<std::string>* journal_;
};

class RecordingMediaControl : public IMediaControl {
 public:
  void requestKeyFrame(uint32_t, uint32_t) override {}
  int setEncoderSetting(const TargetBitrateRecord&) override { return 0; }
  void onVideoRtcpFeedback(uint32_t, int32_t, const std::string&) override {}
  int applyPlayoutConfig(const PlayoutConfig& config) override {
    std::string line = "playout";
    for (int32_t value : config.values) line += " " + std::to_string(value);
    applied.push_back(line);
    return answer;
  }
  std::vector<std::string> applied;
  int answer = 0;
};

class CallContextHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallServices services;
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    services.setProxyConfig = [this](const commons::CloudProxyConfig& config) {
      journal_.push_back("set " + std::to_string(config.type) + " [" + joined(config.servers) +
                         "] " + std::to_string(config.port));
      return true;
    };
    services.startProxyCall = [this](const CallInfo& info) {
      journal_.push_back("start " + info.channelName);
    };
    services.resetProxy = [this] { journal_.push_back("reset"); };
    services.makeCrossChannelManager = [this](CallContext&) {
      return std::make_unique<RecordingCrossChannel>(&journal_);
    };
    services.makeLastmileProbe = [this](CallContext&, const LastmileProbeConfig& config) {
      return std::make_unique<RecordingProbe>(&journal_, config);
    };
    services.setPortAllocator = [this](const std::shared_ptr<commons::IPortAllocator>& allocator) {
      uint16_t port = 0;
      const bool taken = allocator && allocator->allocate(&port);
      journal_.push_back("ports " + (taken ? std::to_string(port) : std::string("none")));
      if (taken) allocator->release(port);
    };
    services.tickMs = [] { return int64_t{4242}; };
    context_ = std::make_unique<CallContext>(&engine_, &notification_, std::move(services));
  }
  void TearDown() override { context_.reset(); }
  CallParameterHelper& helper() { return context_->getCallParameterHelper(); }

  std::vector<std::string> journal_;
  base::ParameterEngine engine_;
  FakeEngineNotification notification_;
  std::unique_ptr<CallContext> context_;
};

TEST_F(CallContextHandlersTest, ProxyConfigurationFollowsBothKeys) {
  // Proxy off: the server is stored, nothing is built.
  ASSERT_EQ(helper().setParameters(R"({"rtc.proxy_server":[3,"[\"10.0.0.1\"]",443]})"), 0);
  EXPECT_EQ(context_->cloudProxyConfig(), nullptr);
  // On: built from the stored value; idle, so not applied yet.
  ASSERT_EQ(helper().setBool("rtc.enable_proxy", true), 0);
  ASSERT_NE(context_->cloudProxyConfig(), nullptr);
  EXPECT_EQ(context_->cloudProxyConfig()->type, 3);
  EXPECT_EQ(joined(context_->cloudProxyConfig()->servers), "10.0.0.1");
  EXPECT_TRUE(journal_.empty());
  // The call applies it; a new server during the call is applied at once.
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  ASSERT_EQ(helper().setParameters(R"({"rtc.proxy_server":[1,"10.0.0.5",3000]})"), 0);
  EXPECT_EQ(context_->parameters().network.proxyServer.value().address, "10.0.0.5");
  ASSERT_EQ(helper().setBool("rtc.enable_proxy", false), 0);
  EXPECT_EQ(context_->cloudProxyConfig(), nullptr);
  EXPECT_EQ(journal_, (std::vector<std::string>{"set 3 [10.0.0.1] 443", "start room",
                                                "set 1 [10.0.0.5] 3000", "start room", "reset"}));
}

TEST_F(CallContextHandlersTest, CrossChannelStartsOnlyInAnIdleRelayDuringACall) {
  const std::string six = R"(["a","t","1","b","u","2"])";
  const std::string seven = R"(["a","t","1","b","u","2","x"])";
  struct Step {
    bool inCall;
    std::string list;
    const char* error;  // logged code, or null
    const char* journal;
  };
  const Step steps[] = {
      {false, six, "error 5", ""},
      {true, seven, "error 2", ""},
      {true, six, nullptr, "require a t 1 b u 2"},
      {true, six, "error 12", ""},  // the relay runs
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.list);
    if (step.inCall && context_->callState() == CallState::kIdle) {
      ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
    }
    journal_.clear();
    testing::LogCapture log;
    ASSERT_EQ(helper().setParameters(("{\"rtc.cross_channel_param\":" + step.list + "}").c_str()),
              0);
    EXPECT_EQ(joined(journal_), step.journal);
    if (step.error != nullptr) {
      EXPECT_EQ(log.count(std::string("[CALLCTX]: crossChannelParam connect ") + step.error), 1);
    } else {
      EXPECT_EQ(log.count("crossChannelParam connect error"), 0);
    }
  }
  // Either value of the switch stops the relay.
  journal_.clear();
  ASSERT_EQ(helper().setBool("rtc.cross_channel_enabled", true), 0);
  ASSERT_EQ(helper().setBool("rtc.cross_channel_enabled", false), 0);
  EXPECT_EQ(journal_, (std::vector<std::string>{"stop", "stop"}));
}

TEST_F(CallContextHandlersTest, UdpPortRangeAndList) {
  struct Case {
    const char* json;
    int expected;
  };
  const Case cases[] = {
      {R"({"rtc.udp_port_range":[5000,5000]})", -2},
      {R"({"rtc.udp_port_range":[0,100]})", -2},
      {R"({"rtc.udp_port_range":[6000,5000]})", -2},
      {R"({"rtc.udp_port_range":[5000,65536]})", -2},
      {R"({"rtc.udp_port_range":[5000,6000]})", 0},
      {R"({"rtc.udp_port_range":[7000,8000]})", -2},  // one allocator only
  };
  for (const Case& c : cases) EXPECT_EQ(helper().setParameters(c.json), c.expected) << c.json;
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].substr(0, 6), "ports ");
  const int port = std::stoi(journal_[0].substr(6));
  EXPECT_GE(port, 5000);
  EXPECT_LE(port, 6000);
  // A list is ignored while the range's allocator is in place.
  ASSERT_EQ(helper().setParameters(R"({"rtc.udp_port_list":[9000]})"), 0);
  EXPECT_EQ(journal_.size(), 1u);
}

TEST_F(CallContextHandlersTest, UdpPortListTakesDistinctPortsOutsideACall) {
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  ASSERT_EQ(helper().setParameters(R"({"rtc.udp_port_list":[9001]})"), 0);
  EXPECT_EQ(context_->portAllocator(), nullptr);  // not during a call
  ASSERT_EQ(context_->leaveChannel(), 0);
  journal_.clear();
  ASSERT_EQ(helper().setParameters(R"({"rtc.udp_port_list":[]})"), 0);
  EXPECT_EQ(context_->portAllocator(), nullptr);
  ASSERT_EQ(helper().setParameters(R"({"rtc.udp_port_list":[9002,9002]})"), 0);
  ASSERT_NE(context_->portAllocator(), nullptr);
  EXPECT_EQ(journal_, std::vector<std::string>{"ports 9002"});
  // One distinct port: a second allocation finds none.
  uint16_t first = 0;
  uint16_t second = 0;
  EXPECT_TRUE(context_->portAllocator()->allocate(&first));
  EXPECT_FALSE(context_->portAllocator()->allocate(&second));
}

TEST_F(CallContextHandlersTest, CustomProfileAppliesOnceAllSixValuesAreKnown) {
  int changes = 0;
  SignalSubscriber listener;
  context_->videoProfileChangedSignal.connect(&listener, [&] { ++changes; });
  const char* steps[] = {R"({"width":320})", R"({"height":240,"frameRate":15})",
                         R"({"bitrate":300,"minBitrate":100})", R"({"orientationMode":0})",
                         R"({"width":640})"};
  const int expectedChanges[] = {0, 0, 0, 1, 2};
  for (int i = 0; i < 5; ++i) {
    const std::string json = std::string("{\"rtc.video.custom_profile\":") + steps[i] + "}";
    ASSERT_EQ(helper().setParameters(json.c_str()), 0);
    EXPECT_EQ(changes, expectedChanges[i]) << steps[i];
  }
  EXPECT_EQ(context_->effectiveVideoProfile(),
            (CallContext::VideoProfileValues{640, 240, 15, 300, 100, 0}));
  // The custom group holds the last document only.
  EXPECT_EQ(context_->customVideoProfile()[1], CallContext::kProfileUnset);
}

TEST_F(CallContextHandlersTest, LastmileProbeStartsStopsAndBringsTheProxy) {
  ASSERT_EQ(helper().setParameters(R"({"rtc.proxy_server":[1,"10.0.0.5",3000]})"), 0);
  ASSERT_EQ(helper().setBool("rtc.enable_proxy", true), 0);
  ASSERT_EQ(
      helper().setParameters(R"({"rtc.lastmile_probe_test":{"enable":true,"probeUplink":true,)"
                             R"("expectedUplinkBitrate":500000}})"),
      0);
  ASSERT_NE(context_->lastmileProbe(), nullptr);
  // A second request replaces the probe; stopping in IDLE drops the proxy.
  ASSERT_EQ(
      helper().setParameters(R"({"rtc.lastmile_probe_test":{"enable":true,"probeDownlink":true}})"),
      0);
  ASSERT_EQ(helper().setParameters(R"({"rtc.lastmile_probe_test":{"enable":false}})"), 0);
  EXPECT_EQ(context_->lastmileProbe(), nullptr);
  ASSERT_EQ(helper().setParameters(R"({"rtc.lastmile_probe_test":{"enable":false}})"), 0);
  EXPECT_EQ(journal_, (std::vector<std::string>{"set 1 [10.0.0.5] 3000", "start OutChannel",
                                                "probe 10 500000 0", "set 1 [10.0.0.5] 3000",
                                                "start OutChannel", "probe gone", "probe 01 0 0",
                                                "reset", "probe gone"}));
}

TEST_F(CallContextHandlersTest, FallbackKeysAndCallId) {
  struct Case {
    const char* json;
    int expected;
  };
  const Case cases[] = {
      {R"({"rtc.log_file":7})", -2},
      {R"({"rtc.log_size":"big"})", -2},
      {R"({"rtc.log_filter":true})", -2},
      {R"({"rtc.api.set_uid_compatible_mode":"yes"})", -2},
      {R"({"rtc.api.set_uid_compatible_mode":true})", -2},  // already compatible
      {R"({"rtc.api.set_uid_compatible_mode":false})", 0},
      {R"({"rtc.api.set_uid_compatible_mode":false})", -2},  // already string mode
      {R"({"rtc.no_such_key":1})", -4},
  };
  for (const Case& c : cases) EXPECT_EQ(helper().setParameters(c.json), c.expected) << c.json;
  {
    // The log filter reaches the process logger.
    testing::LogCapture log;
    ASSERT_EQ(helper().setParameters(R"({"rtc.log_filter":15})"), 0);
    EXPECT_EQ(log.logger()->filter(), 15u);
  }
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  EXPECT_EQ(helper().setParameters(R"({"rtc.api.set_uid_compatible_mode":true})"), -2);
  commons::JsonDocument output;
  ASSERT_EQ(engine_.getParameters(R"(["rtc.call_id"])", output), 0);
  EXPECT_EQ(std::string(output.getString("rtc.call_id", "")), context_->sessionId());
  EXPECT_FALSE(context_->sessionId().empty());
}

TEST_F(CallContextHandlersTest, GetParameterAnswersOnlyItsOwnKeys) {
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  struct Case {
    const char* key;
    int expected;
  };
  const Case cases[] = {
      {"rtc.call_id", 0},
      {"rtc.api.set_uid_compatible_mode", 0},
      {"rtc.no_such_key", -2},
      {"rtc.log_file", -2},  // settable, but not readable here
      {"", -2},
  };
  for (const Case& c : cases) {
    commons::JsonDocument output;
    EXPECT_EQ(context_->getParameter(c.key, output), c.expected) << c.key;
    EXPECT_EQ(output.isValid(), c.expected == 0) << c.key;
  }
  commons::JsonDocument id;
  ASSERT_EQ(context_->getParameter("rtc.call_id", id), 0);
  EXPECT_EQ(std::string(id.asString("")), context_->sessionId());
  EXPECT_EQ(context_->setParameter("rtc.no_such_key", commons::JsonDocument("1")), -4);
}

TEST_F(CallContextHandlersTest, PlayoutConfigurationAndMinimumDelay) {
  PlayoutConfig config;
  EXPECT_EQ(context_->applyPlayoutConfig(config), -7);
  RecordingMediaControl control;
  context_->setMediaControl(&control);
  std::vector<std::string> counters;
  SignalSubscriber listener;
  context_->counterSignal.connect(&listener, [&](const std::vector<CounterEntry>& entries) {
    for (const CounterEntry& e : entries)
      counters.push_back(std::to_string(e.id) + "=" + std::to_string(e.value));
  });
  config.values[1] = 40;
  config.values[2] = 0;
  EXPECT_EQ(context_->applyPlayoutConfig(config), 0);
  EXPECT_EQ(counters, (std::vector<std::string>{"22=40", "23=0"}));
  control.answer = -3;
  EXPECT_EQ(context_->applyPlayoutConfig(config), -3);
  EXPECT_EQ(counters.size(), 2u);
  control.answer = 0;

  control.applied.clear();
  {
    testing::LogCapture log;
    ASSERT_EQ(helper().setInt("rtc.min_playout_delay", 5000), 0);
    EXPECT_EQ(log.count("[CALLCTX]: API set min play out delay 5000 ms, max than the max of neteq "
                        "support use 4s instead."),
              1);
  }
  EXPECT_EQ(context_->parameters().misc.minPlayoutDelay.value(), 4000);
  EXPECT_EQ(context_->parameters().audio.playoutDelayMs, 4000);
  EXPECT_EQ(control.applied, std::vector<std::string>{"playout -1 -1 -1 4000 -1"});
  context_->setMediaControl(nullptr);
}

// Each role's media defaults hand their audio playout delay to the media
// control (the audience's 1000 ms, the broadcaster's 100 ms), and a
// positive minimum replaces both in a live profile.
TEST_F(CallContextHandlersTest, RoleDefaultsHandTheirPlayoutDelayToTheMediaControl) {
  RecordingMediaControl control;
  context_->setMediaControl(&control);
  ASSERT_EQ(helper().setInt("rtc.channel_profile", 1), 0);  // the audience's defaults
  context_->setClientRole(kClientRoleBroadcaster);
  context_->setClientRole(kClientRoleAudience);
  ASSERT_EQ(helper().setInt("rtc.min_playout_delay", 300), 0);
  context_->setClientRole(kClientRoleBroadcaster);
  EXPECT_EQ(control.applied,
            (std::vector<std::string>{"playout -1 -1 -1 1000 -1", "playout -1 -1 -1 100 -1",
                                      "playout -1 -1 -1 1000 -1", "playout -1 -1 -1 300 -1",
                                      "playout -1 -1 -1 300 -1"}));
  EXPECT_EQ(context_->parameters().video.playoutDelayMs, 300);
  context_->setMediaControl(nullptr);
}

TEST_F(CallContextHandlersTest, ReportHeaderByProfileRoleAndNetwork) {
  struct Case {
    int32_t profile;
    int32_t role;
    int32_t network;
    bool communication, broadcaster, audience, mobile2G;
  };
  const Case cases[] = {
      {0, kClientRoleBroadcaster, kNetworkWifi, true, false, false, false},
      {1, kClientRoleBroadcaster, kNetworkMobile2G, false, true, false, true},
      {1, kClientRoleAudience, kNetworkMobile3G, false, false, true, false},
      {2, kClientRoleAudience, kNetworkLan, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.profile) + "/" + std::to_string(c.role));
    ASSERT_EQ(helper().setInt("rtc.channel_profile", c.profile), 0);
    context_->setClientRole(c.role);
    context_->setNetworkType(c.network);
    context_->setChannelId(77);
    ReportEventHeader header = makeReportEventHeader(*context_);
    EXPECT_EQ(header.context, context_.get());
    EXPECT_EQ(header.channelId, 77u);
    EXPECT_EQ(header.tickMs, 4242);
    EXPECT_EQ(header.communication, c.communication);
    EXPECT_EQ(header.liveBroadcaster, c.broadcaster);
    EXPECT_EQ(header.liveAudience, c.audience);
    EXPECT_EQ(header.mobile2G, c.mobile2G);
  }
}

TEST_F(CallContextHandlersTest, VideoKeysSignalsAndApiReports) {
  std::vector<std::string> heard;
  SignalSubscriber listener;
  context_->videoCaptureSignal.connect(
      &listener, [&](bool on) { heard.push_back("capture " + std::to_string(on)); });
  context_->remoteVideoStreamSignal.connect(&listener, [&](uint32_t uid, int32_t type) {
    heard.push_back("stream " + std::to_string(uid) + " " + std::to_string(type));
  });
  context_->audioOptionsSignal.connect(&listener, [&](const commons::JsonDocument& document) {
    heard.push_back("options " + document.toString());
  });
  ASSERT_EQ(helper().setParameters(R"({"rtc.video.capture":true})"), 0);
  ASSERT_EQ(helper().setParameters(R"({"rtc.video.set_remote_video_stream":[9,1]})"), 0);
  ASSERT_EQ(helper().setParameters(R"({"rtc.audio.options":{"a":1}})"), 0);
  ASSERT_EQ(helper().setBool("rtc.audio.enabled", false), 0);
  ASSERT_EQ(helper().setBool("rtc.video.enabled", true), 0);
  ASSERT_EQ(helper().setInt("rtc.video.set_remote_default_video_stream_type", 1), 0);
  ASSERT_EQ(context_->joinChannel(joinParams("key", "room")), 0);
  EXPECT_EQ(helper().setInt("rtc.video.set_remote_default_video_stream_type", 0), -5);
  EXPECT_EQ(context_->parameters().video.setRemoteDefaultVideoStreamType.value(), 1);
  EXPECT_EQ(heard, (std::vector<std::string>{"capture 1", "stream 9 1", "options {\"a\":1}"}));
  std::vector<std::string> reports;
  for (const std::string& call : notification_.calls())
    if (call.rfind("onApiCallResult(", 0) == 0) reports.push_back(call);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_NE(reports[0].find("rtc.audio.options"), std::string::npos);
  EXPECT_NE(reports[1].find("rtc.api.disable_audio"), std::string::npos);
  EXPECT_NE(reports[2].find("rtc.api.enable_video"), std::string::npos);
  EXPECT_NE(reports[3].find("rtc.api.set_remote_default_video_stream_type"), std::string::npos);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
