#include "sek_sdk/src/facilities/stats_events/reporter/join_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"

namespace qovix {
namespace rtc {

namespace {

// An empty text leaves the field at its default, so it needs no binding.
void setText(ReportEventType& event, const char* name, const std::string& value) {
  if (value.empty()) return;
  if (std::string* text = event.field(name)) *text = value;
}

template <typename M, typename R>
std::string frameDecoded(const R& record, const ProtobufCMessageDescriptor& type) {
  ReportEventType event(type);
  auto* m = event.message<M>();
  fillCommonHeader(record, event, m);
  m->peeruid = record.peer;
  m->availablepublish = record.availablePublish;
  m->peerpublishduration = record.peerPublishDuration;
  m->joinchannelsuccesselapse = record.joinChannelSuccessElapse;
  m->firstdrawnelapse = record.firstDrawnElapse;
  return packEnvelope(record.id, event);
}

template <typename M, typename R>
std::string frameTimeout(const R& record, const ProtobufCMessageDescriptor& type) {
  ReportEventType event(type);
  auto* m = event.message<M>();
  fillCommonHeader(record, event, m);
  m->peeruid = record.peer;
  m->availablepublish = record.availablePublish;
  m->peerpublishduration = record.peerPublishDuration;
  m->joinchannelsuccesselapse = record.joinChannelSuccessElapse;
  m->timeout = static_cast<int32_t>(static_cast<uint32_t>(record.timeout & 0xFFFFFFFF));
  return packEnvelope(record.id, event);
}

}  // namespace

std::string JoinChannelTimeoutReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__join_channel_timeout__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__JoinChannelTimeout>();
  fillCommonHeader(*this, event, m);
  m->timeout = timeout;
  return packEnvelope(id, event);
}

std::string PeerFirstVideoFrameDecodedReportEvent::convert() const {
  return frameDecoded<Io__Qovix__Pb__Kemsdk__PeerFirstVideoFrameDecoded>(
      *this, io__qovix__pb__kemsdk__peer_first_video_frame_decoded__descriptor);
}

std::string PeerFirstAudioFrameDecodedReportEvent::convert() const {
  return frameDecoded<Io__Qovix__Pb__Kemsdk__PeerFirstAudioFrameDecoded>(
      *this, io__qovix__pb__kemsdk__peer_first_audio_frame_decoded__descriptor);
}

std::string PeerFirstVideoFrameDecodedTimeoutReportEvent::convert() const {
  return frameTimeout<Io__Qovix__Pb__Kemsdk__PeerFirstVideoFrameDecodedTimeout>(
      *this, io__qovix__pb__kemsdk__peer_first_video_frame_decoded_timeout__descriptor);
}

std::string PeerFirstAudioFrameDecodedTimeoutReportEvent::convert() const {
  return frameTimeout<Io__Qovix__Pb__Kemsdk__PeerFirstAudioFrameDecodedTimeout>(
      *this, io__qovix__pb__kemsdk__peer_first_audio_frame_decoded_timeout__descriptor);
}

std::string APEventReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__apevent__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__APEvent>();
  fillCommonHeader(*this, event, m);
  m->sc = sc;
  m->ec = ec;
  m->success = success;
  m->firstsuccess = firstSuccess;
  std::vector<std::string>* list = event.repeatedField("serveriplist");
  setText(event, "serverip", serverIp);
  if (list != nullptr) list->insert(list->end(), serverIpList.begin(), serverIpList.end());
  m->flag = flag;
  m->connecttype = connectType;
  return packEnvelope(id, event);
}

std::string APWorkerEventReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__apworker_event__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__APWorkerEvent>();
  fillCommonHeader(*this, event, m);
  m->sc = sc;
  m->responsetime = responseTime;
  m->ec = ec;
  m->success = success;
  m->firstsuccess = 1;
  setText(event, "serverip", serverIp);
  setText(event, "servicename", serviceName);
  setText(event, "response_detail", response_detail);
  return packEnvelope(id, event);
}

std::string WorkerEventReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__worker_event__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__WorkerEvent>();
  fillCommonHeader(*this, event, m);
  setText(event, "command", command);
  setText(event, "actionType", actionType);
  m->workertype = workerType;
  // Query strings and user info carry credentials, and payloads carry
  // whatever the application streams: neither goes into a report.
  setText(event, "url", reportUrl(url));
  setText(event, "payload", payload.empty() ? std::string() : std::to_string(payload.size()));
  m->server_code = server_code;
  m->code = code;
  return packEnvelope(id, event);
}

std::string FirstJoinKemSuccessReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__first_join_kem_success__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__FirstJoinKemSuccess>();
  fillCommonHeader(*this, event, m);
  setText(event, "serverip", serverIp);
  m->responsetime = responseTime;
  setText(event, "ackedloginserverip", ackedLoginServerIp);
  setText(event, "wanIp", wanIp);
  setText(event, "configserviceversion", configServiceVersion);
  m->configelapsed = configElapsed;
  m->isabtestsuccess = isABTestSuccess;
  return packEnvelope(id, event);
}

}  // namespace rtc
}  // namespace qovix
