// The control and media channels of KemClient2: what goes out on which
// stream kind, and how the server's deliveries are checked and handed on.

#include <algorithm>
#include <climits>
#include <utility>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/capability_sync_interface.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_result.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_command_allow_list.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_relay_records.h"
#include "sek_sdk_private/src/server_channel/kem_client/stream_state_descriptor.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_client2.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"

namespace qovix {
namespace rtc {

using commons::LinkKind;
using commons::SocketAddress;

namespace {

bool isControlFeedback(uint16_t type) { return type == 1 || type == 2 || type == 3 || type == 6; }

uint16_t kbps(int64_t bps) { return static_cast<uint16_t>(bps / 1000); }

// A 16-bit statistics value: what does not fit reads as the largest one.
uint32_t saturated16(int64_t value) {
  return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(value, 0), 0xFFFF));
}

int32_t twoValues(uint32_t low, uint32_t high) { return static_cast<int32_t>(low | (high << 16)); }

}  // namespace

void KemClient2::registerHandlers() {
#define QOVIX_KEM2_HANDLER(Type, uri, call) \
  handlers_.registerHandler<Type>(uri,      \
                                  [this](Type& message, const SocketAddress*, LinkKind) { call; })
  // Control channel.
  QOVIX_KEM2_HANDLER(KemLoginResponse, kKemLoginResponseUri, onLoginResponse(message));
  QOVIX_KEM2_HANDLER(KemPing1Response, kKemPing1ResponseUri, onPong(message));
  QOVIX_KEM2_HANDLER(KemChangeClientRoleResponse, kKemChangeClientRoleResponseUri, {
    commons::log(commons::kLogInfo, "[kem-ctrl] ch%d client role change, response code %d",
                 link_index_, static_cast<int>(message.code));
    const int32_t role = context_->parameters().misc.clientRole.value();
    if (message.sequence != role_sequence_ || message.role != role) return;
    if (message.code != 0) {
      if (context_->getNotification() != nullptr) context_->getNotification()->onError(119, "");
      return;
    }
    context_->setClientRole(role);
  });
  QOVIX_KEM2_HANDLER(KemUsersStreamInfoResponse, kKemUsersStreamInfoResponseUri, {
    std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
    if (!peers) return;
    std::vector<UserStreamInfo> entries;
    entries.reserve(message.users.size());
    for (const KemUserStreamInfo& user : message.users) {
      entries.push_back(UserStreamInfo{user.uid, static_cast<int32_t>(user.streamType)});
    }
    peers->updateUsersStreamInfo(entries);
  });
  QOVIX_KEM2_HANDLER(KemRenewTokenResponse, kKemRenewTokenResponseUri,
                     onRenewTokenResponse(message));
  QOVIX_KEM2_HANDLER(KemSpeakerAudioQosNotification, kKemSpeakerAudioQosUri,
                     context_->speakerAudioQosSignal().emit(link_index_, message));
  QOVIX_KEM2_HANDLER(KemAudioQosNotification, kKemAudioQosUri,
                     context_->audioQosSignal().emit(link_index_, message));
  QOVIX_KEM2_HANDLER(KemBandwidthReportNotification, kKemBandwidthReportUri,
                     context_->bandwidthReportSignal().emit(link_index_, message));
  QOVIX_KEM2_HANDLER(KemCapabilitySetPacket, kKemCapabilitySetUri, {
    if (capability_ != nullptr)
      capability_->onCapabilitySet(message.sequence, message.capabilitySet);
  });
  QOVIX_KEM2_HANDLER(KemCapabilitySetAckPacket, kKemCapabilitySetAckUri, {
    if (capability_ != nullptr) capability_->onCapabilitySetAck(message.sequence);
  });
  QOVIX_KEM2_HANDLER(KemKeyFrameRequest, kKemKeyFrameRequestUri, {
    if (message.peerUid != context_->getLocalUid()) return;
    commons::log(commons::kLogDebug, "[kem-ctrl] ch%d receive key frame request from user %u to %u",
                 link_index_, message.uid, message.peerUid);
    if (IMediaControl* media = context_->getMediaControl()) {
      media->requestKeyFrame(message.uid, message.streamType);
    }
  });
  handlers_.insertNode(KemStreamValuesNotification::kUri, [this](commons::Unpacker& in,
                                                                 const SocketAddress*, LinkKind) {
    KemStreamValuesNotification values;
    in.skip(4);  // server type and uri
    if (!values.read(in)) {
      ++malformed_dropped_;
      return;
    }
    commons::log(commons::kLogDebug, "[kem-ctrl] ch%d stream values of %zu users", link_index_,
                 values.values.size());
  });
  // Media channel.
  auto data_stream = [this](KemDataStreamPacket& message) {
    deliverRelayedDataStream(context_, message,
                             last_receive_time_ != 0 ? last_receive_time_ : tick_(), link_index_);
  };
  handlers_.registerHandler<KemDataStreamNegativePacket>(
      kKemDataStreamNegativePacketUri,
      [data_stream](KemDataStreamNegativePacket& message, const SocketAddress*, LinkKind) {
        data_stream(message);
      });
  handlers_.registerHandler<KemDataStreamPacket>(
      kKemDataStreamPacketUri, [data_stream](KemDataStreamPacket& message, const SocketAddress*,
                                             LinkKind) { data_stream(message); });
  QOVIX_KEM2_HANDLER(KemPeerPacket, kKemPeerPacketUri, {
    ICallManager* manager = context_->getCallManager();
    if (message.uid == 0 || manager == nullptr) return;
    manager->onPeerPacket(relayedPeerPacket(message, last_receive_time_, link_index_), 0);
  });
  QOVIX_KEM2_HANDLER(KemPeerTimedPacket, kKemPeerTimedPacketUri, {
    ICallManager* manager = context_->getCallManager();
    if (message.uid == 0 || manager == nullptr) return;
    manager->onPeerPacketTimed(
        relayedPeerTimedPacket(message, last_receive_time_ != 0 ? last_receive_time_ : tick_(),
                               link_index_),
        kOriginRelayed);
  });
  QOVIX_KEM2_HANDLER(KemCommandNotification, kKemCommandUri, onCommand(message.payload));
  QOVIX_KEM2_HANDLER(KemVideoRtcpFeedbackPacket, kKemVideoRtcpFeedbackUri,
                     onPeerFeedback(message.uid, message.type,
                                    std::string(message.feedback.begin(), message.feedback.end())));
  QOVIX_KEM2_HANDLER(KemServerNotification, kKemServerNotificationUri,
                     onServerNotification(message));
  QOVIX_KEM2_HANDLER(PrivilegeWillExpireNotice, kKemTokenWillExpireUri, onTokenWillExpire(message));
#undef QOVIX_KEM2_HANDLER
}

