#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_CALL_REPORTER_CALL_EVENT_REPORTER_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_CALL_REPORTER_CALL_EVENT_REPORTER_H_

// The call event reporter: turns the happenings of one call into report
// events. It connects one hook to each signal of the call context it
// reports on; a hook fills a report record with the call's common header
// and its own members and hands it to the report-event listeners, where the
// event reporter judges it and the report service sends it.
//
//   services.makeCallEventReporter = [sources](CallContext& c) {
//     return std::make_unique<CallEventReporter>(c, sources);
//   };
//
// No hook ever puts a token into a record: token notices and renewals are
// reported by their entries and codes only.
//
// Beside it, each call's quality hook registers the call's quality reporter
// with the statistics collector and feeds it the data-stream and application
// counters (call_quality_hook.h). It reads the call engine, so it sits with the
// SDK core.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/join_report_events.h"
#include "sek_sdk_private/src/call_engine/call_report_hooks.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

class CallContext;
class PrivilegeWillExpireNotice;
class ReportEventListeners;
class ReportService;
struct AbTestEntry;
struct CrashEventRecord;
struct CustomReportMessage;
struct FirstRemoteInfo;
struct JoinParams;
struct KemLinkResult;
struct PeerFirstFrameRecord;
struct ReportEventInfo;
struct TarvResult;
struct VideoStreamSwitchEvent;

// The device's network as the base context sees it.
struct ReportNetworkFacts {
  int32_t type = -1;
  int32_t subtype = 0;
  int32_t signalLevel = 0;
  int32_t rssi = 0;
};

// What the reporter reads outside the call context. Every entry may be
// empty: its members are then reported as unknown (empty texts, the
// records' initial numbers).
struct CallReportSources {
  // Where records go; empty: the process's registry.
  std::function<ReportEventListeners*()> listeners;
  std::function<std::string()> appId;
  std::function<std::string()> deviceId;
  std::function<std::string()> installId;
  // The SDK version text; the build number through `build`.
  std::function<std::string(int32_t* build)> sdkVersion;
  std::function<bool(ReportNetworkFacts* out)> network;
  // The process's report service and its report-domain resolution time
  // (-1 before one); without a service no statistics event is sent.
  std::function<ReportService*()> reportService;
  std::function<int32_t()> dnsParsedTime;
  // The call's media-relay link count.
  std::function<int32_t()> linkCount;
  // The configuration service's version text, its elapsed time and whether
  // the call's A/B test succeeded.
  std::function<std::string()> configServiceVersion;
  std::function<int32_t()> configElapsed;
  std::function<bool()> abTestSuccess;
  // Clocks in ms; empty: the call context's services, else the system.
  std::function<int64_t()> tickMs;
  std::function<int64_t()> nowMs;
};

// The access-point answer as the report builders read it.
struct ApEventData {
  uint32_t cid = 0;
  uint32_t uid = 0;
  bool hasServerAddress = false;
  commons::SocketAddress serverAddress;
  bool hasAddressList = false;
  std::vector<commons::SocketAddress> addressList;
  std::vector<std::string> serverIpTexts;
  int32_t successCount = 0;
  int32_t responseTime = 0;
  int32_t errorCode = 0;
  int32_t serverCode = 0;
  uint16_t flag = 0;
  std::string serviceName;
  std::string responseDetail;
  int32_t connectType = 0;

  // From the access-point client's event: the answering server, else the
  // servers that timed out; the kind bits are the flag word.
  static ApEventData fromApEvent(const ApEvent& event);
};

// Fills the access-point members of `record` from `data`.
void fillApEventFields(APEventReportEvent* record, const ApEventData& data);

// The config service's own access-point events, outside any call: -2 for
// an empty `sid` (nothing reported), else 0 once the record went to
// `listeners` (none: dropped).
int reportApEvent(const std::string& sid, const ApEventData& data, ReportEventListeners* listeners);

// Thread: the major worker; constructed, called by its signals and
// destroyed there.
class CallEventReporter : public ICallReportHook, public SignalSubscriber {
 public:
  static constexpr int32_t kApWorkerFlag = 256;
  static constexpr uint32_t kStatsDelayMs = 5000;

  // `context` outlives the reporter.
  CallEventReporter(CallContext& context, CallReportSources sources);
  ~CallEventReporter() override;
  CallEventReporter(const CallEventReporter&) = delete;
  CallEventReporter& operator=(const CallEventReporter&) = delete;

