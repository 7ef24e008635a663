// The channel proxy's event side: each observer notification becomes one
// event task on the callback worker for the application's handler.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/engine_adapter/video/payload_type_maps.h"
#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/engine/builtin_extensions.h"
#include "sek_sdk/src/main/engine/channel_proxy.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kCallbackTag[] = "[MODULE_RTC_CB]";

// A failed post is written for the first three failures of the process and
// then for every thousandth, so a dead callback worker cannot flood the log.
void logFailedPost() {
  static std::atomic<uint64_t> failures{0};
  uint64_t count = failures.fetch_add(1);
  if (count < 3 || count % 1000 == 0) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker", kCallbackTag);
  }
}

// Plain thread-locals stay usable while the thread's other thread-locals
// are destroyed: this one tells that the kept packer below is gone, and the
// pointer finds it without the guard of a thread-local that is constructed.
thread_local bool t_packer_gone = false;
thread_local commons::Packer* t_kept_packer = nullptr;
struct KeptPacker {
  commons::Packer packer{64};
  ~KeptPacker() {
    t_kept_packer = nullptr;
    t_packer_gone = true;
  }
};

// The leading decimal digits of a user id text (with an optional sign).
uint32_t decimalUid(const std::string& text) {
  return static_cast<uint32_t>(strtol(text.c_str(), nullptr, 10));
}

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// Bits to kbit/s as the application reads them: rounded up.
int32_t kbpsOf(int32_t bits) {
  return static_cast<int32_t>(std::ceil(static_cast<double>(bits) / 1000.0));
}

}  // namespace

void ChannelProxy::logFailedEventPost() { logFailedPost(); }

commons::Packer* ChannelProxy::recordPacker(std::unique_ptr<commons::Packer>* own) {
  // Most records are a few dozen bytes: each thread packs into a buffer of
  // its own that starts small and is kept between events (a writer only
  // writes, it raises no event), so a record costs no allocation; one grown
  // by a rare long record is not kept. A thread whose kept buffer is gone
  // (events raised while its thread-locals are destroyed) packs into one
  // of its own.
  constexpr size_t kKeptPackerSize = 256;
  commons::Packer* packer = t_kept_packer;
  if (packer == nullptr) {
    if (t_packer_gone) {
      *own = std::make_unique<commons::Packer>(64);
      return own->get();
    }
    thread_local KeptPacker kept;
    packer = t_kept_packer = &kept.packer;
  }
  if (packer->size() > kKeptPackerSize) *packer = commons::Packer(64);
  packer->reset();
  return packer;
}

bool ChannelProxy::closeRecord(int event_id, commons::Packer* out) {
  if (out->finish() == 0) return true;
  // A 16-bit length cannot describe it: never hand on a wrapped length.
  commons::log(commons::kLogWarning,
               "[CHP] event %d record passes 65535 bytes: delivered as typed callback", event_id);
  return false;
}

void ChannelProxy::emitConnStateChanged(int state, int reason) {
  QOVIX_API_TRACE_CALLBACK("onConnectionStateChanged", this, "state:%d, reason:%d", state, reason);
  postEvent(
      QOVIX_FROM_HERE, 14028,
      [state, reason](commons::Packer& out) {
        out.putUint32(static_cast<uint32_t>(state)).putUint32(static_cast<uint32_t>(reason));
      },
      [state, reason](Handler* handler) { handler->onConnectionStateChanged(state, reason); });
  // A push while disconnected is refused.
  channel_manager_->onPushStateChanged();
}

int ChannelProxy::elapsedSinceCallStart(int64_t now_ms) {
  int64_t start = connection_ ? connection_->callStartMs() : 0;
  // The task clock spares each event a precise clock reading; it is at most
  // one coarse step (1 to 4 ms) behind, below what the elapsed times tell.
  int32_t elapsed =
      static_cast<int32_t>(static_cast<uint32_t>(now_ms) - static_cast<uint32_t>(start));
  return elapsed < 0 ? 0 : elapsed;
}

