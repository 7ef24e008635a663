#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace rtmp {
namespace {

std::string encoded(SrsPacket* packet, int* ret = nullptr) {
  int size = 0;
  std::unique_ptr<char[]> payload;
  const int result = packet->encode(&size, &payload);
  if (ret != nullptr) *ret = result;
  if (result != kSrsSuccess || !payload) return "";
  return std::string(payload.get(), static_cast<size_t>(size));
}

int decodeFrom(std::string bytes, SrsPacket* packet) {
  SrsStream stream;
  const int ret = stream.initialize(bytes.data(), static_cast<int>(bytes.size()));
  return ret != kSrsSuccess ? ret : packet->decode(&stream);
}

std::string bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

template <typename T>
std::function<std::unique_ptr<SrsPacket>()> fresh() {
  return [] { return std::make_unique<T>(); };
}

TEST(SrsPacketsTest, EveryKindRoundTripsAtItsSize) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<SrsPacket>()> make;   // a filled packet
    std::function<std::unique_ptr<SrsPacket>()> blank;  // what the decoder builds
    int message_type;
    int cid;
  } cases[] = {
      {"connect",
       [] {
         auto p = std::make_unique<SrsConnectAppPacket>();
         p->command_object->set("app", SrsAmf0Any::str("live"));
         p->command_object->set("tcUrl", SrsAmf0Any::str("rtmp://h/live"));
         p->args = SrsAmf0Any::object();
         p->args->set("k", SrsAmf0Any::number(7));
         return p;
       },
       fresh<SrsConnectAppPacket>(), 20, 3},
      {"connect result",
       [] {
         auto p = std::make_unique<SrsConnectAppResPacket>();
         p->props->set("fmsVer", SrsAmf0Any::str("FMS/3"));
         p->info->set("code", SrsAmf0Any::str("NetConnection.Connect.Success"));
         return p;
       },
       fresh<SrsConnectAppResPacket>(), 20, 3},
      {"call",
       [] {
         auto p = std::make_unique<SrsCallPacket>();
         p->command_name = "onBWDone";
         p->transaction_id = 4;
         p->command_object = SrsAmf0Any::null();
         p->arguments = SrsAmf0Any::number(8192);
         return p;
       },
       fresh<SrsCallPacket>(), 20, 3},
      {"createStream", fresh<SrsCreateStreamPacket>(), fresh<SrsCreateStreamPacket>(), 20, 3},
      {"createStream result",
       [] {
         auto p = std::make_unique<SrsCreateStreamResPacket>();
         p->transaction_id = 4;
         p->stream_id = 1;
         return p;
       },
       fresh<SrsCreateStreamResPacket>(), 20, 3},
      {"releaseStream", [] { return SrsFMLEStartPacket::createReleaseStream("s"); },
       fresh<SrsFMLEStartPacket>(), 20, 3},
      {"FCPublish", [] { return SrsFMLEStartPacket::createFCPublish("stream"); },
       fresh<SrsFMLEStartPacket>(), 20, 3},
      {"FMLE result", fresh<SrsFMLEStartResPacket>(), fresh<SrsFMLEStartResPacket>(), 20, 3},
      {"publish",
       [] {
         auto p = std::make_unique<SrsPublishPacket>();
         p->transaction_id = 5;
         p->stream_name = "s1";
         p->type = "record";
         return p;
       },
       fresh<SrsPublishPacket>(), 20, 5},
      {"play, defaults",
       [] {
         auto p = std::make_unique<SrsPlayPacket>();
         p->stream_name = "x";
         return p;
       },
       fresh<SrsPlayPacket>(), 20, 5},
      {"play, start only",
       [] {
         auto p = std::make_unique<SrsPlayPacket>();
         p->stream_name = "x";
         p->start = 0;
         return p;
       },
       fresh<SrsPlayPacket>(), 20, 5},
      {"play, no reset",
       [] {
         auto p = std::make_unique<SrsPlayPacket>();
         p->stream_name = "x";
         p->reset = false;
         return p;
       },
       fresh<SrsPlayPacket>(), 20, 5},
      {"bandwidth stop play",
       [] {
         auto p = std::make_unique<SrsBandwidthPacket>();
         p->setCommand("onSrsBandCheckStopPlayBytes");
         p->data->set("duration_ms", SrsAmf0Any::number(3000));
         return p;
       },
       fresh<SrsBandwidthPacket>(), 20, 5},
      {"metadata",
       [] {
         auto p = std::make_unique<SrsOnMetaDataPacket>();
         p->metadata->set("width", SrsAmf0Any::number(1280));
         p->metadata->set("videocodecid", SrsAmf0Any::number(7));
         return p;
       },
       fresh<SrsOnMetaDataPacket>(), 18, 4},
      {"window ack size",
       [] {
         auto p = std::make_unique<SrsSetWindowAckSizePacket>();
         p->ack_window_size = 2500000;
         return p;
       },
       fresh<SrsSetWindowAckSizePacket>(), 5, 2},
      {"acknowledgement",
       [] {
         auto p = std::make_unique<SrsAcknowledgementPacket>();
         p->sequence_number = -5;
         return p;
       },
       fresh<SrsAcknowledgementPacket>(), 3, 2},
      {"chunk size",
       [] {
         auto p = std::make_unique<SrsSetChunkSizePacket>();
         p->chunk_size = 60000;
         return p;
       },
       fresh<SrsSetChunkSizePacket>(), 1, 2},
  };
  for (const auto& c : cases) {
    auto packet = c.make();
    EXPECT_EQ(packet->getMessageType(), c.message_type) << c.name;
    EXPECT_EQ(packet->getPreferCid(), c.cid) << c.name;
    int ret = -1;
    const std::string wire = encoded(packet.get(), &ret);
    ASSERT_EQ(ret, kSrsSuccess) << c.name;
    EXPECT_EQ(static_cast<int>(wire.size()), packet->getSize()) << c.name;
    auto back = c.blank();
    ASSERT_EQ(decodeFrom(wire, back.get()), kSrsSuccess) << c.name;
    // Encoding writes every field, so equal bytes mean equal fields.
    EXPECT_EQ(encoded(back.get()), wire) << c.name;
  }
}

