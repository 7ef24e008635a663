#include "sek_sdk/src/facilities/stats_events/call_reporter/call_event_reporter.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/converter_test_support.h"
#include "sek_sdk/src/facilities/stats_events/reporter/diagnostic_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/facilities/tools/crash_records.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_report_records.h"
#include "sek_sdk_private/src/call_engine/relay_receive/packet_receivers.h"
#include "sek_sdk_private/src/call_types/tarv_result.h"
#include "sek_sdk_private/src/call_types/video_stream_switch_event.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

// What a listener saw of one event: the header members and the envelope.
struct Seen {
  int32_t id = 0;
  std::string sid;
  std::string cname;
  int64_t gatewayNumber = 0;
  int64_t cid = 0;
  int64_t uid = 0;
  int64_t lts = 0;
  int64_t elapse = 0;
  int64_t peer = 0;
  int64_t spaceId = 0;
  std::string envelope;
};

class Recorder : public IReportEventListener {
 public:
  void onReportEvent(const ReportEventInfo& e) override {
    Seen seen;
    seen.id = e.id;
    seen.sid = e.sid;
    seen.cname = e.cname;
    seen.gatewayNumber = e.gatewayNumber;
    seen.cid = e.cid;
    seen.uid = e.uid;
    seen.lts = e.lts;
    seen.elapse = e.elapse;
    seen.peer = e.peer;
    seen.spaceId = e.spaceId;
    seen.envelope = e.convert();
    events.push_back(seen);
  }
  std::vector<Seen> events;  // the worker
};

// The report links' packet counters as the statistics event reads them:
// kind k gives {10k+1, 10k+2, 10k+3, 10k+4}, each plus `bump`.
class CountingLinks : public IReportLinkSender {
 public:
  size_t send(const std::string& packet, int32_t, uint32_t, uint32_t, uint32_t) override {
    return packet.size();
  }
  void onAck(const std::string&, uint32_t) override {}
  bool getPacketStats(int32_t kind, uint32_t out[4]) const override {
    for (uint32_t i = 0; i < 4; ++i) out[i] = 10 * static_cast<uint32_t>(kind) + i + 1 + bump;
    return true;
  }
  uint32_t bump = 0;
};

class NoCache : public IReportCacheStore {
 public:
  ReportCacheMap copy() override { return {}; }
  size_t size() override { return 0; }
  void put(const ReportCacheRecord&) override {}
  bool erase(int64_t) override { return false; }
};

// Lines of a protoc text, sorted: the order of the fields is protoc's.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Decodes each event with protoc: the envelope as the report envelope
// (its id line checked), its msg as `types[i]`; returns the message texts.
std::vector<std::string> decode(const std::vector<Seen>& events,
                                const std::vector<std::string>& types) {
  std::vector<testing::ProtocCli::Decoding> envelopes;
  std::vector<testing::ProtocCli::Decoding> messages;
  for (size_t i = 0; i < events.size(); ++i) {
    envelopes.push_back({"io.qovix.pb.message.Message", events[i].envelope});
    int32_t id = 0;
    std::string msg = converter_test::innerMessage(events[i].envelope, &id);
    EXPECT_EQ(id, events[i].id) << types[i];
    messages.push_back({"io.qovix.pb.kemsdk." + types[i], msg});
  }
  testing::ProtocCli envelope_protoc(converter_test::kProtoDir, "report_message.proto");
  testing::ProtocCli message_protoc(converter_test::kProtoDir, "report_kemsdk.proto");
  std::vector<testing::ProtocRun> envelope_runs = envelope_protoc.decodeAll(envelopes);
  std::vector<testing::ProtocRun> message_runs = message_protoc.decodeAll(messages);
  std::vector<std::string> texts;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_TRUE(envelope_runs.at(i).ok) << types[i] << ": " << envelope_runs.at(i).error;
    EXPECT_TRUE(message_runs.at(i).ok) << types[i] << ": " << message_runs.at(i).error;
    const std::string id_line = "id: " + std::to_string(events[i].id) + "\n";
    EXPECT_EQ(envelope_runs[i].output.compare(0, id_line.size(), id_line), 0)
        << types[i] << ": " << envelope_runs[i].output;
    texts.push_back(message_runs[i].output);
  }
  return texts;
}

class CallEventReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_.run([&] {
      engine_ = std::make_unique<base::ParameterEngine>();
      context_ = std::make_unique<CallContext>(engine_.get(), nullptr);
      listeners_.add(&recorder_);
      reporter_ = makeReporter(*context_);
    });
  }
  void TearDown() override {
    worker_.run([&] {
      reporter_.reset();
      context_.reset();
      other_context_.reset();
      engine_.reset();
      service_.reset();
    });
  }

  std::unique_ptr<CallEventReporter> makeReporter(CallContext& context) {
    CallReportSources sources;
    sources.listeners = [this] { return &listeners_; };
    sources.tickMs = [this] { return tick_; };
    sources.nowMs = [this] { return now_; };
    sources.appId = [] { return std::string("app-id"); };
    sources.deviceId = [] { return std::string("device-1"); };
    sources.installId = [] { return std::string("install-1"); };
    sources.sdkVersion = [](int32_t* build) {
      *build = 77;
      return std::string("4.2.0");
    };
    sources.network = [this](ReportNetworkFacts* out) {
      *out = network_;
      return true;
    };
    sources.reportService = [this] { return service_.get(); };
    sources.dnsParsedTime = [] { return 35; };
    sources.linkCount = [] { return 2; };
    sources.configServiceVersion = [] { return std::string("cfg-9"); };
    sources.configElapsed = [] { return 120; };
    sources.abTestSuccess = [] { return true; };
    return std::make_unique<CallEventReporter>(context, sources);
  }

  // Runs `step` on the worker; the events reported meanwhile.
  std::vector<Seen> emit(const std::function<void(CallContext&)>& step) {
    std::vector<Seen> out;
    worker_.run([&] {
      const size_t before = recorder_.events.size();
      step(*context_);
      out.assign(recorder_.events.begin() + static_cast<std::ptrdiff_t>(before),
                 recorder_.events.end());
    });
    return out;
  }

  testing::TestWorker worker_;
  std::unique_ptr<base::ParameterEngine> engine_;  // the worker owns all below
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<CallContext> other_context_;
  std::unique_ptr<CallEventReporter> reporter_;
  ReportEventListeners listeners_;
  Recorder recorder_;
  std::unique_ptr<ReportService> service_;
  CountingLinks links_;
  NoCache cache_;
  int64_t tick_ = 0;
  int64_t now_ = 0;
  ReportNetworkFacts network_;
};

struct HookCase {
  std::string name;
  std::function<void(CallContext&)> emit;
  int32_t id;
  std::string type;
  std::string expected;  // protoc's text of the message (header all default)
  // The record's peer, also where the message leaves it out; -1: not
  // checked.
  int64_t peer = -1;
};

// Runs every case with an all-default header (no call values, both clocks
// at 0): each emission gives exactly one event, whose message protoc reads
// as the case says.
void checkHooks(
    const std::function<std::vector<Seen>(const std::function<void(CallContext&)>&)>& emit_fn,
    const std::vector<HookCase>& cases) {
  std::vector<Seen> events;
  std::vector<std::string> types;
  for (const HookCase& c : cases) {
    std::vector<Seen> got = emit_fn(c.emit);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].id, c.id) << c.name;
    if (c.peer >= 0) {
      EXPECT_EQ(got[0].peer, c.peer) << c.name;
    }
    events.push_back(got[0]);
    types.push_back(c.type);
  }
  std::vector<std::string> texts = decode(events, types);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines(texts[i]), lines(cases[i].expected)) << cases[i].name << ":\n" << texts[i];
  }
}

FirstRemoteInfo remote(uint8_t codec, uint16_t stream) {
  FirstRemoteInfo info;
  info.codec = codec;
  info.streamId = stream;
  return info;
}

