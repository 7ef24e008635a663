#include "sek_sdk_private/src/call_engine/user_account_manager.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kTag = "[UAM]";
// The runtime's verbose level of the hold-back and timer lines.
constexpr uint32_t kLogVerbose = commons::kLogDebug;

bool isAccountSync(const DataStreamMessage& message) {
  return (message.streamWord & kAccountSyncStream) != 0;
}

}  // namespace

uint32_t stringToUid(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 10));
}

std::string uidToString(uint32_t uid) { return std::to_string(uid); }

bool readAccountSyncEntries(const std::string& payload, std::map<uint32_t, std::string>& entries) {
  commons::Unpacker header(payload.data(), payload.size());
  uint16_t declared = header.getUint16();
  if (!header.ok() || declared > payload.size()) return false;
  commons::Unpacker reader(payload.data(), declared, 2);
  uint16_t count = reader.getUint16();
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t key = reader.getUint32();
    uint16_t length = reader.getUint16();
    if (!reader.ok() || reader.remaining() < length) return false;
    std::string text(reinterpret_cast<const char*>(reader.data() + reader.position()), length);
    reader.skip(length);
    entries.emplace(key, std::move(text));
  }
  return reader.ok();
}

UserAccountManager::UserAccountManager(CallContext& context, bool uid_compatible_mode)
    : context_(context), uid_compatible_(uid_compatible_mode) {
  context_.userAccountSignal.connect(this, [this](uint32_t uid, const std::string& account) {
    if (uid_compatible_) addOrUpdateUserAccount(uid, account);
  });
}

UserAccountManager::~UserAccountManager() {
  stopTimer();
  disconnectAllSignals();
}

void UserAccountManager::reset(bool uid_compatible_mode) {
  uid_compatible_ = uid_compatible_mode;
  accounts_.clear();
  uids_.clear();
  local_uid_ = 0;
  local_account_.clear();
}

void UserAccountManager::setLocalUser(uint32_t uid, const std::string& account) {
  if (uid == 0) return;
  local_uid_ = uid;
  local_account_ = uid_compatible_ ? uidToString(uid) : account;
  addOrUpdateUserAccount(uid, account);
}

bool UserAccountManager::isValidUserAccount(const std::string& account, bool numeric) {
  if (!numeric) return !account.empty() && account.size() <= kMaxAccountLength;
  errno = 0;
  long long value = std::strtoll(account.c_str(), nullptr, 10);
  if (errno != 0 || std::to_string(value) != account) {
    commons::log(commons::kLogError, "%s: Invalid user account:%s", kTag,
                 commons::maskTokenForLog(account).c_str());
    return false;
  }
  if (value < 0 || value > 0xFFFFFFFFLL) {
    commons::log(commons::kLogError, "%s: Invalid user account:%s, too big", kTag,
                 commons::maskTokenForLog(account).c_str());
    return false;
  }
  return true;
}

uint32_t UserAccountManager::getUidByUserAccount(const std::string& account) const {
  if (account.empty()) return local_uid_;
  auto found = uids_.find(account);
  if (found != uids_.end()) return found->second;
  if (uid_compatible_ && isValidUserAccount(account, true)) return stringToUid(account);
  return 0;
}

std::string UserAccountManager::getUserAccountByUid(uint32_t uid) const {
  if (uid == 0) return local_account_;
  auto found = accounts_.find(uid);
  if (found != accounts_.end()) return found->second;
  return uid_compatible_ ? uidToString(uid) : std::string();
}

void UserAccountManager::addOrUpdateUserAccount(uint32_t uid, const std::string& given) {
  if (uid == 0) return;
  std::string account = given.empty() && uid_compatible_ ? uidToString(uid) : given;
  if (!isValidUserAccount(account, uid_compatible_)) return;
  auto known = accounts_.find(uid);
  if (known != accounts_.end()) {
    if (uid_compatible_ || known->second == account) return;
    commons::log(commons::kLogInfo, "%s: user account updated from:%s, to:%s, uid:%u", kTag,
                 commons::maskTokenForLog(known->second).c_str(),
                 commons::maskTokenForLog(account).c_str(), uid);
    auto old = uids_.find(known->second);
    if (old != uids_.end() && old->second == uid) uids_.erase(old);
    known->second = account;
    uids_.emplace(account, uid);
  } else {
    accounts_.emplace(uid, account);
    // The first user who claimed an account keeps it for lookups.
    uids_.emplace(account, uid);
    commons::log(commons::kLogInfo, "%s: user account added:%s, uid:%u", kTag,
                 commons::maskTokenForLog(account).c_str(), uid);
  }
  if (!uid_compatible_ && notifier_ && uid != local_uid_) notifier_(uid, account);
}

void UserAccountManager::startSync(Sender sender, Notifier notifier) {
  sender_ = std::move(sender);
  notifier_ = std::move(notifier);
  context_.joinSuccessSignal.connect(this, [this](uint32_t) { onJoined(); });
}

void UserAccountManager::stopSync() {
  stopTimer();
  context_.joinSuccessSignal.disconnect(this);
  sender_ = nullptr;
  notifier_ = nullptr;
}

void UserAccountManager::stopTimer() {
  // The timer may be deleted from its own tick.
  timer_.reset();
}

void UserAccountManager::onJoined() {
  if (uid_compatible_) return;
  if (timer_ != nullptr) {
    commons::log(kLogVerbose, "%s: timer already started", kTag);
    return;
  }
  const CallServices& services = context_.services();
  if (services.createTimer)
    timer_ = services.createTimer([this] { onSyncTimer(); }, kSyncIntervalMs, true);
  if (sender_) sendSync(kAccountAnnounceAndAsk);
}

void UserAccountManager::onSyncTimer() {
  if (sender_) {
    sendSync(kAccountAnnounce);
  } else {
    stopTimer();
  }
}

void UserAccountManager::sendSync(uint32_t key) {
  commons::Packer packer;
  packer.putUint16(1).putUint32(key).putString(local_account_);
  if (packer.finish() != 0) return;
  DataStreamMessage message;
  message.uid = local_uid_;
  message.streamWord = kAccountSyncStream;
  message.sequence = sequence_++;
  message.timeWord = static_cast<uint32_t>(commons::tickMs());
  message.payload = packer.packed();
  sender_(message);
}

int UserAccountManager::holdUnsynced(uint32_t uid) const {
  if (isUserSynced(uid)) return 0;
  commons::log(kLogVerbose, "%s: user not synced yet, ignore data stream packet\n", kTag);
  return 1;
}

int UserAccountManager::onStreamMessage(const DataStreamMessage& message) {
  if (!isAccountSync(message)) return holdUnsynced(message.uid);
  if (local_uid_ == 0) return 1;
  std::map<uint32_t, std::string> entries;
  // A message whose entries run past its length is dropped whole.
  if (!readAccountSyncEntries(message.payload, entries)) return 1;
  for (const auto& [key, account] : entries) {
    if (key == kAccountAnnounceAndAsk) {
      addOrUpdateUserAccount(message.uid, account);
      if (sender_) {
        sendSync(kAccountAnnounce);
      } else {
        stopTimer();
      }
    } else if (key == kAccountAnnounce) {
      addOrUpdateUserAccount(message.uid, account);
    }
  }
  return 1;
}

int UserAccountManager::onStreamSync(const DataStreamMessage& message) {
  if (isAccountSync(message)) return 1;
  return holdUnsynced(message.uid);
}

}  // namespace rtc
}  // namespace qovix
