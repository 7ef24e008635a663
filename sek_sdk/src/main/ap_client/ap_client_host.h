#ifndef SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_HOST_H_
#define SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_HOST_H_

// What an access-point client reads of the process that holds it: the
// access points and the links to reach them, its worker, the clients beside
// it, the addresses the access points saw for this device, the network's IP
// type and the area the requests name. The access-point manager of the base
// context is the production host; the client sees no more than this.
//
// Thread: the host's worker only.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {
class BaseWorker;
class LinkFactory;
}  // namespace commons

namespace base {

class ApClient;

class IApClientHost {
 public:
  // Kinds of access-point lists (getAddresses).
  static constexpr uint32_t kKindCount = 3;

  virtual std::vector<commons::SocketAddress> getAddresses(uint32_t kind) const = 0;
  // Null: the client makes its own link manager without a factory.
  virtual commons::LinkFactory* getLinkProvider() const = 0;
  virtual commons::BaseWorker* worker() const = 0;
  // The clients beside it hear address changes through the host.
  virtual void addClient(ApClient* client) = 0;
  virtual void removeClient(ApClient* client) = 0;
  // The device's address as an access point saw it, and whether they saw
  // more than one.
  virtual void addReportedAddress(const std::string& text, int key) = 0;
  virtual bool hasMultipleReportedAddresses() const = 0;
  // The process's crypto-access setting: requests over the crypto links.
  virtual bool contextCryptoAccess() = 0;
  // The network's IP type (IpType; IPv4 without a network monitor), and
  // deciding it from the address an access point saw while undecided.
  virtual int32_t ipType() = 0;
  virtual void decideIpType(const std::string& address) = 0;
  virtual std::string getAreaName() = 0;

 protected:
  virtual ~IApClientHost() = default;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_AP_CLIENT_AP_CLIENT_HOST_H_
