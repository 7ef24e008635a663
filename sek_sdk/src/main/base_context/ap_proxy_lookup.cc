#include "sek_sdk/src/main/base_context/ap_proxy_lookup.h"

#include <memory>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/base_context/base_context.h"

namespace qovix {
namespace base {
namespace {

// Links of the lookup clients go direct, never through the proxy they look
// for.
constexpr uint8_t kDirectLinks = 1;

template <typename T>
void replaceUnlessEmpty(std::vector<T>& target, const std::vector<T>& list) {
  if (!list.empty()) target = list;
}

// Thread: the manager's worker.
class ApProxyLookupClient : public commons::IProxyLookupClient {
 public:
  ApProxyLookupClient(BaseContext* context, std::unique_ptr<ApClient> client,
                      commons::ProxyLookupAnswer answer)
      : context_(context), client_(std::move(client)), answer_(std::move(answer)) {
    client_->eventSignal.connect(&subscriber_,
                                 [this](const rtc::ApEvent& event) { onEvent(event); });
  }
  ~ApProxyLookupClient() override { client_.reset(); }

  void request(const commons::ProxyLookupRequest& request) override {
    const std::string app_id = request.appId.empty() ? context_->appId() : request.appId;
    client_->requestGenericUniLbs(request.serviceFlag, request.channelName, app_id, request.uid,
                                  request.sid);
  }

 private:
  void onEvent(const rtc::ApEvent& event) {
    std::vector<commons::ProxyServerAnswer> servers;
    for (const rtc::ApServerAddress& address : event.addresses) {
      commons::SocketAddress socket = commons::makeSocketAddress(address.ip, address.port);
      if (!socket.isIpv4() && !socket.isIpv6()) continue;
      servers.push_back({socket, address.ticket});
    }
    if (answer_) answer_(static_cast<int>(event.result), servers);
  }

  BaseContext* context_;
  rtc::SignalSubscriber subscriber_;
  std::unique_ptr<ApClient> client_;
  commons::ProxyLookupAnswer answer_;
};

class ApProxyLookupService : public commons::IProxyLookupService {
 public:
  ApProxyLookupService(BaseContext* context, const commons::ProxyLookupParts& parts, bool tls)
      : context_(context) {
    ApConfig config;
    replaceUnlessEmpty(config.domains, parts.addressList1);
    replaceUnlessEmpty(config.ipv6Domains, parts.addressList2);
    replaceUnlessEmpty(config.ipv4Addresses, parts.addressList3);
    replaceUnlessEmpty(config.ipv6Addresses, parts.addressList4);
    replaceUnlessEmpty(config.kind0Ports, parts.portList1);
    replaceUnlessEmpty(config.kind1Ports, parts.portList2);
    replaceUnlessEmpty(config.kind2Ports, parts.portList3);
    config.staticAddresses = parts.addressList5;
    config.staticPort = parts.port5;
    config.linkProvider = context->linkFactory();
    manager_ = std::make_unique<ApManager>(context, &config);
    // The crypto choice shapes the address lists: they are built again with
    // it, or a TLS lookup would go out in the clear on the plain kinds.
    manager_->setCryptoAccess(tls);
    if (tls) manager_->refresh();
  }
  ~ApProxyLookupService() override { manager_.reset(); }

  std::unique_ptr<commons::IProxyLookupClient> makeClient(
      bool tls, bool stream_only, commons::ProxyLookupAnswer answer) override {
    std::unique_ptr<ApClient> client = manager_->createApClient();
    if (!client) return nullptr;
    client->setLinkOptions(kDirectLinks, tls);
    client->setStreamOnly(stream_only);
    return std::make_unique<ApProxyLookupClient>(context_, std::move(client), std::move(answer));
  }

 private:
  BaseContext* context_;
  std::unique_ptr<ApManager> manager_;
};

}  // namespace

commons::ProxyLookupServiceMaker makeApProxyLookupMaker(BaseContext* context) {
  return [context](const commons::ProxyLookupParts& parts,
                   bool tls) -> std::unique_ptr<commons::IProxyLookupService> {
    if (context == nullptr) return nullptr;
    return std::make_unique<ApProxyLookupService>(context, parts, tls);
  };
}

}  // namespace base
}  // namespace qovix
