#include "sek_sdk/src/main/config/config_engine.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/json_key_handler.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace base {
namespace {

using commons::JsonDocument;

// A handler that answers fixed codes and records what it was asked.
class FakeHandler : public JsonKeyHandler {
 public:
  explicit FakeHandler(int set_result = 0) : set_result_(set_result) {}

  int onSetJson(const char* key, const JsonDocument& value) override {
    sets.emplace_back(key, value.toString());
    return set_result_;
  }
  int onGetJson(const char* key, const char* argument, JsonDocument& output) override {
    gets.emplace_back(key, argument != nullptr ? argument : "<null>");
    if (get_result_ == 0) output.parse(get_answer_.c_str());
    return get_result_;
  }

  void answerSets(int code) { set_result_ = code; }
  void answerGets(int code, std::string json) {
    get_result_ = code;
    get_answer_ = std::move(json);
  }

  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::pair<std::string, std::string>> gets;

 private:
  int set_result_;
  int get_result_ = 0;
  std::string get_answer_ = "1";
};

class RecordingSink : public IParameterResultSink {
 public:
  void setQuiet(bool on) override {
    quiet = on;
    quiet_during_set.push_back(on);
  }
  bool isQuiet() override { return quiet; }
  void onApiCallResult(int code, const char* api, const char* result) override {
    EXPECT_EQ(result, nullptr);
    results.emplace_back(code, api);
  }

