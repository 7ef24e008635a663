#include "sek_sdk_private/src/live_stream/live_publish_messages.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/live_stream/stream_link_messages.h"

namespace qovix {
namespace live_stream {
namespace {

std::unique_ptr<TranscodingConfig> twoUsers() {
  auto config = std::make_unique<TranscodingConfig>();
  config->width = 640;
  config->height = 360;
  config->videoGop = 30;
  config->videoFramerate = 15;
  config->videoBitrate = 400;
  config->audioSampleRate = 48000;
  config->audioBitrate = 48;
  config->audioChannels = 1;
  config->videoCodecProfile = 100;
  config->backgroundColor = 4278190080u;
  TranscodingUserLayout first;
  first.uid = 42;
  first.width = 320;
  first.height = 360;
  first.zOrder = 1;
  TranscodingUserLayout second = first;
  second.uid = 43;
  second.x = 320;
  second.zOrder = 2;
  second.alpha = 0.5;
  config->userConfigs = {first, second};
  return config;
}

constexpr char kTwoUsersJson[] =
    R"({"width":640,"height":360,"videoGop":30,"videoFramerate":15,"videoFrameRate":15,)"
    R"("videoBitrate":400,"audioSampleRate":48000,"audioBitrate":48,"audioCodecProfile":0,)"
    R"("audioChannels":1,"lowLatency":false,"videoCodecProfile":100,"backgroundColor":4278190080,)"
    R"("userConfigExtraInfo":"","metadata":"","userConfigs":[{"uid":42,"x":0,"y":0,"width":320,)"
    R"("height":360,"zOrder":1,"alpha":1,"audioChannel":0}, {"uid":43,"x":320,"y":0,"width":320,)"
    R"("height":360,"zOrder":2,"alpha":0.5,"audioChannel":0}],"images":[]})";

TEST(LivePublishMessagesTest, TaskRequestsPrintByteExact) {
  DestroyLiveStreamRequest destroy;
  destroy.sid = "s1";
  destroy.seq = 3;
  destroy.ts = 1700000000123ull;  // beyond 32 bits: no fraction digits
  destroy.cname = "room";
  destroy.uid = 42;
  destroy.vid = 7;

  PublishStreamRequest plain;
  plain.seq = 4;
  plain.sid = "s1";
  plain.ts = 5000;
  plain.cname = "room";
  plain.uid = 42;
  plain.vid = 7;
  plain.workerToken = "wt-1";
  plain.sdkVersion = "1.1.2";
  plain.url = "rtmp://cdn.example/live/key1";

  PublishStreamRequest mixed;
  mixed.seq = 5;
  mixed.sid = "s1";
  mixed.ts = 5000;
  mixed.cname = "room";
  mixed.uid = 42;
  mixed.vid = 7;
  mixed.workerToken = "wt-1";
  mixed.sdkVersion = "1.1.2";
  mixed.url = "rtmp://cdn.example/live/key1";
  mixed.transcodingConfig = twoUsers();

  UnpublishStreamRequest unpublish;
  unpublish.sid = "s1";
  unpublish.seq = 70000;  // 32 bits in this message only
  unpublish.ts = 5000;
  unpublish.cname = "room";
  unpublish.uid = 4000000000u;
  unpublish.vid = 7;
  unpublish.url = "rtmp://cdn.example/live/key1";

  UpdateTranscodingRequest transcoding;
  transcoding.seq = 6;
  transcoding.sid = "s1";
  transcoding.ts = 5000;
  transcoding.cname = "room";
  transcoding.uid = 42;
  transcoding.vid = 7;
  transcoding.transcodingConfig = twoUsers();

  UpdateTranscodingRequest bare;
  bare.seq = 7;

  WorkerAllocationRequest allocation;
  allocation.sid = "s1";
  allocation.appId = "app";
  allocation.cname = "room";
  allocation.uid = "42";
  allocation.version = "1.1.2";
  allocation.ts = 99;
  allocation.highResolution = true;

  const struct {
    const char* name;
    std::string text;
    std::string golden;
  } cases[] = {
      {"destroy", toJson(destroy),
       R"({"uri":502,"sid":"s1","command":"DestroyLiveStream","seq":3,"ts":1700000000123,)"
       R"("cname":"room","uid":42,"vid":7})"},
      {"publish", toJson(plain),
       R"({"uri":529,"command":"PublishStream","sid":"s1","seq":4,"ts":5000,"cname":"room",)"
       R"("uid":42,"vid":7,"url":"rtmp://cdn.example/live/key1","lbesChannelKey":"wt-1",)"
       R"("workerToken":"wt-1","sdkVersion":"1.1.2"})"},
      {"publish with transcoding", toJson(mixed),
       R"({"uri":529,"command":"PublishStream","sid":"s1","seq":5,"ts":5000,"cname":"room",)"
       R"("uid":42,"vid":7,"url":"rtmp://cdn.example/live/key1","lbesChannelKey":"wt-1",)"
       R"("workerToken":"wt-1","sdkVersion":"1.1.2","transcodingConfig":)" +
           std::string(kTwoUsersJson) + "}"},
      {"unpublish", toJson(unpublish),
       R"({"uri":508,"command":"UnpublishStream","sid":"s1","seq":70000,"ts":5000,)"
       R"("cname":"room","uid":4000000000,"vid":7,"url":"rtmp://cdn.example/live/key1"})"},
      {"transcoding", toJson(transcoding),
       R"({"uri":531,"command":"UpdateTranscoding","sid":"s1","seq":6,"ts":5000,)"
       R"("cname":"room","uid":42,"vid":7,"transcodingConfig":)" +
           std::string(kTwoUsersJson) + "}"},
      {"transcoding without settings", toJson(bare),
       R"({"uri":531,"command":"UpdateTranscoding","sid":"","seq":7,"ts":0,"cname":"","uid":0,)"
       R"("vid":0})"},
      {"allocation", toJson(allocation),
       R"({"command":"convergeAllocateEdge","sid":"s1","appId":"app","cname":"room",)"
       R"("uid":"42","seq":0,"version":"1.1.2","highResolution":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.golden) << c.name;
}

TEST(LivePublishMessagesTest, StreamLinkMessagesPrintByteExact) {
  PingMessage ping;
  ping.id = {"app", "room", "42", "s1"};
  ping.ts = 1700000000123ull;
  ping.requestId = 0;
  EXPECT_EQ(toJson(ping), R"({"command":"ping","appId":"app","cname":"room","uid":"42","sid":"s1",)"
                          R"("ts":1700000000123,"requestId":0})");

  TaskRequestMessage request;
  request.id = {"app", "room", "42", "s1"};
  request.sdkVersion = "1.1.2";
  request.seq = 1;
  request.ts = 5;
  request.requestId = -1;
  request.allocate = true;
  request.clientRequest = R"({"command":"PublishStream","list":[1,2]})";
  EXPECT_EQ(toJson(request),
            R"({"command":"request","appId":"app","cname":"room","uid":"42","sid":"s1",)"
            R"("sdkVersion":"1.1.2","seq":1,"ts":5,"requestId":-1,"allocate":true,)"
            R"("clientRequest":{"command":"PublishStream","list":[1, 2]}})");
  request.clientRequest = "not json";
  EXPECT_EQ(toJson(request).find("clientRequest"), std::string::npos);
}

TEST(LivePublishMessagesTest, TaskResponsesReadDefaultsForMissingWrongTypedAndOversizedFields) {
  const std::string oversized =
      R"({"code":200,"url":")" + std::string(kMaxPeerText, 'u') + R"(","command":"x"})";
  const struct {
    const char* name;
    std::string text;
    int32_t code;
    std::string command;
    std::string url;
    std::string reason;
    uint16_t seq;
    uint16_t uri;
  } cases[] = {
      {"full",
       R"({"uri":530,"command":"PublishStream","code":200,"sid":"s","seq":65537,"server_ts":9,)"
       R"("uid":42,"cname":"c","vid":7,"url":"rtmp://x/a/k","reason":"ok"})",
       200, "PublishStream", "rtmp://x/a/k", "ok", 1, 530},
      {"empty object", "{}", -1, "response", "", "", 0, 0},
      {"not json", "pong?", -1, "response", "", "", 0, 0},
      {"wrong types", R"({"code":"200","command":7,"url":["u"],"reason":{},"seq":"3"})", -1,
       "response", "", "", 0, 0},
      {"array root", R"([{"code":200}])", -1, "response", "", "", 0, 0},
      {"oversized", oversized, -1, "response", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    PublishStreamResponse publish;
    EXPECT_EQ(parse(publish, c.text), 0);
    EXPECT_EQ(publish.code, c.code) << c.name;
    EXPECT_EQ(publish.command, c.command) << c.name;
    EXPECT_EQ(publish.url, c.url) << c.name;
    EXPECT_EQ(publish.reason, c.reason) << c.name;
    EXPECT_EQ(publish.seq, c.seq) << c.name;
    EXPECT_EQ(publish.uri, c.uri) << c.name;
  }
  UpdateTranscodingResponse transcoding;
  parse(transcoding, R"({"url":"rtmp://x","code":200})");
  EXPECT_EQ(transcoding.url, "");  // not read for transcoding
  EXPECT_EQ(transcoding.code, 200);
}

TEST(LivePublishMessagesTest, AllocationAnswersKeepPortedServersOnly) {
  const std::string answer =
      R"({"code":200,"reason":"","workerToken":"wt","vid":9,"servers":[)"
      R"({"veskAccount":"w1","address":"203.0.113.7","tcps":4443,"tcp":4000},)"
      R"({"veskAccount":"w2","address":"203.0.113.8","tcps":0},)"
      R"({"veskAccount":"w3","address":"203.0.113.9"},)"
      R"(7, {"veskAccount":5,"address":null,"tcps":"1"}]})";
  WorkerAllocationResponse secure;
  parse(secure, answer, true);
  ASSERT_EQ(secure.servers.size(), 1u);
  EXPECT_EQ(secure.servers[0].account, "w1");
  EXPECT_EQ(secure.servers[0].port, 4443u);
  EXPECT_EQ(secure.workerToken, "wt");
  EXPECT_EQ(secure.vid, 9u);

  WorkerAllocationResponse plain;
  parse(plain, answer, false);
  // No "tcp" key: the default port 30000; damaged entries read empty texts.
  ASSERT_EQ(plain.servers.size(), 5u);
  EXPECT_EQ(plain.servers[0].port, 4000u);
  EXPECT_EQ(plain.servers[1].port, 30000u);
  EXPECT_EQ(plain.servers[2].port, 30000u);
  EXPECT_EQ(plain.servers[4].account, "");

  const struct {
    const char* name;
    std::string text;
    int32_t code;
    size_t servers;
  } cases[] = {
      {"no servers", R"({"code":200,"workerToken":"t"})", 200, 0},
      {"servers not an array", R"({"code":200,"servers":{"a":1}})", 200, 0},
      {"not json", "<html>", -1, 0},
      {"code of wrong type", R"({"code":"200","servers":[]})", -1, 0},
  };
  for (const auto& c : cases) {
    WorkerAllocationResponse out;
    parse(out, c.text, true);
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.servers.size(), c.servers) << c.name;
  }

  std::string many = R"({"code":200,"servers":[)";
  for (int i = 0; i < 100; ++i) {
    if (i != 0) many += ",";
    many += R"({"veskAccount":"w","address":"a","tcps":1})";
  }
  many += "]}";
  WorkerAllocationResponse capped;
  parse(capped, many, true);
  EXPECT_EQ(capped.servers.size(), kMaxAllocatedServers);
}

TEST(LivePublishMessagesTest, StreamLinkReadersTakeObjectsAsTextAndDefaults) {
  ServerResponseMessage response;
  readServerResponse(
      R"({"command":"serverResponse","requestId":-2,"seq":3,"serverResponse":{"code":200}})",
      &response);
  EXPECT_EQ(response.code, 4294967295u);
  EXPECT_EQ(static_cast<int32_t>(response.requestId), 0);  // a negative number reads as 0
  EXPECT_EQ(response.serverResponse, R"({"code":200})");
  readServerResponse(R"({"code":502,"serverResponse":"text"})", &response);
  EXPECT_EQ(response.code, 502u);
  EXPECT_EQ(response.serverResponse, "");

  ServerStatusMessage status;
  readServerStatus(R"({"code":200,"seq":9,"serverStatus":[1]})", &status);
  EXPECT_EQ(status.seq, 9);
  EXPECT_EQ(status.serverStatus, "");
  EXPECT_EQ(readCommand(R"({"command":"pong"})"), "pong");
  EXPECT_EQ(readCommand("[]"), "");
}

TEST(LivePublishMessagesTest, PackedStreamLinkRecordsRoundTrip) {
  TaskRequestMessage request;
  request.id = {"app", "room", "42", "s1"};
  request.sdkVersion = "1.1.2";
  request.seq = 9;
  request.ts = 123456789012ull;
  request.requestId = -5;
  request.allocate = true;
  request.clientRequest = "{}";
  commons::Packer out;
  ASSERT_EQ(request.pack(out), 0);
  const std::string bytes(reinterpret_cast<const char*>(out.data()), out.length());
  commons::Unpacker in(bytes, 2);
  TaskRequestMessage back;
  ASSERT_TRUE(back.unmarshal(in));
  EXPECT_EQ(back.serverType(), kStreamLinkServerType);
  EXPECT_EQ(back.uri(), 1);
  EXPECT_EQ(back.id.sid, "s1");
  EXPECT_EQ(back.sdkVersion, "1.1.2");
  EXPECT_EQ(back.ts, request.ts);
  EXPECT_EQ(back.requestId, -5);
  EXPECT_TRUE(back.allocate);
  // Cut short, the record fails instead of reading past its bytes.
  commons::Unpacker cut(bytes.substr(0, bytes.size() - 3), 2);
  TaskRequestMessage partial;
  EXPECT_FALSE(partial.unmarshal(cut));
}

}  // namespace
}  // namespace live_stream
}  // namespace qovix