// Receiving.

void KemClient2::markReceived() {
  const uint64_t now = tick_();
  last_receive_time_ = now;
  if (on_receive_activity_ && next_activity_time_ < now) {
    next_activity_time_ = now + 1000;
    on_receive_activity_();
  }
}

bool KemClient2::acceptBeforeJoin(uint16_t uri) {
  if (joined_ || uri == kKemLoginResponseUri) return true;
  // The server answers the login before anything else; what comes first
  // cannot join the client.
  ++early_dropped_;
  if (!early_logged_) {
    early_logged_ = true;
    commons::log(commons::kLogWarning, "[ch%d] data before the login answer dropped (uri %u)",
                 link_index_, static_cast<unsigned>(uri));
  }
  return false;
}

void KemClient2::onStreamData(uint16_t kind, uint16_t stream_id, const uint8_t* data, size_t size) {
  markReceived();
  switch (kind) {
    case kKemStreamControl:
      onMessageDelivery(data, size, true);
      return;
    case kKemStreamUnreliableMessages:
    case kKemStreamMessages:
      onMessageDelivery(data, size, false);
      return;
    case kKemStreamAudio:
      onAudioDelivery(stream_id, data, size);
      return;
    case kKemStreamVideoHigh:
    case kKemStreamVideoLow:
      onVideoDelivery(stream_id, kind == kKemStreamVideoLow, data, size);
      return;
    default:
      commons::log(commons::kLogInfo, "unknown incoming stream created: %d",
                   static_cast<int>(kind));
      return;
  }
}

void KemClient2::onMessageDelivery(const uint8_t* data, size_t size, bool control) {
  const KemDelivery delivery = checkKemDelivery(data, size);
  if (delivery.verdict != KemDeliveryVerdict::kOk) {
    ++malformed_dropped_;
    commons::log(commons::kLogWarning,
                 control ? "[kem-ctrl] Invalid control packet length, ignore it (%s)"
                         : "[kem-media] invalid packet, ignore it (%s)",
                 kemDeliveryVerdictText(delivery.verdict));
    return;
  }
  if (!acceptBeforeJoin(delivery.uri)) return;
  commons::Unpacker reader(data, delivery.length, 2);
  handlers_.dispatch(nullptr, reader, delivery.uri, 0);
}

