#include "sek_sdk/src/main/base_context/rtc_notification.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/connection_context.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/call_engine_fakes/recording_event_handler.h"
#include "testing/runtime/major_worker.h"

namespace qovix {
namespace rtc {
namespace {

using Lines = std::vector<std::string>;
using testing::RecordingEventHandler;

class RecordingStatsLogger : public CallStatsLogger {
 public:
  void recordCode(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

const char* errorText(int code) { return code == 109 ? "token expired" : "other"; }

// A connection context with a call context on the major worker, its
// notification built over a recording handler; every step runs on the
// major worker, where the context lives.
class RtcNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    major_ = commons::utilitiesContext()->threadPool->majorWorker();
    base_context_ =
        std::make_unique<base::BaseContext>(nullptr, base::QovixServiceConfigEx(), nullptr);
    onMajor([&] {
      ConnectionContextConfig config;
      config.eventTarget = &handler_;
      config.connectionId = 3;
      config.errorText = &errorText;
      context_ = std::make_unique<ConnectionContext>();
      context_->init(base_context_.get(), config);
      context_->createCallContext();
      call()->setCallManager(&call_manager_);
      call_manager_.statsLogger = &stats_logger_;
      call()->setLocalUid(10);
      call()->setLocalUserAccount("me");
      call()->setChannelName("room");
      call()->errorSignal.connect(&errors_, [this](int32_t code, const std::string& text) {
        error_texts_.push_back(std::to_string(code) + " " + text);
      });
    });
  }
  void TearDown() override {
    onMajor([&] {
      errors_.disconnectAllSignals();
      context_->teardown();
      context_.reset();
    });
    base_context_.reset();
    commons::uninitUtilities();
  }
  void onMajor(const std::function<void()>& f) { testing::runOnMajorWorker(f); }
  CallContext* call() { return context_->callContext(); }
  RtcEngineNotification* notification() { return context_->notification(); }
  // The handler's events after `f` ran on the major worker (and what it
  // posted there).
  Lines eventsOf(const std::function<void()>& f) {
    handler_.clear();
    onMajor(f);
    major_->flushTasks(QOVIX_FROM_HERE);
    return handler_.events();
  }

