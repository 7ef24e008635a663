#include "sek_sdk/src/main/engine/channel_connection.h"

#include <utility>

#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {
namespace {

class RtcChannelConnection : public IChannelConnection {
 public:
  explicit RtcChannelConnection(std::shared_ptr<IRtcConnection> connection)
      : connection_(std::move(connection)),
        impl_(static_cast<RtcConnectionImpl*>(connection_.get())) {}

  conn_id_t id() override { return impl_->getConnId(); }
  std::shared_ptr<IRtcConnection> rtcConnection() override { return connection_; }
  TConnectionInfo info() override { return impl_->getConnectionInfo(); }
  ILocalUser* localUser() override {
    IConnectionLocalUser* user = impl_->getLocalUser();
    return user != nullptr ? user->localUser() : nullptr;
  }
  int connect(const char* token, const char* channel_id, const char* user_id) override {
    return impl_->connect(token, channel_id, user_id);
  }
  int disconnect() override { return impl_->disconnect(); }
  int renewToken(const char* token) override { return impl_->renewToken(token); }
  int registerObserver(IRtcConnectionObserver* observer) override {
    return impl_->registerObserver(observer);
  }
  int unregisterObserver(IRtcConnectionObserver* observer) override {
    return impl_->unregisterObserver(observer);
  }
  int registerNetworkObserver(INetworkObserver* observer) override {
    return impl_->registerNetworkObserver(observer);
  }
  int unregisterNetworkObserver(INetworkObserver* observer) override {
    return impl_->unregisterNetworkObserver(observer);
  }
  int setChannelProfile(int32_t profile) override { return impl_->setChannelProfile(profile); }
  int setParameters(const char* text) override { return impl_->setParameters(text, true, false); }
  void reportVideoStartBitrate(int32_t bitrate) override {
    if (CallContext* call = impl_->getCallContext()) call->noteVideoStartBitrate(bitrate);
  }
  void reportApiCallResult(int code, const char* api, const char* result) override {
    impl_->reportApiCallResult(code, api, result);
  }
  bool addEventHandler(IRtcEngineEventHandler* handler) override {
    return impl_->addEventTarget(handler, false) != 0;
  }
  bool removeEventHandler(IRtcEngineEventHandler* handler) override {
    return impl_->removeEventTarget(handler) != 0;
  }
  void reportClientRoleChanged(int old_role, int new_role) override {
    impl_->forwardClientRoleChanged(old_role, new_role);
  }
  int getParameters(const char* keys, std::string* out) override {
    commons::JsonDocument document;
    int result = impl_->getParameters(keys, document);
    if (result == 0 && out != nullptr) *out = document.toString(false);
    return result;
  }
  int cleanupAfterLeave() override { return impl_->resetLocalUserForLeave(); }
  CallStatsRecord lastCallStats() override { return impl_->getLastCallStats(); }
  uint32_t uidOfUser(const char* user_id) override {
    uint32_t uid = 0;
    if (!impl_->getUidByUserAccount(user_id != nullptr ? user_id : "", &uid)) return 0;
    return uid;
  }
  int64_t callStartMs() override {
    CallContext* call = impl_->getCallContext();
    if (call == nullptr) return 0;
    return call->callStartTime() != 0 ? call->callStartTime() : call->joinTime();
  }
  int createDataStream(int* stream_id, bool reliable, bool ordered) override {
    return impl_->createDataStream(stream_id, reliable, ordered);
  }
  int sendStreamMessage(int stream_id, const char* data, size_t length) override {
    return impl_->sendStreamMessage(stream_id, data, length);
  }
  int getUserInfoByUserAccount(const char* account, UserInfo* info) override {
    return impl_->getUserInfoByUserAccount(account, info);
  }
  int getUserInfoByUid(uint32_t uid, UserInfo* info) override {
    return impl_->getUserInfoByUid(uid, info);
  }
  int startEchoTest() override { return impl_->startEchoTest(); }
  int stopEchoTest() override { return impl_->stopEchoTest(); }
  int rate(const char* call_id, int rating, const char* description) override {
    return impl_->rate(call_id, rating, description);
  }
  int sendCustomReportMessage(const char* id, const char* category, const char* event,
                              const char* label, int value) override {
    return impl_->sendCustomReportMessage(id, category, event, label, value);
  }
  int enableEncryption(bool enabled, const EncryptionConfig& config) override {
    return impl_->enableEncryption(enabled, config);
  }
  int startLastmileProbeTest(const LastmileProbeConfig& config) override {
    return impl_->startLastmileProbeTest(config);
  }
  int stopLastmileProbeTest() override { return impl_->stopLastmileProbeTest(); }
  int setPacketObserver(ITransportPacketObserver* observer) override {
    return impl_->setPacketObserver(observer);
  }
  int reportPravikCounters(const int* ids, const int* values, int count,
                           const char* user_id) override {
    return impl_->reportPravikCounters(ids, values, count, user_id);
  }
  void updateNetworkInfo(const base::NetworkInfo& info) override { impl_->updateNetworkInfo(info); }
  int getAudioOptions(AudioOptions* options) override {
    ILocalUser* user = localUser();
    return user != nullptr ? user->getAudioOptions(options) : -7;
  }
  std::string callId() override {
    CallContext* call = impl_->getCallContext();
    return call != nullptr ? call->sessionId() : std::string();
  }

 private:
  std::shared_ptr<IRtcConnection> connection_;
  RtcConnectionImpl* impl_;
};

}  // namespace

std::shared_ptr<IChannelConnection> wrapChannelConnection(
    std::shared_ptr<IRtcConnection> connection) {
  if (!connection) return nullptr;
  return std::make_shared<RtcChannelConnection>(std::move(connection));
}

}  // namespace rtc
}  // namespace qovix