void KemClient2::notePeerStream(uint32_t uid, uint16_t stream_id, uint8_t kind) {
  if (uid == 0) return;
  const uint64_t now = tick_();
  auto it = peers_.find(uid);
  if (it == peers_.end()) {
    // A full table makes room by dropping the user heard from longest ago.
    if (peers_.size() >= kMaxPeers) {
      auto oldest =
          std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
            return a.second.lastReceiveMs < b.second.lastReceiveMs;
          });
      peers_.erase(oldest);
    }
    it = peers_.emplace(uid, Peer()).first;
  }
  Peer& peer = it->second;
  if (peer.streams.count(stream_id) == 0 && peer.streams.size() >= kMaxStreamsPerPeer) {
    auto oldest = std::min_element(peer.streams.begin(), peer.streams.end(),
                                   [](const auto& a, const auto& b) {
                                     return a.second.lastReceiveMs < b.second.lastReceiveMs;
                                   });
    peer.streams.erase(oldest);
  }
  PeerStream& stream = peer.streams[stream_id];
  stream.kind = kind;
  stream.lastReceiveMs = now;
  peer.lastReceiveMs = now;
}

void KemClient2::onAudioDelivery(uint16_t stream_id, const uint8_t* data, size_t size) {
  const KemDelivery delivery = checkKemDelivery(data, size);
  if (delivery.verdict != KemDeliveryVerdict::kOk) {
    ++malformed_dropped_;
    return;
  }
  if (!acceptBeforeJoin(delivery.uri)) return;
  MediaAudioPacketList list;
  if (!KemMediaPacket::unpack(data, delivery.length, &list, 2) || list.packets.empty()) {
    ++malformed_dropped_;
    return;
  }
  const MediaAudioPacket& wire = *list.packets.front();
  notePeerStream(wire.uid, stream_id, 1);
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr) return;
  AudioPacketList packets;
  packets.uid = wire.uid;
  packets.origin = kOriginRelayed;
  packets.lastSequence = wire.seq;
  for (const auto& packet : list.packets) {
    AudioPacketRecord record;
    record.uid = packet->uid;
    record.sequence = packet->seq;
    record.timestamp = static_cast<uint16_t>(packet->aux);
    record.codec = packet->mark;
    record.word = packet->stamp;
    record.payload = std::move(packet->payload);
    record.receiveMs = last_receive_time_;
    record.linkIndex = link_index_;
    record.origin = kOriginRelayed;
    record.relay = true;
    packets.byteSize += static_cast<uint32_t>(record.payload.size()) + 13;
    packets.packets.push_back(std::move(record));
  }
  manager->onAudioPackets(packets);
}

void KemClient2::onVideoDelivery(uint16_t stream_id, bool low, const uint8_t* data, size_t size) {
  const KemDelivery delivery = checkKemDelivery(data, size);
  if (delivery.verdict != KemDeliveryVerdict::kOk) {
    ++malformed_dropped_;
    return;
  }
  if (!acceptBeforeJoin(delivery.uri)) return;
  MediaVideoPacket packet;
  if (!KemVideoMediaPacket::unpack(data, delivery.length, &packet,
                                   static_cast<uint32_t>(link_index_),
                                   static_cast<int64_t>(last_receive_time_), 2)) {
    ++malformed_dropped_;
    return;
  }
  if ((packet.flags & MediaVideoPacket::kFlagEncrypted) != 0 && !context_->isEncryptionEnabled()) {
    return;
  }
  notePeerStream(packet.uid, stream_id, low ? 3 : 2);
  const uint32_t sender = packet.uid;
  const int32_t stream_type = packet.streamNo;
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr) return;
  VideoPacketRecord record;
  record.uid = packet.uid;
  record.sequence = static_cast<uint16_t>(packet.seq);
  record.secondWord = static_cast<uint16_t>(packet.aux);
  record.word0 = packet.frameStamp;
  record.word1 = packet.framePackets;
  record.word2 = packet.frameIndex;
  record.highNibble = packet.frameKind;
  record.streamType = packet.streamNo;
  record.byte1 = packet.frameMode;
  record.byte2 = packet.streamCode;
  record.byte3 = packet.tag;
  record.flags = packet.flags;
  record.hasExtension = packet.hasExtension;
  record.extensionWord = packet.extTag;
  record.extensionList = packet.extList;
  record.payload = std::move(packet.payload);
  record.receiveMs = last_receive_time_;
  record.linkIndex = link_index_;
  record.kind = kVideoRelayed;
  manager->onVideoPacket(record);
  context_->kemControlSignal().emit(static_cast<int32_t>(sender), stream_type);
}

bool KemClient2::videoRequestsSuppressed() {
  return isUnifiedOrLive(context_->parameters(), context_->isUnifiedCommunication());
}

