#include "sek_sdk/src/main/config/parameter_items.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace base {
namespace {

using commons::JsonDocument;

// Records every value it hears as JSON text; can refuse, and can provide a
// value of its own to gets.
class RecordingObserver : public IParameterObserver {
 public:
  bool onValue(const ParameterValue& value) override {
    JsonDocument text;
    if (value.toJson(text)) heard.push_back(text.toString());
    return approve;
  }
  bool provideValue(ParameterValue& value) override {
    if (!provide) return false;
    value = provided;
    return true;
  }

  bool approve = true;
  bool provide = false;
  ParameterValue provided;
  std::vector<std::string> heard;
};

int setJson(IParameter& item, const char* json) {
  JsonDocument value(json);
  return item.onSetJson("k", value);
}

std::string getJson(IParameter& item) {
  JsonDocument output;
  EXPECT_EQ(item.onGetJson("k", nullptr, output), 0);
  return output.toString();
}

TEST(ParameterItemTest, JsonSetsPerType) {
  ParameterEngine engine;
  struct Case {
    ParameterType type;
    const char* set;
    int result;
    const char* got;  // after the set
  } cases[] = {
      {kParameterInt, "2.7", 0, "2"},
      {kParameterInt, "-2.7", 0, "-2"},
      {kParameterInt, "1e12", 0, "2147483647"},
      {kParameterInt, "\"2\"", -2, "0"},
      {kParameterInt, "true", -2, "0"},
      {kParameterUint, "-1", 0, "4294967295"},
      {kParameterUint, "4294967301", 0, "5"},
      {kParameterUint, "1e300", -2, "0"},
      {kParameterInt, "-1e19", -2, "0"},
      {kParameterUint, "[1]", -2, "0"},
      {kParameterBool, "true", 0, "true"},
      {kParameterBool, "1", -2, "false"},
      {kParameterBool, "0", -2, "false"},
      {kParameterDouble, "0.25", 0, "0.25"},
      {kParameterDouble, "null", -2, "0"},
      {kParameterString, "\"hi\"", 0, "hi"},
      {kParameterString, "5", -2, ""},
      {kParameterJson, "{\"a\":[1,{\"b\":null}]}", 0, "{\"a\":[1,{\"b\":null}]}"},
      {kParameterJson, "\"text\"", 0, "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.set);
    IParameter* item = engine.createParameter("rtc.item", c.type, kParameterPlain);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(setJson(*item, c.set), c.result);
    EXPECT_EQ(getJson(*item), c.got);
    ParameterValue value;
    ASSERT_TRUE(item->getValue(value));
    EXPECT_EQ(value.type, c.type);
    item->release();
  }
}

TEST(ParameterItemTest, JsonItemHandsOutCopiesAndAnswersNullBeforeItsFirstSet) {
  JsonParameter item(nullptr, "rtc.json", kParameterPlain);
  EXPECT_EQ(getJson(item), "null");
  ASSERT_EQ(setJson(item, "{\"a\":1}"), 0);
  JsonDocument output;
  ASSERT_EQ(item.onGetJson("rtc.json", nullptr, output), 0);
  output.setInt("a", 2);
  EXPECT_EQ(item.value().toString(), "{\"a\":1}");
  // getValue lends the item's own document.
  ParameterValue lent;
  ASSERT_TRUE(item.getValue(lent));
  EXPECT_EQ(lent.jsonValue, &item.value());
}

TEST(ParameterItemTest, SetValueConversions) {
  JsonDocument number("9.5"), text("\"t\""), boolean("false");
  struct Case {
    ParameterType type;
    ParameterValue value;
    bool accepted;
    const char* got;
  } cases[] = {
      {kParameterInt, ParameterValue::ofInt(-7), true, "-7"},
      {kParameterInt, ParameterValue::ofUint(7), false, "0"},
      {kParameterInt, ParameterValue::ofDouble(7), false, "0"},
      {kParameterInt, ParameterValue::ofJson(&number), true, "9"},
      {kParameterInt, ParameterValue::ofJson(&text), true, "0"},
      {kParameterUint, ParameterValue::ofUint(7), true, "7"},
      {kParameterUint, ParameterValue::ofInt(7), false, "0"},
      {kParameterUint, ParameterValue::ofString("not an address"), false, "0"},
      {kParameterUint, ParameterValue::ofString(nullptr), false, "0"},
      {kParameterUint, ParameterValue::ofJson(&number), true, "9"},
      {kParameterBool, ParameterValue::ofBool(true), true, "true"},
      {kParameterBool, ParameterValue::ofInt(1), false, "false"},
      {kParameterBool, ParameterValue::ofJson(&number), true, "false"},
      {kParameterDouble, ParameterValue::ofDouble(1.5), true, "1.5"},
      {kParameterDouble, ParameterValue::ofInt(1), false, "0"},
      {kParameterDouble, ParameterValue::ofJson(&number), true, "9.5"},
      {kParameterString, ParameterValue::ofString("s"), true, "s"},
      {kParameterString, ParameterValue::ofUint(htonl(0xC0A80001)), true, "192.168.0.1"},
      {kParameterString, ParameterValue::ofInt(1), false, ""},
      {kParameterString, ParameterValue::ofJson(&text), true, "t"},
      {kParameterString, ParameterValue::ofJson(&boolean), true, ""},
      {kParameterJson, ParameterValue::ofBool(true), true, "true"},
      {kParameterJson, ParameterValue::ofUint(4000000000u), true, "4000000000"},
      {kParameterJson, ParameterValue::ofString("x"), true, "x"},
      {kParameterJson, ParameterValue::ofJson(&number), true, "9.5"},
      {kParameterJson, ParameterValue::ofString(nullptr), false, "null"},
  };
  ParameterEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " <- tag " + std::to_string(c.value.type));
    IParameter* item = engine.createParameter("rtc.item", c.type, kParameterPlain);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->setValue(c.value, false), c.accepted);
    EXPECT_EQ(getJson(*item), c.got);
    item->release();
  }
  ParameterValue unknown;
  unknown.type = 9;
  JsonDocument untouched("1");
  EXPECT_FALSE(unknown.toJson(untouched));
  EXPECT_EQ(untouched.toString(), "1");
}

