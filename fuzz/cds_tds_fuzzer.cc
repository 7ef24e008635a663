// Feeds arbitrary text to the CDS and TDS parsers and to the stored plan
// reader, and checks that every plan read back from its stored form equals
// the plan (flags aside), whatever its values hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"

namespace {

using qovix::rtc::TdsPlan;

void checkRoundTrip(TdsPlan plan) {
  plan.inCall = 0;
  plan.store = 0;
  if (TdsPlan::fromText(plan.toText()) != plan) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qovix::rtc::ParseCds(text);
  for (const auto& plan : qovix::rtc::ParseTds(text)) checkRoundTrip(plan.second);
  checkRoundTrip(TdsPlan::fromText(text));
  uint32_t value = 0;
  qovix::rtc::scanConfigUnsigned(text, &value);
  return 0;
}
