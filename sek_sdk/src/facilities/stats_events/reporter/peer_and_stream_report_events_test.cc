#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/converter_test_support.h"
#include "sek_sdk/src/facilities/stats_events/reporter/media_stream_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/peer_status_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/rating_report.h"

namespace qovix {
namespace rtc {
namespace {

using converter_test::Case;
using converter_test::checkCases;
using converter_test::fillHeader;
using converter_test::record;

const std::string kHeader = std::string(converter_test::kHeaderText) + "elapse: 33\n";

TEST(PeerStatusReportEventsTest, ConvertsAsProtocReadsThem) {
  std::vector<Case> cases = {
      {"online: header and the peer",
       record<PeerOnlineStatusReportEvent>([](auto& r) { fillHeader(r); }), "PeerOnlineStatus",
       kHeader + "peer: 44\n"},
      {"offline with reason", record<PeerOfflineStatusReportEvent>([](auto& r) {
         r.peer = 5;
         r.reason = "quit";
       }),
       "PeerOfflineStatus", "peer: 5\nreason: \"quit\"\n"},
      {"peer audio muted", record<AudioMutePeerStatusReportEvent>([](auto& r) {
         fillHeader(r);
         r.muted = true;
       }),
       "AudioMutePeerStatus", kHeader + "peer: 44\nmuted: true\n"},
      {"peer video unmuted: no muted field",
       record<VideoMutePeerStatusReportEvent>([](auto& r) { r.peer = 8; }), "VideoMutePeerStatus",
       "peer: 8\n"},
      {"all audio muted, no peer", record<AudioMuteAllStatusReportEvent>([](auto& r) {
         r.peer = 9;
         r.muted = true;
       }),
       "AudioMuteAllStatus", "muted: true\n"},
      {"all video muted", record<VideoMuteAllStatusReportEvent>([](auto& r) { r.muted = true; }),
       "VideoMuteAllStatus", "muted: true\n"},
      {"renew token never carries the token", record<RenewTokenReportEvent>([](auto& r) {
         fillHeader(r);
         r.token = "secret-token";
       }),
       "RenewToken", kHeader},
      {"renew result", record<RenewTokenResReportEvent>([](auto& r) { r.res_code = -7; }),
       "RenewTokenRes", "res_code: -7\n"},
      {"renew result 0 omitted", record<RenewTokenResReportEvent>([](auto& r) { r.lts = 1; }),
       "RenewTokenRes", "lts: 1\n"},
      {"rating without description", record<RatingReportEvent>([](auto& r) {
         fillHeader(r);
         r.vk = "app";
         r.rating = 5;
       }),
       "Rating", kHeader + "vk: \"app\"\nrating: 5\n"},
      {"bandwidth level",
       record<VideoBandwidthAggressiveLevelReportEvent>([](auto& r) { r.level = 2; }),
       "VideoBandwidthAggressiveLevel", "level: 2\n"},
      {"playout delay",
       record<AppSetMinPlayoutDelayReportEvent>([](auto& r) { r.playoutDelay = 150; }),
       "AppSetMinPlayoutDelay", "playoutDelay: 150\n"},
      {"start bit rate",
       record<AppSetVideoStartBitRateReportEvent>([](auto& r) { r.startVideoBitRate = 800; }),
       "AppSetVideoStartBitRate", "startVideoBitRate: 800\n"},
      {"paced sending", record<SendVideoPacedReportEvent>([](auto& r) { r.isEnabled = true; }),
       "SendVideoPaced", "isEnabled: true\n"},
  };
  checkCases(cases);
}

TEST(MediaStreamReportEventsTest, ConvertsAsProtocReadsThem) {
  std::vector<Case> cases = {
      {"switch", record<SwitchVideoStreamReportEvent>([](auto& r) {
         fillHeader(r);
         r.eventType = 1;
         r.expectedStream = 2;
         r.requestId = 3;
         r.beginTs = 1700000000000;
         r.endTs = 1700000000500;
       }),
       "SwitchVideoStream",
       kHeader + "eventType: 1\nexpectedStream: 2\nrequestId: 3\nbeginTs: 1700000000000\n" +
           "endTs: 1700000000500\n"},
      {"max payload, peer left out", record<MaxVideoPayloadSetReportEvent>([](auto& r) {
         r.peer = 4;
         r.maxPayload = 1200;
       }),
       "MaxVideoPayloadSet", "maxPayload: 1200\n"},
      {"decoded carries peer", record<FirstVideoFrameDecodedReportEvent>([](auto& r) {
         fillHeader(r);
         r.width = 640;
         r.height = 360;
       }),
       "FirstVideoFrameDecoded", kHeader + "peer: 44\nwidth: 640\nheight: 360\n"},
      {"drawn carries peer", record<FirstVideoFrameDrawedReportEvent>([](auto& r) {
         r.peer = 3;
         r.width = 1;
       }),
       "FirstVideoFrameDrawed", "peer: 3\nwidth: 1\n"},
      {"selected", record<VideoStreamSelectedReportEvent>([](auto& r) {
         r.peer = 3;
         r.streamType = 1;
       }),
       "VideoStreamSelected", "streamType: 1\n"},
      {"change request",
       record<VideoStreamChangeRequestReportEvent>([](auto& r) { r.streamType = 2; }),
       "VideoStreamChangeRequest", "streamType: 2\n"},
      {"data sent", record<FirstDataPacketSentReportEvent>([](auto& r) { r.transportType = 1; }),
       "FirstDataPacketSent", "transportType: 1\n"},
      {"data received, empty texts", record<FirstDataPacketReceivedReportEvent>([](auto& r) {
         r.uid = 6;
         r.transportType = 2;
       }),
       "FirstDataPacketReceived", "uid: 6\ntransportType: 2\n"},
      {"default peer status",
       record<DefaultPeerStatusReportEvent>([](auto& r) { r.streamType = 1; }), "DefaultPeerStatus",
       "streamType: 1\n"},
      {"fallback", record<RemoteFallbackStatusReportEvent>([](auto& r) {
         r.src = 1;
         r.dst = 2;
       }),
       "RemoteFallbackStatus", "src: 1\ndst: 2\n"},
      {"all defaults: id only", record<RemoteFallbackStatusReportEvent>([](auto&) {}),
       "RemoteFallbackStatus", ""},
  };
  checkCases(cases);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
