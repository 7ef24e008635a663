// The server messages of KemClient: the uri table, login answers, pongs,
// media, data streams, peer packets, commands, notifications and tokens.

#include <cjson/cJSON.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/capability_sync_interface.h"
#include "sek_sdk_private/src/call_types/data_stream_cache_view.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"
#include "sek_sdk_private/src/call_types/video_stream_switch_event.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_command_allow_list.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_relay_records.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"

namespace qovix {
namespace rtc {

namespace {

using commons::LinkKind;
using commons::SocketAddress;

void fillVideoRecord(VideoPacketRecord& record, const KemVideoHeader& header) {
  record.word0 = header.word0;
  record.word1 = header.word1;
  record.word2 = header.word2;
  record.highNibble = header.highNibble();
  record.streamType = header.streamType();
  record.byte1 = header.byte1;
  record.byte2 = header.byte2;
  record.byte3 = header.byte3;
  record.flags = header.flags;
  record.hasExtension = (header.flags & KemVideoHeader::kFlagExtension) != 0;
  record.extensionWord = header.extensionWord;
  record.extensionList = header.extensionList;
  record.keyMark = header.keyFrame();
}

}  // namespace

void KemClient::registerHandlers() {
  // Handlers that take the message only.
#define QOVIX_KEM_HANDLER(Type, uri, call)                                   \
  uri_handlers_.registerHandler<Type>(                                       \
      uri, [this](Type& message, const SocketAddress* from, LinkKind kind) { \
        (void)from;                                                          \
        (void)kind;                                                          \
        call;                                                                \
      })
  QOVIX_KEM_HANDLER(
      KemLoginResponse, kKemLoginResponseUri,
      handleLoginAnswer(false, message.result, message.serverTime, message.details, from));
  QOVIX_KEM_HANDLER(KemEncryptedLoginResponse, kKemEncryptedLoginResponseUri,
                    handleLoginAnswer(true, message.result, message.serverTime,
                                      message.details(scrambleByte()), from));
  QOVIX_KEM_HANDLER(KemPing1Response, kKemPing1ResponseUri, onPong(message));
  QOVIX_KEM_HANDLER(KemAudioPacket, kKemAudioPacketUri, onAudioPacket(message));
  QOVIX_KEM_HANDLER(KemPeerAudioPacket, kKemPeerAudioPacketUri, {
    std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
    if (peers && peers->isPeerOnline(message.uid)) onAudioPacket(message);
  });
  QOVIX_KEM_HANDLER(KemAudioBundlePacket, kKemAudioBundleUri,
                    onAudioBundle(message, kOriginRelayed));
  QOVIX_KEM_HANDLER(KemAudioResendPacket, kKemAudioResendPacketUri, {
    std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
    if (peers && peers->isPeerOnline(message.uid)) onAudioBundle(message, kOriginResent);
  });
  QOVIX_KEM_HANDLER(KemVideoHeaderPacket, kKemVideoHeaderPacketUri, onVideoPacket(message));
  QOVIX_KEM_HANDLER(KemVideoResendResponse, kKemVideoResendResponseUri,
                    onVideoResendResponse(message));
  QOVIX_KEM_HANDLER(KemAudioResendResponse, kKemAudioResendResponseUri,
                    onAudioResendResponse(message));
  QOVIX_KEM_HANDLER(KemVideoStream0Packet, kKemVideoStream0PacketUri,
                    onVideoStreamPacket(message, 0));
  QOVIX_KEM_HANDLER(KemVideoStream1Packet, kKemVideoStream1PacketUri,
                    onVideoStreamPacket(message, 1));
  QOVIX_KEM_HANDLER(KemVideoStream2Packet, kKemVideoStream2PacketUri,
                    onVideoStreamPacket(message, 2));
  QOVIX_KEM_HANDLER(KemDataStreamNegativePacket, kKemDataStreamNegativePacketUri,
                    onDataStreamMessage(message));
  QOVIX_KEM_HANDLER(KemDataStreamPacket, kKemDataStreamPacketUri, onDataStreamMessage(message));
  QOVIX_KEM_HANDLER(KemSpeakerAudioQosNotification, kKemSpeakerAudioQosUri,
                    context_->speakerAudioQosSignal().emit(link_index_, message));
  QOVIX_KEM_HANDLER(KemAudioQosNotification, kKemAudioQosUri,
                    context_->audioQosSignal().emit(link_index_, message));
  QOVIX_KEM_HANDLER(KemBandwidthReportNotification, kKemBandwidthReportUri,
                    context_->bandwidthReportSignal().emit(link_index_, message));
  QOVIX_KEM_HANDLER(KemPeerPacket, kKemPeerPacketUri, onPeerPacket(message));
  QOVIX_KEM_HANDLER(KemPeerTimedPacket, kKemPeerTimedPacketUri, onPeerTimedPacket(message));
  QOVIX_KEM_HANDLER(KemPeerPayloadNotification, kKemPeerPayloadUri, onPeerPayload(message));
  QOVIX_KEM_HANDLER(KemAudioResendNotification, kKemAudioResendNotificationUri,
                    onAudioResendRequest(message));
  QOVIX_KEM_HANDLER(KemDataStreamResendPacket, kKemDataStreamResendPacketUri,
                    onDataStreamResend(message));
  QOVIX_KEM_HANDLER(KemDataStreamResendRequest, kKemDataStreamResendRequestUri,
                    onDataStreamResendRequest(message));
  QOVIX_KEM_HANDLER(KemDataStreamStatePacket, kKemDataStreamStateUri, onDataStreamState(message));
  QOVIX_KEM_HANDLER(KemKeyFrameRequest, kKemKeyFrameRequestUri, onKeyFrameRequest(message));
  // Decoded and dropped, so that they never count as unknown uris.
  auto ignore = [](auto&, const SocketAddress*, LinkKind) {};
  uri_handlers_.registerHandler<KemUri83Notification>(kKemUri83NotificationUri, ignore);
  uri_handlers_.registerHandler<KemUri95Notification>(kKemUri95NotificationUri, ignore);
  QOVIX_KEM_HANDLER(KemSwitchVideoStreamResponse, kKemSwitchVideoStreamResponseUri,
                    onSwitchVideoStreamResponse(message));
  QOVIX_KEM_HANDLER(KemCommandNotification, kKemCommandUri, onCommand(message));
  QOVIX_KEM_HANDLER(KemVideoResendRequest, kKemVideoResendRequestUri, {
    commons::log(commons::kLogDebug, "[ch%d] receive video resend request from user %u to %u",
                 link_index_, message.uid, message.peerUid);
    ICallManager* manager = context_->getCallManager();
    if (context_->parameters().video.enabled.value() &&
        (manager == nullptr || !manager->isLocalVideoOff())) {
      rexfer_sender_->onVideoRexferRequest(message);
    }
  });
  QOVIX_KEM_HANDLER(KemVideoRtcpFeedbackPacket, kKemVideoRtcpFeedbackUri, {
    commons::log(commons::kLogDebug, "[ch%d] receive video rtcp feedback from %u, type %u",
                 link_index_, message.uid, static_cast<unsigned>(message.type));
    ICallManager* manager = context_->getCallManager();
    if (manager != nullptr) {
      manager->onVideoRtcpFeedback(message.uid, message.type,
                                   std::string(message.feedback.begin(), message.feedback.end()));
    }
  });
  QOVIX_KEM_HANDLER(KemChangeClientRoleResponse, kKemChangeClientRoleResponseUri,
                    onChangeClientRoleResponse(message));
  QOVIX_KEM_HANDLER(KemServerNotification, kKemServerNotificationUri,
                    onServerNotification(message));
  QOVIX_KEM_HANDLER(KemUsersStreamInfoResponse, kKemUsersStreamInfoResponseUri,
                    onUsersStreamInfo(message));
  QOVIX_KEM_HANDLER(KemTokenWillExpireNotification, kKemTokenWillExpireUri,
                    onTokenWillExpire(message, false));
  QOVIX_KEM_HANDLER(KemEncryptedTokenWillExpireNotification, kKemEncryptedTokenWillExpireUri,
                    onTokenWillExpire(message, true));
  QOVIX_KEM_HANDLER(KemRenewTokenResponse, kKemRenewTokenResponseUri,
                    onRenewTokenResponse(message, false));
  QOVIX_KEM_HANDLER(KemEncryptedRenewTokenResponse, kKemEncryptedRenewTokenResponseUri,
                    onRenewTokenResponse(message, true));
  QOVIX_KEM_HANDLER(KemConnectionResetNotification, kKemConnectionResetUri,
                    onConnectionReset(message, from));
  QOVIX_KEM_HANDLER(KemCapabilitySetPacket, kKemCapabilitySetUri, {
    if (capability_ != nullptr)
      capability_->onCapabilitySet(message.sequence, message.capabilitySet);
  });
  QOVIX_KEM_HANDLER(KemCapabilitySetAckPacket, kKemCapabilitySetAckUri, {
    if (capability_ != nullptr) capability_->onCapabilitySetAck(message.sequence);
  });
#undef QOVIX_KEM_HANDLER
}

bool KemClient::receivesMedia(uint32_t flags) {
  LocalStreamState& streams = context_->localStreamState();
  return (streams.defaultFlags() & flags) != 0;
}

bool KemClient::receivesVideo() {
  if (receivesMedia(kReceiveVideoType1 | kReceiveVideoOtherType)) return true;
  syncStreamType();
  return false;
}

uint64_t KemClient::receiveTime() { return last_receive_time_ != 0 ? last_receive_time_ : tick_(); }

AudioPacketRecord KemClient::audioRecord(uint32_t uid, KemAudioRecord& wire, int32_t origin,
                                         uint64_t receive_ms) {
  AudioPacketRecord record;
  record.uid = uid;
  record.sequence = wire.sequence;
  record.timestamp = wire.secondWord;
  record.codec = wire.codecByte;
  record.word = wire.word;
  record.present = wire.payload.size() < 65523;
  record.payload = std::move(wire.payload);
  record.receiveMs = receive_ms;
  record.linkIndex = link_index_;
  record.origin = origin;
  return record;
}

void KemClient::deliverAudio(uint32_t uid, KemAudioRecord& wire, int32_t origin) {
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr) return;
  AudioPacketList list;
  list.uid = uid;
  list.origin = origin;
  list.lastSequence = wire.sequence;
  list.byteSize += static_cast<uint32_t>(wire.payload.size()) + 13;
  list.packets.push_back(audioRecord(uid, wire, origin, receiveTime()));
  // Before the call takes the list (it moves the payloads on).
  if (origin == kOriginRelayed) checkMissingAudio(list);
  manager->onAudioPackets(list);
}

void KemClient::checkMissingAudio(const AudioPacketList& received) {
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  std::set<uint16_t> missing;
  if (!peers || !peers->missingAudio(received, missing) || missing.empty()) return;
  sendAudioResendRequest(received.uid, missing, static_cast<uint32_t>(tick_()));
}

bool KemClient::deliverVideo(uint32_t uid, uint16_t sequence, uint16_t second_word,
                             const KemVideoHeader& header, std::string& payload, int32_t kind) {
  if ((header.flags & KemVideoHeader::kFlagEncrypted) != 0 && !context_->isEncryptionEnabled()) {
    return false;
  }
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr) return false;
  VideoPacketRecord record;
  record.uid = uid;
  record.sequence = sequence;
  record.secondWord = second_word;
  fillVideoRecord(record, header);
  record.payload = std::move(payload);
  record.receiveMs = receiveTime();
  record.linkIndex = link_index_;
  record.kind = kind;
  manager->onVideoPacket(record);
  stats_.countVideoDown();
  return true;
}