void KemClient2::onReceivedVideoStreamType(uint32_t uid, int32_t stream_type) {
  if (!joined_ || videoRequestsSuppressed()) return;
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  if (!peers) return;
  uint8_t wanted = 255;
  uint8_t state = 0;
  if (!peers->videoStreamTypeWanted(uid, wanted) || !peers->videoStreamKind(uid, state)) return;
  if (wanted == 255 || wanted == stream_type || (state & 0x6) == 0) return;
  requestVideoStream(uid, wanted, false);
}

void KemClient2::onPong(const KemPing1Response& pong) {
  commons::log(commons::kLogDebug, "[kem-ctrl] ch%d pong1 (cid:%u, uid:%u, sync:%u): %s",
               link_index_, pong.cid, pong.uid, pong.syncVersion,
               commons::maskedAddressText(server_address_).c_str());
  pong_values_[0] = pong.serverTime;
  pong_values_[1] = pong.echoedPingTime;
  if (std::shared_ptr<IPeerManager> peers = context_->getPeerManager()) {
    for (const auto& entry : pong.peerValues) peers->applyPeerState(entry.first, entry.second);
  }
  if (ICallManager* manager = context_->getCallManager()) manager->updateMinLinkValue();
  if (pong.syncVersion != context_->localStreamState().version()) scheduleSync();
  TransportQualityBlocks blocks;
  rexfer_->updateChannelQos(pong.firstCounters, pong.secondCounters, &blocks);
  KemLinkQualityReport report;
  report.linkIndex = link_index_;
  report.rttMs = link_ && link_->hasSession() ? link_->stats().rttMs : 0;
  report.audioUpLoss = blocks.entries[0].lossPercent;
  report.audioUpLevel = blocks.entries[0].level;
  report.audioDownLoss = blocks.entries[1].lossPercent;
  report.audioDownLevel = blocks.entries[1].level;
  report.videoUpLoss = blocks.entries[2].lossPercent;
  report.videoUpLevel = blocks.entries[2].level;
  report.videoDownLoss = blocks.entries[3].lossPercent;
  report.videoDownLevel = blocks.entries[3].level;
  // Last: a listener may end the call here.
  context_->kemLinkQualitySignal().emit(report);
}

void KemClient2::onTokenWillExpire(const PrivilegeWillExpireNotice& notice) {
  commons::log(commons::kLogWarning, "[ch%d] token will expire notification %d from server",
               link_index_, static_cast<int>(notice.noticeCode));
  if (notice.token.empty()) {
    commons::log(commons::kLogWarning, "[ch%d] notified token is empty", link_index_);
    return;
  }
  if (token_notice_held_ && notice.repeats(token_notice_)) {
    commons::log(commons::kLogWarning, "[ch%d] notification is already received, discard, %s",
                 link_index_, tokenLogText(notice.token).c_str());
    return;
  }
  token_notice_held_ = true;
  token_notice_.noticeCode = notice.noticeCode;
  token_notice_.token = notice.token;
  token_notice_.entries = notice.entries;
  IKemCall* context = context_;
  const std::string token = notice.token;
  context->tokenNoticeSignal().emit(notice);
  IRtcEngineNotification* notification = context->getNotification();
  if (notification != nullptr && !notification->isMuted()) {
    notification->onTokenPrivilegeWillExpire(token.c_str());
  }
}

void KemClient2::onRenewTokenResponse(const KemRenewTokenResponse& response) {
  commons::log(commons::kLogInfo, "[kem-ctrl] ch%d renew token response %d", link_index_,
               static_cast<int>(response.code));
  if (response.token != renew_token_) {
    commons::log(commons::kLogError, "[kem-ctrl] ch%d response token is not the renew one %s",
                 link_index_, tokenLogText(response.token).c_str());
    return;
  }
  emitKemTokenRenewal(context_->renewTokenResponseSignal(), owner_, this,
                      static_cast<int32_t>(response.code), response.token);
}

void KemClient2::onCommand(const std::string& payload) {
  applyServerCommand(*context_, link_index_, payload);
}

void KemClient2::onPeerFeedback(uint32_t uid, uint16_t type, const std::string& payload) {
  commons::log(commons::kLogDebug, "[ch%d] receive video rtcp feedback from %u, type %u",
               link_index_, uid, static_cast<unsigned>(type));
  ICallManager* manager = context_->getCallManager();
  if (type == 7) {
    PeerReceiveReport report;
    if (!report.read(payload)) {
      ++malformed_dropped_;
      commons::log(commons::kLogWarning, "[ch%d] peer receive report from %u dropped", link_index_,
                   uid);
      return;
    }
    if (manager != nullptr) manager->onVideoRtcpFeedback(uid, type, payload);
    return;
  }
  if (manager != nullptr) manager->onVideoRtcpFeedback(uid, type, payload);
}

