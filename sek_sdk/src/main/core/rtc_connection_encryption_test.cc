#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/tools/global_error_relay.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/rtc_connection_test_support.h"
#include "sek_sdk_private/src/call_engine/lastmile_probe_interface.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing_support::ConnectionFixture;
using testing_support::RecordingObserver;

// Counts the probes the call made and how many of them still run.
struct ProbeCounter {
  int made = 0;
  int running = 0;
  LastmileProbeConfig last;
  // The call the last probe measures for.
  CallContext* call = nullptr;
};

class CountedProbe : public ILastmileProbe {
 public:
  explicit CountedProbe(ProbeCounter* counter) : counter_(counter) { ++counter_->running; }
  ~CountedProbe() override { --counter_->running; }

 private:
  ProbeCounter* counter_;
};

class RtcConnectionEncryptionTest : public ConnectionFixture {
 protected:
  // A connection with the test's error relay and probe maker.
  void makeExtendedConnection(bool initialize = true) {
    dropConnection();
    ConnectionServices s = services();
    s.errorRelay = relay_;
    s.callServices = [this] {
      CallServices call;
      call.makeLastmileProbe = [this](CallContext& context, const LastmileProbeConfig& config) {
        ++probes_.made;
        probes_.last = config;
        probes_.call = &context;
        return std::make_unique<CountedProbe>(&probes_);
      };
      return call;
    };
    connection_ =
        std::make_unique<RtcConnectionImpl>(base_context_.get(), kConnId, 1, std::move(s));
    if (initialize) {
      ASSERT_EQ(connection_->initializeEx(base::QovixServiceConfiguration(),
                                          RtcConnectionConfigurationEx()),
                0);
    }
    ASSERT_EQ(connection_->registerObserver(&observer_), 0);
  }
  // The mode and the master key as the call holds them.
  std::pair<std::string, std::string> encryptionParameters() {
    std::pair<std::string, std::string> values;
    onMajor([&] {
      CallParameters& parameters = connection_->getCallContext()->parameters();
      values = {parameters.misc.encryptionMode.value(),
                parameters.misc.encryptionMasterKey.value()};
    });
    return values;
  }
  ProbeCounter probeCounts() {
    ProbeCounter copy;
    onMajor([&] { copy = probes_; });
    return copy;
  }
  void raiseGlobalErrors(int count) {
    for (int i = 1; i <= count; ++i) {
      util::GlobalErrorEvent event;
      event.code = 1000 + i;
      event.message = "error " + std::to_string(i);
      relay_->onGlobalError(event);
    }
  }

  std::shared_ptr<util::GlobalErrorRelay> relay_ = util::GlobalErrorRelay::create();
  ProbeCounter probes_;
};