TEST_F(CallEventReporterTest, MediaFlowHooksReportTheirMembers) {
  const uint32_t top = 0x80000001u;  // reported zero-extended
  PeerFirstFrameRecord frame;
  frame.uid = top;
  frame.publishDuration = 1500;
  frame.joinSuccessElapse = 300;
  frame.firstFrameElapse = 450;
  frame.timeout = 5000;
  frame.publishKnown = true;
  std::vector<HookCase> cases = {
      {"first audio sent", [](CallContext& c) { c.firstLocalAudioSentSignal.emit(9); }, 7,
       "FirstAudioPacketSent", "codec: 9\n"},
      {"first audio received",
       [&](CallContext& c) { c.firstRemoteAudioSignal.emit(top, remote(3, 0)); }, 8,
       "FirstAudioPacketReceived", "peer: 2147483649\ncodec: 3\n", 2147483649},
      {"audio stopped", [](CallContext& c) { c.localAudioStateSignal.emit("Disabled;Mute-Self;"); },
       9, "AudioSendingStopped", "reason: \"Disabled;Mute-Self;\"\n"},
      {"audio disabled", [](CallContext& c) { c.localAudioDisabledSignal.emit(1); }, 10,
       "AudioDisabled", ""},
      {"audio enabled again", [](CallContext& c) { c.localAudioDisabledSignal.emit(0); }, 11,
       "AudioEnabled", ""},
      {"first video sent", [](CallContext& c) { c.firstLocalVideoSentSignal.emit(2); }, 12,
       "FirstVideoPacketSent", "codec: 2\n"},
      {"first video received",
       [&](CallContext& c) { c.firstRemoteVideoSignal.emit(5, remote(1, 0)); }, 13,
       "FirstVideoPacketReceived", "peer: 5\ncodec: 1\n"},
      {"first frame decoded, negative elapsed kept",
       [](CallContext& c) { c.firstVideoDecodedSignal.emit(6, 640, 360, -20); }, 136,
       "FirstVideoFrameDecoded", "peer: 6\nwidth: 640\nheight: 360\nelapse: -20\n"},
      {"first frame drawn", [](CallContext& c) { c.firstVideoDrawnSignal.emit(6, 320, 180, 40); },
       137, "FirstVideoFrameDrawed", "peer: 6\nwidth: 320\nheight: 180\nelapse: 40\n"},
      {"video stopped", [](CallContext& c) { c.localVideoStateSignal.emit("No-Capture;"); }, 14,
       "VideoSendingStopped", "reason: \"No-Capture;\"\n"},
      {"video disabled", [](CallContext& c) { c.localVideoEnabledSignal.emit(false); }, 15,
       "VideoDisabled", ""},
      {"video enabled", [](CallContext& c) { c.localVideoEnabledSignal.emit(true); }, 16,
       "VideoEnabled", ""},
      {"stream selected", [](CallContext& c) { c.remoteVideoStreamSignal.emit(8, 1); }, 138,
       "VideoStreamSelected", "streamType: 1\n", 8},
      {"stream change asked", [](CallContext& c) { c.videoStreamChangeRequestSignal.emit(0); }, 139,
       "VideoStreamChangeRequest", ""},
      {"first data sent, stream 65535",
       [](CallContext& c) { c.firstLocalDataStreamSignal.emit(65535); }, 140, "FirstDataPacketSent",
       "transportType: 65535\n"},
      {"first data received",
       [&](CallContext& c) { c.firstRemoteDataStreamSignal.emit(9, remote(0, 65535)); }, 141,
       "FirstDataPacketReceived", "transportType: 65535\n", 9},
      {"peer video decoded", [&](CallContext& c) { c.peerFirstVideoDecodedSignal.emit(frame); },
       383, "PeerFirstVideoFrameDecoded",
       "peeruid: 2147483649\npeerPublishDuration: 1500\njoinChannelSuccessElapse: 300\n"
       "firstDrawnElapse: 450\navailablePublish: true\n"},
      {"peer video timeout", [&](CallContext& c) { c.peerFirstVideoTimeoutSignal.emit(frame); },
       405, "PeerFirstVideoFrameDecodedTimeout",
       "peeruid: 2147483649\ntimeout: 5000\npeerPublishDuration: 1500\n"
       "joinChannelSuccessElapse: 300\navailablePublish: true\n"},
      {"peer audio decoded", [&](CallContext& c) { c.peerFirstAudioDecodedSignal.emit(frame); },
       382, "PeerFirstAudioFrameDecoded",
       "peeruid: 2147483649\npeerPublishDuration: 1500\njoinChannelSuccessElapse: 300\n"
       "firstDrawnElapse: 450\navailablePublish: true\n"},
      {"peer audio timeout", [&](CallContext& c) { c.peerFirstAudioTimeoutSignal.emit(frame); },
       404, "PeerFirstAudioFrameDecodedTimeout",
       "peeruid: 2147483649\ntimeout: 5000\npeerPublishDuration: 1500\n"
       "joinChannelSuccessElapse: 300\navailablePublish: true\n"},
  };
  checkHooks([this](const std::function<void(CallContext&)>& s) { return emit(s); }, cases);
}

// The API switch raises both the call context's enable signal and, through
// the disabled microphone track, the audio stream manager's signal: only the
// latter reports, so one switch gives one event.
TEST_F(CallEventReporterTest, AudioDisabledIsReportedOncePerSwitch) {
  for (bool enabled : {false, true}) {
    EXPECT_TRUE(emit([&](CallContext& c) { c.localAudioEnabledSignal.emit(enabled); }).empty())
        << enabled;
    std::vector<Seen> got =
        emit([&](CallContext& c) { c.localAudioDisabledSignal.emit(enabled ? 0 : 1); });
    ASSERT_EQ(got.size(), 1u) << enabled;
    EXPECT_EQ(got[0].id, enabled ? 11 : 10);
  }
}