void KemClient::onPong(const KemPing1Response& pong) {
  awaiting_pong_ = false;
  commons::log(commons::kLogDebug, "[ch%d] pong1 (cid:%u, uid:%u, sync:%u): %s", link_index_,
               pong.cid, pong.uid, pong.syncVersion,
               commons::maskedAddressText(server_address_).c_str());
  pong_times_[0] = pong.echoedPingTime;
  pong_times_[1] = pong.serverTime;
  sendPing2(pong.serverTime);
  KemLinkQualityReport report;
  bool evaluated = false;
  bool sampled = stats_.onPong(pong, report, evaluated);
  ICallManager* manager = context_->getCallManager();
  if (sampled && manager != nullptr) manager->updateMinLinkValue();
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  if (peers) {
    for (const auto& entry : pong.peerValues) peers->setPeerRtt(entry.first, entry.second);
    if (evaluated && stats_.latestRtt() != 0) {
      peers->setReceiveDelay(static_cast<int32_t>(stats_.latestRtt()));
    }
  }
  server_sync_version_ = pong.syncVersion;
  LocalStreamState& streams = context_->localStreamState();
  if (server_sync_version_ != streams.version()) onLocalStreamsChanged();
  if (evaluated && rexfer_controller_) rexfer_controller_->onLinkStats(stats_.videoDownExpected());
  if (evaluated) context_->kemLinkQualitySignal().emit(report);
}