  bool quiet = false;
  std::vector<bool> quiet_during_set;
  std::vector<std::pair<int, std::string>> results;
};

int setJson(ParameterEngine& engine, const char* text, IParameterResultSink* sink = nullptr,
            bool keepUnmatched = false) {
  JsonDocument document(text);
  return engine.setParameters(sink, document, keepUnmatched, /*quiet=*/true);
}

TEST(ParameterEngineTest, DocumentKindsAndEmptyObject) {
  ParameterEngine engine;
  RecordingSink sink;
  EXPECT_EQ(engine.setParameters(static_cast<const char*>(nullptr)), -2);
  EXPECT_EQ(engine.setParameters("[1,2]"), -2);
  EXPECT_EQ(engine.setParameters("not json"), -2);
  EXPECT_EQ(engine.setParameters("\"rtc.a\""), -2);
  EXPECT_EQ(engine.setParameters("{}"), -1);
  EXPECT_EQ(setJson(engine, "[1]", &sink), -2);
  EXPECT_EQ(setJson(engine, "{}", &sink), -1);
  EXPECT_TRUE(sink.results.empty());

  JsonDocument output;
  EXPECT_EQ(engine.getParameters("{\"rtc.a\":1}", output), -2);
  EXPECT_EQ(engine.getParameters("oops", output), -2);
  EXPECT_EQ(engine.getParameters(nullptr, output), -2);
  EXPECT_EQ(engine.getParameters("[]", output), 0);
  EXPECT_EQ(output.toString(), "{}");
}

TEST(ParameterEngineTest, LookupOrderOfSetsIsExactThenFallbackThenLongestPrefix) {
  ParameterEngine engine;
  FakeHandler exact(-4), fallback(-4), wide(0), narrow(-11);
  ASSERT_TRUE(engine.registerParameter("rtc.video.fps", &exact));
  engine.setFallbackHandler(&fallback);
  ASSERT_TRUE(engine.addPrefixHandler("rtc.", &wide));
  ASSERT_TRUE(engine.addPrefixHandler("rtc.video.", &narrow));
  EXPECT_FALSE(engine.addPrefixHandler("rtc.", &narrow));

  RecordingSink sink;
  // Exact and fallback decline; only the longest prefix is tried, and its
  // own code comes back unchanged.
  EXPECT_EQ(setJson(engine, "{\"rtc.video.fps\":15}", &sink), -11);
  EXPECT_EQ(exact.sets.size(), 1u);
  EXPECT_EQ(fallback.sets.size(), 1u);
  EXPECT_EQ(narrow.sets.size(), 1u);
  EXPECT_TRUE(wide.sets.empty());

  // An answer other than -4 ends the lookup.
  exact.answerSets(-2);
  EXPECT_EQ(setJson(engine, "{\"rtc.video.fps\":\"x\"}", &sink), -2);
  EXPECT_EQ(fallback.sets.size(), 1u);
  fallback.answerSets(0);
  EXPECT_EQ(setJson(engine, "{\"rtc.audio.x\":1}", &sink), 0);
  EXPECT_TRUE(wide.sets.empty());
  engine.setFallbackHandler(nullptr);
  EXPECT_EQ(setJson(engine, "{\"rtc.audio.x\":1}", &sink), 0);
  EXPECT_EQ(wide.sets.size(), 1u);
  EXPECT_EQ(setJson(engine, "{\"che.x\":1}", &sink), -4);

  std::vector<std::pair<int, std::string>> expected = {{-11, "rtc.video.fps"},
                                                       {-2, "rtc.video.fps"},
                                                       {0, "rtc.audio.x"},
                                                       {0, "rtc.audio.x"},
                                                       {-4, "che.x"}};
  EXPECT_EQ(sink.results, expected);
}

TEST(ParameterEngineTest, EveryMemberIsTriedAndTheLastOneDecides) {
  ParameterEngine engine;
  FakeHandler ok(0), wrong(-2);
  engine.registerParameter("rtc.ok", &ok);
  engine.registerParameter("rtc.wrong", &wrong);
  RecordingSink sink;
  EXPECT_EQ(setJson(engine, "{\"rtc.wrong\":1,\"rtc.ok\":2,\"ab\":3}", &sink), -4);
  EXPECT_EQ(setJson(engine, "{\"ab\":3,\"rtc.wrong\":1,\"rtc.ok\":2}", &sink), 0);
  std::vector<std::pair<int, std::string>> expected = {
      {-2, "rtc.wrong"}, {0, "rtc.ok"}, {-4, "ab"}, {-4, "ab"}, {-2, "rtc.wrong"}, {0, "rtc.ok"}};
  EXPECT_EQ(sink.results, expected);
  std::vector<std::pair<std::string, std::string>> okSets = {{"rtc.ok", "2"}, {"rtc.ok", "2"}};
  EXPECT_EQ(ok.sets, okSets);
}

TEST(ParameterEngineTest, SinkIsQuietAsAskedAndRestoredAfterwards) {
  ParameterEngine engine;
  RecordingSink sink;
  sink.quiet = false;
  JsonDocument document("{\"a\":1}");
  engine.setParameters(&sink, document, false, /*quiet=*/true);
  EXPECT_FALSE(sink.quiet);
  sink.quiet = true;
  engine.setParameters(&sink, document, false, /*quiet=*/false);
  EXPECT_TRUE(sink.quiet);
  std::vector<bool> expected = {true, false, false, true};
  EXPECT_EQ(sink.quiet_during_set, expected);
  // A document that is not an object leaves the sink alone.
  engine.setParameters(&sink, JsonDocument("[]"), false, false);
  EXPECT_EQ(sink.quiet_during_set.size(), 4u);
}

TEST(ParameterEngineTest, UnmatchedDottedValuesWaitForTheirHandler) {
  ParameterEngine engine;
  RecordingSink sink;
  EXPECT_EQ(setJson(engine, "{\"a.b\":5}", &sink, /*keepUnmatched=*/true), -20);
  EXPECT_EQ(setJson(engine, "{\"ab\":5}", &sink, /*keepUnmatched=*/true), -20);
  EXPECT_EQ(setJson(engine, "{\"\":5}", &sink, /*keepUnmatched=*/true), -4);
  EXPECT_EQ(setJson(engine, "{\"ab\":5}", &sink, /*keepUnmatched=*/false), -4);
  EXPECT_EQ(setJson(engine, "{\"c.d\":1}", &sink, /*keepUnmatched=*/false), -4);
  std::vector<std::pair<int, std::string>> expected = {{-4, ""}, {-4, "ab"}, {-4, "c.d"}};
  EXPECT_EQ(sink.results, expected);
  EXPECT_TRUE(engine.hasPendingValue("a.b"));
  EXPECT_EQ(engine.pendingCount(), 1u);

  // A later value replaces the earlier one; keys are compared byte for byte.
  EXPECT_EQ(setJson(engine, "{\"a.b\":{\"n\":[6]}}", &sink, true), -20);
  EXPECT_EQ(setJson(engine, "{\"A.B\":7}", &sink, true), -20);
  EXPECT_EQ(engine.pendingCount(), 2u);

  // A handler that refuses the pending value leaves it pending.
  FakeHandler refusing(-2);
  ASSERT_TRUE(engine.registerParameter("a.b", &refusing));
  ASSERT_EQ(refusing.sets.size(), 1u);
  EXPECT_EQ(refusing.sets[0].second, "{\"n\":[6]}");
  EXPECT_TRUE(engine.hasPendingValue("a.b"));
  ASSERT_TRUE(engine.unregisterParameter("a.b"));

  FakeHandler accepting(0);
  ASSERT_TRUE(engine.registerParameter("a.b", &accepting));
  std::vector<std::pair<std::string, std::string>> delivered = {{"a.b", "{\"n\":[6]}"}};
  EXPECT_EQ(accepting.sets, delivered);
  EXPECT_FALSE(engine.hasPendingValue("a.b"));
  EXPECT_TRUE(engine.hasPendingValue("A.B"));
}

TEST(ParameterEngineTest, HandlerAskingToKeepADottedValueStoresItWithoutKeepUnmatched) {
  ParameterEngine engine;
  FakeHandler later(-20);
  engine.setFallbackHandler(&later);
  RecordingSink sink;
  EXPECT_EQ(setJson(engine, "{\"rtc.x\":true,\"rtcx\":false}", &sink), -20);
  EXPECT_TRUE(sink.results.empty());
  EXPECT_TRUE(engine.hasPendingValue("rtc.x"));
  EXPECT_FALSE(engine.hasPendingValue("rtcx"));
  engine.setFallbackHandler(nullptr);
  FakeHandler owner(0);
  engine.registerParameter("rtc.x", &owner);
  ASSERT_EQ(owner.sets.size(), 1u);
  EXPECT_EQ(owner.sets[0].second, "true");
}

TEST(ParameterEngineTest, RegistrationIsUniquePerKey) {
  ParameterEngine engine;
  FakeHandler first, second;
  EXPECT_TRUE(engine.registerParameter("rtc.a", &first));
  EXPECT_FALSE(engine.registerParameter("rtc.a", &second));
  EXPECT_FALSE(engine.registerParameter("", &second));
  EXPECT_FALSE(engine.registerParameter("rtc.b", nullptr));
  EXPECT_EQ(engine.findParameter("rtc.a"), &first);
  EXPECT_EQ(engine.getParameter("rtc.a"), &first);
  EXPECT_EQ(engine.findParameter(nullptr), nullptr);
  EXPECT_EQ(engine.getParameter("rtc.b"), nullptr);
  EXPECT_TRUE(engine.unregisterParameter("rtc.a"));
  EXPECT_FALSE(engine.unregisterParameter("rtc.a"));
  EXPECT_EQ(engine.findParameter("rtc.a"), nullptr);
}

TEST(ParameterEngineTest, GetsSplitArgumentsAndLookUpExactThenPrefixThenFallback) {
  ParameterEngine engine;
  FakeHandler a, prefix, fallback;
  a.answerGets(0, "\"on\"");
  prefix.answerGets(0, "{\"p\":1}");
  fallback.answerGets(0, "[true]");
  engine.registerParameter("rtc.a", &a);
  engine.addPrefixHandler("rtc.", &prefix);
  engine.setFallbackHandler(&fallback);

  JsonDocument output;
  ASSERT_EQ(engine.getParameters(
                "[\"rtc.a:on\",\"rtc.b:\",\"rtc.c\",\"che.d:x:y\",1,\"\",null,\"rtc.a\"]", output),
            0);
  EXPECT_EQ(output.toString(),
            "{\"rtc.a\":\"on\",\"rtc.b\":{\"p\":1},\"rtc.c\":{\"p\":1},\"che.d\":[true],"
            "\"rtc.a\":\"on\"}");
  std::vector<std::pair<std::string, std::string>> aGets = {{"rtc.a", "on"}, {"rtc.a", "<null>"}};
  std::vector<std::pair<std::string, std::string>> prefixGets = {{"rtc.b", "<null>"},
                                                                 {"rtc.c", "<null>"}};
  std::vector<std::pair<std::string, std::string>> fallbackGets = {{"che.d", "x:y"}};
  EXPECT_EQ(a.gets, aGets);
  EXPECT_EQ(prefix.gets, prefixGets);
  EXPECT_EQ(fallback.gets, fallbackGets);

  // A handler without an answer is skipped, as is a key nobody handles.
  a.answerGets(-4, "");
  engine.setFallbackHandler(nullptr);
  ASSERT_EQ(engine.getParameters("[\"rtc.a\",\"che.d\"]", output), 0);
  EXPECT_EQ(output.toString(), "{}");
}

TEST(ParameterEngineTest, UnroutedSetAndGetGoStraightToTheEngine) {
  ParameterEngine engine;
  FakeHandler a;
  a.answerGets(0, "3");
  engine.registerParameter("rtc.a", &a);
  EXPECT_EQ(engine.routeSet(nullptr), -2);
  EXPECT_EQ(engine.routeSet("{"), -2);
  EXPECT_EQ(engine.routeSet("[1]"), -2);
  EXPECT_EQ(engine.routeSet("{\"rtc.a\":1,\"zz\":2}"), -4);
  EXPECT_EQ(a.sets.size(), 1u);
  JsonDocument output;
  EXPECT_EQ(engine.routeGet("[]", output), -2);
  EXPECT_EQ(engine.routeGet("{}", output), -2);
  EXPECT_EQ(engine.routeGet(nullptr, output), -2);
  EXPECT_EQ(engine.routeGet("[\"rtc.a\"]", output), 0);
  EXPECT_EQ(output.toString(), "{\"rtc.a\":3}");
}

TEST(PrefixRegistryTest, OnePrefixOneEngine) {
  PrefixRegistry registry;
  ParameterEngine first, second;
  EXPECT_TRUE(ParameterEngine::registerPrefixHandler(&registry, "rtc.", &first));
  EXPECT_FALSE(ParameterEngine::registerPrefixHandler(&registry, "rtc.", &second));
  EXPECT_FALSE(ParameterEngine::registerPrefixHandler(&registry, "", &second));
  EXPECT_FALSE(ParameterEngine::registerPrefixHandler(&registry, nullptr, &second));
  EXPECT_FALSE(ParameterEngine::registerPrefixHandler(&registry, "che.", nullptr));
  EXPECT_FALSE(ParameterEngine::registerPrefixHandler(nullptr, "che.", &second));
  EXPECT_EQ(registry.find("rtc."), &first);
  EXPECT_FALSE(ParameterEngine::unregisterPrefixHandler(&registry, ""));
  EXPECT_TRUE(ParameterEngine::unregisterPrefixHandler(&registry, "rtc."));
  EXPECT_FALSE(ParameterEngine::unregisterPrefixHandler(&registry, "rtc."));
  EXPECT_TRUE(ParameterEngine::registerPrefixHandler(&registry, "rtc.", &second));
  EXPECT_EQ(registry.find("rtc."), &second);
}

TEST(ParameterLogTest, SecretsAreMaskedAtAnyDepth) {
  struct Case {
    const char* document;
    const char* logged;
  } cases[] = {
      {"{\"rtc.encryption.master_key\":\"0123456789abcdef\",\"rtc.encryption.mode\":\"sm4-128-"
       "ecb\"}",
       "{\"rtc.encryption.master_key\":\"****\",\"rtc.encryption.mode\":\"sm4-128-ecb\"}"},
      {"{\"rtc.x\":{\"token\":\"abc\",\"access_token\":\"006abcdefgh\",\"Password\":12,\"list\":[{"
       "\"appKey\":[1,2]}]}}",
       "{\"rtc.x\":{\"token\":\"****\",\"access_token\":\"0****h\",\"Password\":\"****\",\"list\":["
       "{\"appKey\":\"****\"}]}}"},
      {"{\"rtc.video.keyframe_interval\":2,\"che.key_frame\":true,\"rtc.ticket\":\"t1234567890\"}",
       "{\"rtc.video.keyframe_interval\":2,\"che.key_frame\":true,\"rtc.ticket\":\"t****0\"}"},
  };
  for (const Case& c : cases) {
    JsonDocument document(c.document);
    ASSERT_TRUE(document.isValid()) << c.document;
    EXPECT_EQ(parametersForLog(document), c.logged);
    // The caller's document is not touched.
    EXPECT_EQ(document.toString(), JsonDocument(c.document).toString());
  }
}

TEST(ParameterLogTest, SetLinesReachTheLogWithoutTheSecret) {
  qovix::testing::LogCapture capture;

  ParameterEngine engine;
  JsonDocument document("{\"rtc.encryption.master_key\":\"SecretKeyMaterial42\"}");
  EXPECT_EQ(engine.setParameters(nullptr, document, false, /*quiet=*/false), -4);
  EXPECT_EQ(engine.setParameters("{}"), -1);
  EXPECT_EQ(engine.getParameter("rtc.none"), nullptr);

  const std::string& log = capture.text();
  EXPECT_NE(log.find("[rp] {\"rtc.encryption.master_key\":\"****\"}"), std::string::npos) << log;
  EXPECT_NE(log.find("on set parameters doc='{\"rtc.encryption.master_key\":\"****\"}', ret=-4"),
            std::string::npos);
  EXPECT_NE(log.find("on set parameters doc='{}', ret=-1"), std::string::npos);
  EXPECT_NE(log.find("cannot find parameter, key='rtc.none'"), std::string::npos);
  EXPECT_EQ(log.find("SecretKeyMaterial42"), std::string::npos);
}

// Canaries planted in traced arguments and in parameter logs reach neither
// log file in the clear.
TEST(ParameterLogTest, CanariesNeverReachTheLogFiles) {
  qovix::testing::LogCapture capture(0xFFFF);
  const char* canaries[] = {"TokCanary7781", "TicketCanary55", "AppIdCanary3", "querycanary",
                            "usercanary",    "passcanary",     "StreamCanary9"};
  const char kUrl[] =
      "rtmps://usercanary:passcanary@live.example.com/app/StreamCanary9?k=querycanary";
  {
    QOVIX_API_TRACE(nullptr, "token:%s, ticket=%s, appId:\"%s\", url:%s", "TokCanary7781",
                    "TicketCanary55", "AppIdCanary3", kUrl);
  }
  ParameterEngine engine;
  std::string document = std::string("{\"rtc.token\":\"TokCanary7781\",\"rtc.ticket\":") +
                         "\"TicketCanary55\",\"rtc.x\":{\"appId\":\"AppIdCanary3\"}," +
                         "\"rtc.push_url\":\"" + kUrl + "\"}";
  engine.setParameters(nullptr, JsonDocument(document.c_str()), false, /*quiet=*/false);

  const std::string& sdk = capture.text();
  const std::string& api = capture.apiText();
  EXPECT_NE(api.find("token:T****1, ticket=T****5, appId:\"A****3\", "
                     "url:rtmps://live.example.com/app/****)"),
            std::string::npos)
      << api;
  EXPECT_NE(sdk.find("\"rtc.push_url\":\"rtmps://live.example.com/app/****\""), std::string::npos)
      << sdk;
  for (const char* canary : canaries) {
    EXPECT_EQ(sdk.find(canary), std::string::npos) << canary;
    EXPECT_EQ(api.find(canary), std::string::npos) << canary;
  }
}

}  // namespace
}  // namespace base
}  // namespace qovix
