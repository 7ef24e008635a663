#include "sek_sdk/src/main/worker_manager/cross_channel_messages.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace worker_manager {
namespace {

CrossChannelIdentity identity() {
  CrossChannelIdentity id;
  id.appId = "app1";
  id.cname = "room";
  id.uid = 4294967295u;
  id.sdkVersion = "4.2.0";
  id.sid = "S1";
  return id;
}

CrossChannelParams params() {
  CrossChannelParams p;
  p.srcChannel = "src";
  p.srcToken = "tokS";
  p.srcUid = "11";
  p.destChannel = "dst";
  p.destToken = "tokD";
  p.destUid = "22";
  return p;
}

TEST(CrossChannelMessagesTest, AllocationRequestIsByteExactAndTakesNoCounter) {
  CrossChannelCounters counters;
  EXPECT_EQ(buildConnectionRequest(identity(), "tok", 3000000000ull),
            "{\"command\":\"convergeAllocateEdge\",\"sid\":\"S1\",\"appId\":\"app1\","
            "\"uid\":\"4294967295\",\"token\":\"tok\",\"ts\":3000000000,\"seq\":0,"
            "\"cname\":\"room\",\"requestId\":0}");
  EXPECT_EQ(counters.seq.load(), 10000u);
  EXPECT_EQ(counters.requestId.load(), 10000u);
}

TEST(CrossChannelMessagesTest, RelayRequestsAndPingAreByteExactWithSharedCounters) {
  CrossChannelCounters counters;
  const std::string head =
      "{\"appId\":\"app1\",\"cname\":\"room\",\"uid\":\"4294967295\","
      "\"sdkVersion\":\"4.2.0\",\"sid\":\"S1\",";
  struct Case {
    const char* command;
    const char* inner;
  };
  const Case cases[] = {
      {"SetSourceChannel",
       "{\"command\":\"SetSourceChannel\",\"token\":\"tokS\",\"channelName\":\"src\","
       "\"uid\":\"0\"}"},
      {"SetSourceUserId", "{\"command\":\"SetSourceUserId\",\"uid\":\"11\"}"},
      {"SetDestChannel",
       "{\"command\":\"SetDestChannel\",\"channelName\":\"dst\",\"token\":\"tokD\","
       "\"uid\":\"22\"}"},
      {"StartPacketTransfer", "{\"command\":\"StartPacketTransfer\"}"},
      {"StopPacketTransfer", "{\"command\":\"StopPacketTransfer\"}"},
      {"Reconnect", "{\"command\":\"Reconnect\"}"},
  };
  // First request 10000/10000; a ping takes request 10001 only; the next
  // request carries seq 10001 and requestId 10002.
  EXPECT_EQ(buildRelayRequest(identity(), params(), cases[0].command, counters, 77),
            head +
                "\"seq\":10000,\"ts\":77,\"requestId\":10000,\"allocate\":true,"
                "\"clientRequest\":" +
                cases[0].inner + "}");
  EXPECT_EQ(buildPing(identity(), counters, 78),
            "{\"appId\":\"app1\",\"cname\":\"room\",\"uid\":\"4294967295\","
            "\"command\":\"ping\",\"sid\":\"S1\",\"ts\":78,\"requestId\":10001}");
  uint32_t seq = 10001;
  uint32_t request = 10002;
  for (size_t i = 1; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(buildRelayRequest(identity(), params(), cases[i].command, counters, 79),
              head + "\"seq\":" + std::to_string(seq) +
                  ",\"ts\":79,\"requestId\":" + std::to_string(request) +
                  ",\"allocate\":true,\"clientRequest\":" + cases[i].inner + "}");
    ++seq;
    ++request;
  }
}

TEST(CrossChannelMessagesTest, ControlCharactersInValuesStayEscaped) {
  CrossChannelCounters counters;
  CrossChannelIdentity id = identity();
  id.cname = "a\tb\nc\"d";
  const std::string text = buildPing(id, counters, 1);
  EXPECT_NE(text.find("\"cname\":\"a\\tb\\nc\\\"d\""), std::string::npos) << text;
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The escaped text reads back to the original value.
  EXPECT_EQ(readCrossChannelPong(text).cname, id.cname);
}

TEST(CrossChannelMessagesTest, CommandNumbersAreExact) {
  const std::vector<std::pair<const char*, int>> table = {
      {"SetSourceChannel", 4},
      {"SetSourceUserId", 5},
      {"SetDestChannel", 6},
      {"StartPacketTransfer", 7},
      {"onVideoPacketReceived", 8},
      {"onAudioPacketReceived", 9},
      {"onSrcTokenPrivilegeDidExpire", 10},
      {"onDestTokenPrivilegeDidExpire", 11},
      {"StopPacketTransfer", 13},
      {"Reconnect", 14},
      {"reconnect", 0},
      {"SetSourceChannel ", 0},
      {"", 0},
      {"ping", 0},
  };
  for (const auto& row : table) {
    EXPECT_EQ(getCrossChannelCommandType(row.first), row.second) << row.first;
  }
}

TEST(CrossChannelMessagesTest, ReadersTakeDefaultsForMissingOrMistypedParts) {
  struct Case {
    const char* text;
    bool status;
    CrossChannelAnswer want;
  };
  auto answer = [](const char* command, uint32_t seq, const char* cname, uint32_t code,
                   const char* reason, uint32_t request, const char* inner, int type,
                   uint32_t value) {
    CrossChannelAnswer a;
    a.command = command;
    a.seq = seq;
    a.cname = cname;
    a.code = code;
    a.reason = reason;
    a.requestId = request;
    a.innerCommand = inner;
    a.innerType = type;
    a.innerValue = value;
    return a;
  };
  const Case cases[] = {
      {"{\"command\":\"serverResponse\",\"seq\":3,\"cname\":\"c\",\"code\":200,\"reason\":\"ok\","
       "\"requestId\":10004,\"serverResponse\":{\"command\":\"SetDestChannel\",\"result\":2}}",
       false, answer("serverResponse", 3, "c", 200, "ok", 10004, "SetDestChannel", 6, 2)},
      // No inner object: result 0, empty command.
      {"{\"command\":\"serverResponse\",\"code\":200}", false,
       answer("serverResponse", 0, "", 200, "", 0, "", 0, 0)},
      // Inner member is not an object.
      {"{\"command\":\"serverResponse\",\"code\":200,\"serverResponse\":\"Reconnect\"}", false,
       answer("serverResponse", 0, "", 200, "", 0, "", 0, 0)},
      // A status reads "state", not "result"; fractions truncate.
      {"{\"command\":\"serverStatus\",\"code\":501.9,\"serverStatus\":{\"command\":"
       "\"onAudioPacketReceived\",\"result\":5,\"state\":1}}",
       true, answer("serverStatus", 0, "", 501, "", 0, "onAudioPacketReceived", 9, 1)},
      // Out of range and mistyped numbers read as 0; no code is an error.
      {"{\"command\":\"serverStatus\",\"seq\":-4,\"requestId\":4294967296,\"code\":\"200\","
       "\"cname\":7,\"serverStatus\":{\"command\":5,\"state\":\"0\"}}",
       true, answer("serverStatus", 0, "", 0, "", 0, "", 0, 0)},
      {"not json", false, answer("", 0, "", 0, "", 0, "", 0, 0)},
      {"[1,2]", true, answer("", 0, "", 0, "", 0, "", 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CrossChannelAnswer got =
        c.status ? readCrossChannelStatus(c.text) : readCrossChannelResponse(c.text);
    EXPECT_EQ(got.command, c.want.command);
    EXPECT_EQ(got.seq, c.want.seq);
    EXPECT_EQ(got.cname, c.want.cname);
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.reason, c.want.reason);
    EXPECT_EQ(got.requestId, c.want.requestId);
    EXPECT_EQ(got.innerCommand, c.want.innerCommand);
    EXPECT_EQ(got.innerType, c.want.innerType);
    EXPECT_EQ(got.innerValue, c.want.innerValue);
  }

  const CrossChannelPong pong = readCrossChannelPong(
      "{\"command\":\"pong\",\"sid\":\"S\",\"cname\":\"c\",\"requestId\":10001,\"uid\":\"9\"}");
  EXPECT_EQ(pong.command, "pong");
  EXPECT_EQ(pong.sid, "S");
  EXPECT_EQ(pong.cname, "c");
  EXPECT_EQ(pong.requestId, 10001u);
  EXPECT_EQ(pong.uid, "9");
  const CrossChannelPong empty = readCrossChannelPong("{\"sid\":1}");
  EXPECT_EQ(empty.command, "");
  EXPECT_EQ(empty.sid, "");
  EXPECT_EQ(empty.requestId, 0u);
}

}  // namespace
}  // namespace worker_manager
}  // namespace qovix