// Sending.

int KemClient2::writeMessage(uint16_t kind, const commons::PackableMessage& message,
                             size_t* packed) {
  if (!joined_ || !link_ || !link_->hasSession()) return kKemWriteNoStream;
  commons::Packer packer;
  // Past 65535 bytes a message cannot be framed.
  if (message.pack(packer) != 0) return kemResult(kKemErrInvalidArgument);
  if (packed != nullptr) *packed = packer.length();
  return link_->write(kind, {}, packer.data(), packer.length(), 0);
}

const std::vector<uint8_t>& KemClient2::streamMeta() const {
  const uint32_t values[2] = {context_->channelId(), context_->getLocalUid()};
  uint8_t meta[8];
  for (int i = 0; i < 8; ++i) meta[i] = static_cast<uint8_t>(values[i / 4] >> (i % 4 * 8));
  // Made again only when the channel or the user changed: every media
  // packet asks for it.
  if (!std::equal(stream_meta_.begin(), stream_meta_.end(), meta, meta + 8)) {
    stream_meta_.assign(meta, meta + 8);
  }
  return stream_meta_;
}

bool KemClient2::isLiveAudience() {
  const int32_t profile = context_->parameters().misc.channelProfile.value();
  return (profile == 1 || profile == 5) && context_->getClientRole() == kClientRoleAudience;
}

bool KemClient2::audioSendAllowed() {
  const CallParameters& params = context_->parameters();
  if (!params.audio.enabled.value() || params.audio.paused.value()) return false;
  ICallManager* manager = context_->getCallManager();
  return manager == nullptr || !manager->isLocalAudioOff();
}

bool KemClient2::videoSendAllowed() {
  if (!context_->parameters().video.enabled.value()) return false;
  ICallManager* manager = context_->getCallManager();
  return manager == nullptr || !manager->isLocalVideoOff();
}

int KemClient2::sendAudioPacket(const AudioPacketRecord& record) {
  if (!joined_) return kemResult(kKemErrNotReady);
  if (!audioSendAllowed()) return kemResult(kKemErrRefused);
  return writeAudio(record, streamMeta());
}

int KemClient2::sendAudioBundle(const AudioPacketList& packets) {
  if (!joined_) return kemResult(kKemErrNotReady);
  if (!audioSendAllowed()) return kemResult(kKemErrRefused);
  const std::vector<uint8_t>& meta = streamMeta();
  for (const AudioPacketRecord& record : packets.packets) {
    const int result = writeAudio(record, meta);
    if (result != 0) return result;
  }
  return 0;
}

int KemClient2::writeAudio(const AudioPacketRecord& record, const std::vector<uint8_t>& meta) {
  if (!audio_packer_) {
    audio_packer_ =
        std::make_unique<KemMediaPacket>(context_->channelId(), context_->getLocalUid());
  }
  const size_t size = KemMediaPacket::messageSize(record.payload.size());
  if (size == 0) return kKemWriteNoStream;
  if (!link_ || !link_->hasSession()) return kKemWriteNoStream;
  // Packed straight into the stream's buffer: no packet object, no copy.
  struct Packing {
    const KemMediaPacket* packer;
    const AudioPacketRecord* record;
  } packing{audio_packer_.get(), &record};
  const IKemTransportLink::Fill fill = [](void* context, uint8_t* out) {
    const Packing& p = *static_cast<const Packing*>(context);
    const AudioPacketRecord& r = *p.record;
    p.packer->packInto(r.sequence, r.timestamp, r.codec, r.word,
                       reinterpret_cast<const uint8_t*>(r.payload.data()), r.payload.size(), out);
  };
  // Audio is sent unreliably (write mode 3): a late packet is worthless.
  return link_->writeFilled(kKemStreamAudio, meta, size, fill, &packing, 3);
}

