#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_utility.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace rtmp {
namespace {

TEST(SrsStreamTest, InitializeRefusesNullAndEmptyBuffers) {
  char bytes[4] = {};
  SrsStream stream;
  EXPECT_TRUE(stream.empty());
  EXPECT_EQ(stream.initialize(nullptr, 10), kSrsErrorStreamInit);
  EXPECT_EQ(stream.initialize(bytes, 0), kSrsErrorStreamInit);
  EXPECT_EQ(stream.data(), nullptr);
  EXPECT_EQ(stream.initialize(bytes, 4), kSrsSuccess);
  EXPECT_TRUE(stream.require(4));
  EXPECT_FALSE(stream.require(5));
  stream.readInt24();
  EXPECT_EQ(stream.pos(), 3);
  EXPECT_TRUE(stream.require(1));
  stream.skip(-3);
  EXPECT_EQ(stream.pos(), 0);
  EXPECT_FALSE(stream.overrun());
}

TEST(SrsStreamTest, BigEndianIntegersReadAndWrite) {
  char ff[] = {'\xFF', '\xFE', '\xFF'};
  SrsStream in;
  ASSERT_EQ(in.initialize(ff, 2), 0);
  EXPECT_EQ(in.readInt16(), -2);
  char all[] = {'\xFF', '\xFF', '\xFF'};
  ASSERT_EQ(in.initialize(all, 3), 0);
  EXPECT_EQ(in.readInt24(), 16777215);

  char out[8 + 4 + 3 + 2 + 1] = {};
  SrsStream stream;
  ASSERT_EQ(stream.initialize(out, sizeof(out)), 0);
  stream.writeInt64(0x0102030405060708LL);
  stream.writeInt32(-2);
  stream.writeInt24(0x7A0B0C0D);  // only the low 3 bytes go out
  stream.writeInt16(0x1122);
  stream.writeInt8(-1);
  const unsigned char expected[] = {1,    2,    3,    4,    5,    6,    7,    8,    0xFF,
                                    0xFF, 0xFF, 0xFE, 0x0B, 0x0C, 0x0D, 0x11, 0x22, 0xFF};
  EXPECT_EQ(memcmp(out, expected, sizeof(expected)), 0);
  EXPECT_FALSE(stream.overrun());

  stream.skip(-static_cast<int>(sizeof(out)));
  EXPECT_EQ(stream.readInt64(), 0x0102030405060708LL);
  EXPECT_EQ(stream.readInt32(), -2);
  EXPECT_EQ(stream.readInt24(), 0x0B0C0D);
  EXPECT_EQ(stream.readString(2), "\x11\x22");
  EXPECT_EQ(stream.readInt8(), -1);
  EXPECT_TRUE(stream.empty());
}

// Every read or write past the end is refused without touching memory
// outside the buffer (ASan watches the heap copy) and turns into the
// caller's code.
TEST(SrsStreamTest, AccessPastTheEndIsRefusedWithTheCallersCode) {
  const std::vector<int> codes = {kSrsErrorAmf0Decode, kSrsErrorProtocolDecode,
                                  kSrsErrorUserControlDecode};
  for (int width : {1, 2, 3, 4, 8}) {
    for (int code : codes) {
      const int size = width > 1 ? width - 1 : 1;
      auto bytes = std::make_unique<char[]>(static_cast<size_t>(size));
      SrsStream stream;
      ASSERT_EQ(stream.initialize(bytes.get(), size), 0);
      if (width == 1) stream.skip(1);  // at the end
      const int before = stream.pos();
      int64_t value = 0;
      switch (width) {
        case 1:
          value = static_cast<uint8_t>(stream.readInt8());
          break;
        case 2:
          value = stream.readInt16();
          break;
        case 3:
          value = stream.readInt24();
          break;
        case 4:
          value = stream.readInt32();
          break;
        default:
          value = stream.readInt64();
          break;
      }
      EXPECT_EQ(value, 0) << width;
      EXPECT_EQ(stream.pos(), before) << width;
      EXPECT_EQ(stream.check(code), code) << width;
    }
  }
  char small[3] = {1, 2, 3};
  char copy[8] = {};
  SrsStream stream;
  ASSERT_EQ(stream.initialize(small, 3), 0);
  EXPECT_EQ(stream.check(kSrsErrorProtocolDecode), 0);
  stream.readBytes(copy, 8);
  EXPECT_EQ(stream.readString(4), "");
  stream.writeBytes(copy, 4);
  stream.writeInt64(1);
  stream.skip(4);
  stream.skip(-1);
  EXPECT_EQ(stream.pos(), 0);
  EXPECT_EQ(stream.check(kSrsErrorProtocolDecode), kSrsErrorProtocolDecode);
  EXPECT_EQ(small[0], 1);
  EXPECT_EQ(stream.readInt24(), 0x010203);  // fitting reads still work
}

SrsMessageHeader header(int64_t timestamp, int cid = 3) {
  SrsMessageHeader h;
  h.timestamp = timestamp;
  h.preferredCid = cid;
  h.messageType = kRtmpMsgVideo;
  h.streamId = 0x01020304;
  return h;
}

std::unique_ptr<char[]> bytes(int n) { return std::make_unique<char[]>(static_cast<size_t>(n)); }

TEST(SrsSharedPtrMessageTest, ChunkHeaderLayouts) {
  struct Case {
    int64_t timestamp;
    int cid;
    bool c0;
    int cacheSize;
    std::vector<unsigned char> expected;  // empty: nothing written
  };
  const std::vector<Case> cases = {
      {16777214, 3, true, 16, {0x03, 0xFF, 0xFF, 0xFE, 0, 0, 0x2C, 9, 4, 3, 2, 1}},
      {16777215,
       3,
       true,
       16,
       {0x03, 0xFF, 0xFF, 0xFF, 0, 0, 0x2C, 9, 4, 3, 2, 1, 0, 0xFF, 0xFF, 0xFF}},
      {16777215, 3, false, 5, {0xC3, 0, 0xFF, 0xFF, 0xFF}},
      {0x1FFFFFFFFLL, 4, false, 5, {0xC4, 0xFF, 0xFF, 0xFF, 0xFF}},  // low 32 bits
      {40, 5, false, 5, {0xC5}},
      {40, 3, true, 15, {}},  // cache too small for the longest header
      {40, 3, false, 4, {}},
      {40, 64, true, 16, {}},  // needs a two-byte basic header
      {40, 1, false, 16, {}},
  };
  for (const Case& c : cases) {
    SrsSharedPtrMessage msg;
    const SrsMessageHeader h = header(c.timestamp, c.cid);
    ASSERT_EQ(msg.create(&h, bytes(44), 44), 0);
    char cache[32];
    memset(cache, 0x5A, sizeof(cache));
    const int n = msg.chunkHeader(cache, c.cacheSize, c.c0);
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.timestamp << " cid " << c.cid;
    EXPECT_EQ(std::string(cache, static_cast<size_t>(n)),
              std::string(c.expected.begin(), c.expected.end()))
        << c.timestamp;
    EXPECT_EQ(cache[n], 0x5A);
  }
}

TEST(SrsSharedPtrMessageTest, CopiesShareThePayloadUntilTheLastHolderGoes) {
  auto msg = std::make_unique<SrsSharedPtrMessage>();
  SrsCommonMessage common;
  common.header = header(7);
  common.createPayload(4);
  common.size = 4;
  memcpy(common.payload.get(), "abcd", 4);
  ASSERT_EQ(msg->create(&common), 0);
  EXPECT_EQ(common.payload, nullptr);
  EXPECT_EQ(common.size, 0);
  EXPECT_TRUE(msg->isVideo());
  EXPECT_TRUE(msg->isAv());
  EXPECT_FALSE(msg->isAudio());
  EXPECT_EQ(msg->create(nullptr, bytes(1), 1), kSrsErrorPayloadSetTwice);
  EXPECT_EQ(msg->size, 4);

  auto first = msg->copy();
  auto second = first->copy();
  EXPECT_EQ(msg->count(), 2);
  EXPECT_EQ(second->payload, msg->payload);
  EXPECT_EQ(second->timestamp, 7);
  msg.reset();
  first.reset();
  // ASan reports a use after free here if an earlier holder freed the bytes.
  EXPECT_EQ(std::string(second->payload, 4), "abcd");
  EXPECT_EQ(second->count(), 0);
}

TEST(SrsSharedPtrMessageTest, CheckBindsStreamAndRaisesChunkStream) {
  SrsSharedPtrMessage msg;
  SrsMessageHeader h = header(0, 0);
  h.streamId = 1;
  ASSERT_EQ(msg.create(&h, bytes(1), 1), 0);
  EXPECT_TRUE(msg.check(1));
  char cache[16];
  ASSERT_EQ(msg.chunkHeader(cache, 16, false), 1);
  EXPECT_EQ(static_cast<uint8_t>(cache[0]), 0xC2);
  EXPECT_FALSE(msg.check(5));
  EXPECT_EQ(msg.streamId, 5);
}

class FixedPacket : public SrsPacket {
 public:
  explicit FixedPacket(int size, int writes) : size_(size), writes_(writes) {}
  int getSize() override { return size_; }

