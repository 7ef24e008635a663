#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_KEM_CALL_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_KEM_CALL_H_

// The call context's form of the media-relay clients' view of their call
// (IKemCall): the clients and their link manager sit below the call engine
// and see no more of the call than that view.
//
// Thread: the major worker only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"

namespace qovix {
namespace rtc {

class CallContext;

// Over the call context, which outlives it.
class CallContextKemCall : public IKemCall {
 public:
  explicit CallContextKemCall(CallContext* context) : context_(context) {}

  uint32_t getLocalUid() const override;
  void setLocalUid(uint32_t uid) override;
  uint32_t channelId() const override;
  void setChannelId(uint32_t cid) override;
  const std::string& channelName() const override;
  std::string getLocalUserAccount() const override;
  const std::string& key() const override;
  void setKey(const std::string& key) override;
  const std::string& info() const override;
  const std::string& sessionId() const override;
  CallState callState() const override;
  int64_t callStartTime() const override;
  int32_t getClientRole() const override;
  void setClientRole(int32_t role) override;
  int32_t loginStrategy() const override;
  void setLoginStrategy(int32_t strategy) override;
  int32_t getNetworkType() const override;
  bool isUnifiedCommunication() const override;
  bool compatibleMode() const override;
  bool isEncryptionEnabled() const override;
  uint32_t gatewayValue() const override;
  const std::string& gatewayText() const override;
  void noteKemLoginServerTime(uint64_t server_ms) override;
  bool getTargetBitrates(TargetBitrateRecord& record) const override;
  const CallParameters& parameters() const override;
  CallParameterHelper& getCallParameterHelper() override;
  int setEngineParameters(const commons::JsonDocument& document, bool keep_unmatched,
                          bool quiet) override;
  LocalStreamState& localStreamState() override;
  ICallManager* getCallManager() const override;
  std::shared_ptr<IPeerManager> getPeerManager() const override;
  IMediaControl* getMediaControl() const override;
  IRtcEngineNotification* getNotification() const override;
  CapabilityManager* getCapabilityManager() const override;
  IRetransmissionBandwidth* getRetransmissionBandwidth() const override;
  void stopQuitChannel(uint32_t cid, uint32_t uid) override;
  void keepUntilDone(std::shared_ptr<void> object, std::function<bool()> done) override;
  Signal<>& leaveChannelSignal() override;
  Signal<>& localStreamStateSignal() override;
  Signal<>& gatewayRetrySignal() override;
  Signal<bool>& communicationModeSignal() override;
  Signal<bool>& localVideoEnabledSignal() override;
  Signal<bool>& tokenExpirySignal() override;
  Signal<int32_t>& rexferRateSignal() override;
  Signal<int32_t>& renewTokenResponseSignal() override;
  Signal<int32_t>& maxVideoPayloadSignal() override;
  Signal<int32_t, int32_t>& kemControlSignal() override;
  Signal<int32_t, int32_t>& localUserEventSignal() override;
  Signal<int32_t, uint32_t, int32_t>& streamTypeSignal() override;
  Signal<bool, int32_t, int32_t>& networkChangedSignal() override;
  Signal<const std::string&>& tokenRenewedSignal() override;
  Signal<uint32_t, const std::string&, int32_t>& peerOfflineSignal() override;
  Signal<const KemLinkResult&>& kemLoginSignal() override;
  Signal<const KemLinkQualityReport&>& kemLinkQualitySignal() override;
  Signal<const PrivilegeWillExpireNotice&>& tokenNoticeSignal() override;
  Signal<int32_t, const KemSpeakerAudioQosNotification&>& speakerAudioQosSignal() override;
  Signal<int32_t, const KemAudioQosNotification&>& audioQosSignal() override;
  Signal<int32_t, const KemBandwidthReportNotification&>& bandwidthReportSignal() override;
  Signal<uint32_t, const ListenerStats&>& audioListenerStatsSignal() override;
  Signal<uint32_t, const ListenerStats&>& videoListenerStatsSignal() override;
  Signal<const VideoStreamSwitchEvent&>& switchLiveVideoStreamSignal() override;
  Signal<const commons::PackableMessage&>& reportSignal() override;
  Signal<const PeerStateEvent&>& peerStatesSignal() override;
  Signal<int32_t, int32_t, int32_t>& kemEvent122Signal() override;
  Signal<int32_t, int32_t>& kemEvent123Signal() override;
  Signal<int32_t, int32_t, int32_t>& kemEvent124Signal() override;
  Signal<int32_t>& kemEvent125Signal() override;

 private:
  CallContext* context_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_KEM_CALL_H_
