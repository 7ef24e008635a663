#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_USER_ACCOUNT_MANAGER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_USER_ACCOUNT_MANAGER_H_

// The uids and user accounts of one call context. In uid-compatible mode an
// account is the decimal text of a uid and nothing is exchanged; in string
// mode the users of a channel tell each other their accounts with
// account-sync data-stream messages (stream 0x2000), and data-stream traffic
// from users whose account has not arrived is held back.
//
// Account-sync payload (little-endian):
//   u16 total length | u16 entry count | entries {u32 key, u16 n, n bytes}
// key 1 announces and asks for an answer, key 2 only announces.
//
//   UserAccountManager accounts(context, /*uid_compatible_mode=*/false);
//   accounts.setLocalUser(7, "alice");
//   accounts.startSync(sender, notifier);   // from the join success on
//
// Thread: the major worker.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class IoTimer;
}  // namespace commons

namespace rtc {

class CallContext;
struct DataStreamMessage;

// Sees every received data-stream message before it is delivered; a
// non-zero answer consumes it.
class IDataStreamHook {
 public:
  virtual int onStreamMessage(const DataStreamMessage& message) = 0;
  virtual int onStreamSync(const DataStreamMessage& message) = 0;

 protected:
  virtual ~IDataStreamHook() = default;
};

constexpr int32_t kAccountSyncStream = 0x2000;
constexpr uint32_t kAccountAnnounceAndAsk = 1;
constexpr uint32_t kAccountAnnounce = 2;

// 0 for an empty text, else the leading decimal digits' low 32 bits.
uint32_t stringToUid(const std::string& text);
std::string uidToString(uint32_t uid);
// The entries of an account-sync payload read inside its declared length
// (first entry of a key wins); false when an entry runs past it.
bool readAccountSyncEntries(const std::string& payload, std::map<uint32_t, std::string>& entries);

class UserAccountManager : public IDataStreamHook, public SignalSubscriber {
 public:
  using Sender = std::function<void(const DataStreamMessage&)>;
  using Notifier = std::function<void(uint32_t uid, const std::string& account)>;
  static constexpr int kSyncIntervalMs = 500;
  static constexpr size_t kMaxAccountLength = 255;

  UserAccountManager(CallContext& context, bool uid_compatible_mode);
  ~UserAccountManager() override;

  void reset(bool uid_compatible_mode);
  void setLocalUser(uint32_t uid, const std::string& account);
  std::string getLocalUserAccount() const { return local_account_; }
  uint32_t getLocalUid() const { return local_uid_; }
  uint32_t getUidByUserAccount(const std::string& account) const;
  std::string getUserAccountByUid(uint32_t uid) const;
  bool isUserSynced(uint32_t uid) const { return accounts_.count(uid) != 0; }
  bool uidCompatibleMode() const { return uid_compatible_; }
  static bool isValidUserAccount(const std::string& account, bool numeric);
  void addOrUpdateUserAccount(uint32_t uid, const std::string& account);

  // String mode: the exchange runs from the join success until stopSync.
  void startSync(Sender sender, Notifier notifier);
  void stopSync();
  bool syncing() const { return timer_ != nullptr; }
  // The 500 ms tick (public for the owner's clock in tests).
  void onSyncTimer();

  int onStreamMessage(const DataStreamMessage& message) override;
  int onStreamSync(const DataStreamMessage& message) override;

 private:
  void onJoined();
  void sendSync(uint32_t key);
  void stopTimer();
  // 0 when `uid` is synced, else 1 with the hold-back line.
  int holdUnsynced(uint32_t uid) const;

  CallContext& context_;
  Sender sender_;
  Notifier notifier_;
  uint32_t sequence_ = 0;
  commons::IoTimerPtr timer_;
  bool uid_compatible_;
  uint32_t local_uid_ = 0;
  std::string local_account_;
  std::unordered_map<uint32_t, std::string> accounts_;
  std::unordered_map<std::string, uint32_t> uids_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_USER_ACCOUNT_MANAGER_H_