TEST_F(CallEventReporterTest, PeerTokenAndSettingHooksReportTheirMembers) {
  VideoStreamSwitchEvent sw;
  sw.kind = 2;
  sw.uid = 0xFFFFFFFFu;
  sw.streamType = 1;
  sw.word = 7;
  sw.requestValue1 = 100;
  sw.requestValue2 = 250;
  PrivilegeWillExpireNotice notice;
  notice.token = "canary-token-0123456789";
  notice.entries.resize(2);
  notice.entries[0].privilege = 65535;
  notice.entries[0].remainingTime = 30;
  notice.entries[0].expireTs = 1700000030000ULL;
  notice.entries[1].privilege = 1;
  notice.entries[1].remainingTime = 0xFFFFFFFFu;
  notice.entries[1].expireTs = 5;
  PrivilegeWillExpireNotice empty;
  empty.token = "canary-token-0123456789";
  std::vector<HookCase> cases = {
      {"switch answered", [&](CallContext& c) { c.switchLiveVideoStreamSignal.emit(sw); }, 132,
       "SwitchVideoStream",
       "eventType: 2\nexpectedStream: 1\nrequestId: 7\nbeginTs: 100\nendTs: 250\n", 4294967295},
      {"max payload", [](CallContext& c) { c.maxVideoPayloadSignal.emit(1200); }, 135,
       "MaxVideoPayloadSet", "maxPayload: 1200\n"},
      {"online", [](CallContext& c) { c.peerOnlineSignal.emit(12, 900); }, 17, "PeerOnlineStatus",
       "peer: 12\n"},
      {"offline", [](CallContext& c) { c.peerOfflineSignal.emit(12, "dropped", 1); }, 18,
       "PeerOfflineStatus", "peer: 12\nreason: \"dropped\"\n"},
      {"peer audio muted", [](CallContext& c) { c.remoteAudioPublishedSignal.emit(12, true); }, 19,
       "AudioMutePeerStatus", "peer: 12\nmuted: true\n"},
      {"peer video unmuted", [](CallContext& c) { c.remoteVideoPublishedSignal.emit(12, false); },
       20, "VideoMutePeerStatus", "peer: 12\n"},
      {"fallback", [](CallContext& c) { c.remoteFallbackSignal.emit(12, 0, 2); }, 153,
       "RemoteFallbackStatus", "dst: 2\n", 12},
      {"all audio muted", [](CallContext& c) { c.muteAllRemoteAudioSignal.emit(true); }, 21,
       "AudioMuteAllStatus", "muted: true\n"},
      {"all video muted", [](CallContext& c) { c.muteAllRemoteVideoSignal.emit(true); }, 22,
       "VideoMuteAllStatus", "muted: true\n"},
      {"default stream", [](CallContext& c) { c.defaultRemoteStreamTypeSignal.emit(1); }, 143,
       "DefaultPeerStatus", "streamType: 1\n"},
      {"aggressive level", [](CallContext& c) { c.videoBandwidthAggressiveLevelSignal.emit(3); },
       121, "VideoBandwidthAggressiveLevel", "level: 3\n"},
      {"token notice: entries, no token", [&](CallContext& c) { c.tokenNoticeSignal.emit(notice); },
       132, "PPrivilegeWillExpire",
       "privilegeExpireInfos {\n  privilege: -1\n  remainingTime: 30\n"
       "  expireTs: 1700000030000\n}\nprivilegeExpireInfos {\n  privilege: 1\n"
       "  remainingTime: -1\n  expireTs: 5\n}\n"},
      {"token notice without entries", [&](CallContext& c) { c.tokenNoticeSignal.emit(empty); },
       132, "PPrivilegeWillExpire", ""},
      {"renewal sent, token left out",
       [](CallContext& c) { c.tokenRenewedSignal.emit("canary-token-0123456789"); }, 23,
       "RenewToken", ""},
      {"renewal answered", [](CallContext& c) { c.renewTokenResponseSignal.emit(-7); }, 24,
       "RenewTokenRes", "res_code: -7\n"},
      {"pacing on", [](CallContext& c) { c.sendVideoPacedSignal.emit(true); }, 124,
       "SendVideoPaced", "isEnabled: true\n"},
      {"playout delay", [](CallContext& c) { c.minPlayoutDelaySignal.emit(80); }, 122,
       "AppSetMinPlayoutDelay", "playoutDelay: 80\n"},
      {"start bitrate", [](CallContext& c) { c.videoStartBitrateSignal.emit(600); }, 123,
       "AppSetVideoStartBitRate", "startVideoBitRate: 600\n"},
  };
  checkHooks([this](const std::function<void(CallContext&)>& s) { return emit(s); }, cases);
  worker_.run([&] {
    for (const Seen& seen : recorder_.events) {
      EXPECT_EQ(seen.envelope.find("canary-token"), std::string::npos) << seen.id;
    }
  });
}

TEST_F(CallEventReporterTest, JoinServerAndDiagnosticHooksReportTheirMembers) {
  CustomReportMessage custom;
  custom.reportId = "r1";
  custom.category = "cat";
  custom.event = "ev";
  custom.label = "lb";
  custom.value = -5;
  CrashEventRecord crash;
  crash.info.crashTs = 1699999999000ULL;
  crash.info.crashAddr = 0x1000;
  crash.info.crashId = "crash-1";
  crash.context.sessionId = "old-sid";
  crash.context.buildNo = 31;
  AbTestEntry entry;
  entry.feature = "f";
  entry.tag = "t";
  entry.params = "p";
  network_.type = kNetworkWifi;
  network_.subtype = 4;
  network_.signalLevel = 3;
  network_.rssi = -60;
  std::vector<HookCase> cases = {
      {"custom message", [&](CallContext& c) { c.customReportSignal.emit(custom); }, 10000,
       "UserAnalytics",
       "reportId: \"r1\"\ncategory: \"cat\"\nevent: \"ev\"\nlabel: \"lb\"\nvalue: -5\n"},
      {"leave, then nothing without a report service",
       [](CallContext& c) { c.leaveChannelSignal.emit(); }, 4, "Quit", "dnsParsedTime: 35\n"},
      {"network on wifi: no rssi", [](CallContext& c) { c.networkChangedSignal.emit(true, 1, 2); },
       128, "NetworkInformation", "networkType: 2\nnetworkSubType: 4\nsiglevel: 3\n"},
      {"error", [](CallContext& c) { c.errorSignal.emit(17, "refused"); }, 142, "Error",
       "errorNo: 17\ndescription: \"refused\"\n"},
      {"a/b entry at its own time", [&](CallContext& c) { c.abTestSignal.emit(entry, 5000); }, 125,
       "ABTest", "lts: 5000\nfeature: \"f\"\ntag: \"t\"\nparams: \"p\"\n"},
      {"join timed out", [](CallContext& c) { c.joinTimeoutSignal.emit(20000); }, 406,
       "JoinChannelTimeout", "timeout: 20000\n"},
  };
  checkHooks([this](const std::function<void(CallContext&)>& s) { return emit(s); }, cases);
  std::vector<Seen> crashes = emit([&](CallContext& c) { c.crashReportSignal.emit(crash); });
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0].id, 345);
  std::vector<std::string> text = decode(crashes, {"CrashEvent"});
  EXPECT_NE(text[0].find("\"crash-1\""), std::string::npos) << text[0];
  EXPECT_NE(text[0].find("\"old-sid\""), std::string::npos) << text[0];
}

