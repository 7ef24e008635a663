#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"

#include <utility>

#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {

uint32_t CallContextKemCall::getLocalUid() const { return context_->getLocalUid(); }

void CallContextKemCall::setLocalUid(uint32_t uid) { context_->setLocalUid(uid); }

uint32_t CallContextKemCall::channelId() const { return context_->channelId(); }

void CallContextKemCall::setChannelId(uint32_t cid) { context_->setChannelId(cid); }

const std::string& CallContextKemCall::channelName() const { return context_->channelName(); }

std::string CallContextKemCall::getLocalUserAccount() const {
  return context_->getLocalUserAccount();
}

const std::string& CallContextKemCall::key() const { return context_->key(); }

void CallContextKemCall::setKey(const std::string& key) { context_->setKey(key); }

const std::string& CallContextKemCall::info() const { return context_->info(); }

const std::string& CallContextKemCall::sessionId() const { return context_->sessionId(); }

CallState CallContextKemCall::callState() const { return context_->callState(); }

int64_t CallContextKemCall::callStartTime() const { return context_->callStartTime(); }

int32_t CallContextKemCall::getClientRole() const { return context_->getClientRole(); }

void CallContextKemCall::setClientRole(int32_t role) { context_->setClientRole(role); }

int32_t CallContextKemCall::loginStrategy() const { return context_->loginStrategy(); }

void CallContextKemCall::setLoginStrategy(int32_t strategy) {
  context_->setLoginStrategy(strategy);
}

int32_t CallContextKemCall::getNetworkType() const { return context_->getNetworkType(); }

bool CallContextKemCall::isUnifiedCommunication() const {
  return context_->isUnifiedCommunication();
}

bool CallContextKemCall::compatibleMode() const { return context_->compatibleMode(); }

bool CallContextKemCall::isEncryptionEnabled() const { return context_->isEncryptionEnabled(); }

uint32_t CallContextKemCall::gatewayValue() const { return context_->gatewayValue(); }

const std::string& CallContextKemCall::gatewayText() const { return context_->gatewayText(); }

void CallContextKemCall::noteKemLoginServerTime(uint64_t server_ms) {
  context_->noteKemLoginServerTime(server_ms);
}

bool CallContextKemCall::getTargetBitrates(TargetBitrateRecord& record) const {
  return context_->getTargetBitrates(record);
}

const CallParameters& CallContextKemCall::parameters() const { return context_->parameters(); }

CallParameterHelper& CallContextKemCall::getCallParameterHelper() {
  return context_->getCallParameterHelper();
}

int CallContextKemCall::setEngineParameters(const commons::JsonDocument& document,
                                            bool keep_unmatched, bool quiet) {
  return context_->setEngineParameters(document, keep_unmatched, quiet);
}

LocalStreamState& CallContextKemCall::localStreamState() { return context_->localStreamState(); }

ICallManager* CallContextKemCall::getCallManager() const { return context_->getCallManager(); }

std::shared_ptr<IPeerManager> CallContextKemCall::getPeerManager() const {
  return context_->getPeerManager();
}

IMediaControl* CallContextKemCall::getMediaControl() const { return context_->getMediaControl(); }

IRtcEngineNotification* CallContextKemCall::getNotification() const {
  return context_->getNotification();
}

CapabilityManager* CallContextKemCall::getCapabilityManager() const {
  return context_->getCapabilityManager();
}

IRetransmissionBandwidth* CallContextKemCall::getRetransmissionBandwidth() const {
  return context_->getRetransmissionBandwidth();
}

void CallContextKemCall::stopQuitChannel(uint32_t cid, uint32_t uid) {
  const CallServices& services = context_->services();
  if (services.stopQuitChannel) services.stopQuitChannel(cid, uid);
}

void CallContextKemCall::keepUntilDone(std::shared_ptr<void> object, std::function<bool()> done) {
  context_->keepUntilDone(std::move(object), std::move(done));
}

Signal<>& CallContextKemCall::leaveChannelSignal() { return context_->leaveChannelSignal; }

