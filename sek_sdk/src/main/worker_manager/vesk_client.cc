#include "sek_sdk/src/main/worker_manager/vesk_client.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace worker_manager {

using rtc::errorResult;
using rtc::kErrFailed;
using rtc::kErrNotReady;
namespace {

constexpr char kTag[] = "[vesk]";

struct VeskLogin : commons::PackableMessage {
  VeskLogin() : PackableMessage(kVeskServerType, kVeskLoginUri) {}
  std::string appId;
  std::string account;
  void marshalBody(commons::Packer& out) const override { out.put(appId).put(account); }
  void unmarshalBody(commons::Unpacker& in) override {
    appId = in.getString();
    account = in.getString();
  }
};

struct VeskLoginAnswer : commons::PackableMessage {
  VeskLoginAnswer() : PackableMessage(kVeskServerType, kVeskLoginAnswerUri) {}
  uint32_t code = 0;
  void marshalBody(commons::Packer& out) const override { out.put(code); }
  void unmarshalBody(commons::Unpacker& in) override { code = in.getUint32(); }
};

struct VeskUserMessage : commons::PackableMessage {
  VeskUserMessage() : PackableMessage(kVeskServerType, kVeskUserMessageUri) {}
  uint64_t id = 0;
  std::string peer;
  std::string text;
  void marshalBody(commons::Packer& out) const override { out.put(id).put(peer).put(text); }
  void unmarshalBody(commons::Unpacker& in) override {
    id = in.getUint64();
    peer = in.getString();
    text = in.getString();
  }
};

struct VeskSendState : commons::PackableMessage {
  VeskSendState() : PackableMessage(kVeskServerType, kVeskSendStateUri) {}
  uint64_t id = 0;
  uint32_t status = 0;
  void marshalBody(commons::Packer& out) const override { out.put(id).put(status); }
  void unmarshalBody(commons::Unpacker& in) override {
    id = in.getUint64();
    status = in.getUint32();
  }
};

// Thread: the major worker.
class VeskClient : public IVeskMessagingService, public commons::ILinkListener {
 public:
  VeskClient(commons::LinkFactory* factory, IVeskMessagingObserver* observer)
      : factory_(factory), observer_(observer) {
    handlers_.registerHandler<VeskLoginAnswer>(
        kVeskLoginAnswerUri, [this](const VeskLoginAnswer& m, const commons::SocketAddress*,
                                    commons::LinkKind) { onLoginAnswer(m.code); });
    handlers_.registerHandler<VeskUserMessage>(
        kVeskUserMessageUri,
        [this](const VeskUserMessage& m, const commons::SocketAddress*, commons::LinkKind) {
          if (logged_in_ && observer_ != nullptr) observer_->onReceiveUserMessage(m.peer, m.text);
        });
    handlers_.registerHandler<VeskSendState>(
        kVeskSendStateUri,
        [this](const VeskSendState& m, const commons::SocketAddress*, commons::LinkKind) {
          if (observer_ != nullptr) {
            observer_->onSendMessageState(static_cast<int64_t>(m.id), static_cast<int>(m.status));
          }
        });
  }

  int login(const std::string& app_identifier, const std::string& account) override {
    closeLink();
    login_.appId = app_identifier;
    login_.account = account;
    const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
    link_.reset(factory_->createStreamLink(this, 0, true, settings.tlsServerName.c_str()));
    if (!link_) {
      fail(kVeskNoLink);
      return errorResult(kErrFailed);
    }
    const uint16_t port = settings.veskPort;
    commons::SocketAddress address = commons::makeSocketAddress(settings.veskHost, port);
    if (!commons::sockaddrToIpText(address).empty()) {
      connect(address);
      return 0;
    }
    // A name: the first address the base context's DNS gives.
    dns_ = factory_->resolveDomain(
        settings.veskHost, [this, port](int result, const std::vector<std::string>& addresses) {
          dns_.reset();
          if (result != 0 || addresses.empty()) {
            commons::log(commons::kLogError, "%s: messaging host not resolved (%d)", kTag, result);
            fail(kVeskNoLink);
            return;
          }
          connect(commons::makeSocketAddress(addresses.front(), port));
        });
    if (!dns_) {
      fail(kVeskNoLink);
      return errorResult(kErrFailed);
    }
    return 0;
  }

  int logout() override {
    if (link_ && link_->isConnected()) {
      commons::HeaderOnlyMessage logout(kVeskServerType, kVeskLogoutUri);
      link_->sendMessage(logout);
    }
    const bool was_logged_in = logged_in_;
    closeLink();
    if (was_logged_in && observer_ != nullptr) observer_->onLogout();
    return 0;
  }

  void removeObserver(IVeskMessagingObserver* observer) override {
    if (observer == observer_) observer_ = nullptr;
  }

  int sendUserMessage(const std::string& user_id, const std::string& text) override {
    if (!logged_in_ || !link_) return errorResult(kErrNotReady);
    VeskUserMessage message;
    message.id = ++last_message_id_;
    message.peer = user_id;
    message.text = text;
    return link_->sendMessage(message) == 0 ? 0 : errorResult(kErrFailed);
  }

  void release(int how) override {
    if (how != 1) return;
    observer_ = nullptr;
    closeLink();
    delete this;
  }

  // ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override {
    if (link != link_.get()) return;
    if (!connected) {
      closeLink();
      fail(kVeskNoLink);
      return;
    }
    link_->sendMessage(login_);
  }
  void onLinkError(commons::ILink* link, int) override {
    if (link != link_.get()) return;
    const bool was_logged_in = logged_in_;
    closeLink();
    if (observer_ == nullptr) return;
    if (was_logged_in) {
      observer_->onLogout();
    } else {
      observer_->onLoginFailed(kVeskLinkLost);
    }
  }
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override {
    if (link != link_.get() || server_type != kVeskServerType) return;
    handlers_.dispatchFromLink(link, unpacker, uri);
  }

 private:
  ~VeskClient() override = default;

  void connect(const commons::SocketAddress& address) {
    if (link_ && !link_->connect(address)) {
      closeLink();
      fail(kVeskNoLink);
    }
  }
  void onLoginAnswer(uint32_t code) {
    if (code == 0) {
      logged_in_ = true;
      commons::log(commons::kLogInfo, "%s: logged in", kTag);
      if (observer_ != nullptr) observer_->onLoginSuccess();
      return;
    }
    commons::log(commons::kLogError, "%s: login refused (%u)", kTag, code);
    closeLink();
    fail(static_cast<int>(code));
  }
  void fail(int code) {
    if (observer_ != nullptr) observer_->onLoginFailed(code);
  }
  void closeLink() {
    dns_.reset();
    link_.reset();
    logged_in_ = false;
  }

  commons::LinkFactory* factory_;
  IVeskMessagingObserver* observer_;
  commons::UriHandlerMap handlers_;
  VeskLogin login_;
  commons::LinkPtr link_;
  std::unique_ptr<commons::DnsQueryHandle> dns_;
  bool logged_in_ = false;
  uint64_t last_message_id_ = 0;
};

}  // namespace

IVeskMessagingService* makeVeskClient(base::BaseContext* context,
                                      IVeskMessagingObserver* observer) {
  commons::LinkFactory* factory = context != nullptr ? context->linkFactory() : nullptr;
  if (factory == nullptr) return nullptr;
  return new VeskClient(factory, observer);
}

}  // namespace worker_manager
}  // namespace qovix
