#ifndef TESTING_CALL_ENGINE_FAKES_CALL_ENGINE_FAKES_H_
#define TESTING_CALL_ENGINE_FAKES_CALL_ENGINE_FAKES_H_

// Recording fakes of the call engine's views, for tests of components built
// before the real classes exist. Each fake records every call in its journal
// (CallRecorder) and answers from public fields that a test sets:
//
//   FakeCallManager manager;
//   context.setCallManager(&manager);
//   manager.connectionState = kConnectionConnected;
//   ... run the component ...
//   EXPECT_EQ(manager.count("onJoinSuccess"), 1);
//
// Records that a fake receives by reference are not read (they may be
// incomplete types); their calls are journalled without arguments.
//
// Thread: the test's thread, standing for the major worker.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/main/ap_client/ap_client_interface.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/capability_sync_interface.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_link_manager_interface.h"
#include "testing/call_engine_fakes/call_recorder.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

class FakeCallManager : public rtc::ICallManager, public CallRecorder {
 public:
  // Answers.
  int32_t connectionState = rtc::kConnectionDisconnected;
  bool connectionTimedOut = false;
  bool localAudioOff = false;
  bool localVideoOff = false;
  bool audioPacketsTaken = true;
  int sendPeerPacketResult = 0;
  int sendStreamMessageResult = 0;
  rtc::CallStatsLogger* statsLogger = nullptr;
  // The numbers of every retransmission request, in order.
  std::vector<std::vector<uint16_t>> retransmissions;
  // Every message of sendServerMessage, in order.
  std::vector<std::string> serverMessages;

  int emitJoinChannel(const rtc::JoinParams& params) override;
  int emitLeaveChannel() override;
  int startEchoTest() override;
  int stopEchoTest() override;
  // Records and stores the state (unchanged states are recorded too).
  void setConnectionState(int32_t state, int32_t reason) override;
  void setConnectionFailed(int32_t reason) override;
  int32_t getConnectionState() const override { return connectionState; }
  void onJoinSuccess(uint32_t linkId) override;
  void onLinkStateChanged(int32_t linkId, int32_t reason) override;
  void markConnectionActivity() override;
  bool checkConnectionTimeout() override;
  void updateMinLinkValue() override;
  int requestClientRoleChange() override;
  void renewToken(const std::string& token) override;
  bool isLocalAudioOff() override;
  bool isLocalVideoOff() override;
  void enterUnifiedMode() override;
  void leaveUnifiedMode() override;
  void sendAudioPacket(const rtc::ConnectionAudioPacket& packet) override;
  void sendAudioFrame(const rtc::AudioFrameRecord& frame) override;
  void sendVideoPacket(const rtc::ConnectionVideoPacket& packet) override;
  void sendMessageType101(const rtc::RtcpPacketRecord& message) override;
  void sendMessageType100(const rtc::MediaControlRecord& message) override;
  void sendVideoReportPacket(uint16_t type, uint32_t uid, const std::string& payload) override;
  int sendStreamMessage(uint16_t streamId, uint32_t sequence, const std::string& payload) override;
  int sendPeerPacket(const std::string& bytes) override;
  void requestRetransmission(uint32_t uid, uint32_t timeMs,
                             const std::vector<uint16_t>& sequences) override;
  // Stored whole in serverMessages.
  void sendServerMessage(const std::string& message) override;
  bool onAudioPackets(rtc::AudioPacketList& packets) override;
  void onVideoPacket(const rtc::VideoPacketRecord& packet) override;
  void onPeerPacket(const rtc::PeerPacketRecord& packet, int32_t kind) override;
  void onPeerPacketTimed(const rtc::PeerPacketRecord& packet, int32_t kind) override;
  void onDataStreamMessage(const rtc::DataStreamMessage& message) override;
  void onDataStreamSync(const rtc::DataStreamMessage& message) override;
  void onVideoRtcpFeedback(uint32_t uid, int32_t type, const std::string& bytes) override;
  rtc::CallStatsLogger* getCallStatsLogger() override { return statsLogger; }
};

class FakeKemLinkManager : public rtc::IKemLinkManager, public CallRecorder {
 public:
  bool linkUp = false;
  uint32_t joinedLink = 0;
  uint16_t minRtt = 0;
  int sendPeerPacketResult = 0;
  int socketFd = -1;
  std::vector<std::shared_ptr<rtc::IKemClient>> linkList;

  void join(const rtc::JoinParams& params) override;
  void startEchoTest() override;
  bool anyLinkUp() override;
  uint32_t joinedLinkId() override;
  uint16_t minLinkRtt() override;
  void sendAudioPacket(const rtc::AudioPacketRecord& packet) override;
  void sendAudioPackets(const rtc::AudioPacketList& packets) override;
  void sendVideoPacket(const rtc::VideoPacketRecord& packet) override;
  void requestVideoRetransfer(uint32_t uid, uint32_t timeMs, const std::vector<uint16_t>& sequences,
                              bool flag) override;
  void requestAudioRetransfer(uint32_t uid, uint32_t timeMs,
                              const std::vector<uint16_t>& sequences) override;
  void sendStreamMessage(const rtc::DataStreamMessage& message) override;
  void forwardPeerReport(const std::string& report) override;
  void sendStreamSync(const rtc::DataStreamMessage& message) override;
  int sendPeerPacket(const std::string& payload, bool audienceFlag) override;
  void sendRawBytes(const std::string& bytes) override;
  void sendRawBytesViaServer(const std::string& bytes) override;
  void sendBillMessage(const std::string& body) override;
  void sendLinkMessage(uint16_t kind, const void* first, const void* second) override;
  void requestClientRoleChange() override;
  void setAudioFecLevel(uint8_t level) override;
  int linkSocketFd() override;
  std::vector<std::shared_ptr<rtc::IKemClient>> links() override;
  void renewToken(const std::string& token) override;

