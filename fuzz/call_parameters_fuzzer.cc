// Arbitrary JSON into setParameters over an engine holding the call
// parameters, with observers and validators installed as the call context
// does, then every key read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"

using qovix::base::ParameterEngine;
using qovix::commons::JsonDocument;
using qovix::rtc::CallParameters;
using qovix::rtc::IntPair;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ParameterEngine engine;
  JsonDocument document(text.c_str());
  // Values arriving before the items exist wait and are taken at build.
  if (document.isObject())
    engine.setParameters(nullptr, document, /*keepUnmatched=*/true, /*quiet=*/true);

  CallParameters parameters(&engine);
  int heard = 0;
  parameters.audio.enabled.installObserver(nullptr, [&](const bool&) { ++heard; });
  parameters.network.udpPortList.installObserver(
      nullptr, [&](const auto& ports) { heard += static_cast<int>(ports.size()); });
  parameters.network.udpPortRange.installObserver(nullptr, [](IntPair& range) {
    return range.first > 0 && range.first < range.second && range.second <= 65535 ? 0 : -2;
  });
  parameters.misc.channelProfile.installObserver(
      nullptr, [](int32_t& profile) { return static_cast<uint32_t>(profile) > 2 ? -2 : 0; });

  engine.setParameters(text.c_str());
  engine.setParameters(text.c_str());  // again: unchanged values

  // Read every key that was set, and the whole document as a key list.
  JsonDocument keys;
  keys.setArray();
  for (JsonDocument member = document.firstChild(); member.isValid(); member = member.next()) {
    if (member.key() != nullptr) keys.append(member.key());
  }
  JsonDocument output;
  engine.collectParameters(keys, output);
  (void)output.toString();
  engine.getParameters(text.c_str(), output);
  (void)output.toString();
  return heard == -1 ? 1 : 0;
}
