#ifndef SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_TEST_SUPPORT_H_

// What the connection's join, event and packet tests share: a connection
// over a base context with an app id, running on the real major and callback
// workers, with a recording observer, a recording local user and a
// recording call manager.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/legacy_event_proxy.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace testing_support {

inline std::string infoText(const TConnectionInfo& info) {
  return std::to_string(info.id) + " " + info.channelId + " " + std::to_string(info.state) + " " +
         info.localUserId;
}

// Every callback as one line, in arrival order (callback worker).
class RecordingObserver : public IRtcConnectionObserver {
 public:
  std::vector<std::string> lines() {
    auto lock = changed_.lock();
    return lines_;
  }
  bool waitForCount(size_t count) {
    return changed_.waitUntil([&] { return lines_.size() >= count; });
  }
  // Waits for `line` at or after index `from`; its index into `*at`.
  bool waitForLine(const std::string& line, size_t from, size_t* at) {
    return changed_.waitUntil([&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i] == line) {
          *at = i;
          return true;
        }
      }
      return false;
    });
  }
  // Lines starting with `prefix`.
  std::vector<std::string> linesStarting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }
  CallStatsRecord lastStats() {
    auto lock = changed_.lock();
    return stats_;
  }

  void onConnected(const TConnectionInfo& info, int reason) override {
    add("onConnected " + infoText(info) + " " + std::to_string(reason));
  }
  void onDisconnected(const TConnectionInfo& info, int reason) override {
    add("onDisconnected " + infoText(info) + " " + std::to_string(reason));
  }
  void onConnecting(const TConnectionInfo& info, int reason) override {
    add("onConnecting " + infoText(info) + " " + std::to_string(reason));
  }
  void onReconnecting(const TConnectionInfo& info, int reason) override {
    add("onReconnecting " + infoText(info) + " " + std::to_string(reason));
  }
  void onReconnected(const TConnectionInfo& info, int reason) override {
    add("onReconnected " + infoText(info) + " " + std::to_string(reason));
  }
  void onConnectionLost(const TConnectionInfo& info) override {
    add("onConnectionLost " + infoText(info));
  }
  void onConnectionFailure(const TConnectionInfo& info, int reason) override {
    add("onConnectionFailure " + infoText(info) + " " + std::to_string(reason));
  }
  void onTokenPrivilegeWillExpire(const char* token) override {
    add(std::string("onTokenPrivilegeWillExpire ") + token);
  }
  void onTokenPrivilegeDidExpire() override { add("onTokenPrivilegeDidExpire"); }
  void onUserJoined(user_id_t user_id) override { add(std::string("onUserJoined ") + user_id); }
  void onUserLeft(user_id_t user_id, int reason) override {
    add(std::string("onUserLeft ") + user_id + " " + std::to_string(reason));
  }
  void onConnectionStatistics(const CallStatsRecord& stats) override {
    changed_.update([&] { stats_ = stats; });
    add("onConnectionStatistics " + std::to_string(stats.connectionId));
  }
  void onChangeRoleSuccess(int old_role, int new_role) override {
    add("onChangeRoleSuccess " + std::to_string(old_role) + " " + std::to_string(new_role));
  }
  void onChangeRoleFailure() override { add("onChangeRoleFailure"); }
  void onApiCallResult(int code, const char* api, const char* result) override {
    add("onApiCallResult " + std::to_string(code) + " " + api + " " + result);
  }
  void onError(int code, const char* message) override {
    add("onError " + std::to_string(code) + " " + message);
  }
  void onWarning(int code, const char* message) override {
    add("onWarning " + std::to_string(code) + " " + message);
  }
  void onLastmileQuality(int quality) override {
    add("onLastmileQuality " + std::to_string(quality));
  }
  void onLastmileProbeResult(const LastmileProbeResult& result) override {
    add("onLastmileProbeResult state " + std::to_string(result.state) + " rtt " +
        std::to_string(result.rtt) + " up " + std::to_string(result.uplinkReport.packetLossRate) +
        "/" + std::to_string(result.uplinkReport.jitter) + "/" +
        std::to_string(result.uplinkReport.availableBandwidth) + " down " +
        std::to_string(result.downlinkReport.packetLossRate) + "/" +
        std::to_string(result.downlinkReport.jitter) + "/" +
        std::to_string(result.downlinkReport.availableBandwidth));
  }
  void onStreamMessage(user_id_t user_id, int stream_id, const char* data, size_t length) override {
    add(std::string("onStreamMessage ") + user_id + " " + std::to_string(stream_id) + " " +
        std::string(data, length));
  }

 private:
  void add(const std::string& line) {
    changed_.update([&] { lines_.push_back(line); });
  }
  testing::Notifier changed_;
  std::vector<std::string> lines_;
  CallStatsRecord stats_;
};

// The local user as the join and the packet path drive it (major worker).
class JoinLocalUser : public IConnectionLocalUser {
 public:
  void setChannelProfile(int32_t) override {}
  void setVideoPlayoutDelayMaxMs(int32_t) override {}
  void setVideoPlayoutDelayMinMs(int32_t) override {}
  void setPrerendererSmooth(bool) override {}
  void resetForLeave() override {}
  LocalVideoTiming getLocalVideoTiming() override { return LocalVideoTiming(); }
  void prepareJoin() override { ++prepared; }
  int videoMode() override { return mode; }
  void onOutgoingVideoPacket(ConnectionVideoPacket& packet) override {
    outgoing.push_back(packet.seq);
  }
  int sendIntraRequest(const std::string& user_id) override {
    intraRequests.push_back(user_id);
    return 0;
  }

  int prepared = 0;
  int mode = 0;
  std::vector<uint32_t> outgoing;
  std::vector<std::string> intraRequests;
};

