// Arbitrary account-sync payloads from a sender through a user-account
// manager in string mode, then a data-stream message from the same sender.
// First byte: the sender's uid; the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"

using namespace qovix::rtc;  // NOLINT(build/namespaces)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  qovix::base::ParameterEngine engine;
  CallContext context(&engine, nullptr);
  context.setCompatibleMode(false);
  UserAccountManager& accounts = context.userAccountManager();
  accounts.setLocalUser(1, "local");
  size_t answers = 0;
  accounts.startSync([&](const DataStreamMessage&) { ++answers; }, nullptr);
  DataStreamMessage message;
  message.uid = data[0];
  message.streamWord = kAccountSyncStream;
  message.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  accounts.onStreamMessage(message);
  message.streamWord = 1;
  int held = accounts.onStreamMessage(message);
  // A sender is held back exactly until it is known.
  if ((held == 0) != accounts.isUserSynced(message.uid)) __builtin_trap();
  if (accounts.isUserSynced(message.uid) &&
      accounts.getUserAccountByUid(message.uid).size() > UserAccountManager::kMaxAccountLength)
    __builtin_trap();
  return answers > 1 ? 1 : 0;
}
