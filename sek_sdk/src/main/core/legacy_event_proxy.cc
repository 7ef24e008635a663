#include "sek_sdk/src/main/core/legacy_event_proxy.h"

#include <string>
#include <utility>

#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kRoleChangeFailed = 119;

std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

LegacyEventProxy::LegacyEventProxy(RtcConnectionImpl* connection)
    : connection_(connection),
      observers_(commons::ObserverManager<IRtcConnectionObserver>::create()) {}

LegacyEventProxy::~LegacyEventProxy() = default;

int LegacyEventProxy::registerObserver(IRtcConnectionObserver* observer) {
  if (observer != nullptr) observers_->addObserver(observer);
  return 0;
}

int LegacyEventProxy::unregisterObserver(IRtcConnectionObserver* observer) {
  if (observer != nullptr) observers_->removeObserver(observer);
  return 0;
}

void LegacyEventProxy::replayErrors(IRtcConnectionObserver* observer,
                                    std::vector<util::GlobalErrorEvent> errors) {
  if (observer == nullptr || errors.empty()) return;
  notifyObservers(QOVIX_FROM_HERE,
                  [observer, errors = std::move(errors)](IRtcConnectionObserver* o) {
                    if (o != observer) return;
                    for (const util::GlobalErrorEvent& error : errors)
                      o->onError(error.code, error.message.c_str());
                  });
}

void LegacyEventProxy::notifyObservers(const commons::Location& location,
                                       Notification notification) {
  std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
  if (!worker) {
    noteDropped(commons::kWorkerNotValid);
    return;
  }
  int result =
      worker->asyncCall(location, [observers = observers_, notification = std::move(notification)] {
        observers->notify(notification);
      });
  if (result != 0) noteDropped(result);
}

void LegacyEventProxy::noteDropped(int result) {
  uint64_t count = dropped_.fetch_add(1) + 1;
  // Logged at 1, 2, 4, 8, ... drops, so a stalled worker cannot flood the log.
  if ((count & (count - 1)) != 0) return;
  commons::log(commons::kLogError, "%s: failed to post task to callback worker (%d), %llu lost",
               "[MODULE_RTC_CB]", result, static_cast<unsigned long long>(count));
}

void LegacyEventProxy::onWarning(int code, const char* message) {
  notifyObservers(QOVIX_FROM_HERE, [code, message = text(message)](IRtcConnectionObserver* o) {
    o->onWarning(code, message.c_str());
  });
}

void LegacyEventProxy::onError(int code, const char* message) {
  if (code == kRoleChangeFailed) {
    QOVIX_API_TRACE_CALLBACK("onChangeRoleFailure", this, nullptr);
    notifyObservers(QOVIX_FROM_HERE, [](IRtcConnectionObserver* o) { o->onChangeRoleFailure(); });
    return;
  }
  notifyObservers(QOVIX_FROM_HERE, [code, message = text(message)](IRtcConnectionObserver* o) {
    o->onError(code, message.c_str());
  });
}

void LegacyEventProxy::onLastmileProbeResult(const LastmileProbeResult& result) {
  QOVIX_API_TRACE_CALLBACK(
      "onLastmileProbeResult", this,
      "state:%d, rtt:%u, uplinkReport:{packetLossRate:%u, jitter:%u, availableBandwidth:%u},"
      "downlinkReport:{packetLossRate:%u, jitter:%u, availableBandwidth:%u}",
      result.state, result.rtt, result.uplinkReport.packetLossRate, result.uplinkReport.jitter,
      result.uplinkReport.availableBandwidth, result.downlinkReport.packetLossRate,
      result.downlinkReport.jitter, result.downlinkReport.availableBandwidth);
  notifyObservers(QOVIX_FROM_HERE,
                  [result](IRtcConnectionObserver* o) { o->onLastmileProbeResult(result); });
}

void LegacyEventProxy::onCallStatistics(const CallStatsRecord& record) {
  connection_->setLastCallStats(record);
  CallStatsRecord copy = record;
  copy.connectionId = static_cast<int32_t>(connection_->getConnId());
  notifyObservers(QOVIX_FROM_HERE,
                  [copy](IRtcConnectionObserver* o) { o->onConnectionStatistics(copy); });
}

void LegacyEventProxy::onEvent13010(const EventStatistics& stats) {
  onCallStatistics(callStatsOfStatistics(stats));
}

void LegacyEventProxy::onLastmileQuality(int quality) {
  QOVIX_API_TRACE_CALLBACK("onLastmileQuality", this, "quality:%d", quality);
  notifyObservers(QOVIX_FROM_HERE,
                  [quality](IRtcConnectionObserver* o) { o->onLastmileQuality(quality); });
}

