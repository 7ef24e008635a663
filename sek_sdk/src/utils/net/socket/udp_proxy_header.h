#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_PROXY_HEADER_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_PROXY_HEADER_H_

// The 10-byte header that wraps every datagram exchanged with the UDP cloud
// proxy: u32 connection id (native byte order, as the proxy expects it), the
// real peer's IPv4 address (4 bytes, network order) and port (2 bytes,
// network order), then the payload.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {

// The UDP cloud proxy's session: its server and the connection id the login
// assigned (1 until then). Shared by the proxy client and every socket that
// wraps datagrams for it.
struct ProxyRecord {
  SocketAddress proxyAddress;
  uint32_t connectionId = 1;
};

constexpr uint32_t kProxyHeaderSize = 10;
constexpr uint32_t kMaxProxiedDatagram = 2048;

struct UdpProxyHeader {
  uint32_t connectionId = 0;
  SocketAddress peer;  // IPv4
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
};

// Reads the header of a datagram; false when it is too short to carry a
// payload byte after the header.
bool readUdpProxyHeader(const uint8_t* data, size_t length, UdpProxyHeader* out);

// True when a datagram that arrived from `sender` with this header belongs
// to the proxy session of `record`: it came from the proxy server itself and
// names our connection id. Anything else must be dropped, so that no other
// host can pose as a peer or disturb the session.
bool isOwnProxyDatagram(const ProxyRecord& record, const SocketAddress& sender,
                        const UdpProxyHeader& header);

// The cloud-proxy state of one UDP socket. While a record is set, every
// datagram the socket sends is wrapped for the proxy and goes to the proxy
// server, and only the proxy server's datagrams for our session come in,
// unwrapped.
// Thread: its socket's thread.
class UdpProxyFraming {
 public:
  // A datagram ready to leave: where to, and the bytes (valid until the next
  // wrap()).
  struct Outgoing {
    SocketAddress destination;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
  };
  enum class Incoming {
    kPayload,   // from the proxy server for our session: unwrapped
    kTooShort,  // no payload after the header: ignored
    kForeign,   // anyone else, or another session: dropped
  };

  // Null turns the framing off.
  void setRecord(std::shared_ptr<ProxyRecord> record) { record_ = std::move(record); }
  bool active() const { return record_ != nullptr; }

  // Network results (net_result.h): kNetOk with `out` filled;
  // kNetNoBufferSpace when the frame would pass kMaxProxiedDatagram;
  // kNetInvalidArgument when `to` is not IPv4 (the header has no room for
  // another family). Only while active().
  int wrap(const SocketAddress& to, const uint8_t* data, uint32_t length, Outgoing* out);
  // Only while active(); with kPayload, `header` names the real peer and
  // the payload.
  Incoming unwrap(const SocketAddress& sender, const uint8_t* data, uint32_t length,
                  UdpProxyHeader* header) const;

 private:
  std::shared_ptr<ProxyRecord> record_;
  std::vector<uint8_t> frame_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_PROXY_HEADER_H_
