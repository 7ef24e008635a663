#include "sek_sdk/src/facilities/tools/crash_records.h"

#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace util {
namespace {

TEST(CrashRecordsTest, CrashInfoReadsEveryField) {
  CrashInfo info;
  info.fromJson(
      "{\"crashVer\":3,\"crashTs\":\"1700000000123\",\"crashAddr\":\"18446744073709551615\","
      "\"loadAddrBegin\":\"4096\",\"loadAddrEnd\":\"8192\",\"crashId\":\"id-1\","
      "\"logFile\":\"/data/log\",\"dumpFile\":\"/data/log/id-1.dmp\",\"dmpType\":2,"
      "\"isDumpFile\":\"true\"}");
  EXPECT_EQ(info.crashVer, 3);
  EXPECT_EQ(info.crashTs, 1700000000123u);
  EXPECT_EQ(info.crashAddr, 18446744073709551615u);
  EXPECT_EQ(info.loadAddrBegin, 4096u);
  EXPECT_EQ(info.loadAddrEnd, 8192u);
  EXPECT_EQ(info.crashId, "id-1");
  EXPECT_EQ(info.logFile, "/data/log");
  EXPECT_EQ(info.dumpFile, "/data/log/id-1.dmp");
  EXPECT_EQ(info.dmpType, 2);
  EXPECT_TRUE(info.isDumpFile);
}

TEST(CrashRecordsTest, WrongTypesAndBadTextsGiveResetFields) {
  CrashInfo info;
  info.fromJson("{\"crashId\":\"keep\",\"crashTs\":\"5\"}");
  // Numbers where texts belong, booleans, overflow, signs: all 0 / false.
  info.fromJson(
      "{\"crashVer\":\"3\",\"crashTs\":1700000000000,\"crashAddr\":\"18446744073709551616\","
      "\"loadAddrBegin\":\"-1\",\"loadAddrEnd\":\"12a\",\"crashId\":7,\"isDumpFile\":true}");
  EXPECT_EQ(info.crashVer, 0);
  EXPECT_EQ(info.crashTs, 0u);
  EXPECT_EQ(info.crashAddr, 0u);
  EXPECT_EQ(info.loadAddrBegin, 0u);
  EXPECT_EQ(info.loadAddrEnd, 0u);
  EXPECT_EQ(info.crashId, "");
  EXPECT_FALSE(info.isDumpFile);
  for (const char* text : {"", "not json", "[1,2]", "{\"crashId\":\"a"}) {
    SCOPED_TRACE(text);
    info.fromJson("{\"crashId\":\"keep\",\"isDumpFile\":\"true\"}");
    info.fromJson(text);
    EXPECT_EQ(info.crashId, "");
    EXPECT_FALSE(info.isDumpFile);
  }
  info.fromJson("{\"isDumpFile\":\"True\"}");
  EXPECT_FALSE(info.isDumpFile);
}

TEST(CrashRecordsTest, CrashContextInfoReadsEveryField) {
  CrashContextInfo context;
  context.fromJson(
      "{\"serviceId\":\"s\",\"sessionId\":\"x\",\"channelName\":\"room\",\"sdkVersion\":\"1.2\","
      "\"deviceId\":\"d\",\"appId\":\"a\",\"networkType\":2,\"channelMode\":1,\"clientType\":3,"
      "\"clientRole\":1,\"buildNo\":99}");
  EXPECT_EQ(context.serviceId, "s");
  EXPECT_EQ(context.sessionId, "x");
  EXPECT_EQ(context.channelName, "room");
  EXPECT_EQ(context.sdkVersion, "1.2");
  EXPECT_EQ(context.deviceId, "d");
  EXPECT_EQ(context.appId, "a");
  EXPECT_EQ(context.networkType, 2);
  EXPECT_EQ(context.channelMode, 1);
  EXPECT_EQ(context.clientType, 3);
  EXPECT_EQ(context.clientRole, 1);
  EXPECT_EQ(context.buildNo, 99);
  context.fromJson("{\"buildNo\":\"99\"}");
  EXPECT_EQ(context.buildNo, 0);
  EXPECT_EQ(context.appId, "");
}

TEST(CrashRecordsTest, ParseUint64) {
  EXPECT_EQ(parseUint64("0"), 0u);
  EXPECT_EQ(parseUint64("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(parseUint64("18446744073709551616"), 0u);
  EXPECT_EQ(parseUint64(""), 0u);
  EXPECT_EQ(parseUint64(" 1"), 0u);
  EXPECT_EQ(parseUint64("+1"), 0u);
}

}  // namespace
}  // namespace util
}  // namespace qovix