TEST(SrsPacketsTest, WireVectors) {
  SrsPlayPacket play;
  play.stream_name = "x";
  EXPECT_EQ(encoded(&play).size(), 21u);
  play.reset = false;
  const std::string long_play = encoded(&play);
  ASSERT_EQ(long_play.size(), 41u);
  EXPECT_EQ(long_play.substr(21), bin({0, 0xC0, 0,    0, 0, 0, 0, 0, 0,  // -2
                                       0, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0,  // -1
                                       1, 0}));

  SrsSetChunkSizePacket chunk;
  chunk.chunk_size = 60000;
  EXPECT_EQ(encoded(&chunk), bin({0x00, 0x00, 0xEA, 0x60}));

  const struct {
    int16_t type;
    int32_t data;
    int32_t extra;
    std::string wire;
  } controls[] = {
      {26, -3, 0, bin({0, 26, 0xFD})},
      {3, 1, 1000, bin({0, 3, 0, 0, 0, 1, 0, 0, 0x03, 0xE8})},
      {6, 0x01020304, 9, bin({0, 6, 1, 2, 3, 4})},
  };
  for (const auto& c : controls) {
    SrsUserControlPacket packet;
    packet.event_type = c.type;
    packet.event_data = c.data;
    packet.extra_data = c.extra;
    EXPECT_EQ(encoded(&packet), c.wire) << c.type;
    SrsUserControlPacket back;
    ASSERT_EQ(decodeFrom(c.wire, &back), kSrsSuccess) << c.type;
    EXPECT_EQ(back.event_type, c.type);
    EXPECT_EQ(back.event_data, c.data);
    EXPECT_EQ(back.extra_data, c.type == 3 ? c.extra : 0);
  }
}

