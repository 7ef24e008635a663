#include "sek_sdk/src/facilities/stats_events/reporter/peer_status_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"

namespace qovix {
namespace rtc {

namespace {

// Builds the message M of `type` from the header (with the peer when
// `with_peer`), lets `fill` add the event's own fields and packs the
// envelope.
template <typename M, typename F>
std::string convertWith(const ReportEventInfo& record, const ProtobufCMessageDescriptor& type,
                        bool with_peer, F fill) {
  ReportEventType event(type);
  auto* m = event.message<M>();
  fillCommonHeader(record, event, m);
  if (with_peer) m->peer = record.peer;
  fill(event, m);
  return packEnvelope(record.id, event);
}

}  // namespace

std::string PeerOnlineStatusReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__PeerOnlineStatus>(
      *this, io__qovix__pb__kemsdk__peer_online_status__descriptor, true,
      [](ReportEventType&, Io__Qovix__Pb__Kemsdk__PeerOnlineStatus*) {});
}

std::string PeerOfflineStatusReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__PeerOfflineStatus>(
      *this, io__qovix__pb__kemsdk__peer_offline_status__descriptor, true,
      [this](ReportEventType& event, Io__Qovix__Pb__Kemsdk__PeerOfflineStatus*) {
        if (std::string* text = event.field("reason")) *text = reason;
      });
}

std::string AudioMutePeerStatusReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__AudioMutePeerStatus>(
      *this, io__qovix__pb__kemsdk__audio_mute_peer_status__descriptor, true,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__AudioMutePeerStatus* m) {
        m->muted = muted;
      });
}

std::string VideoMutePeerStatusReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__VideoMutePeerStatus>(
      *this, io__qovix__pb__kemsdk__video_mute_peer_status__descriptor, true,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__VideoMutePeerStatus* m) {
        m->muted = muted;
      });
}

std::string AudioMuteAllStatusReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__AudioMuteAllStatus>(
      *this, io__qovix__pb__kemsdk__audio_mute_all_status__descriptor, false,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__AudioMuteAllStatus* m) { m->muted = muted; });
}

std::string VideoMuteAllStatusReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__VideoMuteAllStatus>(
      *this, io__qovix__pb__kemsdk__video_mute_all_status__descriptor, false,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__VideoMuteAllStatus* m) { m->muted = muted; });
}

std::string RenewTokenReportEvent::convert() const {
  // The token stays out.
  return convertWith<Io__Qovix__Pb__Kemsdk__RenewToken>(
      *this, io__qovix__pb__kemsdk__renew_token__descriptor, false,
      [](ReportEventType&, Io__Qovix__Pb__Kemsdk__RenewToken*) {});
}

std::string RenewTokenResReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__RenewTokenRes>(
      *this, io__qovix__pb__kemsdk__renew_token_res__descriptor, false,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__RenewTokenRes* m) {
        m->res_code = res_code;
      });
}

std::string VideoBandwidthAggressiveLevelReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__VideoBandwidthAggressiveLevel>(
      *this, io__qovix__pb__kemsdk__video_bandwidth_aggressive_level__descriptor, false,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__VideoBandwidthAggressiveLevel* m) {
        m->level = level;
      });
}

std::string AppSetMinPlayoutDelayReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__AppSetMinPlayoutDelay>(
      *this, io__qovix__pb__kemsdk__app_set_min_playout_delay__descriptor, false,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__AppSetMinPlayoutDelay* m) {
        m->playoutdelay = playoutDelay;
      });
}

std::string AppSetVideoStartBitRateReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__AppSetVideoStartBitRate>(
      *this, io__qovix__pb__kemsdk__app_set_video_start_bit_rate__descriptor, false,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__AppSetVideoStartBitRate* m) {
        m->startvideobitrate = startVideoBitRate;
      });
}

std::string SendVideoPacedReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__SendVideoPaced>(
      *this, io__qovix__pb__kemsdk__send_video_paced__descriptor, false,
      [this](ReportEventType&, Io__Qovix__Pb__Kemsdk__SendVideoPaced* m) {
        m->isenabled = isEnabled;
      });
}

}  // namespace rtc
}  // namespace qovix