// The common header: the call's texts and numbers, elapse in 64 bits and
// never negative, the context's own space id.
TEST_F(CallEventReporterTest, CommonHeaderCarriesTheCallsValues) {
  struct Case {
    std::string name;
    int64_t start;
    int64_t tick;
    int64_t elapse;
  };
  const std::vector<Case> cases = {
      {"ordinary", 1000, 4500, 3500},
      {"begin time ahead", 9000, 4500, 0},
      {"more than 24 days", 1000, 1000 + (int64_t{1} << 31) + 5, (int64_t{1} << 31) + 5},
      {"begin in the future by 2^31", (int64_t{1} << 32), 3, 0},
  };
  for (const Case& c : cases) {
    std::vector<Seen> got = emit([&](CallContext& context) {
      context.setSessionId("sid-1");
      context.setChannelName("room");
      context.setChannelId(0xFFFFFFFEu);
      context.setGatewayValue(0x80000000u);
      context.setLocalUid(0x90000000u);
      context.setCallStartTime(c.start);
      tick_ = c.tick;
      now_ = 1700000000123;
      context.maxVideoPayloadSignal.emit(1);
    });
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].elapse, c.elapse) << c.name;
    EXPECT_EQ(got[0].sid, "sid-1");
    EXPECT_EQ(got[0].cname, "room");
    EXPECT_EQ(got[0].cid, 0xFFFFFFFELL);
    EXPECT_EQ(got[0].gatewayNumber, 0x80000000LL);
    EXPECT_EQ(got[0].uid, 0x90000000LL);
    EXPECT_EQ(got[0].lts, 1700000000123);
    EXPECT_EQ(got[0].peer, 0);
  }

  // Two calls of one context share its space id; another context has its
  // own, and the id is no address.
  int64_t first = 0;
  int64_t second = 0;
  int64_t other = 0;
  worker_.run([&] {
    context_->maxVideoPayloadSignal.emit(1);
    first = recorder_.events.back().spaceId;
    reporter_ = makeReporter(*context_);  // the next call
    context_->maxVideoPayloadSignal.emit(1);
    second = recorder_.events.back().spaceId;
    other_context_ = std::make_unique<CallContext>(engine_.get(), nullptr);
    std::unique_ptr<CallEventReporter> other_reporter = makeReporter(*other_context_);
    other_context_->maxVideoPayloadSignal.emit(1);
    other = recorder_.events.back().spaceId;
  });
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_NE(first, static_cast<int64_t>(reinterpret_cast<uintptr_t>(context_.get())));
  EXPECT_GT(first, 0);
}

TEST_F(CallEventReporterTest, ErrorCodeOncePerCallAndNothingAfterDestruction) {
  std::vector<Seen> got = emit([](CallContext& c) {
    c.errorSignal.emit(17, "a");
    c.errorSignal.emit(17, "b");
    c.errorSignal.emit(18, "c");
  });
  ASSERT_EQ(got.size(), 2u);
  got = emit([&](CallContext& c) {
    reporter_ = makeReporter(c);  // a new call reports the code again
    c.errorSignal.emit(17, "a");
  });
  EXPECT_EQ(got.size(), 1u);
  got = emit([&](CallContext& c) {
    reporter_.reset();
    c.errorSignal.emit(19, "d");
    c.maxVideoPayloadSignal.emit(1);
    c.leaveChannelSignal.emit();
  });
  EXPECT_TRUE(got.empty());
}

