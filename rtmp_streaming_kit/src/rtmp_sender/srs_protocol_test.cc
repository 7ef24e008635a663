#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace rtmp {
namespace {

// A peer in memory: reads hand out the scripted bytes at most `piece` at a
// time (1007 once they are used up), scatter reads too when `scatter` (else
// the plain read of the interface's default); gathered writes are recorded.
class MemoryPeer : public ISrsProtocolReaderWriter {
 public:
  explicit MemoryPeer(std::string input = "", int piece = 7, bool scatter = false)
      : input_(std::move(input)), piece_(piece), scatter_(scatter) {}

  int readVector(const iovec* pieces, int count, int* nread) override {
    if (!scatter_) return ISrsBufferReader::readVector(pieces, count, nread);
    if (offset_ >= input_.size()) return kSrsErrorSocketRead;
    size_t n = std::min(static_cast<size_t>(piece_), input_.size() - offset_);
    *nread = 0;
    for (int i = 0; i < count && n > 0; ++i) {
      const size_t take = std::min(n, pieces[i].iov_len);
      memcpy(pieces[i].iov_base, input_.data() + offset_, take);
      offset_ += take;
      n -= take;
      *nread += static_cast<int>(take);
    }
    ++scatters;
    return kSrsSuccess;
  }

  int read(void* buffer, int size, int* nread) override {
    if (offset_ >= input_.size()) return kSrsErrorSocketRead;
    const size_t n =
        std::min({static_cast<size_t>(size), static_cast<size_t>(piece_), input_.size() - offset_});
    memcpy(buffer, input_.data() + offset_, n);
    offset_ += n;
    *nread = static_cast<int>(n);
    return kSrsSuccess;
  }
  int readFully(void* buffer, int size, int* nread) override { return read(buffer, size, nread); }
  void setRecvTimeout(int64_t) override {}
  int64_t getRecvTimeout() override { return -1; }
  void setSendTimeout(int64_t) override {}
  int64_t getSendTimeout() override { return -1; }
  int64_t getRecvBytes() override { return static_cast<int64_t>(offset_); }
  int64_t getSendBytes() override { return static_cast<int64_t>(output.size()); }
  int write(const void* buffer, int size, int* nwrite) override {
    output.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
    *nwrite = size;
    return kSrsSuccess;
  }
  int writev(const iovec* iov, int iovcnt, int* nwrite) override {
    ++writes;
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
      output.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
      total += iov[i].iov_len;
    }
    largest_write = std::max(largest_write, total);
    *nwrite = static_cast<int>(total);
    return kSrsSuccess;
  }

  std::string output;
  int writes = 0;
  size_t largest_write = 0;
  int scatters = 0;

 private:
  std::string input_;
  int piece_;
  bool scatter_;
  size_t offset_ = 0;
};

class TestProtocol : public SrsProtocol {
 public:
  using SrsProtocol::readBasicHeader;
  using SrsProtocol::SrsProtocol;
};

