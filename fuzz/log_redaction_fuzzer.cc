// Feeds arbitrary text to the log redaction: it must stay inside its input,
// grow it only by bounded masks, and hide a secret planted after any prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sek_sdk/src/utils/log/log_redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = qovix::commons::redactForLog(text);
  // A one-character value becomes at most "\"****\"".
  if (out.size() > 7 * size + 8) abort();

  constexpr char kCanary[] = "QovixCanary0123456789";
  if (text.find(kCanary) != std::string_view::npos) return 0;
  std::string planted(text);
  planted += " token:";
  planted += kCanary;
  if (qovix::commons::redactForLog(planted).find(kCanary) != std::string::npos) abort();
  return 0;
}