void LegacyEventProxy::onApiCallResult(int code, const char* api, const char* result) {
  notifyObservers(QOVIX_FROM_HERE,
                  [code, api = text(api), result = text(result)](IRtcConnectionObserver* o) {
                    o->onApiCallResult(code, api.c_str(), result.c_str());
                  });
}

void LegacyEventProxy::onRequestToken() {
  QOVIX_API_TRACE_CALLBACK("onTokenPrivilegeDidExpire", this, nullptr);
  notifyObservers(QOVIX_FROM_HERE,
                  [](IRtcConnectionObserver* o) { o->onTokenPrivilegeDidExpire(); });
}

void LegacyEventProxy::onTokenPrivilegeWillExpire(const char* token) {
  std::string full = text(token);
  QOVIX_API_TRACE_CALLBACK("onTokenPrivilegeWillExpire", this, "token:\"%s\"",
                           commons::maskTokenForLog(full).c_str());
  notifyObservers(QOVIX_FROM_HERE, [full = std::move(full)](IRtcConnectionObserver* o) {
    o->onTokenPrivilegeWillExpire(full.c_str());
  });
}

void LegacyEventProxy::onClientRoleChanged(int old_role, int new_role) {
  QOVIX_API_TRACE_CALLBACK("onChangeRoleSuccess", this, "oldRole:%d, newRole:%d", old_role,
                           new_role);
  notifyObservers(QOVIX_FROM_HERE, [old_role, new_role](IRtcConnectionObserver* o) {
    o->onChangeRoleSuccess(old_role, new_role);
  });
}

void LegacyEventProxy::onChannelMediaRelayStateChanged(int state, int code) {
  QOVIX_API_TRACE_CALLBACK("onChannelMediaRelayStateChanged", this, "state:%d, code:%d", state,
                           code);
  notifyObservers(QOVIX_FROM_HERE, [state, code](IRtcConnectionObserver* o) {
    o->onChannelMediaRelayStateChanged(state, code);
  });
}

CallStatsRecord LegacyEventProxy::disconnectStats(int reason) {
  CallStatsRecord record;
  if (reason == kConnectionReasonLeaveChannel) {
    CallContext* call = connection_->getCallContext();
    CallStatsLogger* logger = call != nullptr ? call->getCallStatsLogger() : nullptr;
    if (logger != nullptr) logger->fillCallStats(record);
    // The local user leaves the count; a call without a logger (or an empty
    // one) keeps 0 rather than wrapping below it.
    if (record.userCount > 0) --record.userCount;
  }
  record.txKBitRate = record.rxKBitRate = 0;
  record.txAudioKBitRate = record.rxAudioKBitRate = 0;
  record.txVideoKBitRate = record.rxVideoKBitRate = 0;
  record.cpuAppUsage = record.cpuTotalUsage = 0.0;
  record.joinToConnectedMs = record.joinToFirstAudioMs = 0;
  record.joinToFirstVideoPacketMs = record.joinToFirstCleanVideoPacketMs = 0;
  return record;
}

void LegacyEventProxy::onConnectionStateChanged(int state, int reason) {
  connection_->setConnectionState(state);
  TConnectionInfo info = connection_->getConnectionInfo();
  const char* format = "channel:\"%s\", userId:\"%s\", reason:%d";
  const char* channel = info.channelId.c_str();
  // User ids may be accounts: masked like every other user id line.
  const std::string masked_user = commons::maskTokenForLog(info.localUserId);
  const char* user = masked_user.c_str();
  switch (state) {
    case kConnectionDisconnected: {
      connection_->setLastCallStats(disconnectStats(reason));
      QOVIX_API_TRACE_CALLBACK("onDisconnected", this, format, channel, user, reason);
      notifyObservers(QOVIX_FROM_HERE, [info, reason](IRtcConnectionObserver* o) {
        o->onDisconnected(info, reason);
      });
      break;
    }
    case kConnectionConnecting: {
      QOVIX_API_TRACE_CALLBACK("onConnecting", this, format, channel, user, reason);
      notifyObservers(QOVIX_FROM_HERE,
                      [info, reason](IRtcConnectionObserver* o) { o->onConnecting(info, reason); });
      break;
    }
    case kConnectionReconnecting: {
      {
        QOVIX_API_TRACE_CALLBACK("onReconnecting", this, format, channel, user, reason);
        notifyObservers(QOVIX_FROM_HERE, [info, reason](IRtcConnectionObserver* o) {
          o->onReconnecting(info, reason);
        });
      }
      if (reason == kConnectionReasonLostPeriodPassed) {
        QOVIX_API_TRACE_CALLBACK("onConnectionLost", this, format, channel, user, reason);
        notifyObservers(QOVIX_FROM_HERE,
                        [info](IRtcConnectionObserver* o) { o->onConnectionLost(info); });
      }
      break;
    }
    case kConnectionFailed: {
      QOVIX_API_TRACE_CALLBACK("onConnectionFailure", this, format, channel, user, reason);
      notifyObservers(QOVIX_FROM_HERE, [info, reason](IRtcConnectionObserver* o) {
        o->onConnectionFailure(info, reason);
      });
      break;
    }
    default:
      // Connected: observers hear it from the join and rejoin events.
      break;
  }
}