int KemClient2::sendVideoPacket(const VideoPacketRecord& record) {
  if (!joined_) return kemResult(kKemErrNotReady);
  if (!videoSendAllowed()) return kemResult(kKemErrRefused);
  if (!video_packer_) {
    video_packer_ = std::make_unique<KemVideoMediaPacket>(
        context_->channelId(), context_->getLocalUid(), context_->isEncryptionEnabled());
  }
  MediaVideoPacket packet;
  packet.seq = record.sequence;
  packet.aux = record.secondWord;
  packet.frameStamp = record.word0;
  packet.framePackets = record.word1;
  packet.frameIndex = record.word2;
  packet.frameKind = record.highNibble;
  packet.streamNo = record.streamType;
  packet.frameMode = record.byte1;
  packet.streamCode = record.byte2;
  packet.tag = record.byte3;
  packet.flags = record.flags & ~MediaVideoPacket::kFlagExtension;
  packet.hasExtension = record.hasExtension;
  packet.extTag = record.extensionWord;
  packet.extList = record.extensionList;
  packet.payload = record.payload;
  MediaBuffer buffer;
  if (!video_packer_->pack(packet, &buffer)) return kKemWriteNoStream;
  if (!link_ || !link_->hasSession()) return kKemWriteNoStream;
  const uint16_t kind = packet.streamNo != 0 ? kKemStreamVideoLow : kKemStreamVideoHigh;
  const int result = link_->write(kind, streamMeta(), buffer->data(), buffer->size(), 0);
  if (result == 0 && kind == kKemStreamVideoHigh) video_high_open_ = true;
  return result;
}

int KemClient2::sendDataStreamMessage(const DataStreamMessage& record) {
  if (!joined_) return kemResult(kKemErrNotReady);
  KemDataStreamPacket plain;
  KemDataStreamNegativePacket negative;
  const bool unreliable = kemDataStreamUri(record.streamWord) == kKemDataStreamNegativePacketUri;
  KemDataStreamPacket& message = unreliable ? negative : plain;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.streamWord = kemDataStreamWireWord(record.streamWord);
  message.sequence = record.sequence;
  message.sendTime = record.timeWord;
  message.payload = record.payload;
  return writeMessage(unreliable ? kKemStreamUnreliableMessages : kKemStreamMessages, message);
}

int KemClient2::sendMessage(const commons::PackableMessage& message) {
  if (!joined_) return kemResult(kKemErrNotReady);
  return writeMessage(kKemStreamControl, message);
}

int KemClient2::sendPeerTimedPacket(const PeerPacketRecord& packet) {
  if (!joined_) return kemResult(kKemErrNotReady);
  KemPeerTimedPacket message;
  if (const int refused = kemPeerTimedMessage(context_->channelId(), context_->getLocalUid(),
                                              isLiveAudience(), packet, &message)) {
    return refused;
  }
  size_t packed = 0;
  const int result = writeMessage(kKemStreamMessages, message, &packed);
  if (result == 0) {
    if (IKemCallManagerViews* views = kemCallManagerViews(context_->getCallManager())) {
      views->addSentBytes(static_cast<uint32_t>(packed) + 28u);
    }
  }
  return result;
}

int KemClient2::sendPeerPacket(const std::string& bytes) {
  if (!joined_) return kemResult(kKemErrNotReady);
  if (isLiveAudience()) return kemResult(kKemErrRefused);
  KemPeerPacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.payload = bytes;
  size_t packed = 0;
  const int result = writeMessage(kKemStreamMessages, message, &packed);
  if (result == 0) {
    if (IKemCallManagerViews* views = kemCallManagerViews(context_->getCallManager())) {
      views->addSentBytes(static_cast<uint32_t>(packed) + 28u);
    }
  }
  return result;
}

int KemClient2::sendEmbeddedMessage(const commons::PackableMessage& inner) {
  if (!joined_) return kemResult(kKemErrNotReady);
  KemEmbeddedMessagePacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  if (message.embed(inner) != 0) return kemResult(kKemErrInvalidArgument);
  return writeMessage(kKemStreamMessages, message);
}

int KemClient2::sendOpaquePayload(const std::string& payload) {
  if (!joined_) return kemResult(kKemErrNotReady);
  KemOpaquePayloadPacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.payload = payload;
  return writeMessage(kKemStreamMessages, message);
}

int KemClient2::sendVideoRtcpFeedback(uint32_t peer_uid, uint16_t type,
                                      const std::string& feedback) {
  if (!joined_) return kemResult(kKemErrNotReady);
  KemVideoRtcpFeedbackPacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.peerUid = peer_uid;
  message.type = type;
  message.feedback.assign(feedback.begin(), feedback.end());
  return writeMessage(isControlFeedback(type) ? kKemStreamControl : kKemStreamMessages, message);
}

int KemClient2::changeClientRole() {
  if (!joined_) return kemResult(kKemErrNotReady);
  KemChangeClientRoleRequest request;
  request.cid = context_->channelId();
  request.uid = context_->getLocalUid();
  request.time = commons::nowMs();
  request.sequence = ++role_sequence_;
  request.role = static_cast<uint16_t>(context_->parameters().misc.clientRole.value());
  request.token = context_->key();
  commons::log(commons::kLogInfo,
               "[kem-ctrl] ch%d change client role by KEM (cid:%u, uid:%u, ts:%llu,seq: %d) %d",
               link_index_, request.cid, request.uid, static_cast<unsigned long long>(request.time),
               request.sequence, request.role);
  return writeMessage(kKemStreamControl, request);
}

