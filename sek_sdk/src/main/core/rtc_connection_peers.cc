// The media and user settings of a connection and its remote-user queries:
// parameter writes through the call's parameter helper, subscriptions
// through the local user and its peer manager.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/connection_context.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[CON]";
constexpr int kInvalidArgument = -kErrInvalidArgument;
constexpr int kNotInitialized = -kErrNotReady;
constexpr int kUnknownMapping = -kErrFailed;
constexpr int kNoCallContext = -kErrNotInitialized;
// Codes of these queries that have no name in the public table.

std::shared_ptr<PeerManager> peerManagerOf(CallContext* call) {
  return call != nullptr ? std::dynamic_pointer_cast<PeerManager>(call->getPeerManager()) : nullptr;
}

// Copies `account` into the fixed record, always terminated.
void copyAccount(const std::string& account, rtc::UserInfo* out) {
  size_t n = std::min(account.size(), rtc::UserInfo::kMaxAccountLength - 1);
  std::memcpy(out->userAccount, account.data(), n);
  out->userAccount[n] = '\0';
}

}  // namespace

// Settings.

void RtcConnectionImpl::setUserRole(int32_t role) {
  QOVIX_API_TRACE(this, "role:%d", role);
  // The connection context changes on the major worker: read it there.
  runTask(QOVIX_FROM_HERE, [this, role] {
    if (!context_) return 0;
    client_role_.exchange(role);
    CallContext* call = context_->callContext();
    if (call != nullptr) {
      call->getCallParameterHelper().setInt("rtc.client_role", client_role_.load());
    }
    return 0;
  });
}

void RtcConnectionImpl::muteLocalAudio(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  runTask(QOVIX_FROM_HERE, [this, mute] {
    CallContext* call = context_ ? context_->callContext() : nullptr;
    if (call != nullptr) call->getCallParameterHelper().setBool("rtc.audio.mute_me", mute);
    return 0;
  });
}

void RtcConnectionImpl::muteLocalVideo(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  runTask(QOVIX_FROM_HERE, [this, mute] {
    CallContext* call = context_ ? context_->callContext() : nullptr;
    if (call != nullptr) call->getCallParameterHelper().setBool("rtc.video.mute_me", mute);
    return 0;
  });
}

void RtcConnectionImpl::setRemoteDefaultVideoStreamType(int32_t type) {
  QOVIX_API_TRACE(this, "type:%d", type);
  runTask(QOVIX_FROM_HERE, [this, type] {
    CallContext* call = context_ ? context_->callContext() : nullptr;
    if (call != nullptr) {
      call->getCallParameterHelper().setInt("rtc.video.set_remote_default_video_stream_type", type);
    }
    return 0;
  });
}

void RtcConnectionImpl::setKem(const char* name, int port) {
  QOVIX_API_TRACE(this, "name:\"%s\", port:%d", name != nullptr ? name : "", port);
  if (name == nullptr) return;
  std::string server = std::string(name) + ":" + std::to_string(port);
  runTask(QOVIX_FROM_HERE, [this, &server] {
    CallContext* call = context_ ? context_->callContext() : nullptr;
    if (call == nullptr) return 0;
    commons::JsonDocument list;
    list.setArray();
    list.append(server.c_str());
    call->getCallParameterHelper().setJson("rtc.kem_list", list);
    return 0;
  });
}

void RtcConnectionImpl::muteRemoteAudio(user_id_t user_id, bool mute) {
  QOVIX_API_TRACE(this, "userId:\"%s\", mute:%d", user_id != nullptr ? user_id : "", mute);
  runTask(QOVIX_FROM_HERE, [this, user_id, mute] {
    if (!local_user_) return 0;
    if (mute) {
      local_user_->unsubscribeAudio(user_id);
    } else {
      local_user_->subscribeAudio(user_id);
    }
    return 0;
  });
}

void RtcConnectionImpl::muteAllRemoteAudio(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  runTask(QOVIX_FROM_HERE, [this, mute] {
    if (!local_user_) return 0;
    if (mute) {
      local_user_->unsubscribeAllAudio();
    } else {
      local_user_->subscribeAllAudio();
    }
    return 0;
  });
}

void RtcConnectionImpl::muteRemoteVideo(user_id_t user_id, bool mute) {
  QOVIX_API_TRACE(this, "userId:\"%s\", mute:%d", user_id != nullptr ? user_id : "", mute);
  runTask(QOVIX_FROM_HERE, [this, user_id, mute] {
    if (!local_user_) return 0;
    VideoSubscriptionOptions options;
    if (mute) {
      local_user_->unsubscribeVideo(user_id, options);
    } else {
      local_user_->subscribeVideo(user_id, options);
    }
    return 0;
  });
}