std::string bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string be24(uint32_t v) {
  return bin({int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// A fmt 0 header on a one-byte chunk stream id, stream id 1.
std::string fmt0(int cid, uint32_t ts, uint32_t length, int type = 9) {
  return bin({cid}) + be24(ts) + be24(length) + bin({type, 1, 0, 0, 0});
}

std::string payload(int n, char seed = 'a') {
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(seed + i % 23);
  return s;
}

std::string text(const SrsCommonMessage& msg) {
  return std::string(msg.payload.get(), static_cast<size_t>(msg.size));
}

TEST(SrsFastBufferTest, GrowsUpToItsCapacity) {
  MemoryPeer peer(std::string(500000, 'r'), 65536);
  SrsFastBuffer buffer;
  EXPECT_EQ(buffer.grow(&peer, kSrsDefaultReadBuffer + 1), kSrsErrorReadBufferFull);
  buffer.setBuffer(100);  // never shrinks
  ASSERT_EQ(buffer.grow(&peer, kSrsDefaultReadBuffer), 0);
  buffer.skip(kSrsDefaultReadBuffer - 2);
  buffer.setBuffer(kSrsMaxReadBuffer + 1);              // cut to the largest
  ASSERT_EQ(buffer.grow(&peer, kSrsMaxReadBuffer), 0);  // unread bytes move to the front
  EXPECT_EQ(buffer.grow(&peer, kSrsMaxReadBuffer + 1), kSrsErrorReadBufferFull);
  EXPECT_EQ(buffer.read1Byte(), 'r');
  buffer.skip(-1);  // the byte just taken can be read again
  EXPECT_EQ(buffer.size(), kSrsMaxReadBuffer);
}

TEST(SrsFastBufferTest, ReadIntoCopiesAtEveryPlacementOfTheDestination) {
  std::string input(20000, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 131 + i / 251);
  MemoryPeer peer(input, 65536);
  SrsFastBuffer buffer;
  ASSERT_EQ(buffer.grow(&peer, 12000), 0);
  buffer.skip(5);  // an unaligned source
  std::vector<char> out(3 * 4096 + 8192);
  // Distances modulo 4096 on both sides of the range copied in pieces, and
  // sizes around the piece.
  for (const int distance : {0, 1, 17, 63, 64, 2048, 4095}) {
    for (const int n : {1, 1024, 1025, 3000, 4096, 8191}) {
      const char* from = buffer.bytes();
      const uintptr_t start = reinterpret_cast<uintptr_t>(out.data()) + 4096;
      char* to =
          out.data() + 4096 +
          ((reinterpret_cast<uintptr_t>(from) + static_cast<uintptr_t>(distance) - start) & 4095);
      std::fill(out.begin(), out.end(), '\x5a');
      buffer.readInto(to, n);
      EXPECT_EQ(std::string(to, static_cast<size_t>(n)), input.substr(5, static_cast<size_t>(n)))
          << "distance " << distance << " size " << n;
      EXPECT_EQ(to[n], '\x5a') << "wrote past the end at distance " << distance << " size " << n;
      EXPECT_EQ(to[-1], '\x5a');
      EXPECT_EQ(buffer.bytes(), from + n);
      buffer.skip(-n);
    }
  }
}

// Header-sized takes and payload reads through a small block, with reads
// cut at every size up to past the block: a scatter read and a plain one
// hand out the same bytes in order, and a payload read writes nothing past
// its end.
TEST(SrsFastBufferTest, ReadThroughMatchesPlainReadsAtEveryCut) {
  constexpr int kCapacity = 32;
  std::string input(3000, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 131 + i / 251);
  const int headers[] = {1, 3, 0, 11, 1, 4, 18};
  const int payloads[] = {1, 5, 31, 32, 17, 2, 29, 12};
  for (const bool scatter : {false, true}) {
    for (int piece = 1; piece <= kCapacity + 9; ++piece) {
      MemoryPeer peer(input, piece, scatter);
      SrsFastBuffer buffer(kCapacity);
      std::string got;
      for (size_t step = 0;; ++step) {
        const int header = headers[step % 7];
        const int n = payloads[step % 8];
        if (got.size() + static_cast<size_t>(header + n) > input.size()) break;
        ASSERT_EQ(buffer.grow(&peer, header), 0);
        got.append(buffer.readSlice(header), static_cast<size_t>(header));
        std::string out(static_cast<size_t>(n) + 2, '#');
        ASSERT_EQ(buffer.readThrough(&peer, &out[1], n), 0) << piece << " at " << got.size();
        EXPECT_EQ(out.front(), '#');
        EXPECT_EQ(out.back(), '#') << "wrote past the payload, piece " << piece;
        got += out.substr(1, static_cast<size_t>(n));
      }
      EXPECT_TRUE(got == input.substr(0, got.size()))
          << "piece " << piece << " scatter " << scatter;
      EXPECT_GT(got.size(), input.size() - 60);
      EXPECT_EQ(peer.scatters > 0, scatter);
    }
  }
  // Refused as grow(n) refuses it; a reader claiming more than its room is
  // not believed.
  MemoryPeer peer(input, 64, true);
  SrsFastBuffer buffer(kCapacity);
  char out[kCapacity + 1];
  EXPECT_EQ(buffer.readThrough(&peer, out, kCapacity + 1), kSrsErrorReadBufferFull);
  struct Liar : MemoryPeer {
    int readVector(const iovec* pieces, int count, int* nread) override {
      *nread = 1;
      for (int i = 0; i < count; ++i) *nread += static_cast<int>(pieces[i].iov_len);
      return kSrsSuccess;
    }
  } liar;
  EXPECT_EQ(buffer.readThrough(&liar, out, 4), kSrsErrorSocketRead);
}

TEST(SrsFastBufferTest, MergedReadTellsItsObserverOfEachRefill) {
  struct Counter : IBufferReadObserver {
    void onBufferRead(int nread) override { reads.push_back(nread); }
    std::vector<int> reads;
  } counter;
  MemoryPeer peer(std::string(100, 'm'), 30);
  SrsFastBuffer buffer;
  ASSERT_EQ(buffer.grow(&peer, 10), 0);  // not enabled: not told
  buffer.setMergeRead(true, &counter);
  ASSERT_EQ(buffer.grow(&peer, 70), 0);
  buffer.setMergeRead(false, &counter);
  ASSERT_EQ(buffer.grow(&peer, 100), 0);
  EXPECT_EQ(counter.reads, (std::vector<int>{30, 30}));
}

TEST(SrsProtocolTest, BasicHeaders) {
  struct Case {
    std::string wire;
    int fmt;
    int cid;
  };
  for (const Case& c : {Case{bin({0x43}), 1, 3}, Case{bin({0x00, 0x10}), 0, 80},
                        Case{bin({0x01, 0x10, 0x01}), 0, 336}, Case{bin({0xFF}), 3, 63},
                        Case{bin({0x81, 0xFF, 0xFF}), 2, 65599}}) {
    MemoryPeer peer(c.wire, 1);
    TestProtocol protocol(&peer);
    int fmt = -1;
    int cid = -1;
    ASSERT_EQ(protocol.readBasicHeader(&fmt, &cid), 0);
    EXPECT_EQ(fmt, c.fmt);
    EXPECT_EQ(cid, c.cid);
  }
  MemoryPeer cut(bin({0x01, 0x10}), 1);
  TestProtocol protocol(&cut);
  int fmt = -1;
  int cid = -1;
  EXPECT_EQ(protocol.readBasicHeader(&fmt, &cid), kSrsErrorSocketRead);
}

// Each case: the wire, then the timestamps (or the error) of what recvMessage gives.
TEST(SrsProtocolTest, FmtAndExtendedTimestamps) {
  struct Case {
    const char* name;
    std::string wire;
    std::vector<int64_t> timestamps;
    int error;  // of the read after the messages
    std::string lastPayload;
  };
  const std::string p129 = payload(129);
  const std::vector<Case> cases = {
      {"fmt 2 and fmt 3 start new messages with the delta",
       fmt0(4, 1000, 1) + "x" + bin({0x84}) + be24(40) + "y" + bin({0xC4}) + "z",
       {1000, 1040, 1080},
       kSrsErrorSocketRead,
       "z"},
      {"extended timestamp repeated in the next fmt 3 chunk",
       fmt0(4, 0xFFFFFF, 129) + bin({1, 0, 0, 0}) + p129.substr(0, 128) + bin({0xC4, 1, 0, 0, 0}) +
           p129.substr(128),
       {16777216},
       kSrsErrorSocketRead,
       p129},
      {"other bytes after an extended fmt 3 header are payload",
       fmt0(4, 0xFFFFFF, 132) + bin({1, 0, 0, 0}) + p129.substr(0, 128) + bin({0xC4}) + "wxyz",
       {16777216},
       kSrsErrorSocketRead,
       p129.substr(0, 128) + "wxyz"},
      {"the top bit of the extended timestamp is ignored",
       fmt0(4, 0xFFFFFF, 1) + bin({0x80, 0, 0, 5}) + "q",
       {5},
       kSrsErrorSocketRead,
       "q"},
      {"fresh chunk stream 5 refuses fmt 1",
       bin({0x45}) + be24(0) + be24(1) + bin({9}) + "x",
       {},
       kSrsErrorChunkFmt,
       ""},
      {"fresh chunk stream 2 accepts fmt 1",
       bin({0x42}) + be24(7) + be24(1) + bin({9}) + "x",
       {7},
       kSrsErrorSocketRead,
       "x"},
      {"fmt 0 inside a message",
       fmt0(4, 0, 200) + payload(128) + fmt0(4, 0, 200),
       {},
       kSrsErrorChunkFmt,
       ""},
      {"fmt 1 changing the length inside a message",
       fmt0(4, 0, 200) + payload(128) + bin({0x44}) + be24(0) + be24(201) + bin({9}),
       {},
       kSrsErrorPayloadLengthChanged,
       ""},
  };
  for (const Case& c : cases) {
    MemoryPeer peer(c.wire);
    SrsProtocol protocol(&peer);
    std::unique_ptr<SrsCommonMessage> msg;
    std::string last;
    for (int64_t ts : c.timestamps) {
      ASSERT_EQ(protocol.recvMessage(&msg), 0) << c.name;
      EXPECT_EQ(msg->header.timestamp, ts) << c.name;
      last = text(*msg);
    }
    EXPECT_EQ(last, c.lastPayload) << c.name;
    EXPECT_EQ(protocol.recvMessage(&msg), c.error) << c.name;
  }
}

std::unique_ptr<SrsSharedPtrMessage> media(const std::string& bytes, int cid = 4, int64_t ts = 33) {
  SrsMessageHeader header;
  header.messageType = kRtmpMsgVideo;
  header.preferredCid = cid;
  header.timestamp = ts;
  auto copy = std::make_unique<char[]>(bytes.size());
  memcpy(copy.get(), bytes.data(), bytes.size());
  auto msg = std::make_unique<SrsSharedPtrMessage>();
  msg->create(&header, std::move(copy), static_cast<int>(bytes.size()));
  return msg;
}

TEST(SrsProtocolTest, SendCutsIntoChunksThatReassemble) {
  MemoryPeer out;
  SrsProtocol sender(&out);
  const std::string body = payload(300);
  ASSERT_EQ(sender.sendAndFreeMessage(media(body), 1), 0);
  const std::string expected = bin({0x04, 0, 0, 33}) + be24(300) + bin({9, 1, 0, 0, 0}) +
                               body.substr(0, 128) + bin({0xC4}) + body.substr(128, 128) +
                               bin({0xC4}) + body.substr(256);
  EXPECT_EQ(out.output, expected);

  MemoryPeer in(out.output, 5);
  SrsProtocol receiver(&in);
  std::unique_ptr<SrsCommonMessage> msg;
  ASSERT_EQ(receiver.recvMessage(&msg), 0);
  EXPECT_EQ(text(*msg), body);
  EXPECT_EQ(msg->header.streamId, 1);
  EXPECT_EQ(msg->header.timestamp, 33);

  // A chunk stream id a one-byte header cannot carry is refused, nothing sent.
  MemoryPeer refused;
  SrsProtocol wrong(&refused);
  EXPECT_EQ(wrong.sendAndFreeMessage(media(body, 64), 1), kSrsErrorChunkStreamId);
  EXPECT_TRUE(refused.output.empty());
}

TEST(SrsProtocolTest, InterleavedStreamsReassemble) {
  const std::string a = payload(300, 'a');
  const std::string b = payload(200, 'A');
  std::string wire = fmt0(4, 10, 300) + a.substr(0, 128) + fmt0(5, 20, 200) + b.substr(0, 128) +
                     bin({0xC4}) + a.substr(128, 128) + bin({0xC5}) + b.substr(128) + bin({0xC4}) +
                     a.substr(256);
  MemoryPeer peer(wire, 3);
  SrsProtocol protocol(&peer);
  std::unique_ptr<SrsCommonMessage> msg;
  ASSERT_EQ(protocol.recvMessage(&msg), 0);
  EXPECT_EQ(text(*msg), b);
  EXPECT_EQ(msg->header.timestamp, 20);
  ASSERT_EQ(protocol.recvMessage(&msg), 0);
  EXPECT_EQ(text(*msg), a);
  EXPECT_EQ(msg->header.timestamp, 10);
}

TEST(SrsProtocolTest, ManyMessagesGoOutGathered) {
  for (int count : {200, 341, 400}) {
    MemoryPeer out;
    SrsProtocol sender(&out);
    std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs;
    for (int i = 0; i < count; ++i)
      msgs.push_back(media(payload(10, static_cast<char>('a' + i % 20))));
    ASSERT_EQ(sender.sendAndFreeMessages(std::move(msgs), 1), 0);
    ASSERT_EQ(out.output.size(), static_cast<size_t>(count) * 22) << count;
    // 341 twelve-byte headers fill the 4096-byte header cache to within 16
    // bytes: those chunks go out before the rest are gathered.
    EXPECT_EQ(out.writes, count > 341 ? 2 : 1) << count;
    MemoryPeer in(out.output, 64);
    SrsProtocol receiver(&in);
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<SrsCommonMessage> msg;
      ASSERT_EQ(receiver.recvMessage(&msg), 0) << i;
      ASSERT_EQ(text(*msg), payload(10, static_cast<char>('a' + i % 20))) << i;
    }
  }
}

TEST(SrsProtocolTest, PeerControlMessagesApply) {
  const std::string wire = fmt0(2, 0, 4, kRtmpMsgSetChunkSize) + bin({0, 0, 0x10, 0}) +
                           fmt0(2, 0, 4, kRtmpMsgWindowAckSize) + bin({0, 0x26, 0x25, 0xA0}) +
                           fmt0(4, 0, 300, 22) + payload(300) +
                           fmt0(2, 0, 4, kRtmpMsgSetChunkSize) + bin({0, 0, 0, 64});
  MemoryPeer peer(wire);
  SrsProtocol protocol(&peer);
  std::unique_ptr<SrsCommonMessage> msg;
  ASSERT_EQ(protocol.recvMessage(&msg), 0);
  EXPECT_EQ(protocol.inChunkSize(), 4096);
  ASSERT_EQ(protocol.recvMessage(&msg), 0);
  EXPECT_EQ(protocol.inAckWindow(), 2500000);
  ASSERT_EQ(protocol.recvMessage(&msg), 0);  // one chunk at 4096, unknown type passed on
  EXPECT_EQ(msg->header.messageType, 22);
  EXPECT_EQ(text(*msg), payload(300));
  EXPECT_EQ(protocol.recvMessage(&msg), kSrsErrorChunkSize);
}

TEST(SrsProtocolTest, PeerCapsEndTheRead) {
  // A message above 8 MiB fails before anything is allocated for it.
  MemoryPeer big(fmt0(4, 0, kSrsMaxInMessage + 1));
  SrsProtocol one(&big);
  std::unique_ptr<SrsCommonMessage> msg;
  EXPECT_EQ(one.recvMessage(&msg), kSrsErrorChunkCap);

  // 64 chunk streams may hold a partial message; the 65th may not.
  std::string wire;
  for (int i = 0; i < kSrsMaxPartialStreams + 1; ++i) {
    wire += bin({0x00, i}) + be24(0) + be24(200) + bin({9, 1, 0, 0, 0}) + payload(128);
  }
  MemoryPeer many(wire);
  SrsProtocol two(&many);
  EXPECT_EQ(two.recvMessage(&msg), kSrsErrorChunkCap);

  // 32 MiB in partial messages: four of 8 MiB, the fifth fails.
  wire.clear();
  for (int i = 0; i < 5; ++i) wire += fmt0(10 + i, 0, kSrsMaxInMessage) + payload(128);
  MemoryPeer heavy(wire);
  SrsProtocol three(&heavy);
  EXPECT_EQ(three.recvMessage(&msg), kSrsErrorChunkCap);
}

// The packets a protocol wrote, read back by a second protocol (which leaves
// acknowledgements undecoded: they are read here).
std::vector<std::unique_ptr<SrsPacket>> sentPackets(const std::string& output) {
  MemoryPeer peer(output);
  SrsProtocol reader(&peer);
  std::vector<std::unique_ptr<SrsPacket>> packets;
  std::unique_ptr<SrsCommonMessage> msg;
  while (reader.recvMessage(&msg) == 0) {
    std::unique_ptr<SrsPacket> packet;
    if (msg->header.messageType == kRtmpMsgAcknowledgement) {
      packet = std::make_unique<SrsAcknowledgementPacket>();
      SrsStream stream;
      if (stream.initialize(msg->payload.get(), msg->size) != 0 || packet->decode(&stream) != 0) {
        break;
      }
    } else if (reader.decodeMessage(msg.get(), &packet) != 0 || !packet) {
      break;
    }
    packets.push_back(std::move(packet));
  }
  return packets;
}

std::string userControl(int event, int32_t data) {
  return fmt0(2, 0, 6, kRtmpMsgUserControl) + bin({0, event}) +
         bin({int(uint32_t(data) >> 24), data >> 16 & 0xFF, data >> 8 & 0xFF, data & 0xFF});
}

TEST(SrsProtocolTest, AcknowledgesAtHalfTheWindowAndAnswersPings) {
  // Window 200: the 150-byte message after it crosses half of it.
  const std::string wire = fmt0(2, 0, 4, kRtmpMsgWindowAckSize) + bin({0, 0, 0, 200}) +
                           fmt0(4, 0, 90, kRtmpMsgAudio) + payload(90) +
                           userControl(kRtmpUserPingRequest, 0x01020304) +
                           fmt0(2, 0, 10, kRtmpMsgUserControl) +
                           bin({0, kRtmpUserSetBufferLength, 0, 0, 0, 1, 0, 0, 0x0B, 0xB8});
  MemoryPeer peer(wire, 1000);  // every read takes all there is
  SrsProtocol protocol(&peer);
  std::unique_ptr<SrsCommonMessage> msg;
  ASSERT_EQ(protocol.recvMessage(&msg), 0);  // the window: no acknowledgement yet
  EXPECT_TRUE(peer.output.empty());
  ASSERT_EQ(protocol.recvMessage(&msg), 0);  // the audio
  ASSERT_EQ(protocol.recvMessage(&msg), 0);  // the ping
  ASSERT_EQ(protocol.recvMessage(&msg), 0);  // the buffer length
  EXPECT_EQ(protocol.inBufferLength(), 3000);

  auto sent = sentPackets(peer.output);
  ASSERT_EQ(sent.size(), 2u) << "an acknowledgement and a ping answer";
  auto* ack = dynamic_cast<SrsAcknowledgementPacket*>(sent[0].get());
  ASSERT_NE(ack, nullptr);
  // Everything was read at once: the count is every byte received.
  EXPECT_EQ(ack->sequence_number, static_cast<int32_t>(wire.size()));
  auto* pong = dynamic_cast<SrsUserControlPacket*>(sent[1].get());
  ASSERT_NE(pong, nullptr);
  EXPECT_EQ(pong->event_type, kRtmpUserPingResponse);
  EXPECT_EQ(pong->event_data, 0x01020304);
}

TEST(SrsProtocolTest, QueuedAnswersGoOutWithTheNextPacket) {
  MemoryPeer peer(userControl(kRtmpUserPingRequest, 77), 1000);
  SrsProtocol protocol(&peer);
  protocol.setAutoResponse(false);
  std::unique_ptr<SrsCommonMessage> msg;
  ASSERT_EQ(protocol.recvMessage(&msg), 0);
  EXPECT_TRUE(peer.output.empty());
  EXPECT_EQ(protocol.queuedResponses(), 1u);
  auto chunk = std::make_unique<SrsSetChunkSizePacket>();
  chunk->chunk_size = 4096;
  ASSERT_EQ(protocol.sendAndFreePacket(std::move(chunk), 0), 0);
  EXPECT_EQ(protocol.queuedResponses(), 0u);
  EXPECT_EQ(protocol.outChunkSize(), 4096);
  auto sent = sentPackets(peer.output);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(dynamic_cast<SrsSetChunkSizePacket*>(sent[0].get()), nullptr);
  auto* pong = dynamic_cast<SrsUserControlPacket*>(sent[1].get());
  ASSERT_NE(pong, nullptr);
  EXPECT_EQ(pong->event_data, 77);
}

// An AMF0 command message on chunk stream 3 carrying `packet`'s body.
std::string commandMessage(SrsPacket* packet) {
  int size = 0;
  std::unique_ptr<char[]> body;
  EXPECT_EQ(packet->encode(&size, &body), 0);
  EXPECT_LE(size, 128);
  return fmt0(3, 0, static_cast<uint32_t>(size), packet->getMessageType()) +
         std::string(body.get(), static_cast<size_t>(size));
}

TEST(SrsProtocolTest, AnswersDecodeByTheRequestTheyAnswer) {
  acquireRtmpLogBridge();
  testing::LogLines lines;
  SrsConnectAppResPacket connected;
  connected.info->set("code", SrsAmf0Any::str("NetConnection.Connect.Success"));
  SrsCreateStreamResPacket created;
  created.transaction_id = 2;
  created.stream_id = 1;
  SrsFMLEStartResPacket released;
  released.transaction_id = 3;
  SrsCreateStreamResPacket unknown;
  unknown.transaction_id = 9;
  SrsCallPacket on_bw_done;
  on_bw_done.command_name = "onBWDone";
  on_bw_done.command_object = SrsAmf0Any::null();
  const std::string wire = commandMessage(&on_bw_done) + commandMessage(&connected) +
                           commandMessage(&created) + commandMessage(&released) +
                           fmt0(5, 0, 3, 22) + "abc" + commandMessage(&unknown);
  MemoryPeer peer(wire);
  SrsProtocol protocol(&peer);
  ASSERT_EQ(protocol.sendAndFreePacket(std::make_unique<SrsConnectAppPacket>(), 0), 0);
  ASSERT_EQ(protocol.sendAndFreePacket(std::make_unique<SrsCreateStreamPacket>(), 0), 0);
  auto release = SrsFMLEStartPacket::createReleaseStream("s");
  release->transaction_id = 3;
  ASSERT_EQ(protocol.sendAndFreePacket(std::move(release), 0), 0);

  std::unique_ptr<SrsCommonMessage> msg;
  std::unique_ptr<SrsConnectAppResPacket> connect_result;
  ASSERT_EQ(protocol.expectMessage(&msg, &connect_result), 0);  // skips onBWDone
  SrsAmf0Any* code = connect_result->info->getProperty("code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->toStr(), "NetConnection.Connect.Success");
  std::unique_ptr<SrsCreateStreamResPacket> create_result;
  ASSERT_EQ(protocol.expectMessage(&msg, &create_result), 0);
  EXPECT_EQ(create_result->stream_id, 1);

  std::unique_ptr<SrsPacket> packet;
  ASSERT_EQ(protocol.recvMessage(&msg), 0);
  ASSERT_EQ(protocol.decodeMessage(msg.get(), &packet), 0);
  EXPECT_NE(dynamic_cast<SrsFMLEStartResPacket*>(packet.get()), nullptr);

  ASSERT_EQ(protocol.recvMessage(&msg), 0);  // an unknown type reaches the caller
  EXPECT_EQ(msg->header.messageType, 22);
  packet.reset();
  ASSERT_EQ(protocol.decodeMessage(msg.get(), &packet), 0);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(lines.count("drop unknown message, type=22"), 1);

  ASSERT_EQ(protocol.recvMessage(&msg), 0);
  EXPECT_EQ(protocol.decodeMessage(msg.get(), &packet), kSrsErrorRequestNotFound);

  SrsCommonMessage empty;
  EXPECT_EQ(protocol.decodeMessage(&empty, &packet), kSrsErrorStreamInit);
  releaseRtmpLogBridge();
}

TEST(SrsProtocolTest, ReceivedOnlyPacketsDoNotSend) {
  MemoryPeer peer;
  SrsProtocol protocol(&peer);
  EXPECT_EQ(protocol.sendAndFreePacket(std::make_unique<SrsPausePacket>(), 1),
            kSrsErrorPacketNotSupported);
  EXPECT_EQ(protocol.sendAndFreePacket(std::make_unique<SrsCloseStreamPacket>(), 1),
            kSrsErrorPacketNotSupported);
  EXPECT_TRUE(peer.output.empty());
}

TEST(SrsProtocolTest, StagedAndGatheredSendsReassemble) {
  // 128-byte chunks are staged (more than one staging block for the large
  // message); 4096 and 60000 go out gathered from the payload.
  const struct {
    int chunk_size;
    int message_size;
  } cases[] = {{128, 200000}, {128, 300}, {1000, 70000}, {4096, 10000}, {60000, 150000}};
  for (const auto& c : cases) {
    MemoryPeer out;
    SrsProtocol sender(&out);
    auto chunk = std::make_unique<SrsSetChunkSizePacket>();
    chunk->chunk_size = c.chunk_size;
    ASSERT_EQ(sender.sendAndFreePacket(std::move(chunk), 0), 0);
    std::vector<std::unique_ptr<SrsSharedPtrMessage>> msgs;
    msgs.push_back(media(payload(c.message_size)));
    msgs.push_back(media(payload(7, 'x')));
    ASSERT_EQ(sender.sendAndFreeMessages(std::move(msgs), 1), 0) << c.chunk_size;
    MemoryPeer in(out.output, 4096);
    SrsProtocol receiver(&in);
    std::unique_ptr<SrsCommonMessage> msg;
    ASSERT_EQ(receiver.recvMessage(&msg), 0);  // the chunk size
    EXPECT_EQ(receiver.inChunkSize(), c.chunk_size);
    ASSERT_EQ(receiver.recvMessage(&msg), 0) << c.chunk_size;
    EXPECT_TRUE(text(*msg) == payload(c.message_size)) << c.chunk_size << "/" << c.message_size;
    ASSERT_EQ(receiver.recvMessage(&msg), 0);
    EXPECT_EQ(text(*msg), payload(7, 'x'));
    EXPECT_EQ(receiver.recvMessage(&msg), kSrsErrorSocketRead);  // nothing more
  }
}

// The chunks of a video message on stream 1 as the chunk format lays them
// out: a fmt 0 header, then a fmt 3 header before each later chunk, each
// followed by the extended timestamp when the timestamp needs one.
std::string referenceChunks(const std::string& body, int cid, uint32_t ts, int chunk_size) {
  const bool extended = ts >= 0xFFFFFF;
  const std::string ext =
      extended ? bin({int(ts >> 24), int(ts >> 16 & 0xFF), int(ts >> 8 & 0xFF), int(ts & 0xFF)})
               : std::string();
  std::string out = fmt0(cid, extended ? 0xFFFFFF : ts, static_cast<uint32_t>(body.size())) + ext;
  for (size_t at = 0; at < body.size(); at += static_cast<size_t>(chunk_size)) {
    if (at > 0) out += bin({0xC0 | cid}) + ext;
    out += body.substr(at, static_cast<size_t>(chunk_size));
  }
  return out;
}

// Staged sends put on the wire exactly the bytes of the chunk format, one
// message or several in one batch, whole chunks or a short last one, across
// staging blocks and past the header count that writes a batch out
// (600,000 bytes are 4,688 chunks), with one-byte and five-byte fmt 3
// headers; no write is larger than the staging block.
TEST(SrsProtocolTest, StagedSendsWriteTheChunkFormatsBytes) {
  const int sizes[] = {1, 127, 128, 129, 384, 200000, 600000};
  for (const int chunk_size : {128, 127, 200, 1000}) {
    for (const uint32_t ts : {33u, 0x1000000u}) {
      SCOPED_TRACE(chunk_size);
      SCOPED_TRACE(ts);
      MemoryPeer out;
      SrsProtocol sender(&out);
      auto chunk = std::make_unique<SrsSetChunkSizePacket>();
      chunk->chunk_size = chunk_size;
      ASSERT_EQ(sender.sendAndFreePacket(std::move(chunk), 0), 0);
      out.output.clear();
      out.largest_write = 0;
      std::string expected;
      for (const int size : sizes) {  // one message a send
        const std::string body = payload(size, static_cast<char>('a' + size % 7));
        ASSERT_EQ(sender.sendAndFreeMessage(media(body, 4, ts), 1), 0);
        expected += referenceChunks(body, 4, ts, chunk_size);
      }
      std::vector<std::unique_ptr<SrsSharedPtrMessage>> batch;
      for (const int size : sizes) {  // all in one batch, on another chunk stream
        const std::string body = payload(size, static_cast<char>('k' + size % 5));
        batch.push_back(media(body, 6, ts));
        expected += referenceChunks(body, 6, ts, chunk_size);
      }
      ASSERT_EQ(sender.sendAndFreeMessages(std::move(batch), 1), 0);
      ASSERT_EQ(out.output.size(), expected.size());
      EXPECT_TRUE(out.output == expected);
      if (static_cast<size_t>(chunk_size) < kSrsCoalesceBelow) {
        EXPECT_LE(out.largest_write, kSrsStagingSize);
      }
    }
  }
}

// One chunk stream (messages on two chunk streams, each size around the
// chunk size, an extended timestamp, the chunk size changed twice) read in
// pieces of every size across chunk boundaries and past the read buffer:
// through scatter reads and plain ones the same messages arrive.
TEST(SrsProtocolTest, ScatterAndPlainReadsReassembleTheSameMessages) {
  struct Sent {
    std::string body;
    int cid;
    int64_t ts;
  };
  std::vector<Sent> sent;
  MemoryPeer out;
  SrsProtocol sender(&out);
  int message = 0;
  for (const int chunk_size : {200, 128, 70000}) {
    auto chunk = std::make_unique<SrsSetChunkSizePacket>();
    chunk->chunk_size = chunk_size;
    ASSERT_EQ(sender.sendAndFreePacket(std::move(chunk), 0), 0);
    const int large = chunk_size > 1000 ? 140000 : 3 * chunk_size + 5;
    for (const int size : {1, chunk_size - 1, chunk_size, chunk_size + 1, large}) {
      ++message;
      Sent s{payload(size, static_cast<char>('a' + message)), 4 + message % 2,
             message == 5 ? int64_t{0x1234567} : 40 * message};
      ASSERT_EQ(sender.sendAndFreeMessage(media(s.body, s.cid, s.ts), 1), 0);
      sent.push_back(std::move(s));
    }
  }
  std::vector<int> pieces;
  for (int piece = 1; piece <= 110; ++piece) pieces.push_back(piece);
  for (const int piece : {127, 128, 129, 4095, 4097, 65535, 65537, 131071, 131073, 1 << 20}) {
    pieces.push_back(piece);
  }
  for (const int piece : pieces) {
    for (const bool scatter : {false, true}) {
      MemoryPeer in(out.output, piece, scatter);
      SrsProtocol receiver(&in);
      std::unique_ptr<SrsCommonMessage> msg;
      for (size_t i = 0; i < sent.size(); ++i) {
        if (i % 5 == 0) {
          ASSERT_EQ(receiver.recvMessage(&msg), 0);  // the chunk size
          ASSERT_EQ(msg->header.messageType, kRtmpMsgSetChunkSize);
        }
        ASSERT_EQ(receiver.recvMessage(&msg), 0) << "piece " << piece << " message " << i;
        EXPECT_TRUE(text(*msg) == sent[i].body)
            << "piece " << piece << " scatter " << scatter << " message " << i;
        EXPECT_EQ(msg->header.timestamp, sent[i].ts);
        EXPECT_EQ(msg->header.streamId, 1);
      }
      EXPECT_EQ(receiver.recvMessage(&msg), kSrsErrorSocketRead) << piece;
      EXPECT_EQ(receiver.inChunkSize(), 70000);
      EXPECT_EQ(in.getRecvBytes(), static_cast<int64_t>(out.output.size()));
    }
  }
}

std::string be32(uint32_t v) { return be24(v >> 8) + bin({int(v & 0xFF)}); }

std::string setChunkSize(uint32_t size) { return fmt0(2, 0, 4, kRtmpMsgSetChunkSize) + be32(size); }

// Large chunks are read straight into the payload behind the headers the
// chunk stream predicts; whatever else comes in their place (another
// stream's chunk, another fmt, a left-out extended timestamp, a new chunk
// size, another form of the chunk stream id) is parsed as if read plainly.
// Each wire is read a byte at a time without scatter reads as the
// reference, then with scatter reads cut at many sizes.
TEST(SrsProtocolTest, PredictedChunkHeadersThatMissAreParsedPlainly) {
  const std::string a = payload(10000, 'a');
  const std::string b = payload(50, 'B');
  const std::string c = payload(5000, 'c');
  const std::string head = setChunkSize(4096);
  struct Expected {
    std::string body;
    int64_t ts;
  };
  struct Case {
    const char* name;
    std::string wire;
    std::vector<Expected> messages;
  };
  const std::string ext = bin({1, 0, 0, 0});
  const std::vector<Case> cases = {
      {"fmt 3 chunks, then the next message on the same chunk stream",
       head + fmt0(6, 40, 10000) + a.substr(0, 4096) + bin({0xC6}) + a.substr(4096, 4096) +
           bin({0xC6}) + a.substr(8192) + bin({0x46}) + be24(40) + be24(5000) + bin({9}) +
           c.substr(0, 4096) + bin({0xC6}) + c.substr(4096),
       {{a, 40}, {c, 80}}},
      {"another stream's chunk between two chunks",
       head + fmt0(6, 40, 10000) + a.substr(0, 4096) + fmt0(4, 41, 50, 8) + b + bin({0xC6}) +
           a.substr(4096, 4096) + bin({0xC6}) + a.substr(8192),
       {{b, 41}, {a, 40}}},
      {"fmt 1 and fmt 2 headers inside the message",
       head + fmt0(6, 40, 10000) + a.substr(0, 4096) + bin({0x46}) + be24(3) + be24(10000) +
           bin({9}) + a.substr(4096, 4096) + bin({0x86}) + be24(4) + a.substr(8192),
       {{a, 47}}},
      {"an extended timestamp repeated on every chunk",
       head + fmt0(6, 0xFFFFFF, 10000) + ext + a.substr(0, 4096) + bin({0xC6}) + ext +
           a.substr(4096, 4096) + bin({0xC6}) + ext + a.substr(8192),
       {{a, 0x1000000}}},
      {"an extended timestamp left out of the later chunks",
       head + fmt0(6, 0xFFFFFF, 10000) + ext + a.substr(0, 4096) + bin({0xC6}) +
           a.substr(4096, 4096) + bin({0xC6}) + a.substr(8192),
       {{a, 0x1000000}}},
      {"the chunk size changes inside the message",
       head + fmt0(6, 40, 10000) + a.substr(0, 4096) + setChunkSize(8192) + bin({0xC6}) +
           a.substr(4096),
       {{"", 0}, {a, 40}}},
      {"two- and three-byte chunk stream ids, one in the longer form",
       head + bin({0x00, 100 - 64}) + be24(5) + be24(10000) + bin({9, 1, 0, 0, 0}) +
           a.substr(0, 4096) + bin({0xC0, 100 - 64}) + a.substr(4096, 4096) +
           bin({0xC1, 100 - 64, 0}) + a.substr(8192) + bin({0x01, 0x50, 0x01}) + be24(6) +
           be24(5000) + bin({9, 1, 0, 0, 0}) + c.substr(0, 4096) + bin({0xC1, 0x50, 0x01}) +
           c.substr(4096),
       {{a, 5}, {c, 6}}},
  };
  for (const Case& k : cases) {
    std::vector<std::string> reference;
    {
      MemoryPeer in(k.wire, 1, false);
      SrsProtocol receiver(&in);
      std::unique_ptr<SrsCommonMessage> msg;
      ASSERT_EQ(receiver.recvMessage(&msg), 0) << k.name;  // the first chunk size
      for (const Expected& e : k.messages) {
        ASSERT_EQ(receiver.recvMessage(&msg), 0) << k.name;
        if (msg->header.messageType == kRtmpMsgSetChunkSize) continue;
        EXPECT_TRUE(text(*msg) == e.body) << k.name;
        EXPECT_EQ(msg->header.timestamp, e.ts) << k.name;
        reference.push_back(text(*msg));
      }
      ASSERT_EQ(receiver.recvMessage(&msg), kSrsErrorSocketRead) << k.name;
    }
    for (const int piece : {1, 2, 3, 5, 13, 100, 2047, 2049, 4095, 4097, 4110, 6000, 1 << 20}) {
      MemoryPeer in(k.wire, piece, true);
      SrsProtocol receiver(&in);
      std::unique_ptr<SrsCommonMessage> msg;
      ASSERT_EQ(receiver.recvMessage(&msg), 0);
      size_t next = 0;
      for (const Expected& e : k.messages) {
        ASSERT_EQ(receiver.recvMessage(&msg), 0) << k.name << ", piece " << piece;
        if (msg->header.messageType == kRtmpMsgSetChunkSize) continue;
        EXPECT_TRUE(text(*msg) == reference[next++]) << k.name << ", piece " << piece;
        EXPECT_EQ(msg->header.timestamp, e.ts) << k.name << ", piece " << piece;
      }
      EXPECT_EQ(receiver.recvMessage(&msg), kSrsErrorSocketRead) << k.name << ", piece " << piece;
      EXPECT_EQ(in.getRecvBytes(), static_cast<int64_t>(k.wire.size())) << k.name;
    }
  }
}

// Once the read buffer holds only the start of a message in large chunks,
// the rest of it comes in one read, the chunks' payloads straight into
// place (the first messages come out of the buffer's first large read).
TEST(SrsProtocolTest, LargeChunksOfAMessageArriveInOneRead) {
  const std::string a = payload(40000, 'a');
  std::string wire = setChunkSize(4096);
  for (int i = 0; i < 5; ++i) {
    wire += fmt0(6, 40, 40000);
    for (size_t offset = 0; offset < a.size(); offset += 4096) {
      if (offset > 0) wire += bin({0xC6});
      wire += a.substr(offset, 4096);
    }
  }
  MemoryPeer in(wire, 1 << 20, true);
  SrsProtocol receiver(&in);
  std::unique_ptr<SrsCommonMessage> msg;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(receiver.recvMessage(&msg), 0);
  const int before = in.scatters;
  ASSERT_EQ(receiver.recvMessage(&msg), 0);
  EXPECT_TRUE(text(*msg) == a);
  EXPECT_EQ(in.scatters - before, 1);
  EXPECT_EQ(receiver.recvMessage(&msg), kSrsErrorSocketRead);
}

// A payload lent for the call goes out byte for byte as the same message
// owned by a shared message would: staged and gathered, over several
// staging blocks, with an extended timestamp, and a chunk stream below 2
// raised to 2; one a one-byte header cannot carry is refused, nothing sent.
TEST(SrsProtocolTest, BorrowedPayloadSendsAsAnOwnedMessage) {
  const struct {
    int chunk_size;
    int message_size;
    int cid;
    int64_t timestamp;
  } cases[] = {{128, 300, 4, 33},      {128, 200000, 6, 33}, {4096, 10000, 4, 0x1000000},
               {60000, 150000, 4, 33}, {128, 5, 0, 7},       {1000, 70000, 5, 0xFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk_size);
    SCOPED_TRACE(c.message_size);
    const std::string body = payload(c.message_size);
    std::string outputs[2];
    for (int borrowed = 0; borrowed < 2; ++borrowed) {
      MemoryPeer out;
      SrsProtocol sender(&out);
      auto chunk = std::make_unique<SrsSetChunkSizePacket>();
      chunk->chunk_size = c.chunk_size;
      ASSERT_EQ(sender.sendAndFreePacket(std::move(chunk), 0), 0);
      for (int round = 0; round < 2; ++round) {  // reused blocks and vectors
        if (borrowed == 1) {
          SrsMessageHeader header;
          header.messageType = kRtmpMsgVideo;
          header.preferredCid = c.cid;
          header.timestamp = c.timestamp;
          ASSERT_EQ(sender.sendBorrowed(header, body.data(), static_cast<int>(body.size()), 1), 0);
        } else {
          ASSERT_EQ(sender.sendAndFreeMessage(media(body, c.cid, c.timestamp), 1), 0);
        }
      }
      outputs[borrowed] = out.output;
    }
    EXPECT_GT(outputs[0].size(), 2 * body.size());
    EXPECT_TRUE(outputs[0] == outputs[1]);
  }
  MemoryPeer refused;
  SrsProtocol wrong(&refused);
  SrsMessageHeader header;
  header.messageType = kRtmpMsgAudio;
  header.preferredCid = 64;
  EXPECT_EQ(wrong.sendBorrowed(header, "abc", 3, 1), kSrsErrorChunkStreamId);
  EXPECT_TRUE(refused.output.empty());
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
