#ifndef TESTING_GATEWAY_SERVER_FAKE_TARV_ENVIRONMENT_H_
#define TESTING_GATEWAY_SERVER_FAKE_TARV_ENVIRONMENT_H_

// The base-context view of the gateway client and the link manager, with
// values a test sets: gateway lists and domains, area, network record and IP
// type, a real link factory on the test's worker, and DNS answered from a
// table (posted to the worker, as a resolver answers).

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_environment.h"

namespace qovix {
namespace testing {

class FakeTarvEnvironment : public rtc::ITarvEnvironment {
 public:
  explicit FakeTarvEnvironment(commons::LinkFactory* factory) : factory_(factory) {}

  std::vector<std::string> getIpList(int32_t kind) override { return ipLists[kind]; }
  int32_t getAreaCount() override { return areaCount; }
  bool secureFlag() override { return transportMode; }
  std::string appId() override { return app; }
  std::string getDomain(int32_t kind) override { return domains[kind]; }
  std::string getAreaName() override { return area; }
  commons::LinkFactory* linkFactory() override { return factory_; }
  std::unique_ptr<commons::DnsQueryHandle> queryDns(const std::string& domain,
                                                    DnsCallback callback) override {
    queried.push_back(domain);
    auto it = dnsAnswers.find(domain);
    if (it == dnsAnswers.end()) return nullptr;
    std::vector<std::string> answer = it->second;
    factory_->worker()->asyncCall(QOVIX_FROM_HERE, [callback, answer] { callback(0, answer); });
    return std::make_unique<commons::DnsQueryHandle>(nullptr, 0);
  }
  int32_t ipType() override { return ip; }
  base::NetworkInfo networkInfo() override { return network; }
  void learnIpv6(const std::string& address) override { learned.push_back(address); }
  rtc::Signal<>* ipLayerChangedSignal() override { return &ipLayerChanged; }
  std::string device() override { return "maker model"; }
  std::string sdkVersion() override { return "4.0.0"; }

  std::map<int32_t, std::vector<std::string>> ipLists;
  std::map<int32_t, std::string> domains;
  std::map<std::string, std::vector<std::string>> dnsAnswers;
  std::vector<std::string> queried;
  std::vector<std::string> learned;
  base::NetworkInfo network;
  int32_t areaCount = 1;
  int32_t ip = rtc::kIpv4;
  bool transportMode = false;
  std::string app = "0123456789abcdef0123456789abcdef";
  std::string area = "GLOBAL";
  rtc::Signal<> ipLayerChanged;

 private:
  commons::LinkFactory* factory_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_GATEWAY_SERVER_FAKE_TARV_ENVIRONMENT_H_
