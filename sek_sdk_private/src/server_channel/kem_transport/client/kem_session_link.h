#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_SESSION_LINK_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_SESSION_LINK_H_

// KemClient2's link over the universal transport: a packet writer over a
// datagram link of the link factory, a session builder that connects with
// the login as initial data, and the session whose outgoing streams are
// made per kind on first use.
//
//   std::unique_ptr<IKemTransportLink> link(makeKemSessionLink(factory, client));
//
// Thread: the link factory's worker; the transport calls back there.

#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_transport_link.h"

namespace qovix {
namespace commons {
class ILinkFactory;
}  // namespace commons

namespace rtc {

// Null without a factory or a worker. Every handshake names the edge host
// and the server must prove it with a certificate that leads to the
// operator's roots of the deployment settings (tlsRootCertificates, read at
// open()); the login leaves only after that proof.
IKemTransportLink* makeKemSessionLink(commons::ILinkFactory* factory,
                                      IKemTransportLinkVisitor* visitor);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_CLIENT_KEM_SESSION_LINK_H_
