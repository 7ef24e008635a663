#include "sek_sdk/src/facilities/stats_events/reporter/media_flow_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"

namespace qovix {
namespace rtc {

namespace {

// The header alone.
template <typename M>
std::string headerOnly(const ReportEventInfo& record, const ProtobufCMessageDescriptor& type) {
  ReportEventType event(type);
  fillCommonHeader(record, event, event.message<M>());
  return packEnvelope(record.id, event);
}

// The header and a codec, with the peer when `with_peer`.
template <typename M>
std::string withCodec(const ReportEventInfo& record, const ProtobufCMessageDescriptor& type,
                      int32_t codec, bool with_peer) {
  ReportEventType event(type);
  auto* m = event.message<M>();
  fillCommonHeader(record, event, m);
  if (with_peer) m->peer = record.peer;
  m->codec = codec;
  return packEnvelope(record.id, event);
}

template <typename M>
std::string withReason(const ReportEventInfo& record, const ProtobufCMessageDescriptor& type,
                       const std::string& reason) {
  ReportEventType event(type);
  fillCommonHeader(record, event, event.message<M>());
  if (std::string* text = event.field("reason")) *text = reason;
  return packEnvelope(record.id, event);
}

}  // namespace

std::string FirstAudioPacketSentReportEvent::convert() const {
  return withCodec<Io__Qovix__Pb__Kemsdk__FirstAudioPacketSent>(
      *this, io__qovix__pb__kemsdk__first_audio_packet_sent__descriptor, codec, false);
}

std::string FirstAudioPacketReceivedReportEvent::convert() const {
  return withCodec<Io__Qovix__Pb__Kemsdk__FirstAudioPacketReceived>(
      *this, io__qovix__pb__kemsdk__first_audio_packet_received__descriptor, codec, true);
}

std::string AudioSendingStoppedReportEvent::convert() const {
  return withReason<Io__Qovix__Pb__Kemsdk__AudioSendingStopped>(
      *this, io__qovix__pb__kemsdk__audio_sending_stopped__descriptor, reason);
}

std::string AudioDisabledReportEvent::convert() const {
  return headerOnly<Io__Qovix__Pb__Kemsdk__AudioDisabled>(
      *this, io__qovix__pb__kemsdk__audio_disabled__descriptor);
}

std::string AudioEnabledReportEvent::convert() const {
  return headerOnly<Io__Qovix__Pb__Kemsdk__AudioEnabled>(
      *this, io__qovix__pb__kemsdk__audio_enabled__descriptor);
}

std::string FirstVideoPacketSentReportEvent::convert() const {
  return withCodec<Io__Qovix__Pb__Kemsdk__FirstVideoPacketSent>(
      *this, io__qovix__pb__kemsdk__first_video_packet_sent__descriptor, codec, false);
}

std::string FirstVideoPacketReceivedReportEvent::convert() const {
  return withCodec<Io__Qovix__Pb__Kemsdk__FirstVideoPacketReceived>(
      *this, io__qovix__pb__kemsdk__first_video_packet_received__descriptor, codec, true);
}

std::string VideoSendingStoppedReportEvent::convert() const {
  return withReason<Io__Qovix__Pb__Kemsdk__VideoSendingStopped>(
      *this, io__qovix__pb__kemsdk__video_sending_stopped__descriptor, reason);
}

std::string VideoDisabledReportEvent::convert() const {
  return headerOnly<Io__Qovix__Pb__Kemsdk__VideoDisabled>(
      *this, io__qovix__pb__kemsdk__video_disabled__descriptor);
}

std::string VideoEnabledReportEvent::convert() const {
  return headerOnly<Io__Qovix__Pb__Kemsdk__VideoEnabled>(
      *this, io__qovix__pb__kemsdk__video_enabled__descriptor);
}

}  // namespace rtc
}  // namespace qovix