void KemClient::onAudioPacket(KemAudioPacket& packet) {
  if (!receivesMedia(kReceiveAudio)) return;
  stats_.countAudioDown(packet.uid, packet.audio.sequence);
  deliverAudio(packet.uid, packet.audio, kOriginRelayed);
}

void KemClient::onAudioBundle(KemAudioBundlePacket& bundle, int32_t origin) {
  if (!receivesMedia(kReceiveAudio)) return;
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr) return;
  AudioPacketList list;
  list.uid = bundle.uid;
  list.groupWord = bundle.groupWord;
  list.messageSequence = bundle.messageSequence;
  list.origin = origin;
  uint64_t now = tick_();
  for (KemAudioRecord& entry : bundle.packets) {
    list.byteSize += static_cast<uint32_t>(entry.payload.size()) + 13;
    list.lastSequence = entry.sequence;
    stats_.countAudioDown(bundle.uid, entry.sequence);
    list.packets.push_back(audioRecord(bundle.uid, entry, origin, now));
  }
  if (origin == kOriginRelayed) checkMissingAudio(list);
  manager->onAudioPackets(list);
}

void KemClient::onVideoPacket(KemVideoHeaderPacket& packet) {
  if (!receivesVideo()) return;
  if (!deliverVideo(packet.uid, packet.sequence, packet.secondWord, packet.header, packet.payload,
                    kVideoRelayed)) {
    return;
  }
  checkReceivedVideoStream(packet.uid, packet.header.streamType());
}