void ChannelProxy::onConnected(const TConnectionInfo& info, int reason) {
  std::string channel = info.channelId;
  std::string user = info.localUserId;
  const commons::Location here = QOVIX_FROM_HERE;
  int elapsed = elapsedSinceCallStart(here.createdMs());
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  QOVIX_API_TRACE_CALLBACK("onJoinChannelSuccess", this,
                           "channel:\"%s\", userId:\"%s\", elapsed:%d, reason:%d", channel.c_str(),
                           user.c_str(), elapsed, reason);
  postEvent(
      here, 13001,
      [&channel, &user, elapsed](commons::Packer& out) {
        writeStringStringU32Byte(out, channel.c_str(), user.c_str(), static_cast<uint32_t>(elapsed),
                                 1);
      },
      [channel, uid, elapsed](Handler* handler) {
        handler->onJoinChannelSuccessUid(channel.c_str(), uid, elapsed);
      });
  emitConnStateChanged(3, kConnectionReasonJoinSuccess);
}

void ChannelProxy::onReconnected(const TConnectionInfo& info, int reason) {
  std::string channel = info.channelId;
  std::string user = info.localUserId;
  QOVIX_API_TRACE_CALLBACK("onReconnected", this, "channel:\"%s\", userId:\"%s\", reason:%d",
                           channel.c_str(), user.c_str(), reason);
  const commons::Location here = QOVIX_FROM_HERE;
  int elapsed = elapsedSinceCallStart(here.createdMs());
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  postEvent(
      here, 13001,
      [&channel, &user, elapsed](commons::Packer& out) {
        writeStringStringU32Byte(out, channel.c_str(), user.c_str(), static_cast<uint32_t>(elapsed),
                                 0);
      },
      [channel, uid, elapsed](Handler* handler) {
        handler->onRejoinChannelSuccessUid(channel.c_str(), uid, elapsed);
      });
  emitConnStateChanged(3, kConnectionReasonRejoinSuccess);
}

void ChannelProxy::onDisconnected(const TConnectionInfo& info, int reason) {
  QOVIX_API_TRACE_CALLBACK("onLeaveChannel", this, "channel:\"%s\", userId:\"%s\", reason:%d",
                           info.channelId.c_str(), info.localUserId.c_str(), reason);
  EventStatistics stats =
      statisticsOfCallStats(connection_ ? connection_->lastCallStats() : CallStatsRecord());
  const conn_id_t id = info.id;
  postEvent(
      QOVIX_FROM_HERE, 13006,
      [&stats](commons::Packer& out) { writeEight32Nine16Four32(out, stats); },
      [stats](Handler* handler) { handler->onLeaveChannel(stats); });
  // Once per leave, behind the leave event on the same worker, whether or
  // not a handler is registered; a proxy being destroyed has cleared the
  // manager, so a late leave notifies no one.
  std::shared_ptr<ChannelManagerCell> manager = channel_manager_;
  std::shared_ptr<commons::BaseWorker> worker = commons::processCallbackWorker();
  auto notify = [manager, id] { manager->onLeaveFinished(id); };
  if (!worker || worker->asyncCall(QOVIX_FROM_HERE, notify) != 0) {
    logFailedPost();
  }
  emitConnStateChanged(1, reason);
}

void ChannelProxy::onConnecting(const TConnectionInfo& info, int reason) {
  (void)info;
  emitConnStateChanged(2, reason);
}

void ChannelProxy::onReconnecting(const TConnectionInfo& info, int reason) {
  if (reason == 2 || reason == 14) {
    QOVIX_API_TRACE_CALLBACK("onConnectionInterrupted", this,
                             "channel:\"%s\", userId:\"%s\", reason:%d", info.channelId.c_str(),
                             info.localUserId.c_str(), reason);
    postEvent(QOVIX_FROM_HERE, 14010, nullptr,
              [](Handler* handler) { handler->onConnectionInterrupted(); });
  } else if (reason == kConnectionReasonLostPeriodPassed) {
    QOVIX_API_TRACE_CALLBACK("onConnectionLost", this, "channel:\"%s\", userId:\"%s\", reason:%d",
                             info.channelId.c_str(), info.localUserId.c_str(), reason);
    postEvent(QOVIX_FROM_HERE, 14008, nullptr,
              [](Handler* handler) { handler->onConnectionLost(); });
  }
  emitConnStateChanged(4, reason);
}

void ChannelProxy::onConnectionLost(const TConnectionInfo& info) { (void)info; }