Signal<>& CallContextKemCall::localStreamStateSignal() { return context_->localStreamStateSignal; }

Signal<>& CallContextKemCall::gatewayRetrySignal() { return context_->gatewayRetrySignal; }

Signal<bool>& CallContextKemCall::communicationModeSignal() {
  return context_->communicationModeSignal;
}

Signal<bool>& CallContextKemCall::localVideoEnabledSignal() {
  return context_->localVideoEnabledSignal;
}

Signal<bool>& CallContextKemCall::tokenExpirySignal() { return context_->tokenExpirySignal; }

Signal<int32_t>& CallContextKemCall::rexferRateSignal() { return context_->rexferRateSignal; }

Signal<int32_t>& CallContextKemCall::renewTokenResponseSignal() {
  return context_->renewTokenResponseSignal;
}

Signal<int32_t>& CallContextKemCall::maxVideoPayloadSignal() {
  return context_->maxVideoPayloadSignal;
}

Signal<int32_t, int32_t>& CallContextKemCall::kemControlSignal() {
  return context_->kemControlSignal;
}

Signal<int32_t, int32_t>& CallContextKemCall::localUserEventSignal() {
  return context_->localUserEventSignal;
}

Signal<int32_t, uint32_t, int32_t>& CallContextKemCall::streamTypeSignal() {
  return context_->streamTypeSignal;
}

Signal<bool, int32_t, int32_t>& CallContextKemCall::networkChangedSignal() {
  return context_->networkChangedSignal;
}

Signal<const std::string&>& CallContextKemCall::tokenRenewedSignal() {
  return context_->tokenRenewedSignal;
}

Signal<uint32_t, const std::string&, int32_t>& CallContextKemCall::peerOfflineSignal() {
  return context_->peerOfflineSignal;
}

Signal<const KemLinkResult&>& CallContextKemCall::kemLoginSignal() {
  return context_->kemLoginSignal;
}

Signal<const KemLinkQualityReport&>& CallContextKemCall::kemLinkQualitySignal() {
  return context_->kemLinkQualitySignal;
}

Signal<const PrivilegeWillExpireNotice&>& CallContextKemCall::tokenNoticeSignal() {
  return context_->tokenNoticeSignal;
}

Signal<int32_t, const KemSpeakerAudioQosNotification&>&
CallContextKemCall::speakerAudioQosSignal() {
  return context_->speakerAudioQosSignal;
}

Signal<int32_t, const KemAudioQosNotification&>& CallContextKemCall::audioQosSignal() {
  return context_->audioQosSignal;
}

Signal<int32_t, const KemBandwidthReportNotification&>&
CallContextKemCall::bandwidthReportSignal() {
  return context_->bandwidthReportSignal;
}

Signal<uint32_t, const ListenerStats&>& CallContextKemCall::audioListenerStatsSignal() {
  return context_->audioListenerStatsSignal;
}

Signal<uint32_t, const ListenerStats&>& CallContextKemCall::videoListenerStatsSignal() {
  return context_->videoListenerStatsSignal;
}

Signal<const VideoStreamSwitchEvent&>& CallContextKemCall::switchLiveVideoStreamSignal() {
  return context_->switchLiveVideoStreamSignal;
}

Signal<const commons::PackableMessage&>& CallContextKemCall::reportSignal() {
  return context_->reportSignal;
}

Signal<const PeerStateEvent&>& CallContextKemCall::peerStatesSignal() {
  return context_->peerStatesSignal;
}

Signal<int32_t, int32_t, int32_t>& CallContextKemCall::kemEvent122Signal() {
  return context_->kemEvent122Signal;
}

Signal<int32_t, int32_t>& CallContextKemCall::kemEvent123Signal() {
  return context_->kemEvent123Signal;
}

Signal<int32_t, int32_t, int32_t>& CallContextKemCall::kemEvent124Signal() {
  return context_->kemEvent124Signal;
}

Signal<int32_t>& CallContextKemCall::kemEvent125Signal() { return context_->kemEvent125Signal; }

}  // namespace rtc
}  // namespace qovix