void KemClient::onVideoResendResponse(KemVideoResendResponse& packet) {
  if (!receivesVideo()) return;
  commons::log(commons::kLogDebug, "[ch%d] receive video resend response from user %u", link_index_,
               packet.uid);
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  if (!peers || !peers->isPeerOnline(packet.uid)) return;
  deliverVideo(packet.uid, packet.sequence, packet.secondWord, packet.header, packet.payload,
               kVideoResent);
}

void KemClient::onAudioResendResponse(const KemAudioResendResponse& response) {
  if (!receivesMedia(kReceiveAudio)) return;
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  if (!peers) return;
  for (const KemResentAudioEntry& entry : response.entries) {
    KemAudioPacket packet;
    if (!readResentAudioRecord(entry.record, &packet)) return;
    commons::log(commons::kLogDebug, "[ch%d] receive audio resend response from user %u",
                 link_index_, packet.uid);
    if (!peers->isPeerOnline(packet.uid)) return;
    deliverAudio(packet.uid, packet.audio, kOriginResent);
  }
}

void KemClient::onVideoStreamPacket(KemVideoStreamPacket& packet, uint8_t stream_type) {
  if (!receivesVideo()) return;
  if (!deliverVideo(packet.uid, packet.sequence, packet.secondWord,
                    kemVideoHeaderFromStreamFlags(packet.word, packet.flags, stream_type),
                    packet.payload, kVideoRelayed)) {
    return;
  }
  checkReceivedVideoStream(packet.uid, stream_type);
}

