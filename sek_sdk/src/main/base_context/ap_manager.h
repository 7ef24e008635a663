#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_MANAGER_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_MANAGER_H_

// The access-point addresses of one group of access-point clients: gathered
// from the owner's configuration, the preset lists of the base context and
// DNS answers for the access-point domains; normalised, chosen, paired with
// ports and published to every client as three lists by address kind:
//   0  plain links (crypto access off), ports 8000, 1080, 25000
//   1  universal transport (crypto access on), port 8443
//   2  TLS stream links (crypto access on), port 8443
// Every IPv4 address is followed by its NAT64 form and every mapped or NAT64
// IPv6 address by its IPv4 form. A reset of the link factory (its proxy
// changed) rebuilds the lists and resolves again.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_client_host.h"
#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {
class BaseWorker;
class DnsQueryHandle;
class IoTimer;
class LinkFactory;
}  // namespace commons

namespace base {

class ApClient;
class BaseContext;

struct ApConfig {
  ApConfig();
  std::vector<std::string> domains;
  std::vector<std::string> ipv6OnlyDomains;
  std::vector<std::string> ipv6Domains;
  std::vector<std::string> ipv4Addresses;
  std::vector<std::string> ipv6Addresses;
  // Defaults from DeploymentSettings.
  std::vector<uint16_t> kind0Ports;
  std::vector<uint16_t> kind1Ports;
  std::vector<uint16_t> kind2Ports;
  std::vector<std::string> staticAddresses;
  int32_t staticPort = 0;
  // The owner's option: its low byte is the link option of the manager's
  // clients (1: their links go direct, past a configured cloud proxy).
  uint16_t option = 0;
  std::shared_ptr<commons::BaseWorker> worker;
  commons::LinkFactory* linkProvider = nullptr;
  // How long a failed domain waits before it is asked again.
  uint64_t dnsRetryIntervalMs = 15000;
};

// Thread: its worker (the major worker unless configured) owns it; no lock.
class ApManager : public IApClientHost {
 public:
  static constexpr size_t kPerFamily = 3;

  ApManager(BaseContext* context, const ApConfig* config);
  ~ApManager() override;
  ApManager(const ApManager&) = delete;
  ApManager& operator=(const ApManager&) = delete;

  std::unique_ptr<ApClient> createApClient();
  void addClient(ApClient* client) override;
  void removeClient(ApClient* client) override;
  std::vector<commons::SocketAddress> getAddresses(uint32_t kind) const override;
  commons::LinkFactory* getLinkProvider() const override { return link_provider_; }
  commons::BaseWorker* worker() const override { return worker_.get(); }
  BaseContext* context() const { return context_; }
  void setCryptoAccess(bool enabled) { crypto_request_ = enabled; }
  bool cryptoAccess() const { return crypto_access_; }
  void setStaticAddresses(const std::vector<std::string>& addresses, int32_t port);
  void addReportedAddress(const std::string& text, int key) override;
  bool hasMultipleReportedAddresses() const override { return reported_set_.size() > 1; }
  // Its clients' reads of the base context.
  bool contextCryptoAccess() override;
  int32_t ipType() override;
  void decideIpType(const std::string& address) override;
  std::string getAreaName() override;
  void refresh();
  void onParsedDns(int error, const std::vector<std::string>& addresses, bool is_ipv6,
                   const std::string& domain);

  // Test views.
  size_t pendingQueries() const { return v4_queries_.size() + v6_queries_.size(); }
  bool retryTimerRunning() const { return retry_timer_ != nullptr; }
  std::vector<std::string> reportedAddresses(int key) const {
    auto it = reported_.find(key);
    return it != reported_.end() ? it->second : std::vector<std::string>();
  }

 private:
  void publishTexts(const std::vector<std::string>& texts, uint32_t kind);
  void setKind(const std::vector<std::pair<std::string, uint16_t>>& pairs, uint32_t kind);
  void publishStatic();
  void chooseDomains();
  void queryDomains();
  void onRetryTick();
  void dropClientsKind(uint32_t kind);
  const std::vector<uint16_t>& portsOf(uint32_t kind) const;

  BaseContext* context_;
  ApConfig config_;
  std::shared_ptr<commons::BaseWorker> worker_;
  commons::LinkFactory* link_provider_ = nullptr;
  int reset_observer_ = 0;
  std::vector<std::unique_ptr<commons::DnsQueryHandle>> v4_queries_;
  std::vector<std::unique_ptr<commons::DnsQueryHandle>> v6_queries_;
  std::vector<ApClient*> clients_;
  std::vector<commons::SocketAddress> lists_[kKindCount];
  std::unique_ptr<commons::IoTimer> retry_timer_;
  uint32_t retry_count_ = 0;
  std::map<int, std::vector<std::string>> reported_;
  std::set<std::string> reported_set_;
  std::vector<std::string> static_addresses_;
  uint16_t static_port_ = 0;
  bool crypto_access_ = false;
  bool crypto_request_ = false;
  std::vector<std::string> v4_domains_;
  std::vector<std::string> v6_domains_;
  // Tells DNS completions queued behind the manager's end to do nothing.
  std::shared_ptr<ApManager*> alive_;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_MANAGER_H_