void KemClient2::renewToken(const std::string& token) {
  renew_token_ = token;
  commons::log(commons::kLogInfo, "[kem-ctrl] ch%d send renew token req", link_index_);
  if (token.empty()) {
    commons::log(commons::kLogError, "[kem-ctrl] ch%d renewing token is empty", link_index_);
  }
  KemRenewTokenRequest request;
  request.cid = context_->channelId();
  request.uid = context_->getLocalUid();
  request.token = token;
  writeMessage(kKemStreamControl, request);
}

int KemClient2::sendPing1() {
  if (!joined_) return kemResult(kKemErrNotReady);
  KemPing1Request ping;
  ping.cid = context_->channelId();
  ping.uid = context_->getLocalUid();
  ping.sequence = ping_sequence_++;
  ping.syncVersion = context_->localStreamState().version();
  // The servers compare these with what they received: low 32 bits.
  ping.downlinkCounters[28] = static_cast<uint32_t>(rexfer_->audioBuffer().framesSent());
  ping.uplinkCounters[29] = static_cast<uint32_t>(rexfer_->videoBuffer().framesSent());
  const uint64_t now = tick_();
  ping.sendTime = now;
  last_ping_time_ = now;
  commons::log(commons::kLogDebug, "[kem-ctrl] ch%d ping1 (cid:%u, uid:%u, sync:%u): %s,",
               link_index_, ping.cid, ping.uid, ping.syncVersion,
               commons::maskedAddressText(server_address_).c_str());
  return writeMessage(kKemStreamControl, ping);
}

int KemClient2::requestUsersStreamInfo() {
  if (!joined_) return kemResult(kKemErrNotReady);
  KemUsersStreamInfoRequest request;
  request.cid = context_->channelId();
  request.uid = context_->getLocalUid();
  commons::log(commons::kLogDebug, "[kem-ctrl] ch%d usersStreamInfoReq (cid:%u, uid:%u)",
               link_index_, request.cid, request.uid);
  return writeMessage(kKemStreamControl, request);
}

int KemClient2::requestVideoStream(uint32_t peer_uid, uint32_t stream_type, bool forced) {
  if (!joined_) return kemResult(kKemErrNotReady);
  const uint64_t now = tick_();
  if (!forced && last_video_request_time_ != 0 &&
      now - last_video_request_time_ < static_cast<uint64_t>(kVideoRequestThrottleMs)) {
    return kemResult(kKemErrTooOften);
  }
  if (!videoRequestsSuppressed()) {
    KemVideoStreamRequest request;
    request.cid = context_->channelId();
    request.uid = context_->getLocalUid();
    request.peerUid = peer_uid;
    request.streamType = stream_type;
    commons::log(commons::kLogDebug, "[kem-ctrl] ch%d request video stream %d for user %u",
                 link_index_, static_cast<int>(stream_type), peer_uid);
    const int result = writeMessage(kKemStreamControl, request);
    if (result != 0) return result;
  }
  last_video_request_time_ = now;
  return 0;
}

// Timers.

void KemClient2::onQueueGuardTick() {
  if (!video_high_open_ || !link_ || !link_->hasSession()) return;
  const int64_t rate = link_->pacingRateBps();
  if (rate <= 0) return;
  const int64_t queued_ms = link_->bufferedBytes() * 8000 / rate;
  if (queued_ms <= kQueueLimitMs) return;
  // A video queue this deep is older than any viewer wants: drop it and
  // ask the encoder for a fresh start instead.
  link_->clearStream(kKemStreamVideoHigh);
  if (ICallManager* manager = context_->getCallManager()) manager->onVideoRtcpFeedback(0, 3, "");
  onMediaQueueEvent(3);
  commons::log(commons::kLogInfo, "[media-transport] queueing time is %lld ms, clear video stream",
               static_cast<long long>(queued_ms));
}

void KemClient2::onReportTick() {
  if (!link_ || !link_->hasSession() || peers_.empty()) return;
  const uint64_t now = tick_();
  for (auto it = peers_.begin(); it != peers_.end();) {
    const bool silent = it->second.lastReceiveMs != 0 &&
                        now - it->second.lastReceiveMs > static_cast<uint64_t>(kPeerSilenceMs);
    it = silent ? peers_.erase(it) : std::next(it);
  }
  if (peers_.empty()) return;
  const KemTransportStats stats = link_->stats();
  context_->kemEvent123Signal().emit(stats.uplinkJitter95.value_or(0),
                                     stats.downlinkJitter95.value_or(0));
  sendPeerReports(stats);
}

