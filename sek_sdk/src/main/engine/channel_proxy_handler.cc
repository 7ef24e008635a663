// The channel proxy's event side: each observer notification becomes one
// event task on the callback worker for the application's handler.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/engine/channel_proxy.h"
#include "sek_sdk/src/main/event_records.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kCallbackTag[] = "[MODULE_RTC_CB]";
constexpr char kHandlerFile[] = "channel_proxy_handler";

// A failed post is written for the first three failures of the process and
// then for every thousandth, so a dead callback worker cannot flood the log.
void logFailedPost() {
  static std::atomic<uint64_t> failures{0};
  uint64_t count = failures.fetch_add(1);
  if (count < 3 || count % 1000 == 0) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker", kCallbackTag);
  }
}

// The leading decimal digits of a user id text (with an optional sign).
uint32_t decimalUid(const std::string& text) {
  return static_cast<uint32_t>(strtol(text.c_str(), nullptr, 10));
}

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void ChannelProxy::postToCallbackWorker(int line, std::function<void(Handler*)> task) {
  if (handlers_->asyncNotify(commons::Location(kHandlerFile, line), std::move(task)) != 0) {
    logFailedPost();
  }
}

void ChannelProxy::postEvent(int line, int event_id, const RecordWriter& writer, TypedCall typed) {
  // The record is packed once here; every handler reads the same bytes.
  std::shared_ptr<const std::string> record;
  bool fits = true;
  // Records are read only in pass-through mode; most are a few dozen bytes,
  // so the buffer starts small and grows for the rare long one.
  if (writer && pass_through_) {
    commons::Packer out(64);
    writer(out);
    if (out.finish() == 0) {
      record = std::make_shared<const std::string>(out.packed());
    } else {
      // A 16-bit length cannot describe it: never hand on a wrapped length.
      fits = false;
      commons::log(commons::kLogWarning,
                   "[CHP] event %d record passes 65535 bytes: delivered as typed callback",
                   event_id);
    }
  }
  const bool pass_through = pass_through_;
  postToCallbackWorker(
      line, [pass_through, fits, event_id, record, typed = std::move(typed)](Handler* handler) {
        if (pass_through && fits && handler->onEvent(event_id, record.get())) return;
        if (typed) typed(handler);
      });
}

void ChannelProxy::emitConnStateChanged(int state, int reason) {
  postEvent(
      855, 14028,
      [state, reason](commons::Packer& out) {
        out.putUint32(static_cast<uint32_t>(state)).putUint32(static_cast<uint32_t>(reason));
      },
      [state, reason](Handler* handler) { handler->onConnectionStateChanged(state, reason); });
}

int ChannelProxy::elapsedSinceCallStart() {
  int64_t start = connection_ ? connection_->callStartMs() : 0;
  int32_t elapsed =
      static_cast<int32_t>(static_cast<uint32_t>(commons::tickMs()) - static_cast<uint32_t>(start));
  return elapsed < 0 ? 0 : elapsed;
}

void ChannelProxy::onConnected(const TConnectionInfo& info, int reason) {
  (void)reason;
  std::string channel = info.channelId;
  std::string user = info.localUserId;
  int elapsed = elapsedSinceCallStart();
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  postEvent(
      36, 13001,
      [channel, user, elapsed](commons::Packer& out) {
        writeStringStringU32Byte(out, channel.c_str(), user.c_str(), static_cast<uint32_t>(elapsed),
                                 1);
      },
      [channel, uid, elapsed](Handler* handler) {
        handler->onJoinChannelSuccessUid(channel.c_str(), uid, elapsed);
      });
  emitConnStateChanged(3, kConnectionReasonJoinSuccess);
}

void ChannelProxy::onReconnected(const TConnectionInfo& info, int reason) {
  (void)reason;
  std::string channel = info.channelId;
  std::string user = info.localUserId;
  int elapsed = elapsedSinceCallStart();
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  postEvent(
      122, 13001,
      [channel, user, elapsed](commons::Packer& out) {
        writeStringStringU32Byte(out, channel.c_str(), user.c_str(), static_cast<uint32_t>(elapsed),
                                 0);
      },
      [channel, uid, elapsed](Handler* handler) {
        handler->onRejoinChannelSuccessUid(channel.c_str(), uid, elapsed);
      });
  emitConnStateChanged(3, kConnectionReasonRejoinSuccess);
}