TEST(ParameterItemTest, UintTakesDottedAddressesInNetworkOrder) {
  UintParameter item(nullptr, "rtc.ip", kParameterPlain);
  ASSERT_TRUE(item.setValue(ParameterValue::ofString("10.0.0.1"), false));
  uint32_t stored = item.value();
  unsigned char bytes[4];
  std::memcpy(bytes, &stored, 4);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 1);
  // Text that is no address keeps the old value.
  EXPECT_FALSE(item.setValue(ParameterValue::ofString("10.0.0.256"), false));
  EXPECT_EQ(item.value(), stored);

  StringParameter text(nullptr, "rtc.ip_text", kParameterPlain);
  ParameterValue address;
  ASSERT_TRUE(item.getValue(address));
  ASSERT_TRUE(text.setValue(address, false));
  EXPECT_EQ(text.value(), "10.0.0.1");
}

TEST(ParameterItemTest, GuardedItemNeedsItsCheckerForSetValueButNotForJson) {
  IntParameter item(nullptr, "rtc.g", kParameterGuarded, 1);
  EXPECT_FALSE(item.setValue(ParameterValue::ofInt(2), /*silent=*/false));
  EXPECT_EQ(item.value(), 1);
  EXPECT_TRUE(item.setValue(ParameterValue::ofInt(3), /*silent=*/true));
  EXPECT_EQ(item.value(), 3);

  RecordingObserver checker;
  EXPECT_FALSE(item.setObserver(&checker, false));
  ASSERT_TRUE(item.setChecker(&checker, /*notifyNow=*/true));
  checker.approve = false;
  EXPECT_FALSE(item.setValue(ParameterValue::ofInt(4), false));
  EXPECT_EQ(item.value(), 3);
  checker.approve = true;
  EXPECT_TRUE(item.setValue(ParameterValue::ofInt(5), false));
  EXPECT_EQ(item.value(), 5);
  // A JSON set tells the checker the value it replaces and is not refused.
  checker.approve = false;
  EXPECT_EQ(setJson(item, "6"), 0);
  EXPECT_EQ(item.value(), 6);
  std::vector<std::string> heard = {"3", "4", "5", "5"};
  EXPECT_EQ(checker.heard, heard);
  EXPECT_TRUE(item.clearChecker());
  EXPECT_FALSE(item.clearObserver());
}