void LegacyEventProxy::onNetworkTypeChanged(int type) {
  notifyObservers(QOVIX_FROM_HERE,
                  [type](IRtcConnectionObserver* o) { o->onNetworkTypeChanged(type); });
}

void LegacyEventProxy::onEncryptionError(int error_type) {
  notifyObservers(QOVIX_FROM_HERE,
                  [error_type](IRtcConnectionObserver* o) { o->onEncryptionError(error_type); });
}

void LegacyEventProxy::onJoinChannelSuccess(const char* channel, const char* user_id, int elapsed) {
  QOVIX_API_TRACE_CALLBACK("onConnected", this, "channel:\"%s\", userId:\"%s\", elapsed:%d",
                           text(channel).c_str(), commons::maskTokenForLog(text(user_id)).c_str(),
                           elapsed);
  connection_->setLocalUserId(user_id);
  connection_->addToDiagnostics();
  TConnectionInfo info = connection_->getConnectionInfo();
  notifyObservers(QOVIX_FROM_HERE, [info](IRtcConnectionObserver* o) {
    o->onConnected(info, kConnectionReasonJoinSuccess);
  });
}

void LegacyEventProxy::onRejoinChannelSuccess(const char* channel, const char* user_id,
                                              int elapsed) {
  QOVIX_API_TRACE_CALLBACK("onReconnected", this, "channel:\"%s\", userId:\"%s\", elapsed:%d",
                           text(channel).c_str(), commons::maskTokenForLog(text(user_id)).c_str(),
                           elapsed);
  TConnectionInfo info = connection_->getConnectionInfo();
  notifyObservers(QOVIX_FROM_HERE, [info](IRtcConnectionObserver* o) {
    o->onReconnected(info, kConnectionReasonRejoinSuccess);
  });
}

void LegacyEventProxy::onPeerNetworkQuality(const char* user_id, int tx_quality, int rx_quality) {
  notifyObservers(QOVIX_FROM_HERE,
                  [user = text(user_id), tx_quality, rx_quality](IRtcConnectionObserver* o) {
                    o->onPeerNetworkQuality(user.c_str(), tx_quality, rx_quality);
                  });
}

void LegacyEventProxy::onUserJoined(const char* user_id, int elapsed) {
  std::string user = text(user_id);
  QOVIX_API_TRACE_CALLBACK("onUserJoined", this, "userId:\"%s\", elapsed:%d",
                           commons::maskTokenForLog(user).c_str(), elapsed);
  notifyObservers(QOVIX_FROM_HERE, [user = std::move(user)](IRtcConnectionObserver* o) {
    o->onUserJoined(user.c_str());
  });
}

void LegacyEventProxy::onUserOffline(const char* user_id, int reason) {
  std::string user = text(user_id);
  QOVIX_API_TRACE_CALLBACK("onUserLeft", this, "userId:\"%s\", reason:%d",
                           commons::maskTokenForLog(user).c_str(), reason);
  notifyObservers(QOVIX_FROM_HERE, [user = std::move(user), reason](IRtcConnectionObserver* o) {
    o->onUserLeft(user.c_str(), reason);
  });
}

void LegacyEventProxy::onStreamMessage(const char* user_id, int stream_id, const char* data,
                                       size_t length) {
  std::string user = text(user_id);
  QOVIX_API_TRACE_CALLBACK("onStreamMessage", this, "userId:\"%s\", streamId:%d, length:%d",
                           commons::maskTokenForLog(user).c_str(), stream_id,
                           static_cast<int>(length));
  if (data == nullptr || length == 0) return;
  notifyObservers(QOVIX_FROM_HERE, [user = std::move(user), stream_id,
                                    bytes = std::string(data, length)](IRtcConnectionObserver* o) {
    o->onStreamMessage(user.c_str(), stream_id, bytes.data(), bytes.size());
  });
}

void LegacyEventProxy::onStreamMessageError(const char* user_id, int stream_id, int code,
                                            int missed, int cached) {
  notifyObservers(QOVIX_FROM_HERE, [user = text(user_id), stream_id, code, missed,
                                    cached](IRtcConnectionObserver* o) {
    o->onStreamMessageError(user.c_str(), stream_id, code, missed, cached);
  });
}

void LegacyEventProxy::onUserAccountRegistered(uint32_t uid, const char* user_account) {
  notifyObservers(QOVIX_FROM_HERE, [uid, account = text(user_account)](IRtcConnectionObserver* o) {
    o->onUserAccountRegistered(uid, account.c_str());
  });
}

}  // namespace rtc
}  // namespace qovix