void ChannelProxy::onConnectionFailure(const TConnectionInfo& info, int reason) {
  QOVIX_API_TRACE_CALLBACK("onConnectionLost", this, "channel:\"%s\", userId:\"%s\", reason:%d",
                           info.channelId.c_str(), info.localUserId.c_str(), reason);
  postEvent(QOVIX_FROM_HERE, 14008, nullptr, [](Handler* handler) { handler->onConnectionLost(); });
  emitConnStateChanged(5, reason);
}

void ChannelProxy::onLastmileQuality(int quality) {
  QOVIX_API_TRACE_CALLBACK("onLastmileQuality", this, "quality:%d", quality);
  postEvent(
      QOVIX_FROM_HERE, 13017,
      [quality](commons::Packer& out) { out.putUint32(static_cast<uint32_t>(quality)); },
      [quality](Handler* handler) { handler->onLastmileQuality(quality); });
}

void ChannelProxy::onLastmileProbeResult(const LastmileProbeResult& result) {
  LastmileProbeResult copy = result;
  QOVIX_API_TRACE_CALLBACK(
      "onLastmileProbeResult", this,
      "state:%d, rtt:%u, uplinkReport:{packetLossRate:%u, jitter:%u, availableBandwidth:%u},"
      "downlinkReport:{packetLossRate:%u, jitter:%u, availableBandwidth:%u}",
      static_cast<int>(copy.state), copy.rtt, copy.uplinkReport.packetLossRate,
      copy.uplinkReport.jitter, copy.uplinkReport.availableBandwidth,
      copy.downlinkReport.packetLossRate, copy.downlinkReport.jitter,
      copy.downlinkReport.availableBandwidth);
  postEvent(
      QOVIX_FROM_HERE, 13020, [&copy](commons::Packer& out) { writeU16Seven32(out, copy); },
      [copy](Handler* handler) { handler->onLastmileProbeResult(copy); });
}

void ChannelProxy::onTokenPrivilegeWillExpire(const char* token) {
  std::string text = textOf(token);
  // The application gets the whole token; the trace only its ends.
  QOVIX_API_TRACE_CALLBACK("onTokenPrivilegeWillExpire", this, "token:\"%s\"",
                           commons::maskTokenForLog(text).c_str());
  postEvent(
      QOVIX_FROM_HERE, 1117, [&text](commons::Packer& out) { writeText(out, text.c_str()); },
      [text](Handler* handler) { handler->onTokenPrivilegeWillExpire(text.c_str()); });
}

void ChannelProxy::onTokenPrivilegeDidExpire() {
  QOVIX_API_TRACE_CALLBACK("onRequestToken", this, nullptr);
  postEvent(QOVIX_FROM_HERE, 1108, nullptr, [](Handler* handler) { handler->onRequestToken(); });
}

void ChannelProxy::onUserJoined(user_id_t user_id) {
  // The caller's text is read only before postEvent returns: no copy.
  const char* user = user_id != nullptr ? user_id : "";
  const commons::Location here = QOVIX_FROM_HERE;
  int elapsed = elapsedSinceCallStart(here.createdMs());
  uint32_t uid = connection_ ? connection_->uidOfUser(user) : 0;
  QOVIX_API_TRACE_CALLBACK("onUserJoined", this, "userId:\"%s\"", user);
  postEvent(
      here, 13013,
      [user, elapsed](commons::Packer& out) {
        writeStringU32(out, user, static_cast<uint32_t>(elapsed));
      },
      [uid, elapsed](Handler* handler) { handler->onUserJoinedUid(uid, elapsed); });
}

void ChannelProxy::onUserLeft(user_id_t user_id, int reason) {
  const char* user = user_id != nullptr ? user_id : "";
  uint32_t uid = connection_ ? connection_->uidOfUser(user) : 0;
  QOVIX_API_TRACE_CALLBACK("onUserOffline", this, "userId:\"%s\", reason:%d", user, reason);
  // The user's renderers go before the application hears of the leave.
  remote_video_tracks_.removeUser(uid);
  postEvent(
      QOVIX_FROM_HERE, 13008,
      [user, reason](commons::Packer& out) {
        writeStringU32(out, user, static_cast<uint32_t>(reason));
      },
      [uid, reason](Handler* handler) { handler->onUserOfflineUid(uid, reason); });
}

void ChannelProxy::onConnectionStatistics(const CallStatsRecord& record) {
  EventStatistics stats = statisticsOfCallStats(record);
  postEvent(
      QOVIX_FROM_HERE, 13010,
      [&stats](commons::Packer& out) { writeEight32Nine16Four32(out, stats); },
      [stats](Handler* handler) { handler->onEvent13010(stats); });
}

