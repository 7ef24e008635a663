#include "sek_sdk_private/src/call_types/call_parameter_items.h"

#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

using base::IParameter;
using base::ParameterEngine;
using commons::JsonDocument;

int setJson(IParameter& item, const char* json) {
  JsonDocument value(json);
  return item.onSetJson("rtc.item", value);
}

// The item's JSON get, or "-4" when it answers that.
std::string getJson(IParameter& item) {
  JsonDocument output;
  int result = item.onGetJson("rtc.item", nullptr, output);
  return result == 0 ? output.toString() : std::to_string(result);
}

using Factory = std::function<std::unique_ptr<IParameter>(ParameterEngine*)>;

template <typename Item, typename... Args>
Factory make(Args... args) {
  return [=](ParameterEngine* engine) -> std::unique_ptr<IParameter> {
    return std::make_unique<Item>(engine, "rtc.item", args...);
  };
}

TEST(CallParameterItemsTest, JsonSetsPerClass) {
  struct Case {
    const char* name;
    Factory factory;
    const char* set;
    int result;
    const char* got;  // the JSON get after the set
  } cases[] = {
      {"bool", make<ObservedBoolParameter>(false), "true", 0, "true"},
      {"bool from a number", make<ObservedBoolParameter>(false), "1", -2, "false"},
      {"int", make<ObservedIntParameter>(5), "-7.9", 0, "-7"},
      {"int from text", make<ValidatedIntParameter>(5), "\"7\"", -2, "5"},
      {"int not finite", make<ObservedIntParameter>(5), "1e400", -2, "5"},
      {"string", make<ObservedStringParameter>(std::string("a")), "\"b\"", 0, "b"},
      {"string from null", make<ValidatedStringParameter>(std::string("a")), "null", -2, "a"},
      {"switch text", make<ObservedSwitchTextParameter>(std::string()), "\"true\"", 0, "true"},
      {"switch text from false", make<ObservedSwitchTextParameter>(std::string()), "false", 0,
       "false"},
      {"switch text from true", make<ObservedSwitchTextParameter>(std::string()), "true", 0,
       "true"},
      {"switch text from a number", make<ObservedSwitchTextParameter>(std::string("x")), "0", -2,
       "x"},
      {"json", make<ObservedJsonParameter>(JsonDocument("{}")), "[1,{\"a\":null}]", 0,
       "[1,{\"a\":null}]"},
      {"port", make<PortParameter>(0), "8443", 0, "8443"},
      {"port 70000", make<ObservedPortParameter>(80), "70000", -2, "80"},
      {"port negative", make<PortParameter>(80), "-1", -2, "80"},
      {"peer bool", make<PeerBoolParameter>(), "[4294967297,true]", 0, "[1,true]"},
      {"peer bool, three elements", make<ObservedPeerBoolParameter>(), "[1,true,2]", -2,
       "[0,false]"},
      {"peer bool, wrong kind", make<PeerBoolParameter>(), "[1,1]", -2, "[0,false]"},
      {"peer int", make<ObservedPeerIntParameter>(), "[-1,2]", 0, "[4294967295,2]"},
      {"peer int, uid not finite", make<PeerIntParameter>(), "[1e400,2]", -2, "[0,0]"},
      {"int bool", make<ValidatedIntBoolParameter>(IntBool{30, false}), "[15,true]", 0,
       "[15,true]"},
      {"int bool, one element", make<IntBoolParameter>(IntBool{30, false}), "[15]", -2,
       "[30,false]"},
      {"int pair", make<IntPairParameter>(IntPair{-1, -1}), "[5000,6000]", 0, "[5000,6000]"},
      {"int pair, three", make<ValidatedIntPairParameter>(IntPair{-1, -1}), "[1,2,3]", -2,
       "[-1,-1]"},
      {"string list", make<StringListParameter>(), "[\"a\",5,\"b\",null]", 0, "[\"a\",\"b\"]"},
      {"string list from text", make<ObservedStringListParameter>(), "\"a\"", -2, "[]"},
      {"port list", make<PortListParameter>(std::vector<uint16_t>{1}), "[443,70000,-1,\"x\",80]", 0,
       "[443,80]"},
      {"port list emptied", make<ObservedPortListParameter>(std::vector<uint16_t>{1}), "[]", 0,
       "[]"},
      {"uint list", make<UIntListParameter>(), "[-1,4294967301,1e400,true]", 0, "[4294967295,5]"},
      {"proxy server", make<ValidatedProxyServerParameter>(ProxyServer{1, "", 0}),
       "[2,\"10.0.0.1\",443]", 0, "[2,\"10.0.0.1\",443]"},
      {"proxy server, port as text", make<ProxyServerParameter>(ProxyServer{1, "", 0}),
       "[2,\"h\",\"443\"]", -2, "[1,\"\",0]"},
      {"upload server", make<UploadServerParameter>(UploadServer{"", "", 80}), "[\"a\",\"b\",8080]",
       0, "[\"a\",\"b\",8080]"},
      {"upload server, port 65536", make<UploadServerParameter>(UploadServer{"", "", 80}),
       "[\"a\",\"b\",65536]", -2, "[\"\",\"\",80]"},
      {"request", make<RequestParameter>(), "\"go\"", 0, "-4"},
      {"request from a number", make<ObservedRequestParameter>(), "1", -2, "-4"},
      {"response", make<ResponseParameter>(), "{\"x\":1}", 0, "-4"},
      {"response", make<ObservedResponseParameter>(), "7", 0, "-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " <- " + c.set);
    ParameterEngine engine;
    std::unique_ptr<IParameter> item = c.factory(&engine);
    EXPECT_EQ(engine.findParameter("rtc.item"), item.get());
    EXPECT_EQ(setJson(*item, c.set), c.result);
    EXPECT_EQ(getJson(*item), c.got);
    item.reset();
    EXPECT_EQ(engine.findParameter("rtc.item"), nullptr);
  }
}

TEST(CallParameterItemsTest, ObservedItemsStoreThenNotify) {
  ParameterEngine engine;
  ObservedIntParameter item(&engine, "rtc.item", 1);
  std::vector<int32_t> heard;
  item.installObserver(nullptr, [&](const int32_t& value) {
    heard.push_back(value);
    EXPECT_EQ(item.value(), value);  // already stored
  });
  EXPECT_EQ(setJson(item, "2"), 0);
  EXPECT_EQ(setJson(item, "2"), 0);  // the flag is clear: heard again
  item.setRejectUnchanged(true);
  EXPECT_EQ(setJson(item, "2"), kParameterUnchanged);
  EXPECT_EQ(setJson(item, "3"), 0);
  EXPECT_EQ(heard, (std::vector<int32_t>{2, 2, 3}));
  EXPECT_TRUE(item.clearObserver());
  EXPECT_EQ(setJson(item, "4"), 0);
  EXPECT_EQ(heard.size(), 3u);
}

TEST(CallParameterItemsTest, ValidatorsMayAdjustOrRefuseTheCandidate) {
  ParameterEngine engine;
  ValidatedIntPairParameter range(&engine, "rtc.udp_port_range", IntPair{-1, -1});
  range.installObserver(nullptr, [](IntPair& candidate) {
    if (!(candidate.first > 0 && candidate.first < candidate.second)) return -2;
    candidate.second = std::min(candidate.second, 65535);
    return 0;
  });
  EXPECT_EQ(setJson(range, "[5000,5000]"), -2);
  EXPECT_EQ(range.value(), (IntPair{-1, -1}));
  EXPECT_EQ(setJson(range, "[5000,70000]"), 0);
  EXPECT_EQ(range.value(), (IntPair{5000, 65535}));

  ValidatedStringParameter mode(&engine, "rtc.encryption.mode", std::string("aes-128-gcm"));
  mode.installObserver(nullptr, [](std::string&) { return -5; });
  EXPECT_EQ(setJson(mode, "\"sm4-128-ecb\""), -5);
  EXPECT_EQ(mode.value(), "aes-128-gcm");
}

TEST(CallParameterItemsTest, RequestAndResponseObserversGetTheValue) {
  ParameterEngine engine;
  ObservedRequestParameter request(&engine, "rtc.req.join_publisher");
  ObservedResponseParameter response(&engine, "rtc.res.join_publisher");
  std::string text, document;
  request.installObserver(nullptr, [&](const std::string& value) { text = value; });
  response.installObserver(nullptr,
                           [&](const JsonDocument& value) { document = value.toString(); });
  EXPECT_EQ(engine.setParameters(
                "{\"rtc.req.join_publisher\":\"pub\",\"rtc.res.join_publisher\":{\"a\":[1]}}"),
            0);
  EXPECT_EQ(text, "pub");
  EXPECT_EQ(document, "{\"a\":[1]}");
  JsonDocument output;
  ASSERT_EQ(engine.getParameters("[\"rtc.req.join_publisher\",\"rtc.res.join_publisher\"]", output),
            0);
  EXPECT_EQ(output.toString(), "{}");
}

TEST(CallParameterItemsTest, PortsTakeTheEnginesTypedSetFromANumberOnly) {
  PortParameter port(nullptr, "rtc.tarv_port", 0);
  EXPECT_TRUE(port.setValue(base::ParameterValue::ofInt(8000), false));
  EXPECT_EQ(port.value(), 8000);
  EXPECT_FALSE(port.setValue(base::ParameterValue::ofInt(70000), false));
  EXPECT_FALSE(port.setValue(base::ParameterValue::ofString("80"), false));
  EXPECT_EQ(port.value(), 8000);
  base::ParameterValue value;
  EXPECT_FALSE(port.getValue(value));
  // The scalar classes keep the engine's typed get.
  ObservedBoolParameter flag(nullptr, "rtc.flag", true);
  ASSERT_TRUE(flag.getValue(value));
  EXPECT_TRUE(value.boolValue);
}

TEST(CallParameterItemsTest, ASecondItemForATakenKeyKeepsItsDefault) {
  ParameterEngine engine;
  StringListParameter first(&engine, "rtc.kem_list");
  {
    StringListParameter second(&engine, "rtc.kem_list", std::vector<std::string>{"x"});
    EXPECT_FALSE(second.registered());
    EXPECT_EQ(engine.setParameters("{\"rtc.kem_list\":[\"a\"]}"), 0);
    EXPECT_EQ(second.value(), std::vector<std::string>{"x"});
  }
  // The second one's end left the first one registered.
  EXPECT_TRUE(first.registered());
  EXPECT_EQ(first.value(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