void ChannelProxy::onDisconnected(const TConnectionInfo& info, int reason) {
  EventStatistics stats =
      statisticsOfCallStats(connection_ ? connection_->lastCallStats() : CallStatsRecord());
  const conn_id_t id = info.id;
  postEvent(
      58, 13006, [stats](commons::Packer& out) { writeEight32Nine16Four32(out, stats); },
      [stats](Handler* handler) { handler->onLeaveChannel(stats); });
  // Once per leave, behind the leave event on the same worker, whether or
  // not a handler is registered; a proxy being destroyed has cleared the
  // manager, so a late leave notifies no one.
  std::shared_ptr<ChannelManagerCell> manager = channel_manager_;
  std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
  auto notify = [manager, id] { manager->onLeaveFinished(id); };
  if (!worker || worker->asyncCall(commons::Location(kHandlerFile, 58), notify) != 0) {
    logFailedPost();
  }
  emitConnStateChanged(1, reason);
}

void ChannelProxy::onConnecting(const TConnectionInfo& info, int reason) {
  (void)info;
  emitConnStateChanged(2, reason);
}

void ChannelProxy::onReconnecting(const TConnectionInfo& info, int reason) {
  (void)info;
  if (reason == 2 || reason == 14) {
    postEvent(98, 14010, nullptr, [](Handler* handler) { handler->onConnectionInterrupted(); });
  } else if (reason == kConnectionReasonLostPeriodPassed) {
    postEvent(85, 14008, nullptr, [](Handler* handler) { handler->onConnectionLost(); });
  }
  emitConnStateChanged(4, reason);
}

void ChannelProxy::onConnectionLost(const TConnectionInfo& info) { (void)info; }

void ChannelProxy::onConnectionFailure(const TConnectionInfo& info, int reason) {
  (void)info;
  postEvent(137, 14008, nullptr, [](Handler* handler) { handler->onConnectionLost(); });
  emitConnStateChanged(5, reason);
}

void ChannelProxy::onLastmileQuality(int quality) {
  postEvent(
      179, 13017,
      [quality](commons::Packer& out) { out.putUint32(static_cast<uint32_t>(quality)); },
      [quality](Handler* handler) { handler->onLastmileQuality(quality); });
}

void ChannelProxy::onLastmileProbeResult(const LastmileProbeResult& result) {
  LastmileProbeResult copy = result;
  postEvent(
      207, 13020, [copy](commons::Packer& out) { writeU16Seven32(out, copy); },
      [copy](Handler* handler) { handler->onLastmileProbeResult(copy); });
}

void ChannelProxy::onTokenPrivilegeWillExpire(const char* token) {
  std::string text = textOf(token);
  commons::log(commons::kLogInfo, "[CHP] onTokenPrivilegeWillExpire token:\"%s\"",
               commons::maskTokenForLog(text).c_str());
  postEvent(
      222, 1117, [text](commons::Packer& out) { writeText(out, text.c_str()); },
      [text](Handler* handler) { handler->onTokenPrivilegeWillExpire(text.c_str()); });
}

void ChannelProxy::onTokenPrivilegeDidExpire() {
  postEvent(233, 1108, nullptr, [](Handler* handler) { handler->onRequestToken(); });
}

void ChannelProxy::onUserJoined(user_id_t user_id) {
  std::string user = textOf(user_id);
  int elapsed = elapsedSinceCallStart();
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  postEvent(
      248, 13013,
      [user, elapsed](commons::Packer& out) {
        writeStringU32(out, user.c_str(), static_cast<uint32_t>(elapsed));
      },
      [uid, elapsed](Handler* handler) { handler->onUserJoinedUid(uid, elapsed); });
}

void ChannelProxy::onUserLeft(user_id_t user_id, int reason) {
  std::string user = textOf(user_id);
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  // The user's renderers go before the application hears of the leave.
  remote_video_tracks_.removeUser(uid);
  postEvent(
      266, 13008,
      [user, reason](commons::Packer& out) {
        writeStringU32(out, user.c_str(), static_cast<uint32_t>(reason));
      },
      [uid, reason](Handler* handler) { handler->onUserOfflineUid(uid, reason); });
}