void ChannelProxy::onChangeRoleSuccess(int old_role, int new_role) {
  QOVIX_API_TRACE_CALLBACK("onClientRoleChanged", this, "oldRole:%d, newRole:%d", old_role,
                           new_role);
  postEvent(
      QOVIX_FROM_HERE, 1109,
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
      QOVIX_FROM_HERE, 13007,
      [&user, tx_quality, rx_quality](commons::Packer& out) {
        writeStringU32U32(out, user.c_str(), static_cast<uint32_t>(tx_quality),
                          static_cast<uint32_t>(rx_quality));
      },
      [uid, tx_quality, rx_quality](Handler* handler) {
        handler->onPeerNetworkQualityUid(uid, tx_quality, rx_quality);
      });
}

void ChannelProxy::onNetworkTypeChanged(int type) {
  QOVIX_API_TRACE_CALLBACK("onNetworkTypeChanged", this, "type:%d", type);
  postEvent(
      QOVIX_FROM_HERE, 14031,
      [type](commons::Packer& out) { out.putUint32(static_cast<uint32_t>(type)); },
      [type](Handler* handler) { handler->onNetworkTypeChanged(type); });
}

void ChannelProxy::onApiCallResult(int code, const char* api, const char* result) {
  std::string api_text = textOf(api);
  std::string result_text = textOf(result);
  postEvent(
      QOVIX_FROM_HERE, 1106,
      [code, &api_text, &result_text](commons::Packer& out) {
        writeU32StringString(out, static_cast<uint32_t>(code), api_text.c_str(),
                             result_text.c_str());
      },
      [code, api_text, result_text](Handler* handler) {
        handler->onApiCallResult(code, api_text.c_str(), result_text.c_str());
      });
}

void ChannelProxy::onError(int code, const char* message) {
  std::string text = message != nullptr && message[0] != '\0' ? message : errorDescription(code);
  QOVIX_API_TRACE_CALLBACK("onError", this, "error:%d, msg:\"%s\"", code, text.c_str());
  postEvent(
      QOVIX_FROM_HERE, 101,
      [code, &text](commons::Packer& out) {
        out.putUint32(static_cast<uint32_t>(code));
        writeText(out, text.c_str());
      },
      [code, text](Handler* handler) { handler->onError(code, text.c_str()); });
}

void ChannelProxy::onWarning(int code, const char* message) {
  std::string text = textOf(message);
  QOVIX_API_TRACE_CALLBACK("onWarning", this, "warning:%d, msg:\"%s\"", code, text.c_str());
  postEvent(
      QOVIX_FROM_HERE, 102,
      [code, &text](commons::Packer& out) {
        out.putUint32(static_cast<uint32_t>(code));
        writeText(out, text.c_str());
      },
      [code, text](Handler* handler) { handler->onWarning(code, text.c_str()); });
}

void ChannelProxy::onChannelMediaRelayStateChanged(int state, int code) {
  QOVIX_API_TRACE_CALLBACK("onChannelMediaRelayStateChanged", this, "state:%d, code:%d", state,
                           code);
  // The relay state has no record: every handler gets the typed call.
  const int posted = handlers_->asyncNotify(QOVIX_FROM_HERE, [state, code](Handler* handler) {
    handler->onChannelMediaRelayStateChanged(state, code);
  });
  if (posted != 0) logFailedPost();
}

