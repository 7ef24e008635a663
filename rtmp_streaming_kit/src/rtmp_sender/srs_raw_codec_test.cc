// The FLV framers on their own and through a client context whose messages
// are read back, byte for byte, by a chunk-stream reader on the other end of
// a socket pair.
#include "rtmp_streaming_kit/src/rtmp_sender/srs_raw_codec.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_client_context.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_socket_stream.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace qovix {
namespace rtmp {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string hex(const std::string& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// An ADTS header (MPEG-4, no CRC unless `crc`) and `payload`.
std::string adts(int profile, int sampling_index, int channels, const std::string& payload,
                 bool crc = false, int length_override = -1) {
  const int header = crc ? 9 : 7;
  const int length =
      length_override >= 0 ? length_override : header + static_cast<int>(payload.size());
  std::string out;
  out.push_back(static_cast<char>(0xFF));
  out.push_back(static_cast<char>(crc ? 0xF0 : 0xF1));
  out.push_back(static_cast<char>((profile << 6) | (sampling_index << 2) | (channels >> 2)));
  out.push_back(static_cast<char>(((channels & 3) << 6) | ((length >> 11) & 3)));
  out.push_back(static_cast<char>((length >> 3) & 0xFF));
  out.push_back(static_cast<char>(((length & 7) << 5) | 0x1F));
  out.push_back(static_cast<char>(0xFC));
  if (crc) out += bytes({0xAB, 0xCD});
  return out + payload;
}

std::vector<std::string> units(const std::string& input, int* result) {
  std::string copy = input;
  SrsStream stream;
  std::vector<std::string> out;
  *result = stream.initialize(&copy[0], static_cast<int>(copy.size()));
  SrsRawH264Stream h264;
  while (*result == 0 && !stream.empty()) {
    char* unit = nullptr;
    int size = 0;
    *result = h264.nextAnnexBUnit(&stream, &unit, &size);
    if (*result == 0) out.emplace_back(unit, static_cast<size_t>(size));
  }
  return out;
}

TEST(SrsRawCodecTest, AnnexBSplitsOnThreeAndFourByteStartCodes) {
  struct Case {
    const char* name;
    std::string input;
    int result;
    std::vector<std::string> units;
  };
  const Case cases[] = {
      {"mixed start codes",
       bytes({0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 4, 0, 0, 1, 0x65, 5, 6}),
       0,
       {bytes({0x67, 1, 2, 3}), bytes({0x68, 4}), bytes({0x65, 5, 6})}},
      {"zeros before the next start code are not part of the unit",
       bytes({0, 0, 1, 0x41, 9, 0, 0, 0, 0, 0, 1, 0x41, 8}),
       0,
       {bytes({0x41, 9}), bytes({0x41, 8})}},
      {"trailing zeros too short for a start code stay",
       bytes({0, 0, 1, 0x65, 7, 0, 0}),
       0,
       {bytes({0x65, 7, 0, 0})}},
      {"empty unit between start codes",
       bytes({0, 0, 1, 0, 0, 1, 0x65}),
       0,
       {std::string(), bytes({0x65})}},
      {"two bytes of zeros and 01", bytes({0, 1, 0x65}), kSrsErrorH264NoStartCode, {}},
      {"no zero at all", bytes({1, 0x65}), kSrsErrorH264NoStartCode, {}},
      {"zeros then another byte", bytes({0, 0, 2, 0x65}), kSrsErrorH264NoStartCode, {}},
      {"only zeros", bytes({0, 0, 0, 0}), kSrsErrorH264NoStartCode, {}},
  };
  for (const Case& c : cases) {
    int result = -1;
    const std::vector<std::string> got = units(c.input, &result);
    EXPECT_EQ(result, c.result) << c.name;
    if (c.result == 0) {
      ASSERT_EQ(got.size(), c.units.size()) << c.name;
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(hex(got[i]), hex(c.units[i])) << c.name;
    }
  }
}

TEST(SrsRawCodecTest, AdtsHeadersAreReadOrRefused) {
  struct Case {
    const char* name;
    std::string input;
    int result;
    std::string frame;
    int object_type;
    int sound_rate;
    int sound_type;
  };
  const std::string payload = bytes({0x21, 0x10, 0x05});
  const Case cases[] = {
      {"LC 44100 stereo", adts(1, 4, 2, payload), 0, payload, 2, 3, 1},
      {"with CRC the frame starts after it", adts(1, 4, 2, payload, true), 0, payload, 2, 3, 1},
      {"main profile 22050 mono", adts(0, 7, 1, payload), 0, payload, 1, 2, 0},
      {"11025 gives rate code 1", adts(1, 10, 1, payload), 0, payload, 2, 1, 0},
      {"8000 gives rate code 0", adts(1, 11, 1, payload), 0, payload, 2, 0, 0},
      {"reserved profile gives object type 0", adts(3, 4, 2, payload), 0, payload, 0, 3, 1},
      {"shorter than a header", adts(1, 4, 2, "").substr(0, 6), kSrsErrorAdtsIncomplete, "", 0, 0,
       0},
      {"CRC cut off", adts(1, 4, 2, "", true).substr(0, 8), kSrsErrorAdtsIncomplete, "", 0, 0, 0},
      {"frame longer than the input", adts(1, 4, 2, payload).substr(0, 9), kSrsErrorAdtsIncomplete,
       "", 0, 0, 0},
      {"frame length below its header", adts(1, 4, 2, payload, false, 3), kSrsErrorAdtsIncomplete,
       "", 0, 0, 0},
      {"frame length below the CRC header", adts(1, 4, 2, payload, true, 8),
       kSrsErrorAdtsIncomplete, "", 0, 0, 0},
      {"no sync word", bytes({0xFF, 0xE1, 0, 0, 0, 0, 0, 0}), kSrsErrorAacNotAdts, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string copy = c.input;
    SrsStream stream;
    ASSERT_EQ(stream.initialize(&copy[0], static_cast<int>(copy.size())), 0) << c.name;
    char* frame = nullptr;
    int size = 0;
    AacFrameInfo info;
    EXPECT_EQ(SrsRawAacStream().nextAdtsFrame(&stream, &frame, &size, &info), c.result) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(hex(std::string(frame, static_cast<size_t>(size))), hex(c.frame)) << c.name;
    EXPECT_EQ(info.objectType, c.object_type) << c.name;
    EXPECT_EQ(info.soundRate, c.sound_rate) << c.name;
    EXPECT_EQ(info.soundType, c.sound_type) << c.name;
    EXPECT_TRUE(stream.empty()) << c.name;
  }
}

TEST(SrsRawCodecTest, AudioSpecificConfigAndAvcRecordAreExact) {
  AacFrameInfo info;
  info.objectType = 2;
  info.samplingIndex = 3;  // 48000 in the ADTS header ...
  info.channelConfig = 2;
  info.soundRate = 3;  // ... which the FLV rate code calls 44100: the header wins
  std::string config;
  ASSERT_EQ(SrsRawAacStream().buildAudioSpecificConfig(info, &config), 0);
  EXPECT_EQ(hex(config), "11 90");
  info.samplingIndex = 7;  // 22050, the core rate of 44.1 kHz HE-AAC
  ASSERT_EQ(SrsRawAacStream().buildAudioSpecificConfig(info, &config), 0);
  EXPECT_EQ(hex(config), "13 90");
  info.soundRate = 0;
  info.samplingIndex = 11;
  ASSERT_EQ(SrsRawAacStream().buildAudioSpecificConfig(info, &config), 0);
  EXPECT_EQ(hex(config), "15 90");
  info.samplingIndex = 15;
  EXPECT_EQ(SrsRawAacStream().buildAudioSpecificConfig(info, &config),
            kSrsErrorAacConfigImpossible);
  info.samplingIndex = 4;
  info.objectType = 0;
  EXPECT_EQ(SrsRawAacStream().buildAudioSpecificConfig(info, &config),
            kSrsErrorAacConfigImpossible);

  std::string record;
  SrsRawH264Stream h264;
  ASSERT_EQ(h264.buildAvcConfigRecord(bytes({0x67, 0x64, 0xC0, 0x1F, 0xAC}), bytes({0x68, 0xEE}),
                                      &record),
            0);
  EXPECT_EQ(hex(record), "01 64 00 1f 03 01 00 05 67 64 c0 1f ac 01 00 02 68 ee");
  EXPECT_EQ(h264.buildAvcConfigRecord(bytes({0x67, 0x64, 0xC0}), bytes({0x68}), &record),
            kSrsErrorH264FrameBeforeSpsPps);
  EXPECT_EQ(h264.buildAvcConfigRecord(bytes({0x67, 0x64, 0xC0, 0x1F}), "", &record),
            kSrsErrorH264FrameBeforeSpsPps);
  std::string tag;
  h264.buildVideoTag("xy", kFlvFrameInter, kFlvAvcNalu, 100, 140, &tag);
  EXPECT_EQ(hex(tag), "27 01 00 00 28 78 79");
}

TEST(SrsRawCodecTest, NaluTagIsTheTwoStepTagInItsOwnBuffer) {
  SrsRawH264Stream h264;
  std::string tag;
  struct Case {
    std::string unit;
    uint8_t frameType;
    uint32_t dts;
    uint32_t pts;
  };
  // The largest first: the later tags fit in the buffer it left.
  const Case cases[] = {{std::string(3000, 'k'), kFlvFrameKey, 0, 0},
                        {"\x41\x9a", kFlvFrameInter, 100, 140},
                        {"", kFlvFrameInter, 5, 0},  // pts before dts wraps in 24 bits
                        {std::string(2999, 'i'), kFlvFrameInter, 0xFFFFFFF0U, 0x10}};
  const char* buffer = nullptr;
  for (const Case& c : cases) {
    std::string prefixed;
    ASSERT_EQ(h264.lengthPrefixUnit(c.unit.data(), static_cast<int>(c.unit.size()), &prefixed), 0);
    std::string expected;
    h264.buildVideoTag(prefixed, c.frameType, kFlvAvcNalu, c.dts, c.pts, &expected);
    tag.clear();
    ASSERT_EQ(h264.appendNaluToTag(c.unit.data(), static_cast<int>(c.unit.size()), c.frameType,
                                   c.dts, c.pts, &tag),
              0);
    EXPECT_EQ(hex(tag), hex(expected));
    if (buffer == nullptr) buffer = tag.data();
    EXPECT_EQ(tag.data(), buffer) << "a smaller tag took a new buffer";
  }
  EXPECT_EQ(h264.appendNaluToTag("x", -1, kFlvFrameKey, 0, 0, &tag), kSrsErrorStreamInit);
}

TEST(SrsRawCodecTest, NaluTagOfAnAccessUnitHoldsEveryUnitOnce) {
  SrsRawH264Stream h264;
  // An inter slice, then an IDR slice: the tag turns key, the header stays
  // the first unit's, and each unit follows with its length.
  std::string tag;
  ASSERT_EQ(h264.appendNaluToTag("\x41\x9a", 2, kFlvFrameInter, 40, 40, &tag), 0);
  ASSERT_EQ(h264.appendNaluToTag("\x65\x88\x84", 3, kFlvFrameKey, 40, 40, &tag), 0);
  ASSERT_EQ(h264.appendNaluToTag("\x41", 1, kFlvFrameInter, 40, 40, &tag), 0);
  EXPECT_EQ(hex(tag), "17 01 00 00 00 00 00 00 02 41 9a 00 00 00 03 65 88 84 00 00 00 01 41");
}

// A context whose client writes into a socket pair; the other end reads the
// messages back with a chunk-stream reader.
class ContextWire {
 public:
  ContextWire() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    context_ = Context::create("rtmp://127.0.0.1/live/s");
    context_->socket->attach(fds[0]);
    Context::setTimeout(context_, 2000, 2000);
    context_->client = std::make_unique<SrsRtmpClient>(context_->io.get());
    context_->streamId = 1;
    peer_.attach(fds[1]);
    peer_.setRecvTimeout(2000 * 1000);
    reader_ = std::make_unique<SrsProtocol>(&peer_);
  }
  ~ContextWire() { Context::destroy(context_); }

  Context* context() { return context_; }

  // Every message written since the last call, as "type:timestamp:hex body":
  // a marker is written behind them and read back up to it.
  std::vector<std::string> messages() {
    SrsMessageHeader header;
    header.messageType = kRtmpMsgAmf0Data;
    header.payloadLength = 3;
    header.preferredCid = 4;
    std::unique_ptr<char[]> marker(new char[3]{'e', 'n', 'd'});
    auto msg = std::make_unique<SrsSharedPtrMessage>();
    msg->create(&header, std::move(marker), 3);
    EXPECT_EQ(context_->client->sendAndFreeMessage(std::move(msg), 1), 0);
    std::vector<std::string> out;
    for (;;) {
      std::unique_ptr<SrsCommonMessage> got;
      if (reader_->recvMessage(&got) != 0) {
        ADD_FAILURE() << "marker not read back";
        break;
      }
      if (got->header.messageType == kRtmpMsgAmf0Data) break;
      out.push_back(std::to_string(got->header.messageType) + ":" +
                    std::to_string(got->header.timestamp) + ":" +
                    hex(std::string(got->payload.get(), static_cast<size_t>(got->size))));
    }
    return out;
  }

 private:
  Context* context_;
  SimpleSocketStream peer_;
  std::unique_ptr<SrsProtocol> reader_;
};

int writeH264(Context* context, const std::string& input, uint32_t ts) {
  return Context::writeH264Frames(context, input.data(), static_cast<int>(input.size()), ts, ts);
}

TEST(SrsRawCodecTest, H264UnitsBecomeSequenceHeaderAndNaluTags) {
  const std::string sps = bytes({0x67, 0x42, 0xC0, 0x1E, 0x95});
  const std::string pps = bytes({0x68, 0xCE, 0x3C});
  const std::string idr = bytes({0x65, 0x88, 0x84});
  const std::string slice = bytes({0x41, 0x9A, 0x02});
  const std::string start4 = bytes({0, 0, 0, 1});
  const std::string start3 = bytes({0, 0, 1});
  const std::string header_tag =
      "9:0:17 00 00 00 00 01 42 00 1e 03 01 00 05 67 42 c0 1e 95 01 00 03 68 ce 3c";
  struct Step {
    std::string input;
    uint32_t ts;
    int result;
    std::vector<std::string> tags;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"SPS, PPS and IDR, then the same again",
       {{start4 + sps + start4 + pps + start3 + idr,
         0,
         0,
         {header_tag, "9:0:17 01 00 00 00 00 00 00 03 65 88 84"}},
        {start4 + sps + start4 + pps + start3 + idr,
         40,
         kSrsErrorH264RepeatedPps,
         {"9:40:17 01 00 00 00 00 00 00 03 65 88 84"}}}},
      {"a slice before any parameter set is held back",
       {{start3 + slice, 0, kSrsErrorH264FrameBeforeSpsPps, {}},
        {start3 + sps + start3 + pps + start3 + slice,
         40,
         0,
         {"9:40:17 00 00 00 00 01 42 00 1e 03 01 00 05 67 42 c0 1e 95 01 00 03 68 ce 3c",
          "9:40:27 01 00 00 00 00 00 00 03 41 9a 02"}}}},
      {"SPS without PPS sends no header",
       {{start3 + sps + start3 + idr, 0, kSrsErrorH264FrameBeforeSpsPps, {}}}},
      {"an SPS shorter than 4 bytes is not taken",
       {{start3 + bytes({0x67, 0x42, 0xC0}) + start3 + pps + start3 + idr,
         0,
         kSrsErrorH264FrameBeforeSpsPps,
         {}}}},
      {"a repeated SPS alone",
       {{start3 + sps + start3 + pps + start3 + idr,
         0,
         0,
         {header_tag, "9:0:17 01 00 00 00 00 00 00 03 65 88 84"}},
        {start3 + sps + start3 + slice,
         40,
         kSrsErrorH264RepeatedSps,
         {"9:40:27 01 00 00 00 00 00 00 03 41 9a 02"}}}},
      {"a changed PPS sends one new header before the next slice",
       {{start3 + sps + start3 + pps + start3 + idr,
         0,
         0,
         {header_tag, "9:0:17 01 00 00 00 00 00 00 03 65 88 84"}},
        {start3 + bytes({0x68, 0x01}) + start3 + bytes({0x09, 0xF0}) + start3 + slice,
         40,
         0,
         {"9:40:17 00 00 00 00 01 42 00 1e 03 01 00 05 67 42 c0 1e 95 01 00 02 68 01",
          "9:40:27 01 00 00 00 00 00 00 03 41 9a 02"}}}},
      {"SEI and AUD are not sent; the early AUD is remembered as held back",
       {{start3 + bytes({0x09, 0xF0}) + start3 + bytes({0x06, 5, 1, 0}) + start3 + sps + start3 +
             pps + start3 + idr,
         0,
         kSrsErrorH264FrameBeforeSpsPps,
         {header_tag, "9:0:17 01 00 00 00 00 00 00 03 65 88 84"}}}},
      {"input without a start code", {{idr, 0, kSrsErrorH264NoStartCode, {}}}},
      {"every slice of an access unit goes out in one tag",
       {{start4 + sps + start4 + pps + start4 + idr + start4 + idr + start3 + idr,
         0,
         0,
         {header_tag,
          "9:0:17 01 00 00 00 00 00 00 03 65 88 84 00 00 00 03 65 88 84 00 00 00 03 65 88 84"}},
        {start4 + slice + start4 + slice,
         40,
         0,
         {"9:40:27 01 00 00 00 00 00 00 03 41 9a 02 00 00 00 03 41 9a 02"}}}},
      {"new parameter sets within an input close the picture before them",
       {{start3 + sps + start3 + pps + start3 + idr + start3 + bytes({0x68, 0x01}) + start3 + idr,
         0,
         0,
         {header_tag, "9:0:17 01 00 00 00 00 00 00 03 65 88 84",
          "9:0:17 00 00 00 00 01 42 00 1e 03 01 00 05 67 42 c0 1e 95 01 00 02 68 01",
          "9:0:17 01 00 00 00 00 00 00 03 65 88 84"}}}},
  };
  for (const Case& c : cases) {
    ContextWire wire;
    for (const Step& step : c.steps) {
      EXPECT_EQ(writeH264(wire.context(), step.input, step.ts), step.result) << c.name;
      EXPECT_EQ(wire.messages(), step.tags) << c.name;
    }
  }
}

TEST(SrsRawCodecTest, AdtsFramesBecomeOneSequenceHeaderAndRawTags) {
  const std::string a = bytes({0x21, 0x00, 0x49});
  const std::string b = bytes({0x21, 0x11});
  struct Step {
    std::string input;
    int result;
    std::vector<std::string> tags;
  };
  struct Case {
    const char* name;
    uint8_t rate, size, type;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"two frames in one call, then one more",
       3,
       1,
       1,
       {{adts(1, 4, 2, a) + adts(1, 4, 2, b),
         0,
         {"8:7:af 00 12 10", "8:7:af 01 21 00 49", "8:7:af 01 21 11"}},
        {adts(1, 4, 2, b), 0, {"8:7:af 01 21 11"}}}},
      {"48000 in the header stays 48000 in the config, whatever the rate code",
       3,
       1,
       1,
       {{adts(1, 3, 2, a), 0, {"8:7:af 00 11 90", "8:7:af 01 21 00 49"}}}},
      {"22050 mono 8-bit codes",
       2,
       0,
       0,
       {{adts(1, 7, 1, a, true), 0, {"8:7:a8 00 13 88", "8:7:a8 01 21 00 49"}}}},
      {"reserved profile", 3, 1, 1, {{adts(3, 4, 2, a), kSrsErrorAacConfigImpossible, {}}}},
      {"not ADTS", 3, 1, 1, {{bytes({0x12, 0x34, 0x56}), kSrsErrorAacNotAdts, {}}}},
      {"one byte", 3, 1, 1, {{bytes({0xFF}), kSrsErrorAacNotAdts, {}}}},
      {"second frame cut short",
       3,
       1,
       1,
       {{adts(1, 4, 2, a) + adts(1, 4, 2, b).substr(0, 8),
         kSrsErrorAdtsIncomplete,
         {"8:7:af 00 12 10", "8:7:af 01 21 00 49"}}}},
  };
  for (const Case& c : cases) {
    ContextWire wire;
    for (const Step& step : c.steps) {
      EXPECT_EQ(Context::writeAudioFrame(wire.context(), kFlvSoundFormatAac, c.rate, c.size, c.type,
                                         step.input.data(), static_cast<int>(step.input.size()), 7),
                step.result)
          << c.name;
      EXPECT_EQ(wire.messages(), step.tags) << c.name;
    }
  }
}

TEST(SrsRawCodecTest, UrlsAreShownWithoutStreamNameOrQuery) {
  EXPECT_EQ(rtmpUrlForLog("rtmp://user:pw@example.com:1936/live/canarykey123?sign=abc"),
            "rtmp://example.com:1936/live/c****3");
  EXPECT_EQ(rtmpUrlForLog("rtmp://127.0.0.1/app/x"), "rtmp://127.0.0.1/app/****");
  EXPECT_EQ(rtmpUrlForLog("rtmp://host"), "rtmp://host");
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