TEST_F(CallEventReporterTest, GatewayAnswers) {
  struct Case {
    std::string name;
    uint32_t context_cid;
    uint32_t context_uid;
    TarvResult answer;
    int64_t cid;
    int64_t uid;
    std::string expected;
  };
  TarvResult success;
  success.cid = 41;
  success.uid = 42;
  success.responseNumber = 1;
  success.elapsedMs = 120;
  success.responder = commons::makeSocketAddress("198.51.100.7", 8000);
  success.timedOut = {commons::makeSocketAddress("198.51.100.8", 8000)};
  TarvResult second = success;
  second.responseNumber = 2;
  TarvResult timed_out;
  timed_out.code = kTarvTimedOut;
  timed_out.serverCode = 3;
  timed_out.elapsedMs = 2000;
  timed_out.timedOut = {commons::makeSocketAddress("198.51.100.8", 8000),
                        commons::makeSocketAddress("198.51.100.9", 8000)};
  const std::vector<Case> cases = {
      {"first success before the login", 0, 0, success, 41, 42,
       "cid: 41\nuid: 42\nsuccess: true\nec: -1\nserverIp: \"198.51.100.7\"\nfirstSuccess: true\n"
       "responseTime: 120\nconnectType: -1\n"},
      {"later answer keeps the call's ids", 5, 6, second, 5, 6,
       "cid: 5\nuid: 6\nsuccess: true\nec: -1\nserverIp: \"198.51.100.7\"\n"
       "responseTime: 120\nconnectType: -1\n"},
      {"time-out lists the gateways tried", 0, 0, timed_out, 0, 0,
       "ec: 104\nsc: 3\nresponseTime: 2000\nserverIpList: \"198.51.100.8\"\n"
       "serverIpList: \"198.51.100.9\"\nconnectType: -1\n"},
  };
  std::vector<Seen> events;
  std::vector<std::string> types;
  for (const Case& c : cases) {
    std::vector<Seen> got = emit([&](CallContext& context) {
      context.setChannelId(c.context_cid);
      context.setLocalUid(c.context_uid);
      context.gatewayResponseSignal.emit(c.answer);
    });
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].cid, c.cid) << c.name;
    EXPECT_EQ(got[0].uid, c.uid) << c.name;
    events.push_back(got[0]);
    types.push_back("Tarv");
  }
  std::vector<std::string> texts = decode(events, types);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines(texts[i]), lines(cases[i].expected)) << cases[i].name << ":\n" << texts[i];
  }
}

// A media-relay link that only tells which server it is connected to.
class FakeRelayLink : public IKemClient {
 public:
  explicit FakeRelayLink(commons::SocketAddress server) : server_(server) {}
  bool hasLocalStreams() override { return false; }
  bool isJoined() override { return true; }
  int32_t getLinkIndex() override { return 0; }
  uint16_t getRtt() override { return 0; }
  void renewToken(const std::string&) override {}
  uint64_t getLastReceiveTime() override { return 0; }
  const commons::SocketAddress& getServerAddress() override { return server_; }
  KemLinkQuality getLinkStatsSummary() override { return {}; }
  int join(const commons::SocketAddress&, const std::string&, int32_t) override { return 0; }
  int connect(int32_t) override { return 0; }
  void disconnect() override {}
  int leave() override { return 0; }
  int sendAudioPacket(const AudioPacketRecord&) override { return 0; }
  int sendAudioBundle(const AudioPacketList&) override { return 0; }
  int sendVideoPacket(const VideoPacketRecord&) override { return 0; }
  int sendVideoResendRequest(uint32_t, const std::set<uint16_t>&, uint32_t, uint8_t) override {
    return 0;
  }
  int sendAudioResendRequest(uint32_t, const std::set<uint16_t>&, uint32_t) override { return 0; }
  int sendDataStreamMessage(const DataStreamMessage&) override { return 0; }
  int sendMessage(const commons::PackableMessage&) override { return 0; }
  int sendDataStreamState(const DataStreamMessage&) override { return 0; }
  int sendPeerTimedPacket(const PeerPacketRecord&) override { return 0; }
  int sendPeerPacket(const std::string&) override { return 0; }
  int sendEmbeddedMessage(const commons::PackableMessage&) override { return 0; }
  int sendOpaquePayload(const std::string&) override { return 0; }
  int sendVideoRtcpFeedback(uint32_t, uint16_t, const std::string&) override { return 0; }
  int changeClientRole() override { return 0; }
  void onJoinTimeout() override {}
  int updateAudioFecLevel(uint8_t, uint8_t) override { return 0; }
  int getAudioFecLevel(uint8_t*, uint8_t*) override { return 0; }
  int getLinkSocket() override { return -1; }
  std::shared_ptr<commons::ILink> getLink() override { return nullptr; }

 private:
  commons::SocketAddress server_;
};

// The relay's own address comes from the link the login went over; the
// acknowledging server's from the answer.
TEST_F(CallEventReporterTest, RelayLoginAnswers) {
  FakeRelayLink link(commons::makeSocketAddress("198.51.100.7", 9000));
  KemLinkResult first;
  first.link = &link;
  first.joinCount = 1;
  first.elapsed = 90;
  first.server = commons::makeSocketAddress("203.0.113.4", 4000);
  first.text = "192.0.2.50";
  first.firstJoin = true;
  KemLinkResult refused;
  refused.joinCount = 2;
  refused.elapsed = 30;
  refused.code = kKemRefused;
  refused.result = 5;
  std::vector<Seen> got = emit([&](CallContext& c) { c.kemLoginSignal.emit(first); });
  ASSERT_EQ(got.size(), 2u);  // the first join's own event comes first
  EXPECT_EQ(got[0].id, 194);
  EXPECT_EQ(got[1].id, 6);
  std::vector<Seen> second = emit([&](CallContext& c) { c.kemLoginSignal.emit(refused); });
  ASSERT_EQ(second.size(), 1u);
  got.push_back(second[0]);
  std::vector<std::string> texts = decode(got, {"FirstJoinKemSuccess", "Kem", "Kem"});
  EXPECT_EQ(lines(texts[0]),
            lines("serverIp: \"198.51.100.7\"\n"
                  "responseTime: 90\nackedLoginServerIp: \"203.0.113.4\"\n"
                  "wanIp: \"192.0.2.50\"\nconfigServiceVersion: \"cfg-9\"\nconfigElapsed: 120\n"
                  "isABTestSuccess: true\n"))
      << texts[0];
  EXPECT_EQ(lines(texts[1]),
            lines("success: true\nec: -1\nsc: -1\nfirstSuccess: true\nchannelCount: 2\n"
                  "serverIp: \"198.51.100.7\"\n"
                  "responseTime: 90\nackedLoginServerIp: \"203.0.113.4\"\n"
                  "wanIp: \"192.0.2.50\"\n"))
      << texts[1];
  EXPECT_EQ(lines(texts[2]), lines("ec: 107\nsc: 5\nchannelCount: 2\nresponseTime: 30\n"))
      << texts[2];
}

