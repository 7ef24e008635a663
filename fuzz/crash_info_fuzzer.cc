// Feeds arbitrary text to both crash record parsers, as the next run reads
// them back from the cache storage, and checks that a parse resets first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/facilities/tools/crash_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qovix::util::CrashInfo info;
  info.fromJson(text);
  qovix::util::CrashContextInfo context;
  context.fromJson(text);
  // A second parse of garbage leaves nothing of the first.
  info.fromJson("not json");
  context.fromJson("not json");
  if (info.crashTs != 0 || !info.crashId.empty() || info.isDumpFile) std::abort();
  if (context.buildNo != 0 || !context.appId.empty()) std::abort();
  qovix::util::parseUint64(text);
  return 0;
}