  // What the sends carried, in order.
  std::vector<rtc::AudioPacketRecord> audioPackets;
  std::vector<rtc::AudioPacketList> audioLists;
  std::vector<rtc::VideoPacketRecord> videoPackets;
  std::vector<rtc::DataStreamMessage> streamMessages;
  std::vector<rtc::DataStreamMessage> streamSyncs;
  std::vector<std::string> peerPayloads;
  std::vector<std::string> peerReports;
};

// Tests raise answers with `eventSignal.emit(event)`.
class FakeApClient : public rtc::IApClient, public CallRecorder {
 public:
  int requestConfigResult = 0;
  // The params of the last configuration request.
  std::map<std::string, std::string> configParams;

  void requireAddress(const rtc::ApAddressRequest& request) override;
  int requestConfig(std::map<std::string, std::string> params, uint32_t flags) override;
  void stop() override;
};

class FakeCapabilitySync : public rtc::ICapabilitySync, public CallRecorder {
 public:
  void setCapabilityText(std::string text) override;
  void reset() override;
  void onCapabilitySet(uint64_t sequence, const std::string& text) override;
  void onCapabilitySetAck(uint64_t sequence) override;
};

// Peers are the uids in `peers`; answers come from the fields.
class FakePeerManager : public rtc::IPeerManager, public CallRecorder {
 public:
  std::vector<uint32_t> peers;
  bool unifiedModePeer = false;
  uint16_t delayMs = 0;
  uint8_t wantedStreamType = 255;
  uint8_t streamKind = 0;
  int32_t subscriptionCode = 0;

  void clear() override;
  int32_t onlineCount() override;
  bool isPeerOnline(uint32_t uid) override;
  bool onPeerEvent(uint32_t uid, int32_t type) override;
  void setPeerOffline(uint32_t uid, int32_t reason) override;
  void touch(uint32_t uid) override;
  void markUnifiedModePeer(uint32_t uid) override;
  void applyPeerState(uint32_t uid, uint32_t bits) override;
  bool hasUnifiedModePeer() override;
  bool getPeerStates(std::vector<rtc::PeerStateRecord>& states) override;
  bool getSubscriptionCodes(std::map<uint32_t, int32_t>& codes) override;
  bool setPeerRtt(uint32_t uid, uint16_t rttMs) override;
  void setReceiveDelay(int32_t ms) override;
  bool delayEstimate(uint32_t uid, uint16_t& delay) override;
  bool videoStreamTypeWanted(uint32_t uid, uint8_t& type) override;
  bool videoStreamKind(uint32_t uid, uint8_t& kind) override;
  void updateUsersStreamInfo(const std::vector<rtc::UserStreamInfo>& entries) override;

 private:
  bool known(uint32_t uid) const;
};

class FakeEngineNotification : public rtc::IRtcEngineNotification, public CallRecorder {
 public:
  bool muted = false;
  bool quiet = false;

  void setQuiet(bool value) override { quiet = value; }
  bool isQuiet() override { return quiet; }
  void onApiCallResult(int code, const char* api, const char* result) override;
  bool isMuted() override { return muted; }
  void setMuted(bool value) override { muted = value; }
  void connectPerCallSignals() override;
  void disconnectPerCallSignals() override;
  void onError(int32_t code, const char* message) override;
  void onWarning(int32_t code, const char* message) override;
  // Routes as the real object does: 109, 119, 123 to onError, other
  // non-zero codes to onWarning (both recorded).
  void reportErrorOrWarning(int32_t code) override;
  void onConnectionStateChanged(int32_t state, int32_t reason) override;
  void onJoinSuccess() override;
  void onClientRoleChanged(int32_t oldRole, int32_t newRole) override;
  void onStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length) override;
  void onTokenPrivilegeWillExpire(const char* token) override;
  void onUserAccountRegistered(uint32_t uid, const std::string& userAccount) override;
  void onCallStatistics(const rtc::CallStatsRecord& record) override;
  void onChannelMediaRelayStateChanged(int32_t state, int32_t code) override;
  void onCrossChannelEvent(int32_t event) override;
  void onEncryptionError(int error_type) override;
};

// A media-relay link's owner that writes down what the link reports, one
// line each ("joined 0", "failed 122", "renewed 0 tok"), under its notifier
// (links report on their worker); the gateway bookkeeping does nothing.
class RecordingKemClientOwner : public rtc::IKemClientOwner {
 public:
  void onKemClientJoined(const rtc::KemLinkResult& result) override {
    hear("joined " + std::to_string(result.code));
  }
  void onKemClientLinkFailed(const rtc::KemLinkResult& result) override {
    hear("failed " + std::to_string(result.code));
  }
  void onKemClientTokenRenewed(const rtc::KemTokenRenewal& renewal) override {
    hear("renewed " + std::to_string(renewal.code) + " " + renewal.token);
  }
  void noteTarvAddress(const std::string&, int32_t) override {}
  bool needsTarvRelookup() override { return false; }
  void restartTarvLookup() override {}
  bool hasPriorityServer() override { return false; }

  // Also for a test's own lines between the reports (a signal it watches).
  void hear(const std::string& line) {
    notifier.update([&] { heard.push_back(line); });
  }
  bool waitHeard(size_t n) {
    return notifier.waitUntil([&] { return heard.size() >= n; });
  }

  Notifier notifier;
  std::vector<std::string> heard;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_CALL_ENGINE_FAKES_CALL_ENGINE_FAKES_H_
