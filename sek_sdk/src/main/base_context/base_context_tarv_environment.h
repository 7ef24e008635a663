#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_TARV_ENVIRONMENT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_TARV_ENVIRONMENT_H_

// The gateway client's and the link manager's environment over the
// process's base context and its network monitor: the production form of
// ITarvEnvironment.
//
// Thread: the major worker only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/server_channel/tarv_client/tarv_environment.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace rtc {

// Over the process's base context. The transport mode is fixed at
// construction (the base context sets it on); the SDK version comes from the
// connection that makes it.
class BaseContextTarvEnvironment : public ITarvEnvironment {
 public:
  explicit BaseContextTarvEnvironment(base::BaseContext* context, bool transport_mode = true,
                                      std::string sdk_version = std::string());

  std::vector<std::string> getIpList(int32_t kind) override;
  int32_t getAreaCount() override;
  bool secureFlag() override { return transport_mode_; }
  std::string appId() override;
  std::string getDomain(int32_t kind) override;
  std::string getAreaName() override;
  commons::LinkFactory* linkFactory() override;
  std::unique_ptr<commons::DnsQueryHandle> queryDns(const std::string& domain,
                                                    DnsCallback callback) override;
  int32_t ipType() override;
  base::NetworkInfo networkInfo() override;
  void learnIpv6(const std::string& address) override;
  Signal<>* ipLayerChangedSignal() override;
  std::string device() override;
  std::string sdkVersion() override { return sdk_version_; }

 private:
  base::BaseContext* context_;
  bool transport_mode_;
  std::string sdk_version_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_TARV_ENVIRONMENT_H_
