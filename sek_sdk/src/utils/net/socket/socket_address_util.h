#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_SOCKET_ADDRESS_UTIL_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_SOCKET_ADDRESS_UTIL_H_

// What the sockets and links need of a SocketAddress: the system form for
// socket calls and comparisons. (Its masked log text is maskedAddressText in
// address_text.h.)

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {

// AF_INET, AF_INET6 or 0.
int addressFamily(const SocketAddress& address);
// The system form; the length is 16 for IPv4, 28 for IPv6 and 0 otherwise.
socklen_t toSockaddr(const SocketAddress& address, sockaddr_storage* out);
// Same family and, for IPv4, address and port; for IPv6 also the flow word.
bool sameEndpoint(const SocketAddress& a, const SocketAddress& b);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_SOCKET_ADDRESS_UTIL_H_