void ChannelProxy::onStreamMessage(user_id_t user_id, int stream_id, const char* data,
                                   size_t length) {
  std::string user = textOf(user_id);
  // The length, never the content.
  QOVIX_API_TRACE_CALLBACK("onStreamMessage", this, "userId:\"%s\", streamId:\"%d\", length:%d",
                           user.c_str(), stream_id, static_cast<int>(length));
  auto bytes = std::make_shared<const std::string>(data != nullptr ? std::string(data, length)
                                                                   : std::string());
  postEvent(
      QOVIX_FROM_HERE, 14009,
      [&user, stream_id, &bytes](commons::Packer& out) {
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
      QOVIX_FROM_HERE, 14035,
      [uid, &account](commons::Packer& out) {
        out.putUint32(uid);
        writeText(out, account.c_str());
      },
      [uid, account](Handler* handler) { handler->onUserAccountRegistered(uid, account.c_str()); });
}

void ChannelProxy::onStreamMessageError(user_id_t user_id, int stream_id, int code, int missed,
                                        int cached) {
  std::string user = textOf(user_id);
  QOVIX_API_TRACE_CALLBACK("onStreamMessageError", this,
                           "userId:\"%s\", streamId:\"%d\", code:%d, missed:%d, cached:%d",
                           user.c_str(), stream_id, code, missed, cached);
  postEvent(
      QOVIX_FROM_HERE, 14012,
      [&user, stream_id, code, missed, cached](commons::Packer& out) {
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
      QOVIX_FROM_HERE, 14046,
      [error_type](commons::Packer& out) { out.putUint32(static_cast<uint32_t>(error_type)); },
      [error_type](Handler* handler) { handler->onEncryptionError(error_type); });
}

void ChannelProxy::onNetworkInfoUpdated(const NetworkInfo& info) {
  const uint32_t value = static_cast<uint32_t>(info.videoEncoderTargetBitrateBps);
  postEvent(
      QOVIX_FROM_HERE, 13021, [value](commons::Packer& out) { out.putUint32(value); },
      [value](Handler* handler) { handler->onEvent13021(value); });
}

void ChannelProxy::onUserAudioTrackStateChanged(user_id_t user_id, int state, int reason,
                                                int elapsed) {
  std::string user = textOf(user_id);
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  QOVIX_API_TRACE_CALLBACK("onRemoteAudioStateChanged", this, "userId:\"%s\", state:%d, elapsed:%d",
                           user.c_str(), state, elapsed);
  postEvent(
      QOVIX_FROM_HERE, 14040,
      [&user, state, reason, elapsed](commons::Packer& out) {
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
  if (state != 0) return;
  const uint32_t uid = connection_ ? connection_->uidOfUser(textOf(user_id).c_str()) : 0;
  for (const auto& track : remote_video_tracks_.takeUserTracks(uid)) {
    if (encoded_image_receiver_ != nullptr) {
      track->unregisterVideoEncodedImageReceiver(encoded_image_receiver_);
    }
  }
}

void ChannelProxy::onUserVideoTrackSubscribed(user_id_t user_id, const VideoTrackInfo& info,
                                              const qovix_refptr<IRemoteVideoTrack>& track) {
  if (!track) return;
  const uint32_t uid = connection_ ? connection_->uidOfUser(textOf(user_id).c_str()) : 0;
  qovix_refptr<IMediaNodeFactory> nodes = factory();
  qovix_refptr<IVideoRenderer> renderer = nodes ? nodes->createVideoRenderer() : nullptr;
  // The application's raw frames or its encoded images, never both.
  if (video_frame_observer_ != nullptr) {
    qovix_refptr<IVideoSinkBase> sink =
        nodes ? nodes->createObservableVideoSink(video_frame_observer_, info) : nullptr;
    if (sink) track->addRenderer(sink, POSITION_POST_FILTERS);
  } else if (encoded_image_receiver_ != nullptr) {
    track->registerVideoEncodedImageReceiver(encoded_image_receiver_);
  }
  // A canvas the application set up before the video came is applied here.
  if (renderer) remote_video_tracks_.attachRenderer(uid, 0, track, renderer);
  remote_video_tracks_.addTrack(uid, track);
  IChannelManagerLink* manager = channel_manager_->get();
  ExtensionFilterRegistry* filters = manager != nullptr ? manager->remoteVideoFilters() : nullptr;
  if (filters != nullptr) {
    for (const auto& filter : filters->listExtensionFilters()) {
      track->addVideoFilter(filter, POSITION_POST_CAPTURER);
    }
  }
  if (nodes && local_track_manager_ != nullptr && local_track_manager_->dumpVideoFrames()) {
    qovix_refptr<IVideoSinkBase> dump = nodes->createVideoSink("file", nullptr);
    if (dump) track->addRenderer(dump, POSITION_POST_FILTERS);
  }
}

bool ChannelProxy::anyLocalAudioTrackEnabled() {
  qovix_refptr<ILocalAudioTrack> microphone =
      local_track_manager_ != nullptr ? local_track_manager_->localAudioTrack() : nullptr;
  if (microphone && microphone->isEnabled()) return true;
  for (const auto& entry : custom_audio_sources_) {
    if (entry.second.track && entry.second.track->isEnabled()) return true;
  }
  return false;
}

void ChannelProxy::onLocalAudioTrackStateChanged(ILocalAudioTrack* track, int state, int error) {
  (void)track;
  // Traced also when the state is not told.
  QOVIX_API_TRACE_CALLBACK("onLocalAudioStateChanged", this, "state:%d errorCode:%d", state, error);
  const int last = last_local_audio_state_.load();
  // A stopped stream is told once, and only when no local audio track is
  // still enabled; a start follows a stop or a failure; a recording state is
  // never told twice in a row; other states always pass.
  bool suppress = false;
  if (state == 0) {
    suppress = last == 0 || anyLocalAudioTrackEnabled();
  } else if (state == 1) {
    suppress = last == 1 || last == 2;
  } else if (state == 2) {
    suppress = last == 2;
  }
  if (suppress) return;
  last_local_audio_state_.store(state);
  postEvent(
      QOVIX_FROM_HERE, 14042,
      [state, error](commons::Packer& out) {
        out.putUint8(static_cast<uint8_t>(state)).putUint8(static_cast<uint8_t>(error));
      },
      [state, error](Handler* handler) { handler->onLocalAudioStateChanged(state, error); });
}

void ChannelProxy::onAudioTrackPublishSuccess(ILocalAudioTrack* track) {
  (void)track;
  const commons::Location here = QOVIX_FROM_HERE;
  const int elapsed = elapsedSinceCallStart(here.createdMs());
  QOVIX_API_TRACE_CALLBACK("onFirstLocalAudioFramePublished", this, "elapsed:%d", elapsed);
  postEvent(
      here, 14014,
      [elapsed](commons::Packer& out) { out.putUint32(static_cast<uint32_t>(elapsed)); },
      [elapsed](Handler* handler) { handler->onFirstLocalAudioFramePublished(elapsed); });
}

void ChannelProxy::onVideoTrackPublishSuccess(const qovix_refptr<ILocalVideoTrack>& track,
                                              int elapsed) {
  (void)track;
  // The size is not known when the track is published.
  QOVIX_API_TRACE_CALLBACK("onFirstLocalVideoFrame", this, "width:%d, height:%d, elapsed:%d", 0, 0,
                           elapsed);
  postEvent(
      QOVIX_FROM_HERE, 14005,
      [elapsed](commons::Packer& out) {
        out.putUint32(0).putUint32(0).putUint32(static_cast<uint32_t>(elapsed));
      },
      [elapsed](Handler* handler) { handler->onFirstLocalVideoFrame(0, 0, elapsed); });
}

void ChannelProxy::onLocalVideoTrackStateChanged(const qovix_refptr<ILocalVideoTrack>& track,
                                                 int state, int error) {
  (void)track;
  QOVIX_API_TRACE_CALLBACK("onLocalVideoStateChanged", this, "state: %d, errorCode: %d", state,
                           error);
  postEvent(
      QOVIX_FROM_HERE, 1118,
      [state, error](commons::Packer& out) {
        out.putUint8(static_cast<uint8_t>(state)).putUint8(static_cast<uint8_t>(error));
      },
      [state, error](Handler* handler) { handler->onLocalVideoStateChanged(state, error); });
}

void ChannelProxy::onUserInfoUpdated(user_id_t user_id, int media_info, bool value) {
  std::string user = textOf(user_id);
  const uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  const auto writer = [&user, value](commons::Packer& out) {
    writeStringByte(out, user.c_str(), value ? 1 : 0);
  };
  switch (media_info) {
    case 1: {
      QOVIX_API_TRACE_CALLBACK("onUserMuteVideo", this, "userId:\"%s\", mute:%d", user.c_str(),
                               value);
      postEvent(QOVIX_FROM_HERE, 13015, writer,
                [uid, value](Handler* handler) { handler->onUserMuteVideo(uid, value); });
      break;
    }
    case 4: {
      QOVIX_API_TRACE_CALLBACK("onUserEnableVideo", this, "userId:\"%s\", enable:%d", user.c_str(),
                               value);
      postEvent(QOVIX_FROM_HERE, 13016, writer,
                [uid, value](Handler* handler) { handler->onUserEnableVideo(uid, value); });
      break;
    }
    case 8: {
      QOVIX_API_TRACE_CALLBACK("onUserEnableLocalVideo", this, "userId:\"%s\", enable:%d",
                               user.c_str(), value);
      postEvent(QOVIX_FROM_HERE, 13019, writer,
                [uid, value](Handler* handler) { handler->onUserEnableLocalVideo(uid, value); });
      break;
    }
    default:
      // Audio mutes reach the application as remote audio states.
      break;
  }
}

void ChannelProxy::onRemoteVideoStreamInfoUpdated(const UserVideoStreamInfo& info) {
  RemoteVideoStreamInfo copy;
  copy.userId = info.uid;
  copy.streamType = static_cast<uint8_t>(info.streamType);
  copy.current_downscale_level = info.currentDownscaleLevel;
  copy.total_downscale_level_counts = info.totalDownscaleLevelCounts;
  QOVIX_API_TRACE_CALLBACK(
      "onRemoteVideoStreamInfoUpdated", this,
      "userId:%u, streamType:%u, current_downscale_level:%u, total_downscale_level_counts:%u",
      copy.userId, static_cast<unsigned>(copy.streamType),
      static_cast<unsigned>(copy.current_downscale_level),
      static_cast<unsigned>(copy.total_downscale_level_counts));
  postEvent(
      QOVIX_FROM_HERE, 14047,
      [&copy](commons::Packer& out) {
        out.putUint32(copy.userId)
            .putUint8(copy.streamType)
            .putUint8(copy.current_downscale_level)
            .putUint8(copy.total_downscale_level_counts);
      },
      [copy](Handler* handler) { handler->onRemoteVideoStreamInfoUpdated(copy); });
}

void ChannelProxy::onVolumeReport(const AudioVolumeReportEntry* entries, uint32_t count,
                                  int32_t total) {
  struct Speaker {
    uint32_t uid;
    std::string userId;
    uint32_t volume;
  };
  // One copy shared by every handler's task; the typed call's entries point
  // into it and live as long as the task.
  struct Report {
    std::vector<Speaker> speakers;
    std::vector<EventListEntry> entries;
  };
  auto report = std::make_shared<Report>();
  if (entries == nullptr) count = 0;
  report->speakers.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    report->speakers.push_back({entries[i].uid, textOf(entries[i].userId), entries[i].volume});
  }
  report->entries.reserve(count);
  for (const Speaker& speaker : report->speakers) {
    EventListEntry entry;
    entry.first = speaker.uid;
    entry.text = speaker.userId.c_str();
    entry.second = speaker.volume;
    report->entries.push_back(entry);
  }
  const uint32_t overall = static_cast<uint32_t>(total);
  std::shared_ptr<const Report> held = report;
  postEvent(
      QOVIX_FROM_HERE, 14001,
      [&held, overall](commons::Packer& out) {
        out.putUint32(overall);
        // More speakers than the count can say overflow the record anyway:
        // the event then goes typed.
        out.putUint16(static_cast<uint16_t>(held->speakers.size()));
        for (const Speaker& speaker : held->speakers) {
          writeU32StringU32(out, speaker.uid, speaker.userId.c_str(), speaker.volume);
        }
      },
      [held, overall](Handler* handler) {
        handler->onEvent14001(held->entries.empty() ? nullptr : held->entries.data(),
                              held->entries.size(), overall);
      });
}

void ChannelProxy::onLocalAudioStatsReport(const LocalAudioStats& stats) {
  EventFour32 values;
  values.values[0] = static_cast<uint32_t>(stats.numChannels);
  values.values[1] = static_cast<uint32_t>(stats.sentSampleRate);
  values.values[2] = static_cast<uint32_t>(stats.sentBitrate);
  values.values[3] = static_cast<uint32_t>(stats.payloadType);
  postEvent(
      QOVIX_FROM_HERE, 14041,
      [&values](commons::Packer& out) {
        for (uint32_t v : values.values) out.putUint32(v);
      },
      [values](Handler* handler) { handler->onEvent14041(values); });
}

void ChannelProxy::onRemoteAudioStatsReport(IRemoteAudioTrack* track,
                                            const RemoteAudioTrackStats& stats) {
  (void)track;
  EventTen32 values;
  const int32_t words[10] = {static_cast<int32_t>(stats.uid),
                             stats.grade,
                             stats.peerDelay,
                             stats.trackDelay,
                             stats.ratioPercentage,
                             stats.numChannels,
                             stats.receivedSampleRate,
                             stats.receivedBitrate,
                             stats.impairedTime,
                             stats.impairedTimePercentage};
  for (int i = 0; i < 10; ++i) values.values[i] = static_cast<uint32_t>(words[i]);
  postEvent(
      QOVIX_FROM_HERE, 14030, [&values](commons::Packer& out) { writeTen32(out, values); },
      [values](Handler* handler) { handler->onEvent14030(values); });
}

void ChannelProxy::onLocalVideoTrackStatistics(const qovix_refptr<ILocalVideoTrack>& track,
                                               const LocalVideoTrackStats& stats) {
  (void)track;
  const std::string local_user = connection_ ? connection_->info().localUserId : std::string();
  const uint32_t uid =
      connection_ && !local_user.empty() ? connection_->uidOfUser(local_user.c_str()) : 0;
  const int32_t frame_rate = stats.majorValueC;
  const int32_t words[12] = {static_cast<int32_t>(uid),
                             kbpsOf(stats.entryValueHSum),
                             frame_rate,
                             frame_rate,
                             stats.renderFrameRate,
                             kbpsOf(stats.majorValueD),
                             frame_rate,
                             kbpsOf(stats.majorValueE),
                             stats.encodedWidth,
                             stats.encodedHeight,
                             stats.majorValueA,
                             sdkCodecType(stats.majorValueF)};
  EventTwelve32 values;
  for (int i = 0; i < 12; ++i) values.values[i] = static_cast<uint32_t>(words[i]);
  postEvent(
      QOVIX_FROM_HERE, 14003, [&values](commons::Packer& out) { writeTwelve32(out, values); },
      [values](Handler* handler) { handler->onEvent14003(values); });
}

void ChannelProxy::onRemoteVideoTrackStatistics(const qovix_refptr<IRemoteVideoTrack>& track,
                                                const RemoteVideoTrackStats& stats) {
  (void)track;
  // The application's record ends before the decoded-frame count.
  EventEleven32 values;
  for (int i = 0; i < 11; ++i) values.values[i] = static_cast<uint32_t>(stats.values[i]);
  postEvent(
      QOVIX_FROM_HERE, 14004, [&values](commons::Packer& out) { writeEleven32(out, values); },
      [values](Handler* handler) { handler->onEvent14004(values); });
}

void ChannelProxy::notifyRemoteVideoStateChanged(user_id_t user_id, int state, int reason,
                                                 int elapsed) {
  std::string user = textOf(user_id);
  uint32_t uid = connection_ ? connection_->uidOfUser(user.c_str()) : 0;
  QOVIX_API_TRACE_CALLBACK("onRemoteVideoStateChanged", this, "userId:\"%s\", state:%d",
                           user.c_str(), state);
  postEvent(
      QOVIX_FROM_HERE, 14021,
      [&user, state, reason, elapsed](commons::Packer& out) {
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
  const auto writer = [&user, width, height, elapsed](commons::Packer& out) {
    writeStringThree32(out, user.c_str(), static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height), static_cast<uint32_t>(elapsed));
  };
  // Each of the pair is traced once, on the notifying thread.
  {
    QOVIX_API_TRACE_CALLBACK("onFirstRemoteVideoFrame", this,
                             "userId:\"%s\", width:%d, height:%d, elapsed:%d", user.c_str(), width,
                             height, elapsed);
    postEvent(QOVIX_FROM_HERE, 14002, writer, [uid, width, height, elapsed](Handler* handler) {
      handler->onFirstRemoteVideoFrameUid(uid, width, height, elapsed);
    });
  }
  {
    QOVIX_API_TRACE_CALLBACK("onFirstRemoteVideoDecoded", this,
                             "userId:\"%s\", width:%d, height:%d, elapsed:%d", user.c_str(), width,
                             height, elapsed);
    postEvent(QOVIX_FROM_HERE, 14007, writer, [uid, width, height, elapsed](Handler* handler) {
      handler->onFirstRemoteVideoDecodedUid(uid, width, height, elapsed);
    });
  }
}

void ChannelProxy::onIntraRequestReceived() {
  postEvent(QOVIX_FROM_HERE, 14044, nullptr, [](Handler* handler) { handler->onEvent14044(); });
}

}  // namespace rtc
}  // namespace qovix
