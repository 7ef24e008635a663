#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_RELAY_RECORDS_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_RELAY_RECORDS_H_

// What the two media-relay clients (over UDP and over the universal
// transport) make alike of the relay's peer and data-stream messages and of
// their own link events, so that the call engine cannot tell them apart.
// Thread: the caller's, which is the clients' major worker.

#include <cstdint>
#include <string>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"

namespace qovix {
namespace rtc {

class IKemCall;
class IKemClient;
class IKemClientListener;

// Hands a relayed data-stream message to the call manager, its payload moved
// out; nothing when the stream word is refused for its uri or no call
// manager is there.
void deliverRelayedDataStream(IKemCall* context, KemDataStreamPacket& message, uint64_t receive_ms,
                              int32_t link_index);

// The call manager's records of relayed peer packets.
PeerPacketRecord relayedPeerPacket(const KemPeerPacket& packet, uint64_t receive_ms,
                                   int32_t link_index);
PeerPacketRecord relayedPeerTimedPacket(const KemPeerTimedPacket& packet, uint64_t receive_ms,
                                        int32_t link_index);

// The timed peer packet of local user `uid` on channel `cid`; the result is
// the refusal code (logged) when an audience member of a live profile sends
// what the audience may not, else 0.
int kemPeerTimedMessage(uint32_t cid, uint32_t uid, bool live_audience,
                        const PeerPacketRecord& packet, KemPeerTimedPacket* message);

// Tells the call context's link signal, then `listener` (the link's owner,
// may be null), of link event `code` of `link` and reports the code;
// `elapsed_ms` runs from the join. The client that reports may be gone when
// this returns.
void emitKemLinkEvent(IKemCall* context, IKemClientListener* listener, IKemClient* link,
                      uint32_t join_count, uint64_t elapsed_ms, int32_t code, int32_t result,
                      const commons::SocketAddress* server, const std::string& text);

// Tells the call's renew-token signal `answered`, then `listener` (may be
// null), of a server's answer to a token renewal of `link`.
void emitKemTokenRenewal(Signal<int32_t>& answered, IKemClientListener* listener, IKemClient* link,
                         int32_t code, const std::string& token);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_RELAY_RECORDS_H_
