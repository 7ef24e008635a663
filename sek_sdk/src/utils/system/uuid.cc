#include "sek_sdk/src/utils/system/uuid.h"

#include <uuid/uuid.h>

#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {

namespace {
constexpr size_t kUuidDigits = 32;
}  // namespace

std::string generateUuid() {
  static const char kHex[] = "0123456789ABCDEF";
  uuid_t bytes;
  uuid_generate_random(bytes);
  std::string text;
  text.reserve(kUuidDigits);
  for (unsigned char b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0f]);
  }
  return canonicalUuid(text);
}

std::string canonicalUuid(std::string_view text) {
  std::string out;
  out.reserve(kUuidDigits);
  bool hex = true;
  for (char c : text) {
    if (c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    hex = hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    out.push_back(c);
  }
  if (hex && out.size() == kUuidDigits) return out;

  out = std::to_string(tickMs()) + "F" + std::to_string(nowMs()) + "F";
  out.resize(kUuidDigits, 'F');
  return out;
}

}  // namespace commons
}  // namespace qovix
