#ifndef SEK_SDK_SRC_UTILS_NET_NET_RESULT_H_
#define SEK_SDK_SRC_UTILS_NET_NET_RESULT_H_

// The network layer, below every client of the operator's servers: sockets, the
// UDP server, TCP client and SOCKS5 (socket/), TLS (tls/), links to one server
// and their factory (link/), DNS (dns/), HTTP and HTTPS (http/), ICMP ping
// (ping/) and the cloud proxies (proxy/). Every socket and link lives on the
// worker whose engine it was made on and calls back there. This header holds
// the results they share; outgoing_datagram.h the datagram of a batch send.
//
// Results of the network layer (sockets, stream and datagram clients, links,
// ping, HTTP): 0 for success, otherwise the negated error number named
// below. Each public header of the layer says which of them a function
// returns; a result of another set (a proxy client's, a worker's) is named
// in its own header. The values are fixed: callers and peers compare
// against them, whatever the platform's error numbers are.

namespace qovix {
namespace commons {

constexpr int kNetOk = 0;
// -EIO: a socket could not be set up.
constexpr int kNetIoError = -5;
// -E2BIG: more bytes than the socket's size limit (its MTU).
constexpr int kNetTooBig = -7;
// -EFAULT: any other failure: not connected, not open, a send the system
// refused for a reason not named here.
constexpr int kNetFailed = -14;
// -ENODEV: the object has no socket to work with.
constexpr int kNetNoDevice = -19;
// -EINVAL: an argument that cannot be used (an address text, a
// destination the path cannot carry, a value that would break a format).
constexpr int kNetInvalidArgument = -22;
// -EADDRNOTAVAIL: the destination is not reachable from here (address not
// available, network or host unreachable).
constexpr int kNetAddressUnavailable = -99;
// -ENOBUFS: no buffer space, or a frame larger than the path takes.
constexpr int kNetNoBufferSpace = -105;

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_NET_RESULT_H_