TEST_F(RtcConnectionEncryptionTest, EncryptionSwitchTable) {
  makeConnection(/*initialize=*/false);
  EXPECT_EQ(connection_->enableEncryption(true, {4, "key"}), -7) << "not initialised";

  makeExtendedConnection();
  struct Row {
    const char* name;
    bool enabled;
    int32_t mode;
    const char* key;
    int result;
    const char* modeAfter;
    const char* keyAfter;
  };
  const Row rows[] = {
      {"empty key", true, 4, "", -2, "aes-128-gcm", ""},
      {"null key", true, 4, nullptr, -2, "aes-128-gcm", ""},
      {"mode 1", true, 1, "key-1", -4, "aes-128-gcm", ""},
      {"off, mode 2", false, 2, nullptr, -4, "aes-128-gcm", ""},
      {"on", true, 4, "key-1", 0, "aes-128-gcm", "key-1"},
      {"another key", true, 4, "key-2", 0, "aes-128-gcm", "key-2"},
      {"off", false, 4, nullptr, 0, "aes-128-gcm", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(connection_->enableEncryption(row.enabled, {row.mode, row.key}), row.result);
    EXPECT_EQ(encryptionParameters(),
              std::make_pair(std::string(row.modeAfter), std::string(row.keyAfter)));
  }
}

TEST_F(RtcConnectionEncryptionTest, Sm4OnlyWhereTheApplicationChoseIt) {
  struct Row {
    const char* applicationMode;  // null: none set
    const char* modeAfter;
  };
  const Row rows[] = {
      {nullptr, "aes-128-gcm"},
      {"sm4-128-ecb", "sm4-128-ecb"},
      {"SM4-128-ECB", "sm4-128-ecb"},
      {"aes-128-xts", "aes-128-gcm"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.applicationMode != nullptr ? row.applicationMode : "none");
    makeExtendedConnection();
    if (row.applicationMode != nullptr) {
      const std::string text =
          std::string("{\"rtc.encryption.mode\":\"") + row.applicationMode + "\"}";
      ASSERT_EQ(connection_->setParameters(text.c_str(), false, true), 0);
    }
    EXPECT_EQ(connection_->enableEncryption(true, {4, "shared"}), 0);
    EXPECT_EQ(encryptionParameters(),
              std::make_pair(std::string(row.modeAfter), std::string("shared")));
  }
}

TEST_F(RtcConnectionEncryptionTest, ConnectedRefusesTheSwitchAndOnlyConnectedReportsIt) {
  makeExtendedConnection();
  ASSERT_EQ(connection_->enableEncryption(true, {4, "before"}), 0);
  EXPECT_FALSE(connection_->isEncryptionEnabled()) << "not connected";
  connection_->setConnectionState(2);
  EXPECT_FALSE(connection_->isEncryptionEnabled()) << "connecting";
  connection_->setConnectionState(3);
  EXPECT_TRUE(connection_->isEncryptionEnabled());
  EXPECT_EQ(connection_->enableEncryption(false, {4, nullptr}), -8);
  EXPECT_EQ(connection_->enableEncryption(true, {4, "during"}), -8);
  EXPECT_EQ(encryptionParameters(),
            std::make_pair(std::string("aes-128-gcm"), std::string("before")));
  EXPECT_TRUE(connection_->isEncryptionEnabled());
  connection_->setConnectionState(1);
  ASSERT_EQ(connection_->enableEncryption(false, {4, nullptr}), 0);
  connection_->setConnectionState(3);
  EXPECT_FALSE(connection_->isEncryptionEnabled());
  connection_->setConnectionState(1);
}

TEST_F(RtcConnectionEncryptionTest, TheKeyNeverReachesTheLogs) {
  const std::string canary = "CanaryKey-7f3e9a1c-d0d0";
  std::string text;
  std::string api;
  {
    testing::LogCapture capture(0xFFFF);
    makeExtendedConnection();
    ASSERT_EQ(connection_->setParameters("{\"rtc.encryption.mode\":\"sm4-128-ecb\"}", false, true),
              0);
    ASSERT_EQ(connection_->enableEncryption(true, {4, canary.c_str()}), 0);
    ASSERT_EQ(connection_->enableEncryption(true, {4, canary.c_str()}), 0);
    EXPECT_EQ(encryptionParameters().second, canary);
    text = capture.text();
    api = capture.apiText();
  }
  EXPECT_EQ(text.find(canary), std::string::npos);
  EXPECT_EQ(api.find(canary), std::string::npos);
  EXPECT_NE(api.find("keyLength:" + std::to_string(canary.size())), std::string::npos) << api;
  // The weak mode is named once, however often it is switched on.
  size_t first = text.find("it is weak");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("it is weak", first + 1), std::string::npos);
}

TEST_F(RtcConnectionEncryptionTest, TheProbeRunsOnlyFromDisconnected) {
  makeExtendedConnection();
  LastmileProbeConfig config;
  config.probeUplink = true;
  config.probeDownlink = true;
  config.expectedUplinkBitrate = 100000;
  config.expectedDownlinkBitrate = 200000;
  {
    testing::LogCapture capture;
    connection_->setConnectionState(2);
    EXPECT_EQ(connection_->startLastmileProbeTest(config), -8);
    EXPECT_EQ(
        capture.count("[CON]: Can't start lastmile probe test while connection is in state 2"), 1);
  }
  EXPECT_EQ(probeCounts().made, 0);
  connection_->setConnectionState(3);
  EXPECT_EQ(connection_->startLastmileProbeTest(config), -8);
  EXPECT_EQ(probeCounts().made, 0);

  connection_->setConnectionState(1);
  EXPECT_EQ(connection_->startLastmileProbeTest(config), 0);
  ProbeCounter counts = probeCounts();
  EXPECT_EQ(counts.made, 1);
  EXPECT_EQ(counts.running, 1);
  EXPECT_TRUE(counts.last.probeUplink);
  EXPECT_TRUE(counts.last.probeDownlink);
  EXPECT_EQ(counts.last.expectedUplinkBitrate, 100000u);
  EXPECT_EQ(counts.last.expectedDownlinkBitrate, 200000u);

  // Stopping works in any state, and twice.
  connection_->setConnectionState(2);
  EXPECT_EQ(connection_->stopLastmileProbeTest(), 0);
  EXPECT_EQ(probeCounts().running, 0);
  EXPECT_EQ(connection_->stopLastmileProbeTest(), 0);
  EXPECT_EQ(probeCounts().made, 1);
  connection_->setConnectionState(1);
}

