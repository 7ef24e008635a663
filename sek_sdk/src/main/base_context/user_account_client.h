#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_USER_ACCOUNT_CLIENT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_USER_ACCOUNT_CLIENT_H_

// Registers user accounts (text user ids) with the access points and keeps
// the numeric uid they assign to each. Owns its own access-point manager
// and client; every operation runs synchronously on the major worker.
//
//   UserAccountClient client(context, onApResponse, onResult);
//   client.registerUserAccount(sid, appId, "alice");   // later: onResult
//   uint32_t uid = client.getUidByAccount("alice");     // 0 until ready

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk_private/src/call_engine/user_account_client_interface.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace base {

class ApClient;
class BaseContext;

struct UserAccountEntry {
  std::string appId;
  std::string userAccount;
  std::string sid;
  uint32_t uid = 0;
  uint8_t ready = 0;
  int32_t errorCode = 0;
  uint64_t serial = 0;  // insertion order, for the cap
};

// Thread: the major worker owns it: its table, the access-point objects and
// both callbacks are touched only there.
class UserAccountClient : public rtc::SignalSubscriber, public rtc::IUserAccountClient {
 public:
  static constexpr size_t kMaxAccountBytes = 255;
  static constexpr size_t kMaxEntries = 1024;
  // Answer codes that register the account like 0.
  static constexpr uint32_t kAcceptedCode1 = 9010001;
  static constexpr uint32_t kAcceptedCode2 = 9010002;

  using ApResponseCallback = std::function<void(const std::string& sid, const rtc::ApEvent&)>;
  using ResultCallback = std::function<void(uint32_t uid, const std::string& account,
                                            const std::string& app_id, int32_t error)>;

  // `config` null: the default access-point configuration.
  UserAccountClient(BaseContext* context, ApResponseCallback on_ap_response,
                    ResultCallback on_user_account_result, const ApConfig* config = nullptr);
  ~UserAccountClient() override;
  UserAccountClient(const UserAccountClient&) = delete;
  UserAccountClient& operator=(const UserAccountClient&) = delete;

  // rtc::IUserAccountClient (the app id is the join's key).
  void registerUserAccount(const std::string& sid, const std::string& app_id,
                           const std::string& user_account) override;
  uint32_t getUidByAccount(const std::string& user_account);

  // On the major worker: the answer of the access-point client.
  void onApResponseReceived(const rtc::ApEvent& event);

  // On the major worker, for the tests.
  ApClient* apClient() { return ap_client_.get(); }
  size_t entryCount() const { return requests_.size(); }

 private:
  void runOnMajor(const std::function<void()>& task);
  UserAccountEntry* find(const std::string& account, const std::string& app_id);
  bool makeRoom();

  BaseContext* context_;
  ApResponseCallback on_ap_response_;
  ResultCallback on_user_account_result_;
  std::unique_ptr<ApManager> ap_manager_;
  std::unique_ptr<ApClient> ap_client_;
  std::unordered_map<std::string, UserAccountEntry> requests_;
  uint64_t next_serial_ = 0;
};

// The call's client: the call context's callbacks over a UserAccountClient.
std::unique_ptr<rtc::IUserAccountClient> makeCallUserAccountClient(
    BaseContext* context, const rtc::UserAccountClientCallbacks& callbacks,
    const ApConfig* config = nullptr);

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_USER_ACCOUNT_CLIENT_H_