void KemClient::onDataStreamMessage(KemDataStreamPacket& message) {
  deliverRelayedDataStream(context_, message, receiveTime(), link_index_);
}

void KemClient::countReceivedPeerPacket(ICallManager* manager) {
  // Counted as the network engine counts a datagram: with its IP and UDP
  // headers.
  if (IKemCallManagerViews* views = kemCallManagerViews(manager))
    views->addReceivedPeerBytes(received_size_ + 28u);
}

void KemClient::onPeerPacket(const KemPeerPacket& packet) {
  if (packet.uid == 0) return;
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr) return;
  countReceivedPeerPacket(manager);
  manager->onPeerPacket(relayedPeerPacket(packet, last_receive_time_, link_index_), kOriginRelayed);
}

void KemClient::onPeerTimedPacket(const KemPeerTimedPacket& packet) {
  if (packet.uid == 0) return;
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr) return;
  countReceivedPeerPacket(manager);
  manager->onPeerPacketTimed(relayedPeerTimedPacket(packet, last_receive_time_, link_index_),
                             kOriginRelayed);
}

void KemClient::onPeerPayload(KemPeerPayloadNotification& payload) {
  IKemCallManagerViews* views = kemCallManagerViews(context_->getCallManager());
  if (views != nullptr) views->onPeerPayload(payload.uid, std::move(payload.payload), 1);
}

void KemClient::onDataStreamResend(KemDataStreamResendPacket& message) {
  if (!kemDataStreamWordAccepted(message.uri(), message.streamWord)) return;
  IKemCallManagerViews* views = kemCallManagerViews(context_->getCallManager());
  if (views == nullptr) return;
  DataStreamMessage record;
  record.uid = message.uid;
  record.streamWord = static_cast<int16_t>(message.streamWord);
  record.sequence = message.sequence;
  record.timeWord = message.sendTime;
  record.stateWord = message.requestWord;
  record.payload = std::move(message.payload);
  record.receiveMs = receiveTime();
  record.linkIndex = link_index_;
  record.origin = kOriginRelayed;
  views->onDataStreamResend(record);
}

void KemClient::onDataStreamResendRequest(const KemDataStreamResendRequest& request) {
  IKemCallManagerViews* views = kemCallManagerViews(context_->getCallManager());
  IDataStreamCache* cache = views != nullptr ? views->dataStreamCache() : nullptr;
  if (cache == nullptr || !joinedAndReady()) return;
  for (uint32_t sequence : request.sequences) {
    DataStreamMessage cached;
    if (!cache->lookupDataStream(request.streamWord, sequence, cached)) continue;
    KemDataStreamResendPacket message;
    message.cid = context_->channelId();
    message.uid = context_->getLocalUid();
    message.streamWord = request.streamWord;
    message.sequence = sequence;
    message.sendTime = cached.timeWord;
    message.payload = std::move(cached.payload);
    message.requestWord = request.requestWord;
    link_->sendMessage(message);
  }
}

void KemClient::onDataStreamState(const KemDataStreamStatePacket& state) {
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  if (!peers) return;
  DataStreamMessage record;
  record.uid = state.uid;
  record.streamWord = static_cast<int16_t>(state.streamWord);
  record.sequence = state.sequence;
  record.timeWord = state.sendTime;
  record.stateWord = state.stateWord;
  record.receiveMs = receiveTime();
  record.linkIndex = link_index_;
  record.origin = kOriginRelayed;
  peers->onDataStreamState(record);
}