void KemClient2::onLinkStatsTick() {
  if (!link_ || !link_->hasSession()) return;
  const KemTransportStats stats = link_->stats();
  int64_t streams_total = 0;
  if (stats.peerStreamRates) {
    for (const auto& entry : *stats.peerStreamRates) {
      if (entry.first == 65535) streams_total = entry.second;
    }
  }
  const int32_t first = twoValues(saturated16(stats.peerBandwidthBps.value_or(0) / 1000),
                                  saturated16(stats.peerSendRateBps.value_or(0) / 1000));
  const int32_t second =
      twoValues(saturated16(streams_total / 1000), saturated16(stats.ownBandwidthBps / 1000));
  const int32_t third =
      twoValues(saturated16(stats.paddingRateBps / 1000), saturated16(stats.maxPacketSize));
  context_->kemEvent124Signal().emit(first, second, third);
  // The session tells of its estimate only when its unsent bytes change: a
  // link that never queues would leave the call without a send rate.
  const int64_t buffered = link_->bufferedBytes();
  onBandwidthUpdate(
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(buffered, 0), INT32_MAX)));
}

void KemClient2::sendPeerReports(const KemTransportStats& stats) {
  std::map<uint16_t, int64_t> rates;
  if (stats.peerStreamRates) {
    for (const auto& entry : *stats.peerStreamRates) rates[entry.first] = entry.second;
  }
  uint16_t users_with_rates = 0;
  if (stats.peerStreamRates) {
    for (const auto& peer : peers_) {
      for (const auto& stream : peer.second.streams) {
        if (rates.count(stream.first) != 0) {
          ++users_with_rates;
          break;
        }
      }
    }
  }
  std::shared_ptr<IPeerManager> peer_manager = context_->getPeerManager();
  struct SentReport {
    uint32_t uid;
    int32_t jitter;
    int32_t lastValue;
  };
  std::vector<SentReport> sent;
  for (const auto& peer : peers_) {
    PeerReceiveReport report;
    report.slots[0] = static_cast<uint16_t>(stats.rttMs);
    report.slots[1] =
        stats.peerLossFraction ? static_cast<uint16_t>(*stats.peerLossFraction * 32768.0f) : 0;
    report.slots[2] = stats.peerBandwidthBps ? kbps(*stats.peerBandwidthBps) : 0;
    if (stats.peerStreamRates) {
      uint32_t sum = 0;
      for (const auto& stream : peer.second.streams) {
        auto rate = rates.find(stream.first);
        const int64_t stream_kbps = rate != rates.end() ? rate->second / 1000 : 0;
        sum += static_cast<uint32_t>(stream_kbps);
        if (stream_kbps == 0) continue;
        PeerReceiveReport::Entry entry;
        entry.rate = static_cast<uint16_t>(stream_kbps);
        entry.kind = stream.second.kind;
        uint8_t state = 0;
        if (stream.second.kind == 1) {
          entry.receivedKind = 1;
        } else if (stream.second.kind == 2 || stream.second.kind == 3) {
          const bool low = peer_manager && peer_manager->videoStreamKind(peer.first, state) &&
                           (state & 0x2) != 0;
          entry.receivedKind = low ? 3 : 2;
        }
        report.entries.push_back(std::move(entry));
      }
      if (sum == 0) continue;
    }
    auto total = rates.find(65535);
    report.slots[3] = total != rates.end() ? kbps(total->second) : 0;
    report.slots[4] = stats.peerSendRateBps ? kbps(*stats.peerSendRateBps) : 0;
    report.slots[5] = stats.peerLastValue ? static_cast<uint16_t>(*stats.peerLastValue) : 0;
    report.slots[6] = users_with_rates;
    report.slots[9] = stats.peerJitter95 ? static_cast<uint16_t>(*stats.peerJitter95) : 0;
    const std::string bytes = report.write();
    if (bytes.empty()) continue;
    sendVideoRtcpFeedback(peer.first, 7, bytes);
    sent.push_back({peer.first, report.slots[9], report.slots[5]});
  }
  // Raised once the peer table is no longer walked: a slot may change it.
  for (const SentReport& report : sent) {
    context_->kemEvent122Signal().emit(static_cast<int32_t>(report.uid), report.jitter,
                                       report.lastValue);
  }
}

}  // namespace rtc
}  // namespace qovix