  std::shared_ptr<commons::BaseWorker> major_;
  std::unique_ptr<base::BaseContext> base_context_;
  std::unique_ptr<ConnectionContext> context_;
  RecordingEventHandler handler_;
  testing::FakeCallManager call_manager_;
  RecordingStatsLogger stats_logger_;
  SignalSubscriber errors_;
  Lines error_texts_;
};

TEST_F(RtcNotificationTest, StateChangesFollowTheJoinPhase) {
  struct Step {
    int32_t state;
    int32_t phaseAfter;
    bool forwarded;
  };
  const Step steps[] = {
      {kConnectionConnecting, kPhaseNotJoined, true},
      {kConnectionConnected, kPhaseJoined, true},
      {kConnectionConnected, kPhaseJoined, false},
      {kConnectionReconnecting, kPhaseReconnecting, true},
      {kConnectionConnected, kPhaseRejoined, true},
      {kConnectionConnected, kPhaseRejoined, false},
      {kConnectionFailed, kPhaseRejoined, true},
      {kConnectionDisconnected, kPhaseNotJoined, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.state);
    Lines events = eventsOf([&] { notification()->onConnectionStateChanged(step.state, 1); });
    EXPECT_EQ(events.size(), step.forwarded ? 1u : 0u);
    EXPECT_EQ(notification()->joinPhase(), step.phaseAfter);
  }
  // Muted: nothing forwarded and the phase stays.
  notification()->setMuted(true);
  EXPECT_TRUE(
      eventsOf([&] { notification()->onConnectionStateChanged(kConnectionConnected, 1); }).empty());
  EXPECT_EQ(notification()->joinPhase(), kPhaseNotJoined);
}

TEST_F(RtcNotificationTest, JoinSuccessByPhase) {
  EXPECT_TRUE(eventsOf([&] { notification()->onJoinSuccess(); }).empty());
  EXPECT_EQ(eventsOf([&] {
              notification()->onConnectionStateChanged(kConnectionConnected, 1);
              notification()->onJoinSuccess();
            }),
            (Lines{"onConnectionStateChanged 3 1", "onJoinChannelSuccess room me"}));
  EXPECT_EQ(eventsOf([&] {
              notification()->onConnectionStateChanged(kConnectionReconnecting, 2);
              notification()->onJoinSuccess();
              notification()->onConnectionStateChanged(kConnectionConnected, 1);
              notification()->onJoinSuccess();
            }),
            (Lines{"onConnectionStateChanged 4 2", "onConnectionStateChanged 3 1",
                   "onRejoinChannelSuccess room me"}));
}

TEST_F(RtcNotificationTest, ErrorsWarningsAndTokenRequests) {
  struct Case {
    const char* name;
    std::function<void(RtcEngineNotification*)> call;
    Lines events;
  };
  const Case cases[] = {
      {"109",
       [](RtcEngineNotification* n) { n->onError(109, "expired"); },
       {"onError 109 expired", "onRequestToken"}},
      {"110",
       [](RtcEngineNotification* n) { n->onError(110, nullptr); },
       {"onError 110 ", "onRequestToken"}},
      {"relay 119",
       [](RtcEngineNotification* n) { n->reportErrorOrWarning(119); },
       {"onError 119 "}},
      // Warning 120 is not one applications hear (120 is forwarded only as
      // an error), so the split leaves nothing to deliver.
      {"relay 120", [](RtcEngineNotification* n) { n->reportErrorOrWarning(120); }, {}},
      // Codes reach the application as the code reported for them, and
      // codes without a report are dropped.
      {"warning 1029",
       [](RtcEngineNotification* n) { n->onWarning(1029, "w"); },
       {"onWarning 1053 w"}},
      {"error 1301", [](RtcEngineNotification* n) { n->onError(1301, "e"); }, {"onError 1005 e"}},
      {"error 1001", [](RtcEngineNotification* n) { n->onError(1001, "e"); }, {"onError 3 e"}},
      {"unknown warning", [](RtcEngineNotification* n) { n->onWarning(9999, "w"); }, {}},
      {"unknown error", [](RtcEngineNotification* n) { n->onError(9999, "e"); }, {}},
      {"relay 0", [](RtcEngineNotification* n) { n->reportErrorOrWarning(0); }, {}},
      {"failure 101",
       [](RtcEngineNotification* n) { n->reportFailureCode(101); },
       {"onError 101 "}},
      {"failure 102",
       [](RtcEngineNotification* n) { n->reportFailureCode(102); },
       {"onError 102 "}},
      {"failure 105",
       [](RtcEngineNotification* n) { n->reportFailureCode(105); },
       {"onWarning 105 "}},
      {"failure 110",
       [](RtcEngineNotification* n) { n->reportFailureCode(110); },
       {"onError 110 ", "onRequestToken"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eventsOf([&] { c.call(notification()); }), c.events);
  }
}

TEST_F(RtcNotificationTest, CallSignalsReachTheSplitters) {
  EXPECT_EQ(eventsOf([&] {
              call()->failureCodeSignal.emit(105);
              call()->kemCodeSignal.emit(123);
              call()->lastmileQualitySignal.emit(4);
            }),
            (Lines{"onWarning 105 ", "onError 123 ", "onLastmileQuality 4"}));
}

TEST_F(RtcNotificationTest, ErrorsAreCountedWhileJoinedWarningsAlways) {
  eventsOf([&] {
    notification()->onWarning(8, "w");
    notification()->onError(109, "e");
    call()->setJoined(true);
    notification()->onError(109, "e");
  });
  EXPECT_EQ(stats_logger_.codes, (std::vector<int32_t>{8, 109}));
  EXPECT_EQ(error_texts_, Lines{"109 token expired"});
}

TEST_F(RtcNotificationTest, ErrorFromAnotherThreadIsDeliveredOnTheMajorWorker) {
  handler_.clear();
  std::thread([&] { notification()->onError(5, "far"); }).join();
  ASSERT_TRUE(handler_.waitForCount(1));
  // Error 5 reaches applications as error 4.
  EXPECT_EQ(handler_.events(), Lines{"onError 4 far"});
  EXPECT_EQ(handler_.threads(), Lines{major_->name()});
}

TEST_F(RtcNotificationTest, PerCallForwardsNeedAUserAccount) {
  onMajor([&] {
    // String accounts: a uid without a registered account has no name.
    call()->setCompatibleMode(false);
    notification()->connectPerCallSignals();
  });
  EXPECT_EQ(eventsOf([&] {
              call()->peerOnlineSignal.emit(10, 250);
              call()->peerOnlineSignal.emit(11, 250);  // no account: dropped
              notification()->onStreamMessage(10, 2, "hi", 2);
              notification()->onStreamMessage(11, 2, "hi", 2);
              call()->peerOfflineSignal.emit(10, "quit", 0);  // not joined
              call()->setJoined(true);
              call()->peerOfflineSignal.emit(10, "quit", 0);
            }),
            (Lines{"onUserJoined me 250", "onStreamMessage me 2 hi", "onUserOffline me 0"}));
  onMajor([&] { notification()->disconnectPerCallSignals(); });
  EXPECT_TRUE(eventsOf([&] { call()->peerOnlineSignal.emit(10, 1); }).empty());
}

TEST_F(RtcNotificationTest, RemoteAudioQualityFromLoss) {
  onMajor([&] { notification()->connectPerCallSignals(); });
  EXPECT_TRUE(eventsOf([&] { call()->remoteAudioQualitySignal.emit(10, 1, 2, 0); }).empty())
      << "reporting switched off";
  onMajor([&] { call()->setAudioQualityReportEnabled(true); });
  const std::pair<int32_t, int> cases[] = {{0, 1}, {10, 2}, {11, 3}, {30, 3}, {50, 4}, {51, 5}};
  for (const auto& [loss, quality] : cases) {
    SCOPED_TRACE(loss);
    EXPECT_EQ(eventsOf([&, loss = loss] {
                call()->remoteAudioQualitySignal.emit(10, 40000, 30000, loss);
              }),
              Lines{"onRemoteAudioQuality me " + std::to_string(quality) + " " +
                    std::to_string(static_cast<uint16_t>(70000)) + " " + std::to_string(loss)});
  }
}

TEST_F(RtcNotificationTest, MuteQuietAndApiResults) {
  EXPECT_EQ(eventsOf([&] { notification()->onApiCallResult(-4, "rtc.x", nullptr); }),
            Lines{"onApiCallResult 4 rtc.x"});
  EXPECT_TRUE(eventsOf([&] { notification()->onApiCallResult(-4, nullptr, nullptr); }).empty());
  notification()->setQuiet(true);
  EXPECT_TRUE(eventsOf([&] { notification()->onApiCallResult(-4, "rtc.x", nullptr); }).empty());
  notification()->setQuiet(false);
  notification()->setMuted(true);
  EXPECT_EQ(eventsOf([&] {
              notification()->onClientRoleChanged(1, 2);
              notification()->onError(5, "e");
              notification()->onEncryptionError(2);
              notification()->onTokenPrivilegeWillExpire("t");
              notification()->onUserAccountRegistered(10, "me");
            }),
            Lines{"onUserAccountRegistered 10 me"});
  notification()->setMuted(false);
  EXPECT_EQ(
      eventsOf([&] {
        notification()->onClientRoleChanged(1, 2);
        notification()->onEncryptionError(2);
        notification()->onTokenPrivilegeWillExpire("t");
      }),
      (Lines{"onClientRoleChanged 1 2", "onEncryptionError 2", "onTokenPrivilegeWillExpire t"}));
}

// The handler list keeps every addition: a target added twice hears each
// event twice and needs two removals; a null target is listed but never
// called.
TEST_F(RtcNotificationTest, EventTargetsAreAddedAndRemoved) {
  RecordingEventHandler extra;
  EXPECT_TRUE(notification()->addEventTarget(&extra, true));
  EXPECT_TRUE(notification()->addEventTarget(&extra, true));
  EXPECT_TRUE(notification()->addEventTarget(nullptr, true));
  eventsOf([&] { notification()->onLastmileQuality(2); });
  EXPECT_EQ(extra.events(), (Lines{"onLastmileQuality 2", "onLastmileQuality 2"}));
  EXPECT_TRUE(notification()->removeEventTarget(&extra));
  EXPECT_TRUE(notification()->removeEventTarget(&extra));
  EXPECT_FALSE(notification()->removeEventTarget(&extra));
  EXPECT_TRUE(notification()->removeEventTarget(nullptr));
  notification()->setEngineStopping(true);
  EXPECT_EQ(eventsOf([&] { notification()->onLastmileQuality(3); }), Lines{"onLastmileQuality 3"});
  EXPECT_EQ(extra.events().size(), 2u);
}

// A handler that takes packed records, with the record of each event.
class RecordTaker : public IRtcEngineEventHandler {
 public:
  bool onEvent(int event_id, const std::string* record) override {
    ids.push_back(event_id);
    records.push_back(record != nullptr ? *record : std::string());
    return true;
  }
  std::vector<int> ids;
  std::vector<std::string> records;
};

// The connection's target hears typed callbacks with text user ids; an
// added handler that takes records gets the record alone.
TEST_F(RtcNotificationTest, AddedHandlersTakeRecordsTheTargetTypedCallbacks) {
  RecordTaker taker;
  ASSERT_TRUE(notification()->addEventTarget(&taker, true));
  onMajor([&] { notification()->connectPerCallSignals(); });
  EXPECT_EQ(eventsOf([&] {
              call()->peerOnlineSignal.emit(10, 250);
              notification()->onWarning(1029, "w");
              notification()->onError(1234, "dropped");
            }),
            (Lines{"onUserJoined me 250", "onWarning 1053 w"}));
  EXPECT_EQ(taker.ids, (std::vector<int>{13013, 102}));
  // u16 length, text "me", elapsed 250.
  EXPECT_EQ(taker.records.at(0), std::string("\x0a\x00\x02\x00me\xfa\x00\x00\x00", 10));
  onMajor([&] { notification()->disconnectPerCallSignals(); });
  EXPECT_TRUE(notification()->removeEventTarget(&taker));
}

// The call statistics travel as the statistics structure of event 13010:
// what the packed record carries arrives, the rest is zero.
class StatisticsRecorder : public RecordingEventHandler {
 public:
  void onEvent13010(const EventStatistics& s) override {
    stats.push_back(callStatsOfStatistics(s));
  }
  std::vector<CallStatsRecord> stats;
};

TEST_F(RtcNotificationTest, CallStatisticsReachHandlersAsTheStatisticsRecord) {
  StatisticsRecorder typed;
  RecordTaker taker;
  ASSERT_TRUE(notification()->addEventTarget(&typed, false));
  ASSERT_TRUE(notification()->addEventTarget(&taker, true));
  CallStatsRecord record;
  record.connectionId = 3;
  record.duration = 60;
  record.rxAudioKBitRate = 33;
  record.txVideoKBitRate = 44;
  record.userCount = 2;
  record.cpuAppUsage = 12.9;
  record.joinToConnectedMs = 100;
  record.joinToFirstAudioMs = 150;  // not carried by the record
  record.txPacketLossRate = 7;
  record.counterA = 9;  // not carried
  eventsOf([&] { notification()->onCallStatistics(record); });
  ASSERT_EQ(typed.stats.size(), 1u);
  const CallStatsRecord& got = typed.stats[0];
  EXPECT_EQ(got.connectionId, 3);
  EXPECT_EQ(got.duration, 60u);
  EXPECT_EQ(got.rxAudioKBitRate, 33);
  EXPECT_EQ(got.txVideoKBitRate, 44);
  EXPECT_EQ(got.userCount, 2);
  EXPECT_EQ(got.cpuAppUsage, 12.0);
  EXPECT_EQ(got.joinToConnectedMs, 100);
  EXPECT_EQ(got.joinToFirstAudioMs, 0);
  EXPECT_EQ(got.txPacketLossRate, 7u);
  EXPECT_EQ(got.counterA, 0u);
  ASSERT_EQ(taker.ids, std::vector<int>{13010});
  EXPECT_EQ(taker.records[0].size(), 68u);
  notification()->setMuted(true);
  eventsOf([&] { notification()->onCallStatistics(record); });
  EXPECT_EQ(typed.stats.size(), 1u);
  notification()->setMuted(false);
  EXPECT_TRUE(notification()->removeEventTarget(&typed));
  EXPECT_TRUE(notification()->removeEventTarget(&taker));
}

TEST_F(RtcNotificationTest, WithoutTargetNothingIsForwarded) {
  onMajor([&] {
    ConnectionContext bare;
    bare.init(base_context_.get(), ConnectionContextConfig());
    EXPECT_EQ(bare.notification()->handler(), nullptr);
    EXPECT_FALSE(bare.notification()->addEventTarget(&handler_, false));
    bare.notification()->onLastmileQuality(1);
    bare.teardown();
  });
  EXPECT_TRUE(handler_.events().empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
