#include "sek_sdk/src/engine_adapter/audio/audio_network_nodes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/qovix_rtc_opus.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

int countOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class FakeAudioConnection : public IAudioNetworkConnection {
 public:
  int ccType() const override { return cc_type; }
  bool isConnected() const override { return connected; }
  int sendAudioPacket(OutgoingAudioPacket&& packet) override {
    qovix::commons::MutexLock lock(&mutex);
    packets.push_back(std::move(packet));
    return 0;
  }
  int sendRtcp(std::string&& bytes) override {
    qovix::commons::MutexLock lock(&mutex);
    rtcp.push_back(std::move(bytes));
    return 0;
  }
  int cc_type = 2;
  bool connected = true;
  qovix::commons::Mutex mutex;
  std::vector<OutgoingAudioPacket> packets;
  std::vector<std::string> rtcp;
};

class RecordingDump : public IAudioDumpObserver {
 public:
  void onPayload(const uint8_t* data, size_t length) override {
    payloads.emplace_back(reinterpret_cast<const char*>(data), length);
  }
  std::vector<std::string> payloads;
};

std::string rtp(uint8_t payload_type, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                const std::string& payload) {
  AudioRtpRecord header;
  header.headerLength = 12;
  header.version = 2;
  header.payloadType = payload_type;
  header.sequenceNumber = sequence;
  header.timestamp = timestamp;
  header.ssrc = ssrc;
  return AudioRtpRecord::build(header, payload).packet;
}