TEST(ParameterItemTest, ObservedItemTellsEveryChangeUnlessSilent) {
  StringParameter item(nullptr, "rtc.o", kParameterObserved, "a");
  RecordingObserver observer;
  ASSERT_TRUE(item.setObserver(&observer, /*notifyNow=*/true));
  EXPECT_EQ(setJson(item, "\"b\""), 0);
  EXPECT_TRUE(item.setValue(ParameterValue::ofString("c"), false));
  EXPECT_TRUE(item.setValue(ParameterValue::ofString("d"), /*silent=*/true));
  EXPECT_EQ(setJson(item, "1"), -2);
  std::vector<std::string> heard = {"a", "b", "c"};
  EXPECT_EQ(observer.heard, heard);
  EXPECT_EQ(item.value(), "d");
  EXPECT_FALSE(item.setChecker(&observer, false));
  EXPECT_TRUE(item.clearObserver());
  EXPECT_EQ(setJson(item, "\"e\""), 0);
  EXPECT_EQ(observer.heard.size(), 3u);
}

TEST(ParameterItemTest, CatchUpItemDeliversTheLatestMissedChangeOnce) {
  DoubleParameter item(nullptr, "rtc.c", kParameterCatchUp);
  RecordingObserver observer;
  ASSERT_TRUE(item.setObserver(&observer, /*notifyNow=*/true));
  EXPECT_TRUE(observer.heard.empty());
  ASSERT_TRUE(item.clearObserver());
  EXPECT_EQ(setJson(item, "1.5"), 0);
  EXPECT_EQ(setJson(item, "2.5"), 0);
  ASSERT_TRUE(item.setObserver(&observer, /*notifyNow=*/false));
  EXPECT_TRUE(observer.heard.empty());
  ASSERT_TRUE(item.setObserver(&observer, /*notifyNow=*/true));
  ASSERT_TRUE(item.setObserver(&observer, /*notifyNow=*/true));
  std::vector<std::string> heard = {"2.5"};
  EXPECT_EQ(observer.heard, heard);
  EXPECT_EQ(setJson(item, "3.5"), 0);
  heard.push_back("3.5");
  EXPECT_EQ(observer.heard, heard);
}

TEST(ParameterItemTest, CommittedItemKeepsACommittedCopy) {
  BoolParameter item(nullptr, "rtc.m", kParameterCommitted);
  ParameterValue value;
  ASSERT_TRUE(item.getCommittedValue(value));
  EXPECT_FALSE(value.boolValue);
  EXPECT_EQ(setJson(item, "true"), 0);
  ASSERT_TRUE(item.getCommittedValue(value));
  EXPECT_FALSE(value.boolValue);
  ASSERT_TRUE(item.commit());
  ASSERT_TRUE(item.getCommittedValue(value));
  EXPECT_TRUE(value.boolValue);
  EXPECT_TRUE(item.setCommittedValue(ParameterValue::ofBool(false)));
  EXPECT_FALSE(item.setCommittedValue(ParameterValue::ofInt(1)));
  EXPECT_FALSE(item.committedValue());
  EXPECT_TRUE(item.value());

  IntParameter plain(nullptr, "rtc.p", kParameterPlain);
  EXPECT_FALSE(plain.commit());
  EXPECT_FALSE(plain.getCommittedValue(value));
  EXPECT_FALSE(plain.setCommittedValue(ParameterValue::ofInt(1)));
  EXPECT_FALSE(plain.setObserver(nullptr, false));
  EXPECT_FALSE(plain.setChecker(nullptr, false));
}

