#include "sek_sdk_private/src/server_channel/kem_client/kem_relay_records.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_result.h"

namespace qovix {
namespace rtc {

void deliverRelayedDataStream(IKemCall* context, KemDataStreamPacket& message, uint64_t receive_ms,
                              int32_t link_index) {
  if (!kemDataStreamWordAccepted(message.uri(), message.streamWord)) return;
  ICallManager* manager = context->getCallManager();
  if (manager == nullptr) return;
  DataStreamMessage record;
  record.uid = message.uid;
  record.streamWord = static_cast<int16_t>(message.streamWord);
  record.sequence = message.sequence;
  record.timeWord = message.sendTime;
  record.payload = std::move(message.payload);
  record.receiveMs = receive_ms;
  record.linkIndex = link_index;
  record.origin = kOriginRelayed;
  manager->onDataStreamMessage(record);
}

namespace {

PeerPacketRecord relayedPeerRecord(uint32_t uid, const std::string& payload, uint64_t receive_ms,
                                   int32_t link_index) {
  PeerPacketRecord record;
  record.uid = uid;
  record.payload = payload;
  record.receiveMs = receive_ms;
  record.linkIndex = link_index;
  record.origin = kOriginRelayed;
  return record;
}

}  // namespace

PeerPacketRecord relayedPeerPacket(const KemPeerPacket& packet, uint64_t receive_ms,
                                   int32_t link_index) {
  return relayedPeerRecord(packet.uid, packet.payload, receive_ms, link_index);
}

PeerPacketRecord relayedPeerTimedPacket(const KemPeerTimedPacket& packet, uint64_t receive_ms,
                                        int32_t link_index) {
  PeerPacketRecord record = relayedPeerRecord(packet.uid, packet.payload, receive_ms, link_index);
  record.firstWord = packet.sequence;
  record.secondWord = packet.time;
  return record;
}

int kemPeerTimedMessage(uint32_t cid, uint32_t uid, bool live_audience,
                        const PeerPacketRecord& packet, KemPeerTimedPacket* message) {
  if (live_audience && !packet.audienceAllowed) {
    commons::log(commons::kLogWarning, "[kem] audience should not broadcast stuff");
    return kemResult(kKemErrRefused);
  }
  message->cid = cid;
  message->uid = uid;
  message->sequence = packet.firstWord;
  message->time = packet.secondWord;
  message->payload = packet.payload;
  return 0;
}

void emitKemLinkEvent(IKemCall* context, IKemClientListener* listener, IKemClient* link,
                      uint32_t join_count, uint64_t elapsed_ms, int32_t code, int32_t result,
                      const commons::SocketAddress* server, const std::string& text) {
  KemLinkEvent event;
  event.link = link;
  event.joinCount = join_count;
  event.elapsed = static_cast<int32_t>(elapsed_ms);
  event.code = code;
  event.result = result;
  if (server != nullptr) event.server = *server;
  event.text = text;
  ICallManager* manager = context->getCallManager();
  event.firstJoin = code == kKemJoined &&
                    (manager == nullptr || manager->getConnectionState() != kConnectionConnected);
  context->kemLoginSignal().emit(event);
  if (listener != nullptr) {
    if (code == kKemJoined) {
      listener->onKemClientJoined(event);
    } else {
      listener->onKemClientLinkFailed(event);
    }
  }
  // The reporting client may be gone now; the context stays.
  if (context->getNotification() != nullptr) context->getNotification()->reportErrorOrWarning(code);
}

void emitKemTokenRenewal(Signal<int32_t>& answered, IKemClientListener* listener, IKemClient* link,
                         int32_t code, const std::string& token) {
  answered.emit(code);
  if (listener == nullptr) return;
  KemTokenRenewal renewal;
  renewal.link = link;
  renewal.code = code;
  renewal.token = token;
  listener->onKemClientTokenRenewed(renewal);
}

}  // namespace rtc
}  // namespace qovix
