#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/runtime/log_lines.h"

namespace qovix {
namespace rtc {
namespace {

using testing::LogLines;

TEST(CdsDocumentTest, ParsesKnownKeysAndLogsEachFailure) {
  struct Case {
    const char* name;
    std::string text;
    ConfigValues expected;
    const char* line;
    uint32_t level;
  } cases[] = {
      {"boolean and unknown key",
       R"({"configs":{"rtc.enable_dns":false,"rtc.unknown":1},"version":"7"})",
       {{"rtc.enable_dns", "false"}},
       nullptr,
       0},
      {"object value as compact text",
       R"({"configs":{"rtc.report_config":{ "a" : [1, 2] }},"version":"1"})",
       {{"rtc.report_config", R"({"a":[1,2]})"}},
       nullptr,
       0},
      {"string and number",
       R"({"configs":{"rtc.audio.admlayer":5,"rtc.enable_p2p":"yes"},"version":"2"})",
       {{"rtc.audio.admlayer", "5"}, {"rtc.enable_p2p", "yes"}},
       nullptr,
       0},
      {"later duplicate wins",
       R"({"configs":{"rtc.enable_p2p":"1","rtc.enable_p2p":"2"},"version":"2"})",
       {{"rtc.enable_p2p", "2"}},
       nullptr,
       0},
      {"empty version",
       R"({"configs":{"rtc.enable_dns":false},"version":""})",
       {},
       "[CP]: value of 'version' is empty in ParseCds()",
       commons::kLogInfo},
      {"configs as array",
       R"({"configs":[1],"version":"7"})",
       {},
       "[CP]: failed to find 'configs' as object or 'version' as string in ParseCds()",
       commons::kLogInfo},
      {"version as number",
       R"({"configs":{},"version":7})",
       {},
       "[CP]: failed to find 'configs' as object or 'version' as string in ParseCds()",
       commons::kLogInfo},
      {"empty text", "", {}, "[CP]: empty CDS JSON string in ParseCds()", commons::kLogWarning},
      {"not json",
       "{\"configs\":",
       {},
       "[CP]: failed to parse CDS JSON string in ParseCds()",
       commons::kLogError},
  };
  for (const Case& c : cases) {
    LogLines lines;
    EXPECT_EQ(ParseCds(c.text), c.expected) << c.name;
    if (c.line != nullptr) {
      EXPECT_EQ(lines.count(c.line, c.level), 1) << c.name;
    }
  }
}

TEST(CdsDocumentTest, RemoteDebugKeysOnlyFromVerifiedDocuments) {
  LogLines lines;
  const std::string cds =
      R"({"configs":{"rtc.debug.enable":true,"rtc.upload_log_request":"1",)"
      R"("rtc.enable_xdump_upload":true,"rtc.enable_xdump":"true"},"version":"3"})";
  EXPECT_EQ(ParseCds(cds, ConfigSource::kVerified),
            (ConfigValues{{"rtc.debug.enable", "true"},
                          {"rtc.enable_xdump", "true"},
                          {"rtc.enable_xdump_upload", "true"},
                          {"rtc.upload_log_request", "1"}}));
  const std::string tds = R"({"_in_call":{"A":{"rtc.upload_log_request":"u-1"}}})";
  EXPECT_EQ(ParseTds(tds, ConfigSource::kVerified)["_in_call"].configsA,
            (ConfigValues{{"rtc.upload_log_request", "u-1"}}));
  EXPECT_TRUE(ParseTds(tds)["_in_call"].configsA.empty());
  // The stored form of a verified plan reads back whole.
  const TdsPlan stored =
      TdsPlan::fromText(ParseTds(tds, ConfigSource::kVerified)["_in_call"].toText());
  EXPECT_EQ(stored.configsA.at("rtc.upload_log_request"), "u-1");
  EXPECT_EQ(lines.count("remote debug key rtc.upload_log_request dropped"), 1);

  ConfigValues values = ParseCds(cds);
  EXPECT_EQ(values, (ConfigValues{{"rtc.enable_xdump", "true"}}));
  for (const char* key :
       {"rtc.debug.enable", "rtc.upload_log_request", "rtc.enable_xdump_upload"}) {
    EXPECT_GE(lines.count(std::string("remote debug key ") + key + " dropped"), 1) << key;
    EXPECT_TRUE(isKnownConfigKey(key)) << key;
  }
}

TEST(TdsDocumentTest, ParsesPlansGroupsAndFlags) {
  std::map<std::string, TdsPlan> plans = ParseTds(
      R"({"tag.default_ip":{"A":{"rtc.ip_area_code":"1","x":"y"},"b":{"rtc.enable_dns":true}},)"
      R"("_in_call":{"a":{"rtc.enable_p2p":"1"}},)"
      R"("_store tag.default_ip":{"B":{"rtc.ip_cn_area":["192.0.2.9"]}},)"
      R"("x_in_call_store":{},"tag.video_codec":5,"tag.both":{"A":{"rtc.enable_p2p":"a"},"a":{"rtc.enable_dns":"b"}}})");
  ASSERT_EQ(plans.size(), 6u);
  const TdsPlan& ip = plans["tag.default_ip"];
  EXPECT_EQ(ip.configsA, (ConfigValues{{"rtc.ip_area_code", "1"}}));
  EXPECT_EQ(ip.configsB, (ConfigValues{{"rtc.enable_dns", "true"}}));
  EXPECT_EQ(ip.inCall, 0);
  EXPECT_EQ(ip.store, 0);
  EXPECT_EQ(plans["_in_call"].inCall, 1);
  EXPECT_EQ(plans["_in_call"].store, 0);
  EXPECT_EQ(plans["_store tag.default_ip"].store, 1);
  EXPECT_EQ(plans["_store tag.default_ip"].configsB,
            (ConfigValues{{"rtc.ip_cn_area", R"(["192.0.2.9"])"}}));
  EXPECT_EQ(plans["x_in_call_store"].inCall, 1);
  EXPECT_EQ(plans["x_in_call_store"].store, 1);
  EXPECT_TRUE(plans["tag.video_codec"].configsA.empty());
  // Two members naming group A both fill it.
  EXPECT_EQ(plans["tag.both"].configsA.size(), 2u);
}

TEST(TdsDocumentTest, FailuresGiveEmptyResults) {
  struct Case {
    std::string text;
    const char* line;
    uint32_t level;
  } cases[] = {
      {"", "[CP]: empty TDS JSON string in ParseTds()", commons::kLogWarning},
      {"{", "[CP]: failed to parse TDS JSON string in ParseTds()", commons::kLogError},
      {"[1,2]", nullptr, 0},
      {"\"text\"", nullptr, 0},
  };
  for (const Case& c : cases) {
    LogLines lines;
    EXPECT_TRUE(ParseTds(c.text).empty()) << c.text;
    if (c.line != nullptr) {
      EXPECT_EQ(lines.count(c.line, c.level), 1) << c.text;
    }
  }
}

TEST(TdsPlanTest, StoredFormReadsBackEveryValue) {
  TdsPlan plan;
  plan.configsA = {{"rtc.enable_dns", "false"},
                   {"rtc.ip_cn_area", R"(["192.0.2.1","192.0.2.2"])"},
                   {"rtc.report_config", "quote \" backslash \\ end"}};
  plan.configsB = {{"rtc.enable_p2p", "1"}};
  const std::string stored = plan.toText();
  // Plain values keep the plain stored shape that readers of the storage
  // expect.
  EXPECT_NE(stored.find(R"({"A":{)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("rtc.enable_dns":"false")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"(},"B":{"rtc.enable_p2p":"1"}})"), std::string::npos) << stored;
  EXPECT_EQ(TdsPlan::fromText(stored), plan);

  TdsPlan empty;
  EXPECT_EQ(empty.toText(), R"({"A":{},"B":{}})");
  EXPECT_EQ(TdsPlan::fromText(empty.toText()), empty);
}

TEST(TdsPlanTest, FlagsTakePartInEqualityButAreNotStored) {
  TdsPlan plan;
  plan.configsA = {{"rtc.enable_dns", "true"}};
  TdsPlan in_call = plan;
  in_call.inCall = 1;
  TdsPlan stored = plan;
  stored.store = 1;
  EXPECT_NE(plan, in_call);
  EXPECT_NE(plan, stored);
  EXPECT_EQ(TdsPlan::fromText(plan.toText()), plan);
  EXPECT_NE(TdsPlan::fromText(in_call.toText()), in_call);
  EXPECT_NE(TdsPlan::fromText(stored.toText()), stored);
  EXPECT_EQ(TdsPlan::fromText("not json"), TdsPlan());
}

TEST(ConfigNumberTest, ScansLikeUnsignedFormat) {
  struct Case {
    const char* text;
    bool read;
    uint32_t value;
  } cases[] = {
      {"2", true, 2},  {"  17abc", true, 17}, {"0", true, 0}, {"-1", true, 0xFFFFFFFFu},
      {"+5", true, 5}, {"abc", false, 0},     {"", false, 0}, {"-", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(scanConfigUnsigned(c.text, &value), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
