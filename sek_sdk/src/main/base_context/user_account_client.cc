#include "sek_sdk/src/main/base_context/user_account_client.h"

#include <utility>

#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {
namespace {

using commons::kLogDebug;
using commons::kLogError;
using commons::kLogInfo;

constexpr char kTag[] = "[UAC]";

// Accounts are user data: only their masked form reaches the log.
std::string logAccount(const std::string& account) { return commons::maskTokenForLog(account); }

}  // namespace

UserAccountClient::UserAccountClient(BaseContext* context, ApResponseCallback on_ap_response,
                                     ResultCallback on_user_account_result, const ApConfig* config)
    : context_(context),
      on_ap_response_(std::move(on_ap_response)),
      on_user_account_result_(std::move(on_user_account_result)) {
  requests_.max_load_factor(1.0f);
  runOnMajor([this, config] {
    const ApConfig defaults;
    ap_manager_ = std::make_unique<ApManager>(context_, config != nullptr ? config : &defaults);
    ap_client_ = ap_manager_->createApClient();
    ap_client_->eventSignal.connect(
        this, [this](const rtc::ApEvent& event) { onApResponseReceived(event); });
  });
}

UserAccountClient::~UserAccountClient() {
  runOnMajor([this] {
    disconnectAllSignals();
    ap_client_.reset();
    ap_manager_.reset();
    requests_.clear();
    on_ap_response_ = nullptr;
    on_user_account_result_ = nullptr;
  });
}

void UserAccountClient::runOnMajor(const std::function<void()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = context_->getWorker();
  if (worker && worker->syncCall(QOVIX_FROM_HERE, [&task] {
                        task();
                        return 0;
                      }).status != commons::SyncCallStatus::kNotRunning) {
    return;
  }
  task();
}

UserAccountEntry* UserAccountClient::find(const std::string& account, const std::string& app_id) {
  auto it = requests_.find(account);
  if (it == requests_.end()) {
    commons::log(kLogInfo, "%s: user detail not found for user:%s", kTag,
                 logAccount(account).c_str());
    return nullptr;
  }
  if (it->second.appId != app_id) {
    commons::log(kLogError, "%s: app id not matched for user:%s", kTag,
                 logAccount(account).c_str());
    return nullptr;
  }
  return &it->second;
}

// Keeps the table bounded: the oldest ready entry goes. Pending entries
// stay (their requests are live); with no ready entry there is no room.
bool UserAccountClient::makeRoom() {
  if (requests_.size() < kMaxEntries) return true;
  auto oldest = requests_.end();
  for (auto it = requests_.begin(); it != requests_.end(); ++it) {
    if (it->second.ready != 0 &&
        (oldest == requests_.end() || it->second.serial < oldest->second.serial)) {
      oldest = it;
    }
  }
  if (oldest == requests_.end()) return false;
  requests_.erase(oldest);
  return true;
}

void UserAccountClient::registerUserAccount(const std::string& sid, const std::string& app_id,
                                            const std::string& user_account) {
  if (sid.empty() || app_id.empty() || user_account.empty() ||
      user_account.size() > kMaxAccountBytes) {
    commons::log(kLogError, "%s: invalid sid/appid/account found for user account:%s", kTag,
                 logAccount(user_account).c_str());
    return;
  }
  runOnMajor([&] {
    UserAccountEntry* entry = find(user_account, app_id);
    if (entry != nullptr && entry->ready != 0) {
      if (on_user_account_result_) {
        on_user_account_result_(entry->uid, entry->userAccount, app_id, entry->errorCode);
      }
      return;
    }
    if (entry != nullptr) {
      commons::log(kLogError, "%s: requesting already launched for user:%s", kTag,
                   logAccount(user_account).c_str());
      return;
    }
    requests_.erase(user_account);  // an entry of another app id is replaced
    if (!makeRoom()) {
      commons::log(kLogError, "%s: account table full, not requesting user:%s", kTag,
                   logAccount(user_account).c_str());
      return;
    }
    UserAccountEntry fresh;
    fresh.appId = app_id;
    fresh.userAccount = user_account;
    fresh.sid = sid;
    fresh.serial = next_serial_++;
    requests_[user_account] = std::move(fresh);
    commons::log(kLogDebug, "%s: requesting uid for user:%s", kTag,
                 logAccount(user_account).c_str());
    if (ap_client_) ap_client_->requestUserAccount(sid, app_id, user_account);
  });
}