void KemClient::onKeyFrameRequest(const KemKeyFrameRequest& request) {
  if (request.peerUid != context_->getLocalUid()) return;
  commons::log(commons::kLogInfo, "[ch%d] receive key frame request from user %u to %u",
               link_index_, request.uid, request.peerUid);
  IMediaControl* control = context_->getMediaControl();
  if (control != nullptr) control->requestKeyFrame(request.uid, request.streamType);
}

void KemClient::onCommand(const KemCommandNotification& command) {
  applyServerCommand(*context_, link_index_, command.payload);
}

void KemClient::onSwitchVideoStreamResponse(const KemSwitchVideoStreamResponse& response) {
  commons::log(commons::kLogDebug, "[ch%d] switch live video stream response code %d", link_index_,
               static_cast<int>(response.code));
  if (response.code != 0 || switch_report_time_ != 0) return;
  // Only the first accepted switch is reported.
  switch_report_time_ = tick_();
  VideoStreamSwitchEvent event;
  event.uid = response.uid;
  event.streamType = response.byteValue;
  event.word = response.shortValue;
  event.timeMs = switch_report_time_;
  context_->switchLiveVideoStreamSignal().emit(event);
}

void KemClient::onChangeClientRoleResponse(const KemChangeClientRoleResponse& response) {
  commons::log(commons::kLogInfo, "[ch%d] client role change, response code %d", link_index_,
               static_cast<int>(response.code));
  if (response.sequence != role_change_sequence_) return;
  if (static_cast<int32_t>(response.role) != context_->parameters().misc.clientRole.value()) {
    return;
  }
  role_change_timer_.reset();
  role_change_ticks_ = 0;
  if (response.code != 0) {
    if (context_->getNotification() != nullptr) context_->getNotification()->onError(119, nullptr);
    return;
  }
  context_->setClientRole(response.role);
}

void KemClient::onServerNotification(const KemServerNotification& notification) {
  commons::log(commons::kLogWarning, "[ch%d] receive notification %d from server", link_index_,
               static_cast<int>(notification.code));
  keep_alive_timer_.reset();
  first_video_send_time_ = 0;
  if (capability_ != nullptr) capability_->reset();
  if (joinedAndReady()) leaveLink();
  onLoginRefused(notification.code, nullptr);
}

void KemClient::onUsersStreamInfo(const KemUsersStreamInfoResponse& response) {
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  if (!peers) return;
  std::vector<UserStreamInfo> entries;
  entries.reserve(response.users.size());
  for (const KemUserStreamInfo& user : response.users) {
    entries.push_back(UserStreamInfo{user.uid, static_cast<int32_t>(user.streamType)});
  }
  peers->updateUsersStreamInfo(entries);
}

void KemClient::onTokenWillExpire(PrivilegeWillExpireNotice& notice, bool scrambled) {
  commons::log(commons::kLogWarning, "[ch%d] token will expire notification %d from server",
               link_index_, static_cast<int>(notice.noticeCode));
  if (notice.token.empty()) {
    commons::log(commons::kLogWarning, "[ch%d] notified token is empty", link_index_);
    return;
  }
  if (scrambled) notice.token = kemUnscramble(notice.token, scrambleByte());
  PrivilegeWillExpireNotice& kept =
      scrambled ? static_cast<PrivilegeWillExpireNotice&>(encrypted_token_notice_) : token_notice_;
  if (notice.repeats(kept)) {
    commons::log(commons::kLogInfo, "[ch%d] notification is already received, discard, %s",
                 link_index_, commons::maskTokenForLog(notice.token).c_str());
    return;
  }
  kept.noticeCode = notice.noticeCode;
  kept.token = notice.token;
  kept.entries = notice.entries;
  IKemCall* context = context_;
  std::string token = notice.token;
  if (!scrambled) context->tokenNoticeSignal().emit(notice);
  IRtcEngineNotification* notification = context->getNotification();
  if (notification != nullptr && !notification->isMuted()) {
    notification->onTokenPrivilegeWillExpire(token.c_str());
  }
}

