// Sending of KemClient: media, resend requests, data streams, peer packets,
// stream-type sync, video stream choice, role change and token renewal.

#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"
#include "sek_sdk_private/src/call_types/sent_audio_cache_view.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_result.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_relay_records.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"

namespace qovix {
namespace rtc {

namespace {

constexpr uint64_t kVideoRequestIntervalMs = 2000;
constexpr int kRoleChangeResends = 5;
constexpr uint32_t kRenewTokenTicks = 11;

KemAudioRecord toWire(const AudioPacketRecord& packet) {
  KemAudioRecord record;
  record.sequence = packet.sequence;
  record.secondWord = packet.timestamp;
  record.codecByte = packet.codec;
  record.word = packet.word;
  record.setPayload(packet.payload);
  return record;
}

}  // namespace

bool KemClient::audioSendAllowed() {
  const CallParameters& params = context_->parameters();
  ICallManager* manager = context_->getCallManager();
  return params.audio.enabled.value() && !params.audio.paused.value() &&
         (manager == nullptr || !manager->isLocalAudioOff());
}

int KemClient::sendAudioPacket(const AudioPacketRecord& packet) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  if (!audioSendAllowed()) return kemResult(kKemErrRefused);
  KemAudioPacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.audio = toWire(packet);
  return link_->sendMessage(message);
}

int KemClient::sendAudioBundle(const AudioPacketList& packets) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  if (!audioSendAllowed()) return kemResult(kKemErrRefused);
  KemAudioBundlePacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.groupWord = packets.groupWord;
  message.messageSequence = audio_bundle_sequence_++;
  message.sendTime = static_cast<uint16_t>(tick_());
  for (const AudioPacketRecord& packet : packets.packets) {
    message.flags |= packet.codec;
    message.packets.push_back(toWire(packet));
  }
  return link_->sendMessage(message);
}

void KemClient::onAudioResendRequest(const KemAudioResendNotification& request) {
  const CallParameters& params = context_->parameters();
  if (!params.audio.enabled.value() || params.audio.paused.value()) {
    syncStreamType();
    return;
  }
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr || manager->isLocalAudioOff()) return;
  IKemCallManagerViews* views = kemCallManagerViews(manager);
  ISentAudioCache* cache = views != nullptr ? views->sentAudioCache() : nullptr;
  if (cache == nullptr || !joinedAndReady()) return;
  std::vector<SentAudioGroup> groups;
  cache->lookupSentAudio(request.sequences, groups);
  for (SentAudioGroup& group : groups) {
    KemAudioResendPacket message;
    message.cid = context_->channelId();
    message.uid = context_->getLocalUid();
    message.groupWord = group.key;
    message.messageSequence = audio_bundle_sequence_++;
    message.sendTime = static_cast<uint16_t>(tick_());
    message.flags = group.flags;
    for (const AudioPacketRecord& packet : group.packets) message.packets.push_back(toWire(packet));
    if (link_->sendMessage(message) != 0) continue;
    commons::Packer packed;
    if (message.pack(packed) == 0) audio_resend_bytes_ += packed.length();
  }
}

int KemClient::sendVideoPacket(const VideoPacketRecord& packet) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  ICallManager* manager = context_->getCallManager();
  if (!context_->parameters().video.enabled.value() ||
      (manager != nullptr && manager->isLocalVideoOff())) {
    return kemResult(kKemErrRefused);
  }
  KemVideoHeaderPacket& message = video_message_;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.sequence = packet.sequence;
  message.secondWord = packet.secondWord;
  KemVideoHeader& header = message.header;
  header.word0 = packet.word0;
  header.word1 = packet.word1;
  header.word2 = packet.word2;
  header.setNibbles(packet.highNibble, packet.streamType);
  header.byte1 = packet.byte1;
  header.byte2 = packet.byte2;
  header.byte3 = packet.byte3;
  header.flags = packet.flags & ~KemVideoHeader::kFlagExtension;
  if (packet.hasExtension) {
    header.flags |= KemVideoHeader::kFlagExtension;
    header.extensionWord = packet.extensionWord;
    header.extensionList.assign(packet.extensionList.begin(), packet.extensionList.end());
  } else {
    header.extensionWord = 0;
    header.extensionList.clear();
  }
  if (context_->isEncryptionEnabled()) header.flags |= KemVideoHeader::kFlagEncrypted;
  message.payload.assign(packet.payload.data(), packet.payload.size());
  if ((packet.flags & 0x38) == 0x10 && packet.keyMark) {
    key_frame_sent_ = true;
  } else if (packet.streamType == 0) {
    key_frame_sent_ = false;
  }
  uint64_t now = tick_();
  if (first_video_send_time_ == 0) first_video_send_time_ = now;
  // Counted whether or not the link takes it: the rate is that of the
  // encoder's output.
  video_bytes_sent_ += packet.payload.size() + 64;
  int result = link_->sendMessage(message);
  if (result == 0) stats_.countVideoUp();
  return result;
}

