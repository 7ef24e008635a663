#include "sek_sdk/src/facilities/stats_events/reporter/join_report_events.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/converter_test_support.h"

namespace qovix {
namespace rtc {
namespace {

using converter_test::Case;
using converter_test::checkCases;
using converter_test::fillHeader;
using converter_test::record;

const std::string kHeader = std::string(converter_test::kHeaderText) + "elapse: 33\n";

TEST(JoinReportEventsTest, FirstFrameAndTimeoutsConvertAsProtocReadsThem) {
  std::vector<Case> cases = {
      {"join timeout: no ip field", record<JoinChannelTimeoutReportEvent>([](auto& r) {
         fillHeader(r);
         r.timeout = 10000;
       }),
       "JoinChannelTimeout",
       "lts: 1700000000123\nsid: \"sid-1\"\ncname: \"room\"\ncid: 11\nuid: 22\ntimeout: 10000\n"
       "elapse: 33\n"},
      {"video decoded: uid local, peeruid remote",
       record<PeerFirstVideoFrameDecodedReportEvent>([](auto& r) {
         fillHeader(r);
         r.peerPublishDuration = 1;
         r.joinChannelSuccessElapse = 2;
         r.firstDrawnElapse = 3;
         r.availablePublish = true;
       }),
       "PeerFirstVideoFrameDecoded",
       "lts: 1700000000123\nsid: \"sid-1\"\ncname: \"room\"\ncid: 11\nelapse: 33\npeeruid: 44\n"
       "peerPublishDuration: 1\njoinChannelSuccessElapse: 2\navailablePublish: true\n"
       "firstDrawnElapse: 3\nuid: 22\n"},
      {"audio decoded", record<PeerFirstAudioFrameDecodedReportEvent>([](auto& r) {
         r.peer = 7;
         r.firstDrawnElapse = 9;
       }),
       "PeerFirstAudioFrameDecoded", "peeruid: 7\nfirstDrawnElapse: 9\n"},
      {"video timeout keeps the low 32 bits",
       record<PeerFirstVideoFrameDecodedTimeoutReportEvent>([](auto& r) {
         r.ip = "192.0.2.1";
         r.uid = 1;
         r.peer = 2;
         r.timeout = 0x100000005LL;
         r.availablePublish = true;
       }),
       "PeerFirstVideoFrameDecodedTimeout",
       "uid: 1\npeeruid: 2\ntimeout: 5\navailablePublish: true\n"},
      {"audio timeout, negative low half",
       record<PeerFirstAudioFrameDecodedTimeoutReportEvent>([](auto& r) {
         fillHeader(r);
         r.timeout = 0xFFFFFFFFLL;
         r.peerPublishDuration = 4;
         r.joinChannelSuccessElapse = 5;
       }),
       "PeerFirstAudioFrameDecodedTimeout",
       "lts: 1700000000123\nsid: \"sid-1\"\ncname: \"room\"\ncid: 11\nuid: 22\npeeruid: 44\n"
       "timeout: -1\nelapse: 33\npeerPublishDuration: 4\njoinChannelSuccessElapse: 5\n"},
  };
  checkCases(cases);
}

TEST(JoinReportEventsTest, ServerAnswersConvertAsProtocReadsThem) {
  auto ap = std::make_shared<APEventReportEvent>();
  ap->id = APEventReportEvent::kEventId;
  ap->serverIpList = {"198.51.100.3", "198.51.100.1", "198.51.100.2"};
  ap->serverIp = "198.51.100.1";
  ap->success = true;
  ap->flag = 4;
  ap->connectType = 2;
  std::vector<Case> cases = {
      {"access point with three servers", ap, "APEvent",
       "success: true\nserverIp: \"198.51.100.1\"\nserverIpList: \"198.51.100.3\"\n"
       "serverIpList: \"198.51.100.1\"\nserverIpList: \"198.51.100.2\"\nflag: 4\nconnectType: 2\n"},
      {"access point, empty list", record<APEventReportEvent>([](auto& r) {
         fillHeader(r);
         r.ec = 1;
         r.sc = 2;
         r.firstSuccess = true;
       }),
       "APEvent", kHeader + "ec: 1\nsc: 2\nfirstSuccess: true\n"},
      {"worker answer always first success", record<APWorkerEventReportEvent>([](auto& r) {
         r.success = false;
         r.ec = 3;
         r.sc = 4;
         r.responseTime = 50;
         r.serverIp = "198.51.100.9";
         r.serviceName = "svc";
         r.response_detail = "detail";
       }),
       "APWorkerEvent",
       "ec: 3\nsc: 4\nserverIp: \"198.51.100.9\"\nfirstSuccess: true\nresponseTime: 50\n"
       "serviceName: \"svc\"\nresponse_detail: \"detail\"\n"},
      {"live-stream worker: url stripped, payload as its length",
       record<WorkerEventReportEvent>([](auto& r) {
         fillHeader(r);
         r.command = "publish";
         r.actionType = "start";
         r.url = "https://user:pw@worker.example/v1/stream?token=abc";
         r.payload = "{\"key\":\"streamkey\"}";
         r.server_code = 200;
         r.code = -1;
         r.workerType = 2;
       }),
       "WorkerEvent",
       kHeader + "command: \"publish\"\nactionType: \"start\"\n" +
           "url: \"https://worker.example/v1/stream\"\npayload: \"19\"\nserver_code: 200\n" +
           "code: -1\nworkerType: 2\n"},
      {"first join: no ip field", record<FirstJoinKemSuccessReportEvent>([](auto& r) {
         fillHeader(r);
         r.serverIp = "198.51.100.4";
         r.responseTime = 30;
         r.ackedLoginServerIp = "198.51.100.5";
         r.wanIp = "203.0.113.2";
         r.configServiceVersion = "v7";
         r.configElapsed = 12;
         r.isABTestSuccess = true;
       }),
       "FirstJoinKemSuccess",
       "sid: \"sid-1\"\ncname: \"room\"\ncid: 11\nlts: 1700000000123\nuid: 22\nelapse: 33\n"
       "serverIp: \"198.51.100.4\"\nresponseTime: 30\nackedLoginServerIp: \"198.51.100.5\"\n"
       "wanIp: \"203.0.113.2\"\nconfigServiceVersion: \"v7\"\nconfigElapsed: 12\n"
       "isABTestSuccess: true\n"},
  };
  checkCases(cases);
  EXPECT_EQ(ap->serverIpList.size(), 3U) << "the record keeps its list";
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
