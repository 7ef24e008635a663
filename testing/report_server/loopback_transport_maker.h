#ifndef TESTING_REPORT_SERVER_LOOPBACK_TRANSPORT_MAKER_H_
#define TESTING_REPORT_SERVER_LOOPBACK_TRANSPORT_MAKER_H_

// Hands out direct UDP links where the client asks for a universal-transport
// link, so report links reach the loopback report server. The test hears of
// every link that comes up and of every message a link received (after the
// client handled it), so it can wait on those events.

#include <memory>
#include <vector>

#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

// Used on the link factory's worker; the counts are read under `notifier`.
class LoopbackTransportMaker : public commons::ILinkMaker {
 public:
  LoopbackTransportMaker(commons::LinkFactory* factory, Notifier* notifier)
      : factory_(factory), notifier_(notifier) {}

  commons::ILink* makeLink(commons::ILinkListener* listener,
                           const commons::LinkSpec& spec) override {
    if (spec.kind != commons::kLinkSpecTransport) return nullptr;
    commons::LinkSpec udp = spec;
    udp.kind = commons::kLinkSpecDatagram;
    udp.direct = 1;
    udp.udpAllocator = factory_->udpAllocator();
    forwarders_.push_back(std::make_unique<Forwarder>(listener, this));
    return factory_->makeUdpLink(forwarders_.back().get(), nullptr, udp);
  }
  commons::ILink* makeUdpLink(commons::ILinkListener*, commons::IUdpLinkAcceptor*,
                              const commons::LinkSpec&) override {
    return nullptr;
  }

  int ups = 0;       // links that came up
  int messages = 0;  // messages handed to the client

 private:
  class Forwarder : public commons::ILinkListener {
   public:
    Forwarder(commons::ILinkListener* to, LoopbackTransportMaker* maker) : to_(to), maker_(maker) {}
    void onLinkConnected(commons::ILink* link, bool connected) override {
      to_->onLinkConnected(link, connected);
      if (connected) maker_->notifier_->update([this] { ++maker_->ups; });
    }
    void onLinkError(commons::ILink* link, int reason) override { to_->onLinkError(link, reason); }
    void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                      uint16_t uri) override {
      to_->onLinkPacket(link, unpacker, server_type, uri);
      maker_->notifier_->update([this] { ++maker_->messages; });
    }

   private:
    commons::ILinkListener* to_;
    LoopbackTransportMaker* maker_;
  };

  commons::LinkFactory* factory_;
  Notifier* notifier_;
  std::vector<std::unique_ptr<Forwarder>> forwarders_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_REPORT_SERVER_LOOPBACK_TRANSPORT_MAKER_H_