void KemClient::onRenewTokenResponse(KemRenewTokenResponse& response, bool scrambled) {
  commons::log(commons::kLogInfo, "[ch%d] renew token response %d", link_index_,
               static_cast<int>(response.code));
  if (scrambled) response.token = kemUnscramble(response.token, scrambleByte());
  if (response.token != renew_token_text_) {
    commons::log(commons::kLogError, "[ch%d] response token is not the renew one %s", link_index_,
                 commons::maskTokenForLog(response.token).c_str());
    return;
  }
  if (response.code == 0) context_->setKey(response.token);
  renew_token_timer_.reset();
  renew_ticks_ = 0;
  emitKemTokenRenewal(context_->renewTokenResponseSignal(), owner_, this,
                      static_cast<int32_t>(response.code), response.token);
}

void KemClient::onConnectionReset(const KemConnectionResetNotification& reset,
                                  const SocketAddress* from) {
  if (from == nullptr || *from != server_address_ || !joinedAndReady()) return;
  std::string text;
  auto old_address = reset.details.find(0);
  if (old_address != reset.details.end()) {
    text += ", old address: " + commons::maskAddressForLog(old_address->second);
  }
  auto new_address = reset.details.find(1);
  if (new_address != reset.details.end()) {
    text += ", new address: " + commons::maskAddressForLog(new_address->second);
  }
  commons::log(commons::kLogInfo, "[ch%d] onConnectionReset reason: %d%s", link_index_,
               static_cast<int>(reset.reason), text.c_str());
  int32_t code = 0;
  switch (reset.reason) {
    case 1:
      code = kKemResetReason1;
      break;
    case 2:
      code = kKemResetReason2;
      break;
    case 3:
      code = kKemResetReason3;
      ++attempts_left_;
      break;
    default:
      return;
  }
  SocketAddress sender = *from;
  if (reset.reason != 3) {
    stopped_ = true;
    server_address_ = SocketAddress();
  }
  keep_alive_timer_.reset();
  login_resend_timer_.reset();
  login_resends_left_ = 0;
  reportLinkEvent(code, 0, &sender, "");
}

void KemClient::onLeaveChannel() {
  keep_alive_timer_.reset();
  announcement_timer_.reset();
  first_video_send_time_ = 0;
  if (capability_ != nullptr) capability_->reset();
  call_left_ = true;
  leaveServer();
}

void KemClient::onLocalStreamsChanged() {
  sync_timer_.reset();
  if (!joinedAndReady()) return;
  LocalStreamState& streams = context_->localStreamState();
  if (server_sync_version_ == streams.version()) return;
  if (streams.version() < server_sync_version_) {
    // No version lies above the highest: raising past it would wrap to 0,
    // lower than the server's again, and this handler would recurse without
    // end. A server claiming it sent a damaged value.
    if (server_sync_version_ == std::numeric_limits<uint32_t>::max()) {
      commons::log(commons::kLogWarning, "[ch%d] server sync version %u ignored", link_index_,
                   server_sync_version_);
      return;
    }
    // Notifies the observers, which runs this handler again.
    streams.setVersion(server_sync_version_);
    return;
  }
  uint64_t now = tick_();
  if (last_sync_time_ != 0 && now - last_sync_time_ < 200) {
    commons::BaseWorker* worker = factory_->worker();
    if (worker == nullptr) return;
    sync_timer_ = worker->createTimer([this] { onLocalStreamsChanged(); }, timings_.syncMs, false);
    if (sync_timer_) sync_timer_->start(timings_.syncMs);
    return;
  }
  KemSyncRequest sync;
  sync.cid = context_->channelId();
  sync.uid = context_->getLocalUid();
  sync.syncVersion = streams.version();
  sync.dataStreamDescriptor = environment_.dataStreamDescriptor;
  commons::log(commons::kLogInfo, "[ch%d] sync (cid:%u, uid:%u, sync:%u): %s", link_index_,
               sync.cid, sync.uid, sync.syncVersion,
               commons::maskedAddressText(server_address_).c_str());
  last_sync_time_ = now;
  link_->sendMessage(sync);
}

}  // namespace rtc
}  // namespace qovix