void ChannelProxy::onConnectionStatistics(const CallStatsRecord& record) {
  EventStatistics stats = statisticsOfCallStats(record);
  postEvent(
      279, 13010, [stats](commons::Packer& out) { writeEight32Nine16Four32(out, stats); },
      [stats](Handler* handler) { handler->onEvent13010(stats); });
}

void ChannelProxy::onChangeRoleSuccess(int old_role, int new_role) {
  postEvent(
      362, 1109,
      [old_role, new_role](commons::Packer& out) {
        out.putUint32(static_cast<uint32_t>(old_role)).putUint32(static_cast<uint32_t>(new_role));
      },
      [old_role, new_role](Handler* handler) { handler->onClientRoleChanged(old_role, new_role); });
}

void ChannelProxy::onChangeRoleFailure() {}

void ChannelProxy::onPeerNetworkQuality(user_id_t user_id, int tx_quality, int rx_quality) {
  std::string user = textOf(user_id);
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  postEvent(
      447, 13007,
      [user, tx_quality, rx_quality](commons::Packer& out) {
        writeStringU32U32(out, user.c_str(), static_cast<uint32_t>(tx_quality),
                          static_cast<uint32_t>(rx_quality));
      },
      [uid, tx_quality, rx_quality](Handler* handler) {
        handler->onPeerNetworkQualityUid(uid, tx_quality, rx_quality);
      });
}

void ChannelProxy::onNetworkTypeChanged(int type) {
  postEvent(
      461, 14031, [type](commons::Packer& out) { out.putUint32(static_cast<uint32_t>(type)); },
      [type](Handler* handler) { handler->onNetworkTypeChanged(type); });
}

void ChannelProxy::onApiCallResult(int code, const char* api, const char* result) {
  std::string api_text = textOf(api);
  std::string result_text = textOf(result);
  postEvent(
      347, 1106,
      [code, api_text, result_text](commons::Packer& out) {
        writeU32StringString(out, static_cast<uint32_t>(code), api_text.c_str(),
                             result_text.c_str());
      },
      [code, api_text, result_text](Handler* handler) {
        handler->onApiCallResult(code, api_text.c_str(), result_text.c_str());
      });
}

void ChannelProxy::onError(int code, const char* message) {
  std::string text = message != nullptr && message[0] != '\0' ? message : errorDescription(code);
  postEvent(
      381, 101,
      [code, text](commons::Packer& out) {
        out.putUint32(static_cast<uint32_t>(code));
        writeText(out, text.c_str());
      },
      [code, text](Handler* handler) { handler->onError(code, text.c_str()); });
}

void ChannelProxy::onWarning(int code, const char* message) {
  std::string text = textOf(message);
  postEvent(
      396, 102,
      [code, text](commons::Packer& out) {
        out.putUint32(static_cast<uint32_t>(code));
        writeText(out, text.c_str());
      },
      [code, text](Handler* handler) { handler->onWarning(code, text.c_str()); });
}

void ChannelProxy::onChannelMediaRelayStateChanged(int state, int code) {
  // The relay state has no record: every handler gets the typed call.
  postToCallbackWorker(290, [state, code](Handler* handler) {
    handler->onChannelMediaRelayStateChanged(state, code);
  });
}

void ChannelProxy::onStreamMessage(user_id_t user_id, int stream_id, const char* data,
                                   size_t length) {
  std::string user = textOf(user_id);
  auto bytes = std::make_shared<const std::string>(data != nullptr ? std::string(data, length)
                                                                   : std::string());
  postEvent(
      306, 14009,
      [user, stream_id, bytes](commons::Packer& out) {
        writeStringU32Bytes(out, user.c_str(), static_cast<uint32_t>(stream_id), bytes->data(),
                            bytes->size());
      },
      [user, stream_id, bytes](Handler* handler) {
        handler->onStreamMessageUid(decimalUid(user), stream_id, bytes->data(), bytes->size());
      });
}

