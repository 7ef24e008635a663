#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/converter_test_support.h"
#include "sek_sdk/src/facilities/stats_events/reporter/diagnostic_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/nested_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"

namespace qovix {
namespace rtc {

namespace {

using converter_test::Case;
using converter_test::checkCases;
using converter_test::fillHeader;
using converter_test::record;

const std::string kHeader = std::string(converter_test::kHeaderText) + "elapse: 33\n";

TEST(DiagnosticReportEventsTest, ConvertsAsProtocReadsThem) {
  const std::string device_hash = reportIdHash("device-9");
  std::vector<Case> cases = {
      {"error", record<ErrorReportEvent>([](auto& r) {
         fillHeader(r);
         r.errorNo = 17;
         r.description = "bad";
       }),
       "Error", kHeader + "errorNo: 17\ndescription: \"bad\"\n"},
      {"error, empty description", record<ErrorReportEvent>([](auto& r) { r.errorNo = 1; }),
       "Error", "errorNo: 1\n"},
      {"crash: fixed codes, no ip, hashed device", record<CrashEventReportEvent>([](auto& r) {
         fillHeader(r);
         r.lstLts = 1;
         r.lstCrashAddr = 2;
         r.lstLdBegin = 3;
         r.lstLdEnd = 4;
         r.lstCrashUid = "u9";
         r.isDumpFile = true;
         r.session.lstSessionId = "s9";
         r.session.lstChannelName = "c9";
         r.session.lstNetwork = 5;
         r.session.lstClientRole = 6;
         r.session.lstServiceId = "svc";
         r.session.lstSdkVer = "4.1";
         r.session.deviceid = "device-9";
         r.session.appid = "app9";
         r.lstBuildNo = 7;
       }),
       "CrashEvent",
       "lts: 1700000000123\nsid: \"sid-1\"\ncname: \"room\"\ncid: 11\nuid: 22\nelapse: 33\n"
       "crashVer: 1\nlstLts: 1\nlstCrashAddr: 2\nlstLdBegin: 3\nlstLdEnd: 4\n"
       "lstServiceId: \"svc\"\nlstSessionId: \"s9\"\nlstChannelName: \"c9\"\nlstSdkVer: \"4.1\"\n"
       "lstNetwork: 5\nlstClientRole: 6\nlstCrashUid: \"u9\"\nlstBuildNo: 7\nisDumpFile: true\n"
       "os: 1\ndeviceid: \"" +
           device_hash + "\"\nappid: \"app9\"\ncpuarch: 5\n"},
      {"crash, empty record keeps the fixed codes", record<CrashEventReportEvent>([](auto&) {}),
       "CrashEvent", "crashVer: 1\nos: 1\ncpuarch: 5\n"},
      {"network: its texts never go out", record<NetworkInformationReportEvent>([](auto& r) {
         r.networkType = 2;
         r.networkSubType = 13;
         r.localIp = "10.0.0.2";
         r.ssid = "home";
         r.bssid = "aa:bb";
         r.siglevel = 3;
         r.rssi = -70;
       }),
       "NetworkInformation", "networkType: 2\nnetworkSubType: 13\nsiglevel: 3\nrssi: -70\n"},
      {"report stats in order", record<ReportStatsReportEvent>([](auto& r) {
         r.allTotalTxPackets = 1;
         r.allTotalAckedPackets = 2;
         r.allValidTxPackets = 3;
         r.allValidAckedPackets = 4;
         r.counterTotalTxPackets = 5;
         r.counterTotalAckedPackets = 6;
         r.counterValidTxPackets = 7;
         r.counterValidAckedPackets = 8;
         r.eventTotalTxPackets = 9;
         r.eventTotalAckedPackets = 10;
         r.eventValidTxPackets = 11;
         r.eventValidAckedPackets = 12;
       }),
       "ReportStats",
       "allTotalTxPackets: 1\nallTotalAckedPackets: 2\nallValidTxPackets: 3\n"
       "allValidAckedPackets: 4\ncounterTotalTxPackets: 5\ncounterTotalAckedPackets: 6\n"
       "counterValidTxPackets: 7\ncounterValidAckedPackets: 8\neventTotalTxPackets: 9\n"
       "eventTotalAckedPackets: 10\neventValidTxPackets: 11\neventValidAckedPackets: 12\n"},
      {"ab test", record<ABTestReportEvent>([](auto& r) {
         fillHeader(r);
         r.feature = "f";
         r.tag = "t";
         r.params = "{\"a\":1}";
       }),
       "ABTest", kHeader + "feature: \"f\"\ntag: \"t\"\nparams: \"{\\\"a\\\":1}\"\n"},
  };
  checkCases(cases);
}

TEST(NestedReportEventsTest, ConvertsAsProtocReadsThem) {
  auto span = std::make_shared<TrackSpanReportEvent>();
  span->id = TrackSpanReportEvent::kEventId;
  fillHeader(*span);
  span->traceId = "t1";
  span->spanId = "s1";
  span->parentId = "p-hidden";
  span->spanName = "publish";
  span->annotations = {{5, "start", 16909060, 1935, "edge"}, {6, "", 0, 0, ""}};
  span->binaryAnnotations = {{"k-hidden", "v-hidden"}};
  std::vector<Case> cases = {
      {"privileges in order, token left out", record<PPrivilegeWillExpireReportEvent>([](auto& r) {
         fillHeader(r);
         r.token = "secret-token";
         r.privilegeExpireInfos = {{1, 30, 1700000030000}, {2, 0, 0}, {3, 60, 5}};
       }),
       "PPrivilegeWillExpire",
       kHeader + "privilegeExpireInfos {\n  privilege: 1\n  remainingTime: 30\n"
                 "  expireTs: 1700000030000\n}\nprivilegeExpireInfos {\n  privilege: 2\n}\n"
                 "privilegeExpireInfos {\n  privilege: 3\n  remainingTime: 60\n  expireTs: 5\n}\n"},
      {"no privileges", record<PPrivilegeWillExpireReportEvent>([](auto& r) { r.uid = 4; }),
       "PPrivilegeWillExpire", "uid: 4\n"},
      {"span: no header, each annotation with its endpoint", span, "TrackSpan",
       "traceId: \"t1\"\nid: \"s1\"\nspanName: \"publish\"\nannotations {\n  timestamp: 5\n"
       "  value: \"start\"\n  endpoint {\n    ipv4: 16909060\n    port: 1935\n"
       "    serviceName: \"edge\"\n  }\n}\nannotations {\n  timestamp: 6\n  endpoint {\n  }\n}\n"},
      {"span without annotations", record<TrackSpanReportEvent>([](auto& r) { r.traceId = "t2"; }),
       "TrackSpan", "traceId: \"t2\"\n"},
  };
  checkCases(cases);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