TEST(ParameterItemTest, ObserverMayProvideTheValueOfAGet) {
  IntParameter item(nullptr, "rtc.v", kParameterObserved, 4);
  RecordingObserver observer;
  item.setObserver(&observer, false);
  observer.provide = true;
  observer.provided = ParameterValue::ofString("live");
  EXPECT_EQ(getJson(item), "live");
  // A value that does not convert falls back to the stored one.
  observer.provided = ParameterValue::ofString(nullptr);
  EXPECT_EQ(getJson(item), "4");
  observer.provide = false;
  EXPECT_EQ(getJson(item), "4");

  // Plain items never ask.
  IntParameter plain(nullptr, "rtc.p", kParameterPlain, 8);
  EXPECT_EQ(getJson(plain), "8");
}

TEST(ParameterItemTest, ItemsRegisterTakePendingValuesAndUnregister) {
  ParameterEngine engine;
  JsonDocument pending("{\"rtc.late\":41}");
  ASSERT_EQ(engine.setParameters(nullptr, pending, /*keepUnmatched=*/true, true), -20);

  {
    // The pending value is taken as a plain set: nobody is told.
    IntParameter late(&engine, "rtc.late", kParameterObserved, 7);
    EXPECT_EQ(late.value(), 41);
    EXPECT_FALSE(engine.hasPendingValue("rtc.late"));
    EXPECT_EQ(engine.findParameter("rtc.late"), &late);
    RecordingObserver observer;
    late.setObserver(&observer, false);
    EXPECT_EQ(engine.setParameters("{\"rtc.late\":42}"), 0);
    EXPECT_EQ(observer.heard, std::vector<std::string>{"42"});

    EXPECT_EQ(engine.createParameter("rtc.late", kParameterInt, kParameterPlain), nullptr);
    // A second item for a taken key stays unregistered and, when destroyed,
    // leaves the first one in place.
    {
      IntParameter duplicate(&engine, "rtc.late", kParameterPlain);
      EXPECT_FALSE(duplicate.registered());
    }
    EXPECT_EQ(engine.findParameter("rtc.late"), &late);
  }
  EXPECT_EQ(engine.findParameter("rtc.late"), nullptr);

  EXPECT_EQ(engine.createParameter(nullptr, kParameterInt, kParameterPlain), nullptr);
  EXPECT_EQ(engine.createParameter("", kParameterInt, kParameterPlain), nullptr);
  EXPECT_EQ(engine.createParameter("rtc.t", static_cast<ParameterType>(6), kParameterPlain),
            nullptr);
  EXPECT_EQ(engine.createParameter("rtc.t", kParameterInt, static_cast<ParameterKind>(5)), nullptr);
  EXPECT_EQ(engine.createParameter("rtc.t", kParameterInt, static_cast<ParameterKind>(-1)),
            nullptr);

  // The key text is the item's own copy.
  std::string key = "rtc.copied";
  IParameter* item = engine.createParameter(key.c_str(), kParameterString, kParameterPlain);
  key.assign("rtc.other");
  EXPECT_EQ(engine.findParameter("rtc.copied"), item);
  item->release();
  EXPECT_EQ(engine.findParameter("rtc.copied"), nullptr);
}

TEST(ParameterItemTest, EveryTypeAndKindCombinationRoundTrips) {
  ParameterEngine engine;
  const char* values[] = {"-3", "3", "true", "3.25", "\"x\"", "[3]"};
  for (int type = kParameterInt; type <= kParameterJson; ++type) {
    for (int kind = kParameterPlain; kind <= kParameterCommitted; ++kind) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(kind));
      IParameter* item = engine.createParameter("rtc.combo", static_cast<ParameterType>(type),
                                                static_cast<ParameterKind>(kind));
      ASSERT_NE(item, nullptr);
      std::string set = std::string("{\"rtc.combo\":") + values[type] + "}";
      EXPECT_EQ(engine.setParameters(set.c_str()), 0);
      JsonDocument output;
      ASSERT_EQ(engine.getParameters("[\"rtc.combo\"]", output), 0);
      EXPECT_EQ(output.toString(), set);
      item->release();
    }
  }
}

}  // namespace
}  // namespace base
}  // namespace qovix