bool sendRtp(AudioNetworkSinkNode* sink, const std::string& bytes) {
  return sink->SendRtp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string bytesOf(const ::rtc::Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

std::string hdr(uint8_t level_byte, uint8_t counts) {
  return std::string{static_cast<char>(level_byte), 0x27, static_cast<char>(counts)};
}

class CountingNodeObserver : public IAudioNodeObserver {
 public:
  void onNodeDestroyed(AudioNodeBase* node) override {
    ++calls;
    closing_seen = node->closing();
  }
  int calls = 0;
  bool closing_seen = false;
};

TEST(AudioNodeBaseTest, DestructionTellsObserversAndUnlinksBothSides) {
  auto connection = std::make_shared<FakeAudioConnection>();
  CountingNodeObserver observer;
  auto a = std::make_unique<AudioNetworkSinkNode>(connection);
  auto b = std::make_unique<AudioNetworkSinkNode>(connection);
  auto c = std::make_unique<AudioNetworkSinkNode>(connection);
  a->link(b.get());
  b->link(c.get());
  b->addObserver(&observer);
  EXPECT_EQ(a->operation1(), errorResult(kErrNotSupported));
  ASSERT_TRUE(a->linkedTo(b.get()));
  ASSERT_TRUE(c->linkedFrom(b.get()));
  b.reset();
  EXPECT_EQ(observer.calls, 1);
  EXPECT_TRUE(observer.closing_seen);
  EXPECT_FALSE(a->linkedTo(c.get()));
  // No dangling pointer to the gone node remains on either side.
  a->link(c.get());
  EXPECT_TRUE(c->linkedFrom(a.get()));
}

class AudioNetworkSinkTest : public ::testing::Test {
 protected:
  std::unique_ptr<AudioNetworkSinkNode> makeSink(int cc_type = 2, bool connected = true) {
    connection_->cc_type = cc_type;
    connection_->connected = connected;
    return std::make_unique<AudioNetworkSinkNode>(connection_);
  }
  std::shared_ptr<FakeAudioConnection> connection_ = std::make_shared<FakeAudioConnection>();
};

TEST_F(AudioNetworkSinkTest, RtpBecomesAudioPacketRecords) {
  struct Case {
    const char* name;
    bool connected;
    uint8_t payload_type;
    std::string payload;
    bool answer;
    std::vector<std::string> payloads;  // the records' payloads in order
  };
  const std::string level = hdr(254, 0x10);
  const std::vector<Case> cases = {
      {"connecting sends nothing", false, 120, "abc", true, {}},
      {"plain frame", true, 120, "abc", true, {level + "abc"}},
      {"empty frame", true, 120, "", true, {level}},
      {"kind 80 split",
       true,
       80,
       std::string("\x02\x03") + "abcde",
       true,
       {level + "ab", level + "cde"}},
      {"kind 80 empty first part",
       true,
       80,
       std::string("\x00\x02", 2) + "xy",
       true,
       {level, level + "xy"}},
      {"kind 80 unsigned 200",
       true,
       80,
       std::string("\xC8\x00", 2) + std::string(200, 'p'),
       true,
       {level + std::string(200, 'p'), level}},
      {"kind 80 unsigned 255 short",
       true,
       80,
       std::string("\xFF\x01", 2) + std::string(255, 'q'),
       false,
       {}},
      {"kind 80 one byte", true, 80, "\x01", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection_->packets.clear();
    auto sink = makeSink(2, c.connected);
    testing::LogCapture log;
    EXPECT_EQ(sendRtp(sink.get(), rtp(c.payload_type, 9, 4242, 0xABCD1234, c.payload)), c.answer);
    EXPECT_EQ(log.text(), "");
    ASSERT_EQ(connection_->packets.size(), c.payloads.size());
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      const OutgoingAudioPacket& p = connection_->packets[i];
      EXPECT_EQ(p.payload, c.payloads[i]);
      EXPECT_EQ(p.sequenceNumber, i);
      EXPECT_EQ(p.streamNumber, 0x1234);
      EXPECT_EQ(p.kind, c.payload_type);
      EXPECT_EQ(p.timestamp, 4242u);
      EXPECT_EQ(p.hasData, p.payload.size() > 3);
    }
  }
}

TEST_F(AudioNetworkSinkTest, RawPacketsMarksAndDump) {
  auto sink = makeSink();
  EXPECT_FALSE(sendRtp(sink.get(), "short"));
  auto dump = std::make_shared<RecordingDump>();
  EXPECT_EQ(sink->setDumpObserver(dump), nullptr);
  AudioNetworkSinkNode::Descriptor info{77, 100, 127, 0x00050006};
  const std::string frame = "raw";
  EXPECT_EQ(sink->sendRawPacket(reinterpret_cast<const uint8_t*>(frame.data()), 3, info), 0);
  ASSERT_EQ(connection_->packets.size(), 1u);
  EXPECT_EQ(connection_->packets[0].payload, hdr(200, 0x10) + "raw");
  EXPECT_EQ(connection_->packets[0].streamNumber, 6);
  EXPECT_EQ(connection_->packets[0].kind, 127);
  EXPECT_EQ(dump->payloads, std::vector<std::string>{"raw"});
  EXPECT_EQ(sink->setDumpObserver(nullptr), dump);

  // The packet object's mark sticks to later byte-level sends too.
  webrtc::RtpHeaderExtensionMap map;
  webrtc::RtpPacketToSend packet(map);
  packet.SetPayloadType(111);
  packet.SetSsrc(1);
  packet.set_audio_mark(5);
  packet.AllocatePayload(2)[0] = 'z';
  EXPECT_TRUE(sink->SendRtp(packet, webrtc::PacketOptions()));
  EXPECT_TRUE(sendRtp(sink.get(), rtp(111, 1, 1, 1, "y")));
  ASSERT_EQ(connection_->packets.size(), 3u);
  EXPECT_EQ(connection_->packets[1].packetMark, 5);
  EXPECT_EQ(connection_->packets[2].packetMark, 5);
  EXPECT_EQ(connection_->packets[2].sequenceNumber, 2);

  connection_->connected = false;
  testing::LogCapture log;
  EXPECT_EQ(sink->sendRawPacket(reinterpret_cast<const uint8_t*>(frame.data()), 3, info), -1);
  EXPECT_EQ(countOf(log.text(), "Connection is not ready to send packet"), 1);
  AudioNetworkSinkNode orphan(nullptr);
  EXPECT_EQ(orphan.sendPacket(AudioRtpRecord::parse(
                reinterpret_cast<const uint8_t*>(rtp(1, 1, 1, 1, "a").data()), 13)),
            -1);
}

TEST_F(AudioNetworkSinkTest, RtcpForwardsOnlySenderReports) {
  webrtc::rtcp::SenderReport sr;
  sr.SetSenderSsrc(7);
  webrtc::rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(8);
  const std::string sr_bytes = bytesOf(sr.Build());
  const std::string compound = bytesOf(rr.Build()) + sr_bytes;
  struct Case {
    const char* name;
    int cc_type;
    std::string bytes;
    std::vector<std::string> sent;
    int invalid_logs;
  };
  const std::vector<Case> cases = {
      {"rr then sr", 2, compound, {sr_bytes}, 0},
      {"cc type 3 drops all", 3, compound, {}, 0},
      {"sr then broken", 1, sr_bytes + std::string("\x80\xC8\x00\x20", 4), {sr_bytes}, 0},
      {"broken first", 1, std::string("\x80\xC8\x00\x20", 4), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection_->rtcp.clear();
    auto sink = makeSink(c.cc_type);
    testing::LogCapture log;
    EXPECT_TRUE(sink->SendRtcp(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(connection_->rtcp, c.sent);
    EXPECT_EQ(countOf(log.text(), "Incoming invalid RTCP packet"), c.invalid_logs);
  }
}

class AudioNetworkSourceTest : public ::testing::Test {
 protected:
  IncomingAudioPacket packet(uint8_t payload_type, const std::string& payload) {
    IncomingAudioPacket p;
    p.uid = 42;
    p.sequenceNumber = 500;
    p.payloadLength = static_cast<uint16_t>(payload.size());
    p.syncTime = 1000;
    p.payload = payload;
    p.timestamp = 0x01020304;
    p.payloadType = payload_type;
    return p;
  }
  std::shared_ptr<testing::FakeCallPacketReceiver> call_ =
      std::make_shared<testing::FakeCallPacketReceiver>();
  AudioNetworkSourceNode source_{nullptr, call_};
};

TEST_F(AudioNetworkSourceTest, SplitsPayloadsIntoRtpPackets) {
  constexpr uint32_t kSsrc = 0x5566;
  struct Frame {
    uint16_t sequence;
    uint32_t timestamp;
    std::string payload;
  };
  struct Case {
    const char* name;
    uint8_t payload_type;
    std::string payload;
    int length_delta;  // added to the declared payload length
    int result;
    std::vector<Frame> frames;
    const char* log;
  };
  const uint32_t t = 0x01020304;
  const uint32_t n = 960;  // frame length of payload type 122
  const std::vector<Case> cases = {
      {"frame count 0", 122, hdr(9, 0x00), 0, 0, {}, "frame count is 0"},
      {"one frame", 122, hdr(9, 0x10) + "opus", 0, 0, {{500, t, "opus"}}, nullptr},
      {"three new frames",
       122,
       hdr(9, 0x30) + std::string("\x04") + "abcd" + "\x02" + "ef" + "\x01" + "g",
       0,
       0,
       {{100, t, "abcd"}, {101, t + n, "ef"}, {102, t + 2 * n, "g"}},
       nullptr},
      {"data lost",
       122,
       hdr(9, 0x20) + std::string("\x01") + "a" + "\x05" + "bcd",
       0,
       0,
       {{100, t, "a"}},
       "data lost"},
      {"kind 127 single frame level",
       127,
       hdr(40, 0x10) + "pcm",
       0,
       0,
       {{500, t, std::string("\x14\x04\x03\x02\x01") + "pcm"}},
       nullptr},
      {"kind 127 multi frame level",
       127,
       hdr(40, 0x20) + "\x01x\x01y",
       0,
       0,
       {{100, t, std::string("\x28\x04\x03\x02\x01") + "x"},
        {101, t, std::string("\x28\x04\x03\x02\x01") + "y"}},
       nullptr},
      {"length field 2", 120, hdr(9, 0x10) + "ab", -3, -1, {}, "payload length"},
      {"length field beyond payload", 120, hdr(9, 0x10) + "ab", 1, -1, {}, "payload length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioNetworkSourceNode source(nullptr, call_);
    call_->calls.clear();
    IncomingAudioPacket p = packet(c.payload_type, c.payload);
    p.payloadLength = static_cast<uint16_t>(static_cast<int>(p.payloadLength) + c.length_delta);
    testing::LogCapture log;
    EXPECT_EQ(source.deliverPacket(p, kSsrc), c.result);
    ASSERT_EQ(call_->calls.size(), c.frames.size());
    for (size_t k = 0; k < c.frames.size(); ++k) {
      const auto& call = call_->calls[k];
      const AudioRtpRecord record = AudioRtpRecord::parse(
          reinterpret_cast<const uint8_t*>(call.packet.data()), call.packet.size());
      ASSERT_TRUE(record.valid);
      EXPECT_EQ(call.mediaType, 1);
      EXPECT_EQ(call.packetTimeUs, -1);
      EXPECT_EQ(record.payloadType, c.payload_type);
      EXPECT_EQ(record.ssrc, kSsrc);
      EXPECT_EQ(record.sequenceNumber, c.frames[k].sequence);
      EXPECT_EQ(record.timestamp, c.frames[k].timestamp);
      EXPECT_EQ(record.payload, c.frames[k].payload);
      EXPECT_TRUE(call.info.syncFlag);
      EXPECT_EQ(call.info.syncClock,
                static_cast<uint16_t>(1000 + k * samplesPerPacket(c.payload_type)));
      EXPECT_EQ(call.info.syncGroupName, "qovix_avsync_42");
      EXPECT_EQ(call.info.playoutMinOverrideMs, -1);
    }
    if (c.log != nullptr) {
      EXPECT_EQ(countOf(log.text(), c.log), 1);
    }
  }
}

// A packet that repeats frames is numbered back from its own sequence
// number, whatever came before; a repeated frame that came already is not
// delivered again, and only the new frame pairs the sender's clock with its
// timestamp.
TEST_F(AudioNetworkSourceTest, RepeatingPacketsAreNumberedByThePacketAndDeliveredOnce) {
  const uint32_t t = 0x01020304;
  const uint32_t n = 960;
  // Frames p, q, r with two repeats, then (501 lost) r, s, u.
  IncomingAudioPacket first = packet(122, hdr(9, 0x32) + "\x01p\x01q\x01r");
  IncomingAudioPacket third = packet(122, hdr(9, 0x32) + "\x01r\x01s\x01u");
  third.sequenceNumber = 502;
  third.timestamp = t + 2 * n;
  third.syncTime = 1040;
  ASSERT_EQ(source_.deliverPacket(first, 7), 0);
  ASSERT_EQ(source_.deliverPacket(third, 7), 0);
  struct Expected {
    uint16_t sequence;
    uint32_t timestamp;
    std::string payload;
    bool sync;
    uint16_t clock;
  };
  const std::vector<Expected> expected = {{498, t, "p", false, 1000},
                                          {499, t + n, "q", false, 1000},
                                          {500, t + 2 * n, "r", true, 1000},
                                          {501, t + 3 * n, "s", false, 1040},
                                          {502, t + 4 * n, "u", true, 1040}};
  ASSERT_EQ(call_->calls.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& call = call_->calls[k];
    const AudioRtpRecord record = AudioRtpRecord::parse(
        reinterpret_cast<const uint8_t*>(call.packet.data()), call.packet.size());
    EXPECT_EQ(record.sequenceNumber, expected[k].sequence);
    EXPECT_EQ(record.timestamp, expected[k].timestamp);
    EXPECT_EQ(record.payload, expected[k].payload);
    EXPECT_EQ(call.info.syncFlag, expected[k].sync);
    if (expected[k].sync) {
      EXPECT_EQ(call.info.syncClock, expected[k].clock);
    }
  }
}

TEST_F(AudioNetworkSourceTest, RefusalsAndAGoneCallStopDelivery) {
  call_->answer = 3;
  testing::LogCapture log;
  EXPECT_EQ(source_.deliverPacket(packet(120, hdr(0, 0x20) + "\x01x\x01y"), 1), -1);
  EXPECT_EQ(call_->calls.size(), 1u);  // the second frame is not offered
  EXPECT_EQ(countOf(log.text(), "Can not process audio packet(ssrc:1) for 3"), 1);
  call_.reset();
  EXPECT_EQ(source_.deliverPacket(packet(120, hdr(0, 0x10) + "x"), 1), -1);
}

TEST(AudioNetworkNodesTest, SinkToSourceRebuildsTheSentPayloads) {
  auto connection = std::make_shared<FakeAudioConnection>();
  auto call = std::make_shared<testing::FakeCallPacketReceiver>();
  AudioNetworkSinkNode sink(connection);
  AudioNetworkSourceNode source(nullptr, call);
  std::vector<std::string> sent;
  for (int i = 0; i < 40; ++i) {
    std::string frame(static_cast<size_t>(20 + i * 7), static_cast<char>(i));
    sent.push_back(rtp(120, static_cast<uint16_t>(65530 + i), 960u * i, 0x77, frame));
  }
  // Several sending threads at once: each record keeps its own number.
  std::vector<std::thread> threads;
  for (int part = 0; part < 4; ++part) {
    threads.emplace_back([&, part] {
      for (size_t i = part; i < sent.size(); i += 4) EXPECT_TRUE(sendRtp(&sink, sent[i]));
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(connection->packets.size(), sent.size());
  std::vector<bool> seen(sent.size(), false);
  for (const OutgoingAudioPacket& out : connection->packets) {
    ASSERT_LT(out.sequenceNumber, seen.size());
    EXPECT_FALSE(seen[out.sequenceNumber]);
    seen[out.sequenceNumber] = true;
    IncomingAudioPacket in;
    in.uid = 1;
    in.payload = out.payload;
    in.payloadLength = static_cast<uint16_t>(out.payload.size());
    in.timestamp = out.timestamp;
    in.payloadType = out.kind;
    ASSERT_EQ(source.deliverPacket(in, 0x77), 0);
  }
  ASSERT_EQ(call->calls.size(), sent.size());
  std::vector<std::string> rebuilt;
  for (const auto& c : call->calls) {
    rebuilt.push_back(
        AudioRtpRecord::parse(reinterpret_cast<const uint8_t*>(c.packet.data()), c.packet.size())
            .payload);
  }
  for (const std::string& bytes : sent) {
    const std::string payload =
        AudioRtpRecord::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).payload;
    EXPECT_NE(std::find(rebuilt.begin(), rebuilt.end(), payload), rebuilt.end());
  }
}

// A send stream whose packets ask for two repeats (a protection group of
// three packets, two redundant): each record carries the stream's previous
// two frames before its own, so that a third of the records lost still
// brings every frame, once each; over the universal transport, and for a
// frame too large for a length byte, a record carries its frame alone.
TEST(AudioNetworkNodesTest, RepeatedFramesCarryTheAudioThroughLoss) {
  constexpr uint8_t kTwoRepeats = 0x23;
  constexpr uint32_t kFrameLength = 960;  // payload type 122
  auto send = [](AudioNetworkSinkNode* sink, uint16_t sequence, uint32_t timestamp,
                 const std::string& frame) {
    webrtc::RtpHeaderExtensionMap map;
    webrtc::RtpPacketToSend packet(map);
    packet.SetPayloadType(122);
    packet.SetSsrc(0x77);
    packet.SetSequenceNumber(sequence);
    packet.SetTimestamp(timestamp);
    packet.set_audio_mark(kTwoRepeats);
    uint8_t* payload = packet.AllocatePayload(frame.size());
    std::copy(frame.begin(), frame.end(), payload);
    return sink->SendRtp(packet, webrtc::PacketOptions());
  };
  auto frame = [](int i) { return std::string(static_cast<size_t>(30 + i), static_cast<char>(i)); };

  auto connection = std::make_shared<FakeAudioConnection>();
  connection->cc_type = 0;
  AudioNetworkSinkNode sink(connection);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(send(&sink, static_cast<uint16_t>(65520 + i), kFrameLength * i, frame(i)));
  }
  ASSERT_EQ(connection->packets.size(), 40u);
  EXPECT_EQ(static_cast<uint8_t>(connection->packets[0].payload[2]), 0x10);
  EXPECT_EQ(static_cast<uint8_t>(connection->packets[1].payload[2]), 0x21);
  EXPECT_EQ(static_cast<uint8_t>(connection->packets[2].payload[2]), 0x32);
  EXPECT_EQ(connection->packets[2].timestamp, 0u);  // its oldest frame's

  auto call = std::make_shared<testing::FakeCallPacketReceiver>();
  AudioNetworkSourceNode source(nullptr, call);
  for (const OutgoingAudioPacket& out : connection->packets) {
    if (out.sequenceNumber % 3 == 1) continue;
    IncomingAudioPacket in;
    in.uid = 1;
    in.sequenceNumber = out.sequenceNumber;
    in.payload = out.payload;
    in.payloadLength = static_cast<uint16_t>(out.payload.size());
    in.timestamp = out.timestamp;
    in.payloadType = out.kind;
    ASSERT_EQ(source.deliverPacket(in, 0x77), 0);
  }
  ASSERT_EQ(call->calls.size(), 40u);
  for (size_t i = 0; i < call->calls.size(); ++i) {
    const AudioRtpRecord record =
        AudioRtpRecord::parse(reinterpret_cast<const uint8_t*>(call->calls[i].packet.data()),
                              call->calls[i].packet.size());
    EXPECT_EQ(record.sequenceNumber, i);
    EXPECT_EQ(record.timestamp, kFrameLength * i);
    EXPECT_EQ(record.payload, frame(static_cast<int>(i)));
  }

  // The universal transport protects the audio itself.
  auto transport = std::make_shared<FakeAudioConnection>();
  transport->cc_type = 3;
  AudioNetworkSinkNode plain(transport);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(&plain, 1, kFrameLength * i, frame(i)));
  for (const OutgoingAudioPacket& out : transport->packets) {
    EXPECT_EQ(static_cast<uint8_t>(out.payload[2]), 0x10);
  }
  // A frame beyond a length byte goes alone, and the next starts afresh.
  ASSERT_TRUE(send(&sink, 1, kFrameLength * 40, std::string(300, 'x')));
  ASSERT_TRUE(send(&sink, 2, kFrameLength * 41, frame(41)));
  EXPECT_EQ(static_cast<uint8_t>(connection->packets[40].payload[2]), 0x10);
  EXPECT_EQ(static_cast<uint8_t>(connection->packets[41].payload[2]), 0x10);
}

// Real Opus audio from sox and espeak-ng, 20 ms packets at 48 kHz: what the
// source rebuilds must be the very bytes the send stream gave the sink, and
// decode to the very same PCM.
std::vector<std::string> opusPackets(const std::vector<int16_t>& pcm) {
  std::vector<std::string> packets;
  webrtc::QovixRtcOpusEncInst* encoder = nullptr;
  if (webrtc::QovixRtcOpus_EncoderCreate(&encoder, 48000, 1, 0) != 0) return packets;
  std::vector<uint8_t> out(1500);
  for (size_t at = 0; at + 960 <= pcm.size(); at += 960) {
    const int bytes =
        webrtc::QovixRtcOpus_Encode(encoder, pcm.data() + at, 960, out.size(), out.data());
    if (bytes > 0) packets.emplace_back(reinterpret_cast<const char*>(out.data()), bytes);
  }
  webrtc::QovixRtcOpus_EncoderFree(encoder);
  return packets;
}

std::vector<int16_t> decodeAll(const std::vector<std::string>& packets) {
  std::vector<int16_t> pcm;
  webrtc::QovixRtcOpusDecInst* decoder = nullptr;
  if (webrtc::QovixRtcOpus_DecoderCreate(&decoder, 48000, 1) != 0) return pcm;
  std::vector<int16_t> out(5760);
  for (const std::string& packet : packets) {
    int16_t type = 0;
    const int n =
        webrtc::QovixRtcOpus_Decode(decoder, reinterpret_cast<const uint8_t*>(packet.data()),
                                    packet.size(), out.data(), out.size(), &type);
    if (n > 0) pcm.insert(pcm.end(), out.begin(), out.begin() + n);
  }
  webrtc::QovixRtcOpus_DecoderFree(decoder);
  return pcm;
}

TEST(AudioNetworkNodesTest, RealOpusPacketsComeBackByteEqual) {
  testing::ScopedTempDir dir("audio_nodes_opus");
  const std::string tone = dir.file("tone.raw");
  const std::string wav = dir.file("speech.wav");
  const std::string speech = dir.file("speech.raw");
  std::vector<std::string> args = {"sox", "-n"};
  for (const std::string& a : testing::rawPcmFormat(48000, 1)) args.push_back(a);
  args.insert(args.end(), {tone, "synth", "1", "sine", "1000"});
  ASSERT_TRUE(testing::runAudioPeer(args));
  ASSERT_TRUE(
      testing::runAudioPeer({"espeak-ng", "-v", "en", "-w", wav, "audio nodes carry speech"}));
  args = {"sox", wav};
  for (const std::string& a : testing::rawPcmFormat(48000, 1)) args.push_back(a);
  args.push_back(speech);
  ASSERT_TRUE(testing::runAudioPeer(args));

  for (const std::string& file : {tone, speech}) {
    std::vector<int16_t> pcm;
    ASSERT_TRUE(testing::readRawPcm(file, &pcm));
    const std::vector<std::string> frames = opusPackets(pcm);
    ASSERT_GT(frames.size(), 20u) << file;
    auto connection = std::make_shared<FakeAudioConnection>();
    auto call = std::make_shared<testing::FakeCallPacketReceiver>();
    AudioNetworkSinkNode sink(connection);
    AudioNetworkSourceNode source(nullptr, call);
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(sendRtp(&sink, rtp(122, static_cast<uint16_t>(i), 960u * i, 0x1234, frames[i])));
    }
    ASSERT_EQ(connection->packets.size(), frames.size());
    for (const OutgoingAudioPacket& out : connection->packets) {
      IncomingAudioPacket in;
      in.uid = 5;
      in.sequenceNumber = out.sequenceNumber;
      in.payload = out.payload;
      in.payloadLength = static_cast<uint16_t>(out.payload.size());
      in.timestamp = out.timestamp;
      in.payloadType = out.kind;
      ASSERT_EQ(source.deliverPacket(in, 0x1234), 0);
    }
    ASSERT_EQ(call->calls.size(), frames.size());
    std::vector<std::string> rebuilt;
    for (size_t i = 0; i < call->calls.size(); ++i) {
      const std::string& bytes = call->calls[i].packet;
      const AudioRtpRecord record =
          AudioRtpRecord::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ASSERT_TRUE(record.valid);
      EXPECT_EQ(record.timestamp, 960u * i);
      EXPECT_EQ(record.ssrc, 0x1234u);
      rebuilt.push_back(record.payload);
    }
    EXPECT_EQ(rebuilt, frames) << file;
    const std::vector<int16_t> sent_pcm = decodeAll(frames);
    EXPECT_EQ(sent_pcm.size(), frames.size() * 960);
    EXPECT_EQ(decodeAll(rebuilt), sent_pcm);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