void RtcConnectionImpl::muteAllRemoteVideo(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  runTask(QOVIX_FROM_HERE, [this, mute] {
    noteMuteAllRemoteVideo(mute);
    if (!local_user_) return 0;
    VideoSubscriptionOptions options;
    if (mute) {
      local_user_->unsubscribeAllVideo(options);
    } else {
      local_user_->subscribeAllVideo(options);
    }
    return 0;
  });
}

void RtcConnectionImpl::setRemoteVideoStreamType(user_id_t user_id, int32_t type) {
  QOVIX_API_TRACE(this, "userId:\"%s\", type:%d", user_id != nullptr ? user_id : "", type);
  runTask(QOVIX_FROM_HERE, [this, user_id, type] {
    if (!local_user_) return 0;
    VideoSubscriptionOptions options;
    options.type = type;
    std::shared_ptr<PeerManager> peers =
        peerManagerOf(context_ ? context_->callContext() : nullptr);
    if (peers && user_id != nullptr &&
        peers->encodedOnly(user_id, options.encodedFrameOnly) == -2) {
      options.encodedFrameOnly = peers->encodedOnlyAll();
    }
    local_user_->subscribeVideo(user_id, options);
    return 0;
  });
}

// Remote users.

int RtcConnectionImpl::getRemoteUsers(UserListHolder& users) {
  QOVIX_API_TRACE(this, nullptr);
  if (state_.load() != kStateConnected) return errorResult(kErrInvalidState);
  commons::log(commons::kLogInfo, "%s: API call to get user list", kTag);
  std::vector<RemoteUserRecord> records;
  int result = runTask(QOVIX_FROM_HERE, [this, &records] {
    std::shared_ptr<PeerManager> peers =
        peerManagerOf(context_ ? context_->callContext() : nullptr);
    if (!peers) return errorResult(kErrNotConnected);
    peers->getRemoteUsers(records);
    return 0;
  });
  if (result != 0) return result;
  // An empty answer leaves the holder as it was.
  if (!records.empty()) users.reset(UserList::create(records), true);
  return 0;
}

int RtcConnectionImpl::getUserInfo(user_id_t user_id, qovix::UserInfo& info) {
  QOVIX_API_TRACE(this, "userId:\"%s\"", user_id != nullptr ? user_id : "");
  if (state_.load() != kStateConnected) return errorResult(kErrInvalidState);
  if (user_id == nullptr) return kInvalidArgument;
  info.userId.reset(util::makeString(user_id));
  commons::log(commons::kLogInfo, "%s: API call to get user info for '%s'", kTag, user_id);
  return runTask(QOVIX_FROM_HERE, [this, user_id, &info] {
    if (!context_) return kNotInitialized;
    CallContext* call = context_->callContext();
    uint32_t uid = call != nullptr ? call->getUidByUserAccount(user_id) : 0;
    std::shared_ptr<PeerManager> peers = peerManagerOf(call);
    if (!peers) return errorResult(kErrNotConnected);
    RemoteUserRecord record;
    if (!peers->getUserInfo(uid, record)) return errorResult(kErrInvalidUserId);
    info.hasAudio = record.hasAudio;
    info.hasVideo = record.hasVideo;
    return 0;
  });
}

int RtcConnectionImpl::getUserInfoByUserAccount(const char* user_account,
                                                rtc::UserInfo* user_info) {
  QOVIX_API_TRACE(this, "userAccount:\"%s\"", user_account != nullptr ? user_account : "");
  if (user_info == nullptr || user_account == nullptr ||
      std::strlen(user_account) >= rtc::UserInfo::kMaxAccountLength) {
    return kInvalidArgument;
  }
  return runTask(QOVIX_FROM_HERE, [this, user_account, user_info] {
    CallContext* call = context_ ? context_->callContext() : nullptr;
    if (call == nullptr) return kNoCallContext;
    uint32_t uid = call->getUidByUserAccount(user_account);
    if (uid == 0) return kUnknownMapping;
    user_info->uid = uid;
    copyAccount(user_account, user_info);
    return 0;
  });
}

int RtcConnectionImpl::getUserInfoByUid(uint32_t uid, rtc::UserInfo* user_info) {
  QOVIX_API_TRACE(this, "uid:%u", uid);
  if (user_info == nullptr) return kInvalidArgument;
  return runTask(QOVIX_FROM_HERE, [this, uid, user_info] {
    CallContext* call = context_ ? context_->callContext() : nullptr;
    if (call == nullptr) return kNoCallContext;
    std::string account = call->getUserAccountByUid(uid);
    if (account.empty()) return kUnknownMapping;
    user_info->uid = uid;
    copyAccount(account, user_info);
    return 0;
  });
}

}  // namespace rtc
}  // namespace qovix
