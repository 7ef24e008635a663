#include "sek_sdk/src/main/core/channel_name.h"

#include <bitset>
#include <cstring>
#include <mutex>

namespace qovix {
namespace rtc {
namespace {

constexpr char kAllowedCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&()+,-:;<=.>?@[]^_`{|}~";
constexpr size_t kMaxChannelNameLength = 64;

const std::bitset<256>& allowedSet() {
  static std::once_flag once;
  static std::bitset<256> allowed;
  std::call_once(once, [] {
    for (const char* c = kAllowedCharacters; *c != '\0'; ++c) {
      allowed.set(static_cast<unsigned char>(*c));
    }
  });
  return allowed;
}

}  // namespace

bool isValidChannelName(const char* name) {
  if (name == nullptr) return false;
  size_t length = strnlen(name, kMaxChannelNameLength + 1);
  if (length == 0 || length > kMaxChannelNameLength) return false;
  if (length == 4 && std::memcmp(name, "null", 4) == 0) return false;
  const std::bitset<256>& allowed = allowedSet();
  for (size_t i = 0; i < length; ++i) {
    if (!allowed.test(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace rtc
}  // namespace qovix
