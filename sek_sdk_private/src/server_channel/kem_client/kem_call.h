#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CALL_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CALL_H_

// What the media-relay clients and their link manager read and write of
// their call: its ids, keys and states, its parameters, the call engine's
// parts they call back (call manager, peer manager, media control,
// notification), and the signals they take part in. The call engine gives
// the call context's form (CallContextKemCall,
// call_engine/call_context_kem_call.h); the clients see no more of the call
// than this.
//
// Thread: the major worker only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class JsonDocument;
class PackableMessage;
}  // namespace commons

namespace rtc {

class CallParameterHelper;
class CallParameters;
class CapabilityManager;
class ICallManager;
class IMediaControl;
class IPeerManager;
class IRetransmissionBandwidth;
class IRtcEngineNotification;
class KemAudioQosNotification;
class KemBandwidthReportNotification;
class KemSpeakerAudioQosNotification;
class LocalStreamState;
class PrivilegeWillExpireNotice;
struct KemLinkQualityReport;
struct KemLinkResult;
struct ListenerStats;
struct PeerStateEvent;
struct VideoStreamSwitchEvent;

class IKemCall {
 public:
  // Ids, keys and states of the call.
  virtual uint32_t getLocalUid() const = 0;
  virtual void setLocalUid(uint32_t uid) = 0;
  virtual uint32_t channelId() const = 0;
  virtual void setChannelId(uint32_t cid) = 0;
  virtual const std::string& channelName() const = 0;
  virtual std::string getLocalUserAccount() const = 0;
  virtual const std::string& key() const = 0;
  virtual void setKey(const std::string& key) = 0;
  virtual const std::string& info() const = 0;
  virtual const std::string& sessionId() const = 0;
  virtual CallState callState() const = 0;
  virtual int64_t callStartTime() const = 0;
  virtual int32_t getClientRole() const = 0;
  virtual void setClientRole(int32_t role) = 0;
  // kLoginSingle, kLoginParallel or kLoginRefused.
  virtual int32_t loginStrategy() const = 0;
  virtual void setLoginStrategy(int32_t strategy) = 0;
  virtual int32_t getNetworkType() const = 0;
  virtual bool isUnifiedCommunication() const = 0;
  virtual bool compatibleMode() const = 0;
  virtual bool isEncryptionEnabled() const = 0;
  // What the gateway's join answer told the call.
  virtual uint32_t gatewayValue() const = 0;
  virtual const std::string& gatewayText() const = 0;
  // The first media-relay login's server time is kept; later ones are not.
  virtual void noteKemLoginServerTime(uint64_t server_ms) = 0;
  virtual bool getTargetBitrates(TargetBitrateRecord& record) const = 0;

  // The call's parameters, read by item (the clients change none) and set by
  // key.
  virtual const CallParameters& parameters() const = 0;
  virtual CallParameterHelper& getCallParameterHelper() = 0;
  virtual int setEngineParameters(const commons::JsonDocument& document, bool keep_unmatched,
                                  bool quiet) = 0;
  virtual LocalStreamState& localStreamState() = 0;

  // The call engine's parts; each may be null (the peer manager empty).
  virtual ICallManager* getCallManager() const = 0;
  virtual std::shared_ptr<IPeerManager> getPeerManager() const = 0;
  virtual IMediaControl* getMediaControl() const = 0;
  virtual IRtcEngineNotification* getNotification() const = 0;
  virtual CapabilityManager* getCapabilityManager() const = 0;
  virtual IRetransmissionBandwidth* getRetransmissionBandwidth() const = 0;
  // The channel quitter stops leaving channel `cid` as user `uid`.
  virtual void stopQuitChannel(uint32_t cid, uint32_t uid) = 0;
  // Keeps `object` until `done` answers true (a leaving link's last bytes).
  virtual void keepUntilDone(std::shared_ptr<void> object, std::function<bool()> done) = 0;

  // The signals the clients raise or hear.
  virtual Signal<>& leaveChannelSignal() = 0;
  virtual Signal<>& localStreamStateSignal() = 0;
  virtual Signal<>& gatewayRetrySignal() = 0;
  virtual Signal<bool>& communicationModeSignal() = 0;
  virtual Signal<bool>& localVideoEnabledSignal() = 0;
  virtual Signal<bool>& tokenExpirySignal() = 0;
  virtual Signal<int32_t>& rexferRateSignal() = 0;
  virtual Signal<int32_t>& renewTokenResponseSignal() = 0;
  virtual Signal<int32_t>& maxVideoPayloadSignal() = 0;
  virtual Signal<int32_t, int32_t>& kemControlSignal() = 0;
  virtual Signal<int32_t, int32_t>& localUserEventSignal() = 0;
  virtual Signal<int32_t, uint32_t, int32_t>& streamTypeSignal() = 0;
  virtual Signal<bool, int32_t, int32_t>& networkChangedSignal() = 0;
  virtual Signal<const std::string&>& tokenRenewedSignal() = 0;
  virtual Signal<uint32_t, const std::string&, int32_t>& peerOfflineSignal() = 0;
  virtual Signal<const KemLinkResult&>& kemLoginSignal() = 0;
  virtual Signal<const KemLinkQualityReport&>& kemLinkQualitySignal() = 0;
  virtual Signal<const PrivilegeWillExpireNotice&>& tokenNoticeSignal() = 0;
  virtual Signal<int32_t, const KemSpeakerAudioQosNotification&>& speakerAudioQosSignal() = 0;
  virtual Signal<int32_t, const KemAudioQosNotification&>& audioQosSignal() = 0;
  virtual Signal<int32_t, const KemBandwidthReportNotification&>& bandwidthReportSignal() = 0;
  virtual Signal<uint32_t, const ListenerStats&>& audioListenerStatsSignal() = 0;
  virtual Signal<uint32_t, const ListenerStats&>& videoListenerStatsSignal() = 0;
  virtual Signal<const VideoStreamSwitchEvent&>& switchLiveVideoStreamSignal() = 0;
  virtual Signal<const commons::PackableMessage&>& reportSignal() = 0;
  virtual Signal<const PeerStateEvent&>& peerStatesSignal() = 0;
  // The transport client's link reports: per-peer receive jitter (122),
  // up and down jitter (123), link values (124), send estimate (125).
  virtual Signal<int32_t, int32_t, int32_t>& kemEvent122Signal() = 0;
  virtual Signal<int32_t, int32_t>& kemEvent123Signal() = 0;
  virtual Signal<int32_t, int32_t, int32_t>& kemEvent124Signal() = 0;
  virtual Signal<int32_t>& kemEvent125Signal() = 0;

 protected:
  virtual ~IKemCall() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CALL_H_