TEST_F(CallEventReporterTest, AccessPointEvents) {
  struct Case {
    std::string name;
    uint32_t context_cid;
    ApEvent event;
    int32_t id;
    std::string type;
    std::string expected;
  };
  ApEvent failed;
  failed.result = 7;
  failed.kindBits = 4;
  failed.timedOutServers = {commons::makeSocketAddress("192.0.2.1", 1),
                            commons::makeSocketAddress("192.0.2.2", 1),
                            commons::makeSocketAddress("192.0.2.3", 1)};
  ApEvent first_ok;
  first_ok.cid = 88;
  first_ok.answerCount = 1;
  first_ok.kindBits = 4;
  first_ok.connectType = kApConnectStream;
  first_ok.sender = commons::makeSocketAddress("192.0.2.9", 1);
  first_ok.addresses = {{"198.51.100.1", 1, "t"}, {"198.51.100.2", 2, "t"}};
  ApEvent second_ok = first_ok;
  second_ok.answerCount = 2;
  ApEvent worker = first_ok;
  worker.kindBits = 256;
  worker.serverCode = 9;
  worker.responseTimeMs = 40;
  worker.workerManagerName = "webrtc_cloud_proxy";
  worker.workerManagerResponse = "ok";
  const std::vector<Case> cases = {
      {"failed, three tried", 5, failed, 144, "APEvent",
       "cid: 5\nec: 7\nserverIpList: \"192.0.2.1\"\nserverIpList: \"192.0.2.2\"\n"
       "serverIpList: \"192.0.2.3\"\nflag: 4\n"},
      {"first success, call without a channel id", 0, first_ok, 144, "APEvent",
       "cid: 88\nsuccess: true\nfirstSuccess: true\nserverIp: \"192.0.2.9\"\n"
       "serverIpList: \"198.51.100.1\"\nserverIpList: \"198.51.100.2\"\nflag: 4\n"},
      {"second success", 5, second_ok, 144, "APEvent",
       "cid: 5\nsuccess: true\nserverIp: \"192.0.2.9\"\nserverIpList: \"198.51.100.1\"\n"
       "serverIpList: \"198.51.100.2\"\nflag: 4\n"},
      {"worker manager", 5, worker, 160, "APWorkerEvent",
       "cid: 5\nsuccess: true\nsc: 9\nresponseTime: 40\nserverIp: \"192.0.2.9\"\n"
       "serviceName: \"webrtc_cloud_proxy\"\nresponse_detail: \"ok\"\nfirstSuccess: true\n"},
  };
  std::vector<Seen> events;
  std::vector<std::string> types;
  for (const Case& c : cases) {
    std::vector<Seen> got = emit([&](CallContext& context) {
      context.setChannelId(c.context_cid);
      context.apEventSignal.emit(c.event);
    });
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].id, c.id) << c.name;
    events.push_back(got[0]);
    types.push_back(c.type);
  }
  // The config service's own event carries the connect type; an empty sid
  // reports nothing.
  ApEventData data = ApEventData::fromApEvent(first_ok);
  std::vector<Seen> own = emit([&](CallContext&) {
    EXPECT_EQ(reportApEvent("", data, &listeners_), -2);
    EXPECT_EQ(reportApEvent("cfg-sid", data, &listeners_), 0);
  });
  ASSERT_EQ(own.size(), 1u);
  events.push_back(own[0]);
  types.push_back("APEvent");
  std::vector<std::string> texts = decode(events, types);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines(texts[i]), lines(cases[i].expected)) << cases[i].name << ":\n" << texts[i];
  }
  EXPECT_EQ(lines(texts.back()),
            lines("sid: \"cfg-sid\"\ncid: 88\nsuccess: true\nfirstSuccess: true\n"
                  "serverIp: \"192.0.2.9\"\nserverIpList: \"198.51.100.1\"\n"
                  "serverIpList: \"198.51.100.2\"\nflag: 4\nconnectType: 2\n"))
      << texts.back();
}

