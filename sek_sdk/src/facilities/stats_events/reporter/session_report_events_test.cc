#include "sek_sdk/src/facilities/stats_events/reporter/session_report_events.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/converter_test_support.h"
#include "sek_sdk/src/facilities/stats_events/reporter/media_flow_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"

namespace qovix {
namespace rtc {
namespace {

using converter_test::Case;
using converter_test::checkCases;
using converter_test::fillHeader;
using converter_test::kHeaderText;
using converter_test::record;

const std::string kHeader = kHeaderText;

TEST(ReportRedactionTest, IdsAreKeyedHashesAndUrlsLoseSecrets) {
  // The published HMAC-SHA-256 example, cut to 16 hex characters.
  EXPECT_EQ(reportIdHashWithKey("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424");
  EXPECT_EQ(reportIdHashWithKey("key", ""), "");
  EXPECT_NE(reportIdHash("device-1"), reportIdHash("device-2"));
  EXPECT_EQ(reportIdHash("device-1").size(), 16U);
  struct UrlCase {
    const char* url;
    const char* reported;
  };
  for (const UrlCase& c : std::vector<UrlCase>{
           {"https://user:pw@host.example:443/path?token=abc#frag",
            "https://host.example:443/path"},
           {"wss://host.example/a/b?x=1", "wss://host.example/a/b"},
           {"host.example:80/p@q", "host.example:80/p@q"},
           {"http://a@b@host/", "http://host/"},
           {"", ""},
           {"?only=query", ""},
       }) {
    EXPECT_EQ(reportUrl(c.url), c.reported) << c.url;
  }
}

TEST(ReportRedactionTest, AnInstalledKeyHashesTheNextIds) {
  const commons::DeploymentSettings before = commons::DeploymentSettings::current();
  // Hashed (and kept) under the key in force first.
  EXPECT_EQ(reportIdHash("device-1"), reportIdHashWithKey(before.reportIdKey, "device-1"));
  commons::DeploymentSettings operator_settings = before;
  operator_settings.reportIdKey = "operator-key";
  commons::DeploymentSettings::install(operator_settings);
  EXPECT_EQ(reportIdHash("device-1"), reportIdHashWithKey("operator-key", "device-1"));
  // A record installed again with the same key changes nothing.
  commons::DeploymentSettings::install(operator_settings);
  EXPECT_EQ(reportIdHash("device-1"), reportIdHashWithKey("operator-key", "device-1"));
  commons::DeploymentSettings::install(before);
  EXPECT_EQ(reportIdHash("device-1"), reportIdHashWithKey(before.reportIdKey, "device-1"));
  EXPECT_NE(reportIdHashWithKey("operator-key", "device-1"),
            reportIdHashWithKey(before.reportIdKey, "device-1"));
}

TEST(SessionReportEventsTest, ConvertsAsProtocReadsThem) {
  const std::string did_hash = reportIdHash("device-abc");
  const std::string install_hash = reportIdHash("install-xyz");
  std::vector<Case> cases = {
      {"analytics has only sid and lts of the header",
       record<UserAnalyticsReportEvent>([](UserAnalyticsReportEvent& r) {
         fillHeader(r);
         r.reportId = "r1";
         r.category = "cat";
         r.event = "ev";
         r.label = "lab";
         r.value = -5;
       }),
       "UserAnalytics",
       "sid: \"sid-1\"\nlts: 1700000000123\nreportId: \"r1\"\ncategory: \"cat\"\nevent: \"ev\"\n"
       "label: \"lab\"\nvalue: -5\n"},
      {"session with every row", record<SessionReportEvent>([](SessionReportEvent& r) {
         fillHeader(r);
         r.vk = "app";
         r.ver = "4.0";
         r.net1 = 1;
         r.siglevel = 2;
         r.rssi = -60;
         r.os1 = 3;
         r.did = "device-abc";
         r.pnq = 4;
         r.lost = 5;
         r.info = "inf";
         r.lsid = "ls";
         r.channelMode = 6;
         r.sdkBuildNumber = 7;
         r.cheBuildNumber = 8;
         r.fsid = "fs";
         r.channelProfile = 9;
         r.netSubType = 10;
         r.clientType = 11;
         r.clientRole = 12;
         r.installId = "install-xyz";
         r.jitter = 13;
         r.verExtraInfo = "extra";
         r.configServiceVersion = "cfg";
       }),
       "Session",
       kHeader +
           "elapse: 33\nvk: \"app\"\nver: \"4.0\"\nnet1: 1\nsiglevel: 2\nrssi: -60\nos1: 3\n" +
           "did: \"" + did_hash + "\"\npnq: 4\nlost: 5\ninfo: \"inf\"\nlsid: \"ls\"\n" +
           "channelMode: 6\nsdkBuildNumber: 7\ncheBuildNumber: 8\nfsid: \"fs\"\n" +
           "channelProfile: 9\nnetSubType: 10\nclientType: 11\nclientRole: 12\ninstallId: \"" +
           install_hash +
           "\"\njitter: 13\nverExtraInfo: \"extra\"\nconfigServiceVersion: \"cfg\"\n"},
      {"session with empty texts keeps its numbers",
       record<SessionReportEvent>([](SessionReportEvent& r) {
         r.lts = 9;
         r.net1 = 2;
       }),
       "Session", "lts: 9\nnet1: 2\n"},
      {"quit", record<QuitReportEvent>([](QuitReportEvent& r) {
         fillHeader(r);
         r.dnsParsedTime = 120;
       }),
       "Quit", kHeader + "elapse: 33\ndnsParsedTime: 120\n"},
      {"quit all defaults carries only the id", record<QuitReportEvent>([](QuitReportEvent&) {}),
       "Quit", ""},
      {"tarv with three servers in order", record<TarvReportEvent>([](TarvReportEvent& r) {
         fillHeader(r);
         r.ec = 1;
         r.sc = 2;
         r.serverIp = "198.51.100.1";
         r.success = true;
         r.firstSuccess = true;
         r.responseTime = 40;
         r.serverIpList = {"198.51.100.3", "198.51.100.1", "198.51.100.2"};
         r.ssid = "wifi-name";
         r.bssid = "aa:bb";
         r.localWanIp = "203.0.113.9";
         r.ispName = "isp";
         r.minorIsp = true;
         r.connectType = 3;
       }),
       "Tarv",
       kHeader + "success: true\nelapse: 33\nec: 1\nsc: 2\nserverIp: \"198.51.100.1\"\n" +
           "firstSuccess: true\nresponseTime: 40\nserverIpList: \"198.51.100.3\"\n" +
           "serverIpList: \"198.51.100.1\"\nserverIpList: \"198.51.100.2\"\nispName: \"isp\"\n" +
           "minorIsp: true\nconnectType: 3\n"},
      {"tarv with no servers", record<TarvReportEvent>([](TarvReportEvent& r) { r.ec = 7; }),
       "Tarv", "ec: 7\n"},
      {"kem failed login", record<KemReportEvent>([](KemReportEvent& r) {
         fillHeader(r);
         r.ec = 9;
         r.sc = 10;
         r.serverIp = "198.51.100.5";
         r.kemList = {"198.51.100.6"};
         r.success = false;
         r.channelCount = 0;
         r.ackedLoginServerIp = "198.51.100.7";
         r.wanIp = "203.0.113.1";
       }),
       "Kem",
       kHeader + "elapse: 33\nec: 9\nsc: 10\nserverIp: \"198.51.100.5\"\n" +
           "ackedLoginServerIp: \"198.51.100.7\"\nwanIp: \"203.0.113.1\"\n"},
      {"kem success carries timing like the gateway", record<KemReportEvent>([](KemReportEvent& r) {
         r.success = true;
         r.firstSuccess = true;
         r.responseTime = 15;
         r.channelCount = 2;
       }),
       "Kem", "success: true\nfirstSuccess: true\nchannelCount: 2\nresponseTime: 15\n"},
  };
  checkCases(cases);
}

TEST(MediaFlowReportEventsTest, ConvertsAsProtocReadsThem) {
  const std::string with_elapse = kHeader + "elapse: 33\n";
  std::vector<Case> cases = {
      {"first audio sent: no peer", record<FirstAudioPacketSentReportEvent>([](auto& r) {
         fillHeader(r);
         r.codec = 120;
       }),
       "FirstAudioPacketSent", with_elapse + "codec: 120\n"},
      {"first audio received carries peer",
       record<FirstAudioPacketReceivedReportEvent>([](auto& r) {
         fillHeader(r);
         r.codec = 1;
       }),
       "FirstAudioPacketReceived", with_elapse + "peer: 44\ncodec: 1\n"},
      {"audio sending stopped", record<AudioSendingStoppedReportEvent>([](auto& r) {
         fillHeader(r);
         r.reason = "muted";
       }),
       "AudioSendingStopped", with_elapse + "reason: \"muted\"\n"},
      {"audio sending stopped, empty reason",
       record<AudioSendingStoppedReportEvent>([](auto& r) { r.uid = 3; }), "AudioSendingStopped",
       "uid: 3\n"},
      {"audio disabled", record<AudioDisabledReportEvent>([](auto& r) { fillHeader(r); }),
       "AudioDisabled", with_elapse},
      {"audio enabled, all defaults", record<AudioEnabledReportEvent>([](auto&) {}), "AudioEnabled",
       ""},
      {"first video sent never has peer", record<FirstVideoPacketSentReportEvent>([](auto& r) {
         fillHeader(r);
         r.codec = 0;
       }),
       "FirstVideoPacketSent", with_elapse},
      {"first video received carries peer",
       record<FirstVideoPacketReceivedReportEvent>([](auto& r) {
         fillHeader(r);
         r.codec = 2;
       }),
       "FirstVideoPacketReceived", with_elapse + "peer: 44\ncodec: 2\n"},
      {"video sending stopped",
       record<VideoSendingStoppedReportEvent>([](auto& r) { r.reason = "no camera"; }),
       "VideoSendingStopped", "reason: \"no camera\"\n"},
      {"video disabled", record<VideoDisabledReportEvent>([](auto& r) { r.cid = 1; }),
       "VideoDisabled", "cid: 1\n"},
      {"video enabled", record<VideoEnabledReportEvent>([](auto& r) { r.elapse = 2; }),
       "VideoEnabled", "elapse: 2\n"},
  };
  checkCases(cases);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