TEST(SrsPacketsTest, DecodeEdgesAndFailures) {
  acquireRtmpLogBridge();
  testing::LogLines lines;
  // Bodies built from the packets themselves, then altered.
  SrsConnectAppPacket connect;
  connect.transaction_id = 2;
  std::string connect_wire = encoded(&connect);
  const std::string extra_string = bin({2, 0, 1, 'z'});

  SrsConnectAppResPacket result;
  std::string result_wire = encoded(&result);
  // Name and transaction id only: the props value is absent, info fails.
  const std::string result_head = result_wire.substr(0, 10 + 9);

  SrsPublishPacket publish;
  publish.stream_name = "s";
  const std::string publish_wire = encoded(&publish);
  const std::string publish_no_type = publish_wire.substr(0, publish_wire.size() - 7);

  const std::string ecma = bin({2, 0, 13}) + "@setDataFrame" + bin({2, 0, 10}) + "onMetaData" +
                           bin({8, 0, 0, 0, 1, 0, 5}) + "width" +
                           bin({0, 0x40, 0x94, 0, 0, 0, 0, 0, 0}) + bin({0, 0, 9});

  const struct {
    const char* name;
    std::function<std::unique_ptr<SrsPacket>()> blank;
    std::string wire;
    int code;
    const char* line;  // a log line the decode must write, or empty
    std::function<bool(SrsPacket*)> check;
  } cases[] = {
      {"connect with id 2", fresh<SrsConnectAppPacket>(), connect_wire, kSrsSuccess,
       "amf0 decode connect transaction_id failed. required=1.0, actual=2.0",
       [](SrsPacket* p) { return static_cast<SrsConnectAppPacket*>(p)->transaction_id == 2; }},
      {"connect with a string after", fresh<SrsConnectAppPacket>(), connect_wire + extra_string,
       kSrsSuccess, "drop the args, see: '4.1.1. connect', marker=0x2",
       [](SrsPacket* p) { return !static_cast<SrsConnectAppPacket*>(p)->args; }},
      {"connect named otherwise", fresh<SrsConnectAppPacket>(),
       bin({2, 0, 7}) + "connecx" + connect_wire.substr(10), kSrsErrorAmf0Decode,
       "command_name=connecx", nullptr},
      {"connect result without info", fresh<SrsConnectAppResPacket>(), result_head,
       kSrsErrorAmf0Decode, "amf0 decode connect info failed.", nullptr},
      {"publish without type", fresh<SrsPublishPacket>(), publish_no_type, kSrsSuccess, "",
       [](SrsPacket* p) { return static_cast<SrsPublishPacket*>(p)->type == "live"; }},
      {"metadata in an ECMA array", fresh<SrsOnMetaDataPacket>(), ecma, kSrsSuccess, "",
       [](SrsPacket* p) {
         auto* m = static_cast<SrsOnMetaDataPacket*>(p);
         SrsAmf0Any* width = m->metadata->getProperty("width");
         return m->name == "onMetaData" && width != nullptr && width->toNumber() == 1280;
       }},
      {"user control 3 short", fresh<SrsUserControlPacket>(), bin({0, 3, 0, 0, 0, 1, 0, 0, 3}),
       kSrsErrorUserControlDecode, "decode user control packet failed. ret=2008", nullptr},
      {"user control 1 byte", fresh<SrsUserControlPacket>(), bin({0}), kSrsErrorProtocolDecode,
       "decode user control failed. ret=2007", nullptr},
      {"chunk size 3 bytes", fresh<SrsSetChunkSizePacket>(), bin({0, 0, 1}),
       kSrsErrorProtocolDecode, "decode chunk size failed. ret=2007", nullptr},
      // ffmpeg's listener calls onFCPublish with its name alone.
      {"call with its name alone", fresh<SrsCallPacket>(), bin({2, 0, 11}) + "onFCPublish",
       kSrsSuccess, "",
       [](SrsPacket* p) {
         auto* call = static_cast<SrsCallPacket*>(p);
         return call->command_name == "onFCPublish" && call->transaction_id == 0 &&
                !call->command_object && !call->arguments;
       }},
      {"call without a command object", fresh<SrsCallPacket>(),
       bin({2, 0, 11}) + "onFCPublish" + bin({0, 0x40, 0x08, 0, 0, 0, 0, 0, 0}), kSrsSuccess, "",
       [](SrsPacket* p) {
         auto* call = static_cast<SrsCallPacket*>(p);
         return call->transaction_id == 3 && !call->command_object;
       }},
      {"call with a cut transaction id", fresh<SrsCallPacket>(),
       bin({2, 0, 11}) + "onFCPublish" + bin({0, 0x40, 0x08}), kSrsErrorAmf0Decode,
       "amf0 decode call transaction_id failed.", nullptr},
      // ffmpeg's listener answers releaseStream with a null alone; nothing
      // after the transaction id is needed.
      {"FMLE result with a null alone", fresh<SrsFMLEStartResPacket>(),
       bin({2, 0, 7}) + "_result" + bin({0, 0x40, 0, 0, 0, 0, 0, 0, 0, 5}), kSrsSuccess, "",
       [](SrsPacket* p) { return static_cast<SrsFMLEStartResPacket*>(p)->transaction_id == 2; }},
      {"FMLE result with nothing after the transaction", fresh<SrsFMLEStartResPacket>(),
       bin({2, 0, 7}) + "_result" + bin({0, 0x40, 0x08, 0, 0, 0, 0, 0, 0}), kSrsSuccess, "",
       [](SrsPacket* p) { return static_cast<SrsFMLEStartResPacket*>(p)->transaction_id == 3; }},
      {"FMLE result with a number for the stream id", fresh<SrsFMLEStartResPacket>(),
       bin({2, 0, 7}) + "_result" +
           bin({0, 0x40, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}),
       kSrsSuccess, "", nullptr},
      {"FMLE result with a value cut short", fresh<SrsFMLEStartResPacket>(),
       bin({2, 0, 7}) + "_result" + bin({0, 0x40, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 5}) + "x",
       kSrsErrorAmf0Decode, "amf0 decode FMLE start response stream_id failed.", nullptr},
      {"FMLE result as _error", fresh<SrsFMLEStartResPacket>(),
       bin({2, 0, 6}) + "_error" + bin({0, 0x40, 0, 0, 0, 0, 0, 0, 0, 5, 6}), kSrsErrorAmf0Decode,
       "", nullptr},
      {"play reset of another kind", fresh<SrsPlayPacket>(),
       bin({2, 0, 4}) + "play" + bin({0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 1}) + "x" +
           bin({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}),
       kSrsErrorAmf0Decode, "requires number or bool", nullptr},
      {"play reset as a number", fresh<SrsPlayPacket>(),
       bin({2, 0, 4}) + "play" + bin({0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 1}) + "x" +
           bin({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       kSrsSuccess, "", [](SrsPacket* p) { return !static_cast<SrsPlayPacket*>(p)->reset; }},
      {"bandwidth start play, no data read", fresh<SrsBandwidthPacket>(),
       bin({2, 0, 28}) + "onSrsBandCheckStartPlayBytes" + bin({0, 0, 0, 0, 0, 0, 0, 0, 0, 5}),
       kSrsSuccess, "",
       [](SrsPacket* p) { return static_cast<SrsBandwidthPacket*>(p)->isStartPlay(); }},
      {"close stream", fresh<SrsCloseStreamPacket>(),
       bin({2, 0, 11}) + "closeStream" + bin({0, 0, 0, 0, 0, 0, 0, 0, 0, 5}), kSrsSuccess, "",
       nullptr},
      {"pause", fresh<SrsPausePacket>(),
       bin({2, 0, 5}) + "pause" + bin({0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 1, 0}) +
           bin({0, 0x40, 0x59, 0, 0, 0, 0, 0, 0}),
       kSrsSuccess, "",
       [](SrsPacket* p) {
         auto* pause = static_cast<SrsPausePacket*>(p);
         return !pause->is_pause && pause->time_ms == 100;
       }},
  };
  for (const auto& c : cases) {
    lines.clear();
    auto packet = c.blank();
    EXPECT_EQ(decodeFrom(c.wire, packet.get()), c.code) << c.name;
    if (c.line[0] != '\0') {
      EXPECT_EQ(lines.count(c.line), 1) << c.name << "\n" << lines.all();
    }
    if (c.check) {
      EXPECT_TRUE(c.check(packet.get())) << c.name;
    }
  }

  // Received-only packets do not encode.
  for (SrsPacket* packet : std::vector<SrsPacket*>{new SrsPausePacket, new SrsCloseStreamPacket}) {
    int ret = 0;
    encoded(packet, &ret);
    EXPECT_EQ(ret, kSrsErrorPacketNotSupported);
    delete packet;
  }
  releaseRtmpLogBridge();
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