uint32_t UserAccountClient::getUidByAccount(const std::string& user_account) {
  uint32_t uid = 0;
  runOnMajor([&] {
    auto it = requests_.find(user_account);
    if (it == requests_.end()) {
      commons::log(kLogInfo, "%s: user id not found for user:%s", kTag,
                   logAccount(user_account).c_str());
      return;
    }
    const UserAccountEntry& entry = it->second;
    if (entry.ready != 0 && entry.uid != 0) {
      uid = entry.uid;
      return;
    }
    commons::log(kLogError, "%s: user id not ready for user:%s, uid:%d, error code:%d", kTag,
                 logAccount(user_account).c_str(), static_cast<int>(entry.uid),
                 static_cast<int>(entry.errorCode));
  });
  return uid;
}

void UserAccountClient::onApResponseReceived(const rtc::ApEvent& event) {
  if (event.kindBits != kApKindUserAccount) {
    commons::log(kLogError, "%s: incorrect AP response found with flag:%d", kTag,
                 static_cast<int>(event.kindBits));
    return;
  }
  const uint32_t code = event.serverCode;
  if (code != 0 && code != kAcceptedCode1 && code != kAcceptedCode2) {
    commons::log(kLogError, "%s: AP request failed with error code:%d", kTag,
                 static_cast<int>(code));
    return;
  }
  UserAccountEntry* entry = find(event.userAccount, event.detail4OrAppId);
  if (entry == nullptr) {
    commons::log(kLogError, "%s: user account not found in request list:%s", kTag,
                 logAccount(event.userAccount).c_str());
    return;
  }
  if (entry->ready != 0 && entry->uid != 0) {
    if (entry->uid != event.uid) {
      commons::log(kLogInfo, "%s: different uid received for account:%s, uid:%d, new-uid:%d", kTag,
                   logAccount(entry->userAccount).c_str(), static_cast<int>(entry->uid),
                   static_cast<int>(event.uid));
    }
    return;
  }
  entry->ready = 1;
  entry->uid = event.uid;
  entry->errorCode = static_cast<int32_t>(code);
  commons::log(kLogInfo, "%s: account registered:<%u, %s>", kTag, event.uid,
               logAccount(entry->userAccount).c_str());
  // Copies: a callback may register again and rehash the table.
  const std::string account = entry->userAccount;
  const std::string sid = entry->sid;
  if (on_user_account_result_) {
    on_user_account_result_(event.uid, account, event.detail4OrAppId, static_cast<int32_t>(code));
  }
  if (ap_client_) ap_client_->cancelUserAccount(account, event.detail4OrAppId);
  if (on_ap_response_ && !sid.empty()) on_ap_response_(sid, event);
}

namespace {

class CallUserAccountClient : public rtc::IUserAccountClient {
 public:
  CallUserAccountClient(BaseContext* context, const rtc::UserAccountClientCallbacks& callbacks,
                        const ApConfig* config)
      : client_(
            context,
            [on_event = callbacks.onApEvent](const std::string&, const rtc::ApEvent& event) {
              if (on_event) on_event(event);
            },
            [on_answer = callbacks.onAnswer](uint32_t uid, const std::string& account,
                                             const std::string&, int32_t error) {
              if (on_answer) on_answer(uid, account, error);
            },
            config) {}
  void registerUserAccount(const std::string& sid, const std::string& key,
                           const std::string& account) override {
    client_.registerUserAccount(sid, key, account);
  }

 private:
  UserAccountClient client_;
};

}  // namespace

std::unique_ptr<rtc::IUserAccountClient> makeCallUserAccountClient(
    BaseContext* context, const rtc::UserAccountClientCallbacks& callbacks,
    const ApConfig* config) {
  return std::make_unique<CallUserAccountClient>(context, callbacks, config);
}

}  // namespace base
}  // namespace qovix