  // The hooks, one per signal, in connection order.
  void onUserAnalytics(const CustomReportMessage& message);
  void onSession(const JoinParams& params);
  void onApEvent(const ApEventData& data);
  void onTarv(const TarvResult& answer);
  void onKem(const KemLinkResult& answer);
  void onQuit();
  void onNetworkInformation(bool ip_layer_changed, int32_t old_type, int32_t new_type);
  void onSwitchVideoStream(const VideoStreamSwitchEvent& event);
  void onMaxVideoPayloadSet(int32_t max_payload);
  void onFirstAudioPacketSent(uint8_t codec);
  void onFirstAudioPacketReceived(uint32_t uid, const FirstRemoteInfo& info);
  void onAudioSendingStopped(const std::string& reason);
  void onAudioDisabled();
  void onAudioEnabled();
  void onFirstVideoPacketSent(uint8_t codec);
  void onFirstVideoPacketReceived(uint32_t uid, const FirstRemoteInfo& info);
  void onFirstVideoFrameDecoded(uint32_t uid, int32_t width, int32_t height, int32_t elapsed);
  void onFirstVideoFrameDrawed(uint32_t uid, int32_t width, int32_t height, int32_t elapsed);
  void onVideoSendingStopped(const std::string& reason);
  void onVideoDisabled();
  void onVideoEnabled();
  void onVideoStreamSelected(uint32_t uid, int32_t stream_type);
  void onVideoStreamChangeRequest(int32_t stream_type);
  void onFirstDataPacketSent(uint16_t stream_id);
  void onFirstDataPacketReceived(uint32_t uid, const FirstRemoteInfo& info);
  void onError(int32_t code, const std::string& description);
  void onPeerOnlineStatus(uint32_t uid);
  void onPeerOfflineStatus(uint32_t uid, const std::string& reason);
  void onAudioMutePeerStatus(uint32_t uid, bool muted);
  void onVideoMutePeerStatus(uint32_t uid, bool muted);
  void onRemoteFallbackStatus(uint32_t uid, int32_t src, int32_t dst);
  void onAudioMuteAllStatus(bool muted);
  void onVideoMuteAllStatus(bool muted);
  void onDefaultPeerStatus(int32_t stream_type);
  void onVideoBandwidthAggressiveLevel(int32_t level);
  void onPPrivilegeWillExpire(const PrivilegeWillExpireNotice& notice);
  void onRenewToken(const std::string& token);
  void onRenewTokenRes(int32_t code);
  void onSendVideoPaced(bool enabled);
  void onABTest(const AbTestEntry& entry, int64_t wall_ms);
  void onAppSetMinPlayoutDelay(int32_t delay_ms);
  void onAppSetVideoStartBitRate(int32_t bitrate);
  void onJoinChannelTimeout(int32_t timeout_ms);
  void onPeerFirstVideoFrameDecoded(const PeerFirstFrameRecord& record);
  void onPeerFirstVideoFrameDecodedTimeout(const PeerFirstFrameRecord& record);
  void onPeerFirstAudioFrameDecoded(const PeerFirstFrameRecord& record);
  void onPeerFirstAudioFrameDecodedTimeout(const PeerFirstFrameRecord& record);
  void onCrashEvent(const CrashEventRecord& record);

  // The builders the hooks hand over to.
  void reportApWorkerEvent(const ApEventData& data);
  void reportCallApEvent(const ApEventData& data);
  void reportFirstJoinKemSuccess(const KemLinkResult& answer);
  void reportStats();

  // Milliseconds since the call began, in 64 bits; 0 while the begin time
  // lies ahead.
  int64_t callElapsed() const;

 private:
  void subscribe();
  // The call's common header.
  void fillHeader(ReportEventInfo* record, int32_t id) const;
  void notify(const ReportEventInfo& record) const;
  // A Record with the call's header and what `fill` adds, to the listeners.
  template <typename Record, typename Fill>
  void report(const Fill& fill) const;
  template <typename Record>
  void report() const;
  ReportEventListeners* listeners() const;
  int64_t tickMs() const;
  int64_t nowMs() const;

  CallContext& context_;
  CallReportSources sources_;
  std::set<int32_t> reported_errors_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_CALL_REPORTER_CALL_EVENT_REPORTER_H_
