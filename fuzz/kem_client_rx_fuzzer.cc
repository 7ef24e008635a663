// Datagrams from the media-relay server into a joined UDP media-relay
// client: the input is a run of datagrams, each cut at the u16 length it
// starts with (a length past the input takes what is left). Every server
// message handler must read only inside its datagram and keep the client
// usable; what the client sends back is packed to check it stays sound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/local_stream_state.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"

namespace {

using namespace qovix;  // NOLINT

// A datagram link that is always up and packs what it is given.
class FuzzLink : public commons::ILink {
 public:
  explicit FuzzLink(commons::ILinkListener* listener) : listener_(listener) {}
  bool connect(const commons::SocketAddress& remote) override {
    remote_ = remote;
    return true;
  }
  bool connectWithData(const commons::SocketAddress&, const std::vector<uint8_t>&) override {
    return false;
  }
  int sendMessage(const commons::PackableMessage& message) override {
    commons::Packer packer;
    return message.pack(packer);
  }
  int sendData(const uint8_t*, uint32_t) override { return 0; }
  void setTimeout(int) override {}
  bool isConnected() const override { return true; }
  commons::SocketAddress remoteAddress() const override { return remote_; }
  commons::LinkType linkType() const override { return commons::kLinkUdp; }
  int socketHandle() const override { return -1; }
  // The factory owns the links: one dropped inside its own callback stays
  // valid until the input is done.
  void release() override { listener_ = nullptr; }
  void setListener(commons::ILinkListener* listener) override { listener_ = listener; }
  commons::ILinkListener* listener() const { return listener_; }

 private:
  commons::ILinkListener* listener_;
  commons::SocketAddress remote_;
};

// Makes FuzzLinks; no worker, so the client runs without timers.
class FuzzLinkFactory : public commons::ILinkFactory {
 public:
  commons::BaseWorker* worker() const override { return nullptr; }
  void setUdpProxyRecord(std::shared_ptr<commons::ProxyRecord>) override {}
  bool setProxyConfig(const commons::CloudProxyConfig&) override { return false; }
  void startProxy(const commons::ProxyStartInfo&) override {}
  void clearProxy() override {}
  commons::ILink* createDatagramLink(commons::ILinkListener* listener, uint8_t,
                                     std::shared_ptr<commons::ProxyRecord>) override {
    links.push_back(std::make_unique<FuzzLink>(listener));
    last = links.back().get();
    return last;
  }
  commons::ILink* createStreamLink(commons::ILinkListener*, uint8_t, bool, const char*) override {
    return nullptr;
  }
  commons::ILink* createTransportLink(commons::ILinkListener*) override { return nullptr; }
  commons::ILink* createUdpLink(commons::ILinkListener*, commons::IUdpLinkAcceptor*) override {
    return nullptr;
  }
  std::unique_ptr<commons::LinkManager> createLinkManager(commons::ILinkListener*) override {
    return nullptr;
  }
  commons::ILinkMaker* linkMaker() override { return nullptr; }
  commons::TlsContext* tlsContext() override { return nullptr; }
  bool hasProxyConfig() const override { return false; }
  bool isProxyActive() const override { return false; }
  std::shared_ptr<commons::ProxyRecord> udpProxyRecordHandle() const override { return nullptr; }
  std::unique_ptr<commons::DnsQueryHandle> resolveDomain(const std::string&,
                                                         commons::DomainResolveCallback) override {
    return nullptr;
  }

  std::vector<std::unique_ptr<FuzzLink>> links;
  FuzzLink* last = nullptr;
};

void deliver(FuzzLink* link, const uint8_t* data, size_t size) {
  if (link->listener() != nullptr)
    link->listener()->onLinkData(link, data, static_cast<uint32_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ParameterEngine engine;
  rtc::CallContext context(&engine, nullptr);
  context.setCallState(rtc::CallState::kCall);
  context.setLoginStrategy(rtc::kLoginSingle);
  engine.setParameters("{\"rtc.video.enabled\":true}");
  FuzzLinkFactory factory;  // outlives the client and its links
  rtc::KemClient client(&context, nullptr, &factory, 0, nullptr);
  if (client.Join(commons::makeSocketAddress("127.0.0.1", 9000), "ticket", 2) != 0) return 0;
  FuzzLink* link = factory.last;
  client.onLinkConnected(link, true);

  // Joined first, so that every handler is reachable.
  rtc::KemLoginResponse answer;
  commons::Packer packer;
  if (answer.pack(packer) != 0) return 0;
  std::string joined = packer.packed();
  deliver(link, reinterpret_cast<const uint8_t*>(joined.data()), joined.size());

  size_t at = 0;
  while (at < size) {
    size_t length = size - at >= 2 ? static_cast<size_t>(data[at] | (data[at + 1] << 8)) : 1;
    if (length == 0 || length > size - at) length = size - at;
    // After a refusal dropped the link nothing more arrives.
    if (client.GetLink().get() == link) deliver(link, data + at, length);
    at += length;
  }
  return 0;
}