bool KemClient::sendRexferPacket(KemVideoHeaderPacket& packet) {
  if (!joinedAndReady()) return true;
  if (context_->isEncryptionEnabled()) packet.header.flags |= KemVideoHeader::kFlagEncrypted;
  if (link_->sendMessage(packet) != 0) return false;
  rexfer_bytes_sent_ += packet.payload.size() + 68;
  stats_.countVideoUp();
  return true;
}

bool KemClient::sendRexferPacket(KemVideoResendResponse& packet) {
  if (!joinedAndReady()) return true;
  if (context_->isEncryptionEnabled()) packet.header.flags |= KemVideoHeader::kFlagEncrypted;
  if (link_->sendMessage(packet) != 0) return false;
  rexfer_bytes_sent_ += packet.payload.size() + VideoRexferSender::kMessageOverhead;
  stats_.countVideoUp();
  return true;
}

bool KemClient::sendQueuedRexfer(uint32_t /*key*/, bool /*paced*/) {
  // The sender's queue and the pacer's run in the same order: the oldest
  // queued message is the one the pacer released.
  return rexfer_sender_->onPacerSlot(false, true);
}

int KemClient::sendVideoResendRequest(uint32_t peer_uid, const std::set<uint16_t>& sequences,
                                      uint32_t request_word, uint8_t value) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemVideoResendRequest message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.peerUid = peer_uid;
  message.sequences = sequences;
  message.requestWord = request_word;
  message.byte = value;
  commons::log(commons::kLogInfo, "[ch%d] send video rexfer data from user %u to %u", link_index_,
               message.uid, peer_uid);
  return link_->sendMessage(message);
}

int KemClient::sendAudioResendRequest(uint32_t peer_uid, const std::set<uint16_t>& sequences,
                                      uint32_t word) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemAudioResendRequest message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.peerUid = peer_uid;
  message.sequences = sequences;
  message.time = word;
  return link_->sendMessage(message);
}

int KemClient::sendDataStreamMessage(const DataStreamMessage& record) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemDataStreamPacket plain;
  KemDataStreamNegativePacket negative;
  bool is_negative = kemDataStreamUri(record.streamWord) == kKemDataStreamNegativePacketUri;
  KemDataStreamPacket& message = is_negative ? negative : plain;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.streamWord = kemDataStreamWireWord(record.streamWord);
  message.sequence = record.sequence;
  message.sendTime = record.timeWord;
  message.payload = record.payload;
  return link_->sendMessage(message);
}

int KemClient::sendMessage(const commons::PackableMessage& message) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  return link_->sendMessage(message);
}

int KemClient::sendDataStreamState(const DataStreamMessage& record) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemDataStreamStatePacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.streamWord = kemDataStreamWireWord(record.streamWord);
  message.sequence = record.sequence;
  message.sendTime = record.timeWord;
  message.stateWord = record.stateWord;
  return link_->sendMessage(message);
}

int KemClient::sendPeerTimedPacket(const PeerPacketRecord& packet) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemPeerTimedPacket message;
  if (const int refused = kemPeerTimedMessage(context_->channelId(), context_->getLocalUid(),
                                              isLiveAudience(), packet, &message)) {
    return refused;
  }
  int result = link_->sendMessage(message);
  if (result == 0) countSentPeerBytes(message);
  return result;
}

void KemClient::countSentPeerBytes(const commons::PackableMessage& message) {
  IKemCallManagerViews* views = kemCallManagerViews(context_->getCallManager());
  if (views == nullptr) return;
  commons::Packer packed;
  // 28 bytes of IP and UDP headers per datagram.
  if (message.pack(packed) == 0) views->addSentBytes(packed.length() + 28u);
}

int KemClient::sendPeerPacket(const std::string& bytes) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  if (isLiveAudience()) return kemResult(kKemErrRefused);
  KemPeerPacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.payload = bytes;
  int result = link_->sendMessage(message);
  if (result == 0) countSentPeerBytes(message);
  return result;
}

int KemClient::sendEmbeddedMessage(const commons::PackableMessage& inner) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemEmbeddedMessagePacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  if (message.embed(inner) != 0) return kemResult(kKemErrInvalidArgument);
  return link_->sendMessage(message);
}

int KemClient::sendOpaquePayload(const std::string& payload) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemOpaquePayloadPacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.payload = payload;
  return link_->sendMessage(message);
}

int KemClient::sendVideoRtcpFeedback(uint32_t peer_uid, uint16_t type,
                                     const std::string& feedback) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  KemVideoRtcpFeedbackPacket message;
  message.cid = context_->channelId();
  message.uid = context_->getLocalUid();
  message.peerUid = peer_uid;
  message.type = type;
  message.feedback.assign(feedback.begin(), feedback.end());
  return link_->sendMessage(message);
}

