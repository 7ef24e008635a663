// Datagrams from the media-relay server into a joined UDP media-relay
// client: the input is a run of datagrams, each cut at the u16 length it
// starts with (a length past the input takes what is left). Every server
// message handler must read only inside its datagram and keep the client
// usable; what the client sends back is packed to check it stays sound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_types/data_stream_cache_view.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/sent_audio_cache_view.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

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

// A call manager whose caches hold whatever is asked for, so that resend
// requests are answered with what the input names.
class FuzzCallManager : public testing::FakeCallManager,
                        public rtc::IKemCallManagerViews,
                        public rtc::ISentAudioCache,
                        public rtc::IDataStreamCache {
 public:
  rtc::ISentAudioCache* sentAudioCache() override { return this; }
  rtc::IDataStreamCache* dataStreamCache() override { return this; }
  void addSentBytes(uint32_t) override {}
  void onDataStreamResend(const rtc::DataStreamMessage&) override {}
  void onPeerPayload(uint32_t, std::string, int32_t) override {}
  void lookupSentAudio(const std::set<uint16_t>& sequences,
                       std::vector<rtc::SentAudioGroup>& groups) override {
    for (uint16_t sequence : sequences) {
      rtc::SentAudioGroup group;
      group.key = sequence;
      group.packets.emplace_back();
      group.packets.back().sequence = sequence;
      group.packets.back().payload = "cached";
      groups.push_back(std::move(group));
    }
  }
  bool lookupDataStream(uint16_t, uint32_t sequence, rtc::DataStreamMessage& out) override {
    out.payload = std::to_string(sequence);
    return true;
  }
};

// Knows every peer and always misses two packets.
class FuzzPeerManager : public testing::FakePeerManager {
 public:
  bool missingAudio(const rtc::AudioPacketList& received, std::set<uint16_t>& missing) override {
    missing = {static_cast<uint16_t>(received.lastSequence - 2),
               static_cast<uint16_t>(received.lastSequence - 1)};
    return true;
  }
};

void deliver(FuzzLink* link, const uint8_t* data, size_t size) {
  if (link->listener() != nullptr)
    link->listener()->onLinkData(link, data, static_cast<uint32_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ParameterEngine engine;
  FuzzCallManager manager;  // outlives the context, which ends the call
  rtc::CallContext context(&engine, nullptr);
  context.setCallState(rtc::CallState::kCall);
  context.setLoginStrategy(rtc::kLoginSingle);
  engine.setParameters("{\"rtc.video.enabled\":true}");
  context.setCallManager(&manager);
  auto peers = std::make_shared<FuzzPeerManager>();
  context.setPeerManager(peers);
  context.localStreamState().update();
  FuzzLinkFactory factory;  // outlives the client and its links
  rtc::CallContextKemCall call(&context);
  rtc::KemClient client(&call, nullptr, &factory, 0, nullptr);
  if (client.join(commons::makeSocketAddress("127.0.0.1", 9000), "ticket", 2) != 0) return 0;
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
    if (client.getLink().get() == link) deliver(link, data + at, length);
    at += length;
  }
  return 0;
}
