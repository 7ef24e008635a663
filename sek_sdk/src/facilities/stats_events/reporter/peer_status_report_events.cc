#include "sek_sdk/src/facilities/stats_events/reporter/peer_status_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_field_table.h"

namespace qovix {
namespace rtc {

std::string PeerOnlineStatusReportEvent::convert() const {
  using R = PeerOnlineStatusReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__peer_online_status__descriptor,
                        {{"peer", &R::peer}});
}

std::string PeerOfflineStatusReportEvent::convert() const {
  using R = PeerOfflineStatusReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__peer_offline_status__descriptor,
                        {{"peer", &R::peer}, {"reason", &R::reason}});
}

std::string AudioMutePeerStatusReportEvent::convert() const {
  using R = AudioMutePeerStatusReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__audio_mute_peer_status__descriptor,
                        {{"peer", &R::peer}, {"muted", &R::muted}});
}

std::string VideoMutePeerStatusReportEvent::convert() const {
  using R = VideoMutePeerStatusReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__video_mute_peer_status__descriptor,
                        {{"peer", &R::peer}, {"muted", &R::muted}});
}

std::string AudioMuteAllStatusReportEvent::convert() const {
  using R = AudioMuteAllStatusReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__audio_mute_all_status__descriptor,
                        {{"muted", &R::muted}});
}

std::string VideoMuteAllStatusReportEvent::convert() const {
  using R = VideoMuteAllStatusReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__video_mute_all_status__descriptor,
                        {{"muted", &R::muted}});
}

std::string RenewTokenReportEvent::convert() const {
  // The token stays out.
  return convertByTable(*this, io__qovix__pb__kemsdk__renew_token__descriptor, {});
}

std::string RenewTokenResReportEvent::convert() const {
  using R = RenewTokenResReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__renew_token_res__descriptor,
                        {{"res_code", &R::res_code}});
}

std::string VideoBandwidthAggressiveLevelReportEvent::convert() const {
  using R = VideoBandwidthAggressiveLevelReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__video_bandwidth_aggressive_level__descriptor,
                        {{"level", &R::level}});
}

std::string AppSetMinPlayoutDelayReportEvent::convert() const {
  using R = AppSetMinPlayoutDelayReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__app_set_min_playout_delay__descriptor,
                        {{"playoutDelay", &R::playoutDelay}});
}

std::string AppSetVideoStartBitRateReportEvent::convert() const {
  using R = AppSetVideoStartBitRateReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__app_set_video_start_bit_rate__descriptor,
                        {{"startVideoBitRate", &R::startVideoBitRate}});
}

std::string SendVideoPacedReportEvent::convert() const {
  using R = SendVideoPacedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__send_video_paced__descriptor,
                        {{"isEnabled", &R::isEnabled}});
}

}  // namespace rtc
}  // namespace qovix