void ChannelProxy::onUserAccountRegistered(uint32_t uid, const char* user_account) {
  std::string account = textOf(user_account);
  postEvent(
      944, 14035,
      [uid, account](commons::Packer& out) {
        out.putUint32(uid);
        writeText(out, account.c_str());
      },
      [uid, account](Handler* handler) { handler->onUserAccountRegistered(uid, account.c_str()); });
}

void ChannelProxy::onStreamMessageError(user_id_t user_id, int stream_id, int code, int missed,
                                        int cached) {
  std::string user = textOf(user_id);
  postEvent(
      329, 14012,
      [user, stream_id, code, missed, cached](commons::Packer& out) {
        writeStringFour32(out, user.c_str(), static_cast<uint32_t>(stream_id),
                          static_cast<uint32_t>(code), static_cast<uint32_t>(missed),
                          static_cast<uint32_t>(cached));
      },
      [user, stream_id, code, missed, cached](Handler* handler) {
        handler->onStreamMessageErrorUid(decimalUid(user), stream_id, code, missed, cached);
      });
}

void ChannelProxy::onEncryptionError(int error_type) {
  postEvent(
      960, 14046,
      [error_type](commons::Packer& out) { out.putUint32(static_cast<uint32_t>(error_type)); },
      [error_type](Handler* handler) { handler->onEncryptionError(error_type); });
}

void ChannelProxy::onNetworkInfoUpdated(const NetworkInfo& info) {
  const uint32_t value = static_cast<uint32_t>(info.videoEncoderTargetBitrateBps);
  postEvent(
      930, 13021, [value](commons::Packer& out) { out.putUint32(value); },
      [value](Handler* handler) { handler->onEvent13021(value); });
}

void ChannelProxy::onUserAudioTrackStateChanged(user_id_t user_id, int state, int reason,
                                                int elapsed) {
  std::string user = textOf(user_id);
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  postEvent(
      551, 14040,
      [user, state, reason, elapsed](commons::Packer& out) {
        writeStringByteByteU32(out, user.c_str(), static_cast<uint8_t>(state),
                               static_cast<uint8_t>(reason), static_cast<uint32_t>(elapsed));
      },
      [uid, state, reason, elapsed](Handler* handler) {
        handler->onRemoteAudioStateChanged(uid, state, reason, elapsed);
      });
}

void ChannelProxy::onUserVideoTrackStateChanged(user_id_t user_id, int state, int reason,
                                                int elapsed) {
  notifyRemoteVideoStateChanged(user_id, state, reason, elapsed);
}

void ChannelProxy::notifyRemoteVideoStateChanged(user_id_t user_id, int state, int reason,
                                                 int elapsed) {
  std::string user = textOf(user_id);
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  postEvent(
      804, 14021,
      [user, state, reason, elapsed](commons::Packer& out) {
        writeStringByteByteU32(out, user.c_str(), static_cast<uint8_t>(state),
                               static_cast<uint8_t>(reason), static_cast<uint32_t>(elapsed));
      },
      [uid, state, reason, elapsed](Handler* handler) {
        handler->onRemoteVideoStateChanged(uid, state, reason, elapsed);
      });
  if (state != 2) return;
  RemoteVideoTrackStats stats;
  remote_video_tracks_.getRemoteVideoStats(uid, &stats);
  const int width = static_cast<int>(stats.values[2]);
  const int height = static_cast<int>(stats.values[3]);
  RecordWriter writer = [user, width, height, elapsed](commons::Packer& out) {
    writeStringThree32(out, user.c_str(), static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height), static_cast<uint32_t>(elapsed));
  };
  postEvent(823, 14002, writer, [uid, width, height, elapsed](Handler* handler) {
    handler->onFirstRemoteVideoFrameUid(uid, width, height, elapsed);
  });
  postEvent(823, 14007, writer, [uid, width, height, elapsed](Handler* handler) {
    handler->onFirstRemoteVideoDecodedUid(uid, width, height, elapsed);
  });
}

void ChannelProxy::onIntraRequestReceived() {
  postEvent(918, 14044, nullptr, [](Handler* handler) { handler->onEvent14044(); });
}

}  // namespace rtc
}  // namespace qovix