// What the call's probe measures reaches every observer of the connection,
// on the callback worker, as the probe reports it.
TEST_F(RtcConnectionEncryptionTest, TheProbesFindingsReachTheObservers) {
  makeExtendedConnection();
  RecordingObserver second;
  ASSERT_EQ(connection_->registerObserver(&second), 0);
  // Gone from the connection before it goes, whatever the test's end.
  struct Unregister {
    RtcConnectionImpl* connection;
    IRtcConnectionObserver* observer;
    ~Unregister() { connection->unregisterObserver(observer); }
  } unregister{connection_.get(), &second};
  LastmileProbeConfig config;
  config.probeUplink = true;
  config.probeDownlink = true;
  config.expectedUplinkBitrate = 500000;
  config.expectedDownlinkBitrate = 800000;
  ASSERT_EQ(connection_->startLastmileProbeTest(config), 0);
  LastmileProbeResult result;
  result.state = 1;
  result.rtt = 37;
  result.uplinkReport = {3, 12, 480};
  result.downlinkReport = {1, 9, 760};
  onMajor([&] {
    ASSERT_NE(probes_.call, nullptr);
    IRtcEngineNotification* notification = probes_.call->getNotification();
    ASSERT_NE(notification, nullptr);
    notification->onLastmileQuality(2);
    notification->onLastmileProbeResult(result);
  });
  const std::vector<std::string> expected = {
      "onLastmileQuality 2", "onLastmileProbeResult state 1 rtt 37 up 3/12/480 down 1/9/760"};
  for (RecordingObserver* o : {&observer_, &second}) {
    size_t at = 0;
    ASSERT_TRUE(o->waitForLine(expected.back(), 0, &at)) << ::testing::PrintToString(o->lines());
    EXPECT_EQ(o->linesStarting("onLastmile"), expected);
  }
  EXPECT_EQ(connection_->stopLastmileProbeTest(), 0);
  EXPECT_EQ(probeCounts().running, 0);
}

TEST_F(RtcConnectionEncryptionTest, ANewObserverHearsTheLastErrorsOldestFirst) {
  struct Row {
    int errors;
    std::vector<std::string> heard;
  };
  const Row rows[] = {
      {0, {}},
      {2, {"onError 1001 error 1", "onError 1002 error 2"}},
      {4, {"onError 1002 error 2", "onError 1003 error 3", "onError 1004 error 4"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.errors);
    relay_ = util::GlobalErrorRelay::create();
    // Not initialised, so not registered with the relay: the errors are
    // only stored, and the observer can hear them only from the replay.
    makeExtendedConnection(/*initialize=*/false);
    raiseGlobalErrors(row.errors);
    RecordingObserver late;
    ASSERT_EQ(connection_->registerObserver(&late), 0);
    // Anything queued for the observer is delivered once the callback
    // worker has run what was posted before this flush.
    commons::processCallbackWorker()->flushTasks(QOVIX_FROM_HERE);
    EXPECT_EQ(late.linesStarting("onError"), row.heard);
    EXPECT_EQ(connection_->unregisterObserver(&late), 0);
  }
  EXPECT_EQ(connection_->registerObserver(nullptr), -2);
  EXPECT_EQ(connection_->unregisterObserver(nullptr), -2);
}

TEST_F(RtcConnectionEncryptionTest, ARemovedObserverHearsNoReplay) {
  makeExtendedConnection(/*initialize=*/false);
  raiseGlobalErrors(2);
  std::shared_ptr<commons::BaseWorker> callbacks = commons::processCallbackWorker();
  ASSERT_TRUE(callbacks);
  callbacks->flushTasks(QOVIX_FROM_HERE);
  RecordingObserver gone;
  // Register and unregister within one task of the callback worker: the
  // replay posted by the registration runs after the removal.
  ASSERT_EQ(callbacks
                ->syncCall(QOVIX_FROM_HERE,
                           [&] {
                             EXPECT_EQ(connection_->registerObserver(&gone), 0);
                             EXPECT_EQ(connection_->unregisterObserver(&gone), 0);
                             return 0;
                           })
                .valueOr(-1),
            0);
  callbacks->flushTasks(QOVIX_FROM_HERE);
  EXPECT_TRUE(gone.lines().empty()) << ::testing::PrintToString(gone.lines());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