bool KemClient::unifiedState() {
  return isUnifiedOrLive(context_->parameters(), context_->isUnifiedCommunication());
}

void KemClient::syncStreamType() {
  if (unifiedState()) return;
  LocalStreamState& streams = context_->localStreamState();
  uint32_t flags = streams.defaultFlags();
  commons::log(commons::kLogInfo, "[ch%d] sync stream type to %s", link_index_,
               streamTypeText(flags).c_str());
  context_->streamTypeSignal().emit(171, flags, 0);
  onLocalStreamsChanged();
}

void KemClient::checkReceivedVideoStream(uint32_t peer_uid, uint8_t received_type) {
  if (unifiedState()) return;
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  if (!peers) return;
  uint8_t wanted = 255;
  uint8_t kind = 0;
  if (!peers->videoStreamTypeWanted(peer_uid, wanted) || !peers->videoStreamKind(peer_uid, kind)) {
    return;
  }
  if (wanted == 255 || wanted == received_type || (kind & 0x6) == 0) return;
  requestVideoStream(peer_uid, wanted, false);
}

int KemClient::requestVideoStream(uint32_t peer_uid, int32_t type, bool forced) {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  uint64_t now = tick_();
  if (!forced && last_video_request_time_ != 0 &&
      now - last_video_request_time_ < kVideoRequestIntervalMs) {
    return kemResult(kKemErrTooOften);
  }
  if (!unifiedState()) {
    commons::log(commons::kLogDebug, "[ch%d] request video stream %d for user %u", link_index_,
                 type, peer_uid);
    KemVideoStreamRequest request;
    request.cid = context_->channelId();
    request.uid = context_->getLocalUid();
    request.peerUid = peer_uid;
    request.streamType = static_cast<uint32_t>(type);
    int result = link_->sendMessage(request);
    if (result != 0) return result;
  }
  last_video_request_time_ = now;
  return 0;
}

int KemClient::changeClientRole() {
  if (!joinedAndReady()) return kemResult(kKemErrNotReady);
  if (!role_change_timer_)
    startTimer(role_change_timer_, timings_.roleChangeMs, &KemClient::onRoleChangeTick);
  bool hidden = userInfoHidden();
  KemChangeClientRoleRequest plain;
  KemEncryptedChangeClientRoleRequest scrambled;
  KemChangeClientRoleRequest& request = hidden ? scrambled : plain;
  request.cid = context_->channelId();
  request.uid = context_->getLocalUid();
  request.time = commons::nowMs();
  request.sequence = ++role_change_sequence_;
  request.token = hidden ? kemScramble(context_->key(), scrambleByte()) : context_->key();
  request.role = static_cast<uint16_t>(context_->parameters().misc.clientRole.value());
  commons::log(commons::kLogInfo,
               "[ch%d] change client role by KEM (cid:%u, uid:%u, ts:%llu,seq: %d) %d", link_index_,
               request.cid, request.uid, static_cast<unsigned long long>(request.time),
               request.sequence, request.role);
  return link_->sendMessage(request);
}

void KemClient::onRoleChangeTick() {
  changeClientRole();
  if (++role_change_ticks_ < kRoleChangeResends) return;
  role_change_timer_.reset();
  role_change_ticks_ = 0;
  IRtcEngineNotification* notification = context_->getNotification();
  if (notification != nullptr) notification->onWarning(118, nullptr);
}

void KemClient::renewToken(const std::string& token) {
  if (!renew_token_timer_)
    startTimer(renew_token_timer_, timings_.renewTokenMs, &KemClient::onRenewTokenTick);
  renew_token_text_ = token;
  sendRenewTokenRequest();
}

int KemClient::sendRenewTokenRequest() {
  commons::log(commons::kLogInfo, "[ch%d] send renew token req", link_index_);
  if (renew_token_text_.empty()) {
    commons::log(commons::kLogError, "[ch%d] renewing token is empty", link_index_);
  }
  if (!link_) return kemResult(kKemErrNotReady);
  bool hidden = userInfoHidden();
  KemRenewTokenRequest plain;
  KemEncryptedRenewTokenRequest scrambled;
  KemRenewTokenRequest& request = hidden ? scrambled : plain;
  request.cid = context_->channelId();
  request.uid = context_->getLocalUid();
  request.token = hidden ? kemScramble(renew_token_text_, scrambleByte()) : renew_token_text_;
  return link_->sendMessage(request);
}

void KemClient::onRenewTokenTick() {
  commons::log(commons::kLogInfo, "[ch%d] renew token timeout", link_index_);
  if (renew_ticks_ >= kRenewTokenTicks) {
    renew_token_timer_.reset();
    renew_ticks_ = 0;
  }
  ++renew_ticks_;
  sendRenewTokenRequest();
}

}  // namespace rtc
}  // namespace qovix
