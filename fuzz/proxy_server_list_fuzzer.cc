// The "rtc.proxy_server" address text under every proxy type, then the same
// bytes as a parameter document through the call context's handlers with
// the proxy turned on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/cloud_proxy_config_builder.h"

using qovix::rtc::CallContext;
using qovix::rtc::CallServices;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int32_t type = -1; type <= 16; ++type) {
    const std::vector<std::string> addresses = qovix::rtc::proxyAddressesOf(type, text);
    if (addresses.size() > qovix::rtc::kMaxProxyAddresses) std::abort();
  }

  // The log keys would point the process log at files named by the input.
  if (text.find("rtc.log") != std::string::npos) return 0;
  qovix::base::ParameterEngine engine;
  CallServices services;
  services.proxyServers.domains = [](int kind) {
    return std::vector<std::string>{"ap" + std::to_string(kind) + ".example.com"};
  };
  services.proxyServers.ipList = [](int) { return std::vector<std::string>{"10.0.0.1"}; };
  services.createTimer = [](const std::function<void()>&, uint64_t,
                            bool) -> qovix::commons::IoTimerPtr { return nullptr; };
  CallContext context(&engine, nullptr, services);
  engine.setParameters("{\"rtc.enable_proxy\":true}");
  engine.setParameters(text.c_str());
  const qovix::commons::CloudProxyConfig* config = context.cloudProxyConfig();
  if (config != nullptr && config->servers.size() > qovix::rtc::kMaxProxyAddresses) std::abort();
  return 0;
}
