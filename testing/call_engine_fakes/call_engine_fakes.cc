#include "testing/call_engine_fakes/call_engine_fakes.h"

#include <algorithm>

namespace qovix {
namespace testing {

using namespace rtc;  // NOLINT: the views' types throughout

int FakeCallManager::emitJoinChannel(const JoinParams& params) {
  record("emitJoinChannel", params.channelName, params.uid);
  return 0;
}
int FakeCallManager::emitLeaveChannel() {
  record("emitLeaveChannel");
  return 0;
}
int FakeCallManager::startEchoTest() {
  record("startEchoTest");
  return 0;
}
int FakeCallManager::stopEchoTest() {
  record("stopEchoTest");
  return 0;
}
void FakeCallManager::setConnectionState(int32_t state, int32_t reason) {
  record("setConnectionState", state, reason);
  connectionState = state;
}
void FakeCallManager::setConnectionFailed(int32_t reason) {
  record("setConnectionFailed", reason);
  connectionState = kConnectionFailed;
}
void FakeCallManager::onJoinSuccess(uint32_t linkId) { record("onJoinSuccess", linkId); }
void FakeCallManager::onLinkStateChanged(int32_t linkId, int32_t reason) {
  record("onLinkStateChanged", linkId, reason);
}
void FakeCallManager::markConnectionActivity() { record("markConnectionActivity"); }
bool FakeCallManager::checkConnectionTimeout() {
  record("checkConnectionTimeout");
  return connectionTimedOut;
}
void FakeCallManager::updateMinLinkValue() { record("updateMinLinkValue"); }
int FakeCallManager::requestClientRoleChange() {
  record("requestClientRoleChange");
  return 0;
}
void FakeCallManager::renewToken(const std::string& token) { record("renewToken", token); }
bool FakeCallManager::isLocalAudioOff() {
  record("isLocalAudioOff");
  return localAudioOff;
}
bool FakeCallManager::isLocalVideoOff() {
  record("isLocalVideoOff");
  return localVideoOff;
}
void FakeCallManager::enterUnifiedMode() { record("enterUnifiedMode"); }
void FakeCallManager::leaveUnifiedMode() { record("leaveUnifiedMode"); }
void FakeCallManager::sendAudioPacket(const ConnectionAudioPacket&) { record("sendAudioPacket"); }
void FakeCallManager::sendAudioFrame(const AudioFrameRecord&) { record("sendAudioFrame"); }
void FakeCallManager::sendVideoPacket(const ConnectionVideoPacket&) { record("sendVideoPacket"); }
void FakeCallManager::sendMessageType101(const RtcpPacketRecord&) { record("sendMessageType101"); }
void FakeCallManager::sendMessageType100(const MediaControlRecord&) {
  record("sendMessageType100");
}
void FakeCallManager::sendVideoReportPacket(uint16_t type, uint32_t uid,
                                            const std::string& payload) {
  record("sendVideoReportPacket", type, uid, payload.size());
}
int FakeCallManager::sendStreamMessage(uint16_t streamId, uint32_t sequence,
                                       const std::string& payload) {
  record("sendStreamMessage", streamId, sequence, payload);
  return sendStreamMessageResult;
}
int FakeCallManager::sendPeerPacket(const std::string& bytes) {
  record("sendPeerPacket", bytes.size());
  return sendPeerPacketResult;
}
void FakeCallManager::requestRetransmission(uint32_t uid, uint32_t timeMs,
                                            const std::vector<uint16_t>& sequences) {
  record("requestRetransmission", uid, timeMs, sequences.size());
  retransmissions.push_back(sequences);
}
void FakeCallManager::sendServerMessage(const std::string& message) {
  record("sendServerMessage", message.size());
  serverMessages.push_back(message);
}
bool FakeCallManager::onAudioPackets(AudioPacketList&) {
  record("onAudioPackets");
  return audioPacketsTaken;
}
void FakeCallManager::onVideoPacket(const VideoPacketRecord&) { record("onVideoPacket"); }
void FakeCallManager::onPeerPacket(const PeerPacketRecord&, int32_t kind) {
  record("onPeerPacket", kind);
}
void FakeCallManager::onPeerPacketTimed(const PeerPacketRecord&, int32_t kind) {
  record("onPeerPacketTimed", kind);
}
void FakeCallManager::onDataStreamMessage(const DataStreamMessage&) {
  record("onDataStreamMessage");
}
void FakeCallManager::onDataStreamSync(const DataStreamMessage&) { record("onDataStreamSync"); }
void FakeCallManager::onVideoRtcpFeedback(uint32_t uid, int32_t type, const std::string& bytes) {
  record("onVideoRtcpFeedback", uid, type, bytes.size());
}

void FakeKemLinkManager::join(const rtc::JoinParams& params) {
  record("join", params.channelName, params.uid);
}
void FakeKemLinkManager::startEchoTest() { record("startEchoTest"); }
bool FakeKemLinkManager::anyLinkUp() {
  record("anyLinkUp");
  return linkUp;
}
uint32_t FakeKemLinkManager::joinedLinkId() {
  record("joinedLinkId");
  return joinedLink;
}
uint16_t FakeKemLinkManager::minLinkRtt() {
  record("minLinkRtt");
  return minRtt;
}
void FakeKemLinkManager::sendAudioPacket(const AudioPacketRecord& packet) {
  record("sendAudioPacket");
  audioPackets.push_back(packet);
}
void FakeKemLinkManager::sendAudioPackets(const AudioPacketList& packets) {
  record("sendAudioPackets");
  audioLists.push_back(packets);
}
void FakeKemLinkManager::sendVideoPacket(const VideoPacketRecord& packet) {
  record("sendVideoPacket");
  videoPackets.push_back(packet);
}
void FakeKemLinkManager::requestVideoRetransfer(uint32_t uid, uint32_t timeMs,
                                                const std::vector<uint16_t>& sequences, bool flag) {
  record("requestVideoRetransfer", uid, timeMs, sequences.size(), flag);
}
void FakeKemLinkManager::requestAudioRetransfer(uint32_t uid, uint32_t timeMs,
                                                const std::vector<uint16_t>& sequences) {
  record("requestAudioRetransfer", uid, timeMs, sequences.size());
}
void FakeKemLinkManager::sendStreamMessage(const DataStreamMessage& message) {
  record("sendStreamMessage");
  streamMessages.push_back(message);
}
void FakeKemLinkManager::forwardPeerReport(const std::string& report) {
  record("forwardPeerReport", report.size());
  peerReports.push_back(report);
}
void FakeKemLinkManager::sendStreamSync(const DataStreamMessage& message) {
  record("sendStreamSync");
  streamSyncs.push_back(message);
}
int FakeKemLinkManager::sendPeerPacket(const std::string& payload, bool audienceFlag) {
  record("sendPeerPacket", payload.size(), audienceFlag);
  peerPayloads.push_back(payload);
  return sendPeerPacketResult;
}
void FakeKemLinkManager::sendRawBytes(const std::string& bytes) {
  record("sendRawBytes", bytes.size());
}
void FakeKemLinkManager::sendRawBytesViaServer(const std::string& bytes) {
  record("sendRawBytesViaServer", bytes.size());
}
void FakeKemLinkManager::sendBillMessage(const std::string& body) {
  record("sendBillMessage", body.size());
}
void FakeKemLinkManager::sendLinkMessage(uint16_t kind, const void*, const void*) {
  record("sendLinkMessage", kind);
}
void FakeKemLinkManager::requestClientRoleChange() { record("requestClientRoleChange"); }
void FakeKemLinkManager::setAudioFecLevel(uint8_t level) { record("setAudioFecLevel", level); }
int FakeKemLinkManager::linkSocketFd() {
  record("linkSocketFd");
  return socketFd;
}
std::vector<std::shared_ptr<IKemClient>> FakeKemLinkManager::links() {
  record("links");
  return linkList;
}
void FakeKemLinkManager::renewToken(const std::string& token) { record("renewToken", token); }

void FakeApClient::requireAddress(const rtc::ApAddressRequest& r) {
  record("requireAddress", r.flag, r.channel, r.key, r.uid, r.callValue, r.sid, r.account);
}
int FakeApClient::requestConfig(std::map<std::string, std::string> params, uint32_t flags) {
  record("requestConfig", params.size(), flags);
  configParams = std::move(params);
  return requestConfigResult;
}
void FakeApClient::stop() { record("stop"); }

void FakeCapabilitySync::setCapabilityText(std::string text) { record("setCapabilityText", text); }
void FakeCapabilitySync::reset() { record("reset"); }
void FakeCapabilitySync::onCapabilitySet(uint64_t sequence, const std::string& text) {
  record("onCapabilitySet", sequence, text);
}
void FakeCapabilitySync::onCapabilitySetAck(uint64_t sequence) {
  record("onCapabilitySetAck", sequence);
}

bool FakePeerManager::known(uint32_t uid) const {
  return std::find(peers.begin(), peers.end(), uid) != peers.end();
}
void FakePeerManager::clear() {
  record("clear");
  peers.clear();
}
int32_t FakePeerManager::onlineCount() {
  record("onlineCount");
  return static_cast<int32_t>(peers.size());
}
bool FakePeerManager::isPeerOnline(uint32_t uid) {
  record("isPeerOnline", uid);
  return known(uid);
}
bool FakePeerManager::onPeerEvent(uint32_t uid, int32_t type) {
  record("onPeerEvent", uid, type);
  if (type != kPeerQuit || !known(uid)) return false;
  peers.erase(std::find(peers.begin(), peers.end(), uid));
  return true;
}
void FakePeerManager::setPeerOffline(uint32_t uid, int32_t reason) {
  record("setPeerOffline", uid, reason);
  peers.erase(std::remove(peers.begin(), peers.end(), uid), peers.end());
}
void FakePeerManager::touch(uint32_t uid) { record("touch", uid); }
void FakePeerManager::markUnifiedModePeer(uint32_t uid) { record("markUnifiedModePeer", uid); }
void FakePeerManager::applyPeerState(uint32_t uid, uint32_t bits) {
  record("applyPeerState", uid, bits);
}
bool FakePeerManager::hasUnifiedModePeer() {
  record("hasUnifiedModePeer");
  return unifiedModePeer;
}
bool FakePeerManager::getPeerStates(std::vector<PeerStateRecord>&) {
  record("getPeerStates");
  return true;
}
bool FakePeerManager::getSubscriptionCodes(std::map<uint32_t, int32_t>& codes) {
  record("getSubscriptionCodes");
  if (peers.size() > 50) return false;
  for (uint32_t uid : peers) codes[uid] = subscriptionCode;
  return !codes.empty();
}
bool FakePeerManager::setPeerRtt(uint32_t uid, uint16_t rttMs) {
  record("setPeerRtt", uid, rttMs);
  return known(uid);
}
void FakePeerManager::setReceiveDelay(int32_t ms) { record("setReceiveDelay", ms); }
bool FakePeerManager::delayEstimate(uint32_t uid, uint16_t& delay) {
  record("delayEstimate", uid);
  if (!known(uid)) return false;
  delay = delayMs;
  return true;
}
bool FakePeerManager::videoStreamTypeWanted(uint32_t uid, uint8_t& type) {
  record("videoStreamTypeWanted", uid);
  if (!known(uid)) return false;
  type = wantedStreamType;
  return true;
}
bool FakePeerManager::videoStreamKind(uint32_t uid, uint8_t& kind) {
  record("videoStreamKind", uid);
  if (!known(uid)) return false;
  kind = streamKind;
  return true;
}
void FakePeerManager::updateUsersStreamInfo(const std::vector<UserStreamInfo>& entries) {
  record("updateUsersStreamInfo", entries.size());
}

void FakeEngineNotification::onApiCallResult(int code, const char* api, const char* result) {
  record("onApiCallResult", code, api, result);
}
void FakeEngineNotification::connectPerCallSignals() { record("connectPerCallSignals"); }
void FakeEngineNotification::disconnectPerCallSignals() { record("disconnectPerCallSignals"); }
void FakeEngineNotification::onError(int32_t code, const char* message) {
  record("onError", code, message != nullptr ? message : "");
}
void FakeEngineNotification::onWarning(int32_t code, const char* message) {
  record("onWarning", code, message != nullptr ? message : "");
}
void FakeEngineNotification::reportErrorOrWarning(int32_t code) {
  record("reportErrorOrWarning", code);
  if (code == 109 || code == 119 || code == 123) {
    onError(code, nullptr);
  } else if (code != 0) {
    onWarning(code, nullptr);
  }
}
void FakeEngineNotification::onConnectionStateChanged(int32_t state, int32_t reason) {
  record("onConnectionStateChanged", state, reason);
}
void FakeEngineNotification::onJoinSuccess() { record("onJoinSuccess"); }
void FakeEngineNotification::onClientRoleChanged(int32_t oldRole, int32_t newRole) {
  record("onClientRoleChanged", oldRole, newRole);
}
void FakeEngineNotification::onStreamMessage(uint32_t uid, uint16_t streamId, const char* data,
                                             size_t length) {
  record("onStreamMessage", uid, streamId, std::string(data != nullptr ? data : "", length));
}
void FakeEngineNotification::onTokenPrivilegeWillExpire(const char* token) {
  record("onTokenPrivilegeWillExpire", token);
}
void FakeEngineNotification::onUserAccountRegistered(uint32_t uid, const std::string& userAccount) {
  record("onUserAccountRegistered", uid, userAccount);
}
void FakeEngineNotification::onCallStatistics(const CallStatsRecord&) {
  record("onCallStatistics");
}
void FakeEngineNotification::onChannelMediaRelayStateChanged(int32_t state, int32_t code) {
  record("onChannelMediaRelayStateChanged", state, code);
}
void FakeEngineNotification::onCrossChannelEvent(int32_t event) {
  record("onCrossChannelEvent", event);
}
void FakeEngineNotification::onEncryptionError(int error_type) {
  record("onEncryptionError", error_type);
}

}  // namespace testing
}  // namespace qovix