 protected:
  int encodePacket(SrsStream* stream) override {
    for (int i = 0; i < writes_; ++i) stream->writeInt8(static_cast<int8_t>(i + 1));
    return 0;
  }

 private:
  int size_;
  int writes_;
};

TEST(SrsPacketTest, EncodeSizesExactlyAndRefusesAnOverrun) {
  int size = -1;
  std::unique_ptr<char[]> payload;
  SrsPacket base;
  EXPECT_EQ(base.encode(&size, &payload), kSrsErrorPacketNotSupported);
  SrsStream empty;
  EXPECT_EQ(base.decode(&empty), kSrsErrorPacketNotSupported);
  EXPECT_EQ(size, -1);

  FixedPacket fits(3, 3);
  ASSERT_EQ(fits.encode(&size, &payload), 0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::string(payload.get(), 3), "\x01\x02\x03");

  // A packet that computes its size too small fails and hands nothing out.
  FixedPacket too_small(2, 3);
  payload.reset();
  size = -1;
  EXPECT_NE(too_small.encode(&size, &payload), 0);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(payload, nullptr);
}

TEST(SrsUtilityTest, TextHelpers) {
  EXPECT_EQ(replaceAll("a,b,c", ",", "?"), "a?b?c");
  EXPECT_EQ(replaceAll("aaa", "aa", "a"), "a");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(replaceAll("a", "a", "aa"), "aa");  // ends though the replacement holds the text
  EXPECT_EQ(eraseLastSubstring("x/y/y", "/y"), "x/y");
  EXPECT_EQ(eraseLastSubstring("x/y", ""), "x/y");
  EXPECT_EQ(eraseLastSubstring("x/y", "/z"), "x/y");
  EXPECT_EQ(resolveHostIPv4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(resolveHostIPv4("localhost"), "127.0.0.1");
}

TEST(SrsLogTest, BridgeIsCountedAndWritesProtocolLines) {
  testing::LogLines lines;
  srsError("before the bridge ret=%d", 1);
  acquireRtmpLogBridge();
  acquireRtmpLogBridge();
  srsError("stream param size must be positive. ret=%d", kSrsErrorStreamInit);
  srsTrace("trace %s", "line");
  srsWarn("warn line");
  releaseRtmpLogBridge();  // one user is left: still bridged
  srsError("still bridged");
  releaseRtmpLogBridge();
  releaseRtmpLogBridge();  // an extra release changes nothing
  srsError("after the bridge");
  acquireRtmpLogBridge();
  srsError("%s", std::string(400, 'x').c_str());
  releaseRtmpLogBridge();

  EXPECT_EQ(lines.count("before the bridge"), 0);
  EXPECT_EQ(lines.count("after the bridge"), 0);
  EXPECT_EQ(lines.count("[RtmpSender][srs::0] stream param size must be positive. ret=3038",
                        commons::kLogError),
            1);
  EXPECT_EQ(lines.count("[RtmpSender][srs::0] trace line", commons::kLogInfo), 1);
  EXPECT_EQ(lines.count("warn line", commons::kLogWarning), 1);
  EXPECT_EQ(lines.count("still bridged", commons::kLogError), 1);
  EXPECT_EQ(lines.count(std::string(254, 'x')), 1);
  EXPECT_EQ(lines.count(std::string(255, 'x')), 0);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