TEST_F(CallEventReporterTest, SessionEventOnMobileAndOnWifi) {
  struct Case {
    std::string name;
    int32_t type;
    std::string rssi_line;
  };
  const std::vector<Case> cases = {{"4G", kNetworkMobile4G, "rssi: -70"},
                                   {"wifi", kNetworkWifi, "rssi: -1"}};
  for (const Case& c : cases) {
    network_.type = c.type;
    network_.rssi = -70;
    network_.signalLevel = 2;
    network_.subtype = 13;
    std::vector<Seen> got = emit([](CallContext& context) {
      context.setPreviousSessions("last-sid", "");
      JoinParams params;
      params.info = "free text";
      context.joinChannelSignal.emit(params);
    });
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].id, 3);
    std::string text = decode(got, {"Session"})[0];
    std::vector<std::string> have = lines(text);
    for (const std::string& line :
         {c.rssi_line, std::string("vk: \"app-id\""), std::string("ver: \"4.2.0_tomu\""),
          std::string("siglevel: 2"), std::string("os1: 1"), std::string("lsid: \"last-sid\""),
          std::string("sdkBuildNumber: 77"), std::string("cheBuildNumber: 77"),
          std::string("pnq: -1"), std::string("lost: -1"), std::string("jitter: -1")}) {
      EXPECT_TRUE(std::find(have.begin(), have.end(), line) != have.end())
          << c.name << ": " << line << " missing from\n"
          << text;
    }
    // The device and install ids go hashed; the free text is the
    // converters' to strip.
    EXPECT_EQ(text.find("device-1"), std::string::npos) << text;
    EXPECT_EQ(text.find("install-1"), std::string::npos) << text;
  }
}

// The statistics event follows the quit event once its delay has passed,
// with the counters of that moment; a second call ending first sends it at
// once.
TEST_F(CallEventReporterTest, StatisticsFollowTheQuitEvent) {
  worker_.run([&] {
    ReportService::Env env;
    env.startTimer = [](ReportService::Timer, uint32_t) {};
    env.stopTimer = [](ReportService::Timer) {};
    service_ = std::make_unique<ReportService>(env, &links_, &cache_);
  });
  std::vector<Seen> got = emit([](CallContext& c) { c.leaveChannelSignal.emit(); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 4);
  got = emit([&](CallContext&) { service_->onPendingCallbackTimer(); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 145);

  got = emit([&](CallContext& c) {
    c.setSessionId("call-1");
    c.leaveChannelSignal.emit();
    links_.bump = 100;
    reporter_ = makeReporter(c);
    c.setSessionId("call-2");
    c.leaveChannelSignal.emit();  // call 1's statistics go now
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, 4);
  EXPECT_EQ(got[1].id, 4);
  EXPECT_EQ(got[2].id, 145);
  EXPECT_EQ(got[2].sid, "call-1");
  std::vector<std::string> texts = decode({got[2]}, {"ReportStats"});
  std::vector<std::string> have = lines(texts[0]);
  for (const char* line :
       {"allTotalTxPackets: 101", "allValidAckedPackets: 104", "counterTotalTxPackets: 121",
        "eventTotalTxPackets: 111", "eventValidAckedPackets: 114"}) {
    EXPECT_TRUE(std::find(have.begin(), have.end(), std::string(line)) != have.end())
        << line << " missing from\n"
        << texts[0];
  }
}

// The call manager's own reporter hears the context's A/B test entries when
// the call begins: in list order, the first stamped with the begin's wall
// clock and each next one 1000 ms earlier.
TEST_F(CallEventReporterTest, AbTestEntriesAtCallBeginAreOneSecondApart) {
  constexpr int64_t kBeginWall = 1700000005000;
  const std::vector<AbTestEntry> three = {{"f1", "t1", "p1"}, {"f2", "t2", ""}, {"f3", "", "p3"}};
  struct Case {
    std::string name;
    std::vector<AbTestEntry> entries;
  };
  const std::vector<Case> cases = {
      {"no entries", {}}, {"one entry", {three[0]}}, {"three entries", three}};
  for (const Case& c : cases) {
    std::vector<Seen> entries;
    worker_.run([&] {
      CallServices services;
      services.nowMs = [] { return kBeginWall; };
      services.makeCallEventReporter =
          [this](CallContext& call) -> std::unique_ptr<ICallReportHook> {
        return makeReporter(call);
      };
      other_context_ = std::make_unique<CallContext>(engine_.get(), nullptr, services);
      other_context_->setAbTestEntries(c.entries);
      JoinParams join;
      join.key = "app-id";
      join.channelName = "room";
      join.uid = 7;
      const size_t before = recorder_.events.size();
      other_context_->beginCall(CallState::kCall, &join);
      for (size_t i = before; i < recorder_.events.size(); ++i) {
        if (recorder_.events[i].id == ABTestReportEvent::kEventId) {
          entries.push_back(recorder_.events[i]);
        }
      }
      other_context_.reset();
    });
    ASSERT_EQ(entries.size(), c.entries.size()) << c.name;
    if (entries.empty()) continue;
    std::vector<std::string> texts =
        decode(entries, std::vector<std::string>(entries.size(), "ABTest"));
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].lts, kBeginWall - 1000 * static_cast<int64_t>(i)) << c.name << " " << i;
      EXPECT_EQ(entries[i].uid, 7) << c.name;
      EXPECT_EQ(entries[i].cname, "room") << c.name;
      EXPECT_NE(texts[i].find("feature: \"" + c.entries[i].feature + "\""), std::string::npos)
          << texts[i];
      EXPECT_NE(texts[i].find("lts: " + std::to_string(entries[i].lts)), std::string::npos)
          << texts[i];
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