// Keeps what the connection sent (major worker; read after a wait).
class SendingCallManager : public testing::FakeCallManager {
 public:
  void sendAudioPacket(const ConnectionAudioPacket& packet) override {
    add("audio " + std::to_string(packet.seq) + " " + std::to_string(packet.sentTime));
  }
  void sendAudioFrame(const AudioFrameRecord& frame) override {
    add("frame " + std::to_string(frame.seq) + " " + std::to_string(frame.sentTime));
  }
  void sendVideoPacket(const ConnectionVideoPacket& packet) override {
    add("video " + std::to_string(packet.seq) + " flags " + std::to_string(packet.flags));
  }
  void sendMessageType101(const RtcpPacketRecord& message) override {
    add("rtcp " + std::to_string(message.uid) + " " + std::to_string(message.flag) + " " +
        message.payload);
  }
  void sendMessageType100(const MediaControlRecord& message) override {
    add("control " + std::to_string(message.value) + " " + message.payload);
  }
  void sendVideoReportPacket(uint16_t type, uint32_t uid, const std::string& payload) override {
    add("report " + std::to_string(type) + " " + std::to_string(uid) + " " + payload);
  }
  // "bill WxH localBill" and, by uid, " uid:WxH@fps".
  void setBillStatsInfo(const BillStatsInfo& info) override {
    std::map<uint32_t, BillStatsInfo::Stream> peers(info.peers.begin(), info.peers.end());
    std::string line = "bill " + std::to_string(info.upstreamWidth) + "x" +
                       std::to_string(info.upstreamHeight) + " " + std::to_string(info.localBill);
    for (const auto& peer : peers) {
      line += " " + std::to_string(peer.first) + ":" + std::to_string(peer.second.width) + "x" +
              std::to_string(peer.second.height) + "@" + std::to_string(peer.second.frameRate);
    }
    add(line);
  }
  void renewToken(const std::string& token) override { add("renewToken " + token); }
  int sendStreamMessage(uint16_t stream, uint32_t sequence, const std::string& payload) override {
    add("stream " + std::to_string(stream) + " " + std::to_string(sequence) + " " + payload);
    return streamResult.load();
  }
  std::atomic<int> streamResult{0};
  int emitLeaveChannel() override {
    add("leave");
    return 0;
  }

  std::vector<std::string> sent() {
    auto lock = changed_.lock();
    return sent_;
  }
  bool waitForCount(size_t count) {
    return changed_.waitUntil([&] { return sent_.size() >= count; });
  }
  size_t count() {
    auto lock = changed_.lock();
    return sent_.size();
  }

 private:
  void add(const std::string& line) {
    changed_.update([&] { sent_.push_back(line); });
  }
  testing::Notifier changed_;
  std::vector<std::string> sent_;
};

class ConnectionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    base::QovixServiceConfigEx config;
    config.appId = app_id_.c_str();
    base_context_ = std::make_unique<base::BaseContext>(nullptr, config, nullptr);
    setLocalUserMaker([this](const LocalUserConfig&) {
      auto user = std::make_unique<JoinLocalUser>();
      local_user_ = user.get();
      return user;
    });
  }
  void TearDown() override {
    dropConnection();
    // Notifications already queued reach the observers still registered.
    std::shared_ptr<commons::BaseWorker> callbacks = commons::processCallbackWorker();
    if (callbacks) callbacks->flushTasks(QOVIX_FROM_HERE);
    setLocalUserMaker(nullptr);
    base_context_.reset();
    commons::uninitUtilities();
  }

  ConnectionServices services() {
    ConnectionServices s;
    s.useStringUid = [this] { return use_string_uid_; };
    s.serviceAvailable = [this] { return service_available_; };
    s.refreshNetworkInfo = [this] { ++network_refreshes_; };
    s.releaseIdleFrameBuffers = [this] { ++buffer_releases_; };
    s.unregisterConnection = [](conn_id_t) {};
    s.tick = [this] { return now_.load(); };
    return s;
  }
  // A connection (initialised unless told otherwise) with `observer_`
  // registered.
  RtcConnectionImpl& makeConnection(bool initialize = true) {
    dropConnection();
    connection_ = std::make_unique<RtcConnectionImpl>(base_context_.get(), kConnId, 1, services());
    if (initialize) {
      EXPECT_EQ(connection_->initializeEx(base::QovixServiceConfiguration(),
                                          RtcConnectionConfigurationEx()),
                0);
    }
    EXPECT_EQ(connection_->registerObserver(&observer_), 0);
    return *connection_;
  }
  // Queued events outlive a connection: the observer leaves first.
  void dropConnection() {
    if (connection_) connection_->unregisterObserver(&observer_);
    connection_.reset();
  }
  // Puts the call context in a call run by `manager_`.
  void enterCall() {
    onMajor([&] {
      CallContext* call = connection_->getCallContext();
      call->setCallManager(&manager_);
      call->setCallState(CallState::kCall);
    });
  }
  void onMajor(const std::function<void()>& step) { testing::runOnMajorWorker(step); }
  void flushMajor() {
    commons::utilitiesContext()->threadPool->majorWorker()->flushTasks(QOVIX_FROM_HERE);
  }

  static constexpr conn_id_t kConnId = 7;
  std::string app_id_ = "app-id-0001";
  std::unique_ptr<base::BaseContext> base_context_;
  std::unique_ptr<RtcConnectionImpl> connection_;
  RecordingObserver observer_;
  SendingCallManager manager_;
  JoinLocalUser* local_user_ = nullptr;
  std::atomic<uint64_t> now_{1000000};
  bool use_string_uid_ = false;
  bool service_available_ = true;
  int network_refreshes_ = 0;
  int buffer_releases_ = 0;
};

}  // namespace testing_support
}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_TEST_SUPPORT_H_
