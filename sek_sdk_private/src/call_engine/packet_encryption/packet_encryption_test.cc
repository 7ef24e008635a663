#include "sek_sdk_private/src/call_engine/packet_encryption/packet_encryption.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/openssl_cli/openssl_cli.h"

namespace qovix {
namespace rtc {
namespace {

// What a filter reported, and the clock it reads.
struct Harness {
  std::vector<int32_t> errors;
  std::vector<int32_t> events;
  int64_t tick = 100000;
  int64_t server_offset = 0;
  // Prefix bytes handed out in turn when set (else random).
  std::vector<uint32_t> prefixes;

  MediaEncryptionSettings settings(const std::string& mode, const std::string& key,
                                   const std::string& channel = "room") {
    MediaEncryptionSettings s;
    s.mode = mode;
    s.masterKey = key;
    s.appId = "app";
    s.channelName = channel;
    s.tickMs = [this] { return tick; };
    s.serverTimeOffsetMs = [this] { return server_offset; };
    s.raiseError = [this](int32_t code) { errors.push_back(code); };
    s.postEncryptionError = [this](int32_t type) { events.push_back(type); };
    if (!prefixes.empty()) {
      s.randomBytes = [this](uint8_t* bytes, size_t size) {
        const uint32_t v = prefixes.front();
        if (prefixes.size() > 1) prefixes.erase(prefixes.begin());
        for (size_t i = 0; i < size && i < 4; ++i)
          bytes[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
      };
    }
    return s;
  }
};

std::string payloadOf(size_t n, uint8_t seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

AudioPacketRecord outgoingAudio(const std::string& payload, uint16_t sequence) {
  AudioPacketRecord p;
  p.uid = 0;
  p.sequence = sequence;
  p.payload = payload;
  return p;
}

// The sent record as another user receives it.
AudioPacketRecord received(AudioPacketRecord p, uint32_t uid, uint64_t receive_ms) {
  p.uid = uid;
  p.receiveMs = receive_ms;
  return p;
}

TEST(PacketEncryptionTest, ModesAreReadyOrFailClosed) {
  struct Case {
    const char* mode;
    const char* key;
    bool ready;
  };
  const Case cases[] = {
      {"aes-128-gcm", "secret", true},   {"sm4-128-ecb", "secret", true},
      {"aes-128-xts", "secret", false},  {"aes-128-ecb", "secret", false},
      {"aes-256-gcm2", "secret", false}, {"", "secret", false},
      {"aes-128-gcm", "", false},
  };
  for (const Case& c : cases) {
    Harness h;
    PacketEncryption e(h.settings(c.mode, c.key));
    EXPECT_EQ(e.isReady(), c.ready) << c.mode;
    AudioPacketRecord out = outgoingAudio("hello", 1);
    AudioPacketRecord in = received(outgoingAudio("hello", 1), 5, 1);
    VideoPacketRecord video;
    video.payload = "frame";
    AudioFrameRecord frame;
    frame.payload = "f";
    if (c.ready) {
      EXPECT_TRUE(h.errors.empty()) << c.mode;
      EXPECT_TRUE(h.events.empty()) << c.mode;
      continue;
    }
    // One error 120 and one internal event at construction, then every
    // record is dropped (never passed in the clear) without more reports.
    EXPECT_EQ(h.errors, std::vector<int32_t>{120}) << c.mode;
    EXPECT_EQ(h.events, std::vector<int32_t>{kEncryptionErrorInternal}) << c.mode;
    EXPECT_NE(e.filter(out), 0);
    EXPECT_NE(e.receive(in), 0);
    EXPECT_NE(e.filter(video), 0);
    EXPECT_NE(e.filter(frame), 0);
    EXPECT_EQ(out.payload, "hello");
    EXPECT_EQ(h.errors.size(), 1u) << c.mode;
    EXPECT_EQ(h.events.size(), 1u) << c.mode;
  }
}

class GcmTest : public ::testing::Test {
 protected:
  Harness sender_h_, receiver_h_;
  PacketEncryption sender_{sender_h_.settings("aes-128-gcm", "master")};
  PacketEncryption receiver_{receiver_h_.settings("aes-128-gcm", "master")};

  AudioPacketRecord sealAudio(const std::string& plain, uint16_t sequence) {
    AudioPacketRecord p = outgoingAudio(plain, sequence);
    EXPECT_EQ(sender_.filter(p), 0);
    return p;
  }
};

TEST_F(GcmTest, RoundTripsEveryStream) {
  for (size_t n : {1u, 200u, 1200u, 1413u}) {
    const std::string plain = payloadOf(n);
    AudioPacketRecord p = sealAudio(plain, 42);
    ASSERT_EQ(p.payload.size(), n + 29);
    EXPECT_EQ(static_cast<uint8_t>(p.payload[0]), PacketEncryption::kGcmModeByte);
    if (n >= 16) {
      EXPECT_EQ(p.payload.find(plain), std::string::npos);
    }
    AudioPacketRecord in = received(p, 9, 1);
    ASSERT_EQ(receiver_.receive(in), 0) << n;
    EXPECT_EQ(in.payload, plain);
  }
  for (uint8_t type : {0, 1}) {
    VideoPacketRecord v;
    v.sequence = 300;
    v.streamType = type;
    v.payload = payloadOf(900, type);
    ASSERT_EQ(sender_.filter(v), 0);
    v.uid = 9;
    ASSERT_EQ(receiver_.receive(v), 0);
    EXPECT_EQ(v.payload, payloadOf(900, type));
  }
  // Frames leave as frames and arrive as the packets of a list.
  AudioFrameRecord frame;
  frame.seq = 77;
  frame.payload = payloadOf(60);
  ASSERT_EQ(sender_.filter(frame), 0);
  AudioPacketList list;
  list.uid = 9;
  AudioPacketRecord member;
  member.sequence = 77;
  member.payload = frame.payload;
  list.packets.push_back(member);
  list.packets.push_back(member);  // a repeated frame: a replay, dropped
  // A forgery with a fresh counter fails authentication.
  AudioPacketRecord junk = member;
  junk.payload[12] ^= 1;
  list.packets.push_back(junk);
  ASSERT_EQ(receiver_.receive(list), 0);
  ASSERT_EQ(list.packets.size(), 1u);
  EXPECT_EQ(list.packets[0].payload, payloadOf(60));
  EXPECT_EQ(list.byteSize, 33u + 60 + 13);
  EXPECT_EQ(receiver_.counters(PacketEncryption::kInAudio).replays, 1u);
  EXPECT_EQ(receiver_h_.errors, std::vector<int32_t>{120});

  // The sending streams never share a prefix (one key serves them all).
  const PacketEncryption::StreamIndex outs[] = {
      PacketEncryption::kOutAudio, PacketEncryption::kOutFrame, PacketEncryption::kOutVideo0,
      PacketEncryption::kOutVideo1};
  for (auto a : outs) {
    for (auto b : outs) {
      if (a != b) {
        EXPECT_NE(sender_.sendPrefixForTest(a), sender_.sendPrefixForTest(b));
      }
    }
  }
}

TEST_F(GcmTest, TamperingAnyByteOrTheSequenceIsRejected) {
  const AudioPacketRecord sealed = sealAudio(payloadOf(100), 7);
  // Mode byte, prefix, counter, ciphertext, tag.
  for (size_t offset : {0u, 2u, 8u, 13u, 60u, 112u, 128u}) {
    AudioPacketRecord in = received(sealed, 9, 1);
    in.payload[offset] ^= 0x40;
    EXPECT_NE(receiver_.receive(in), 0) << offset;
  }
  AudioPacketRecord wrong_sequence = received(sealed, 9, 1);
  wrong_sequence.sequence = 8;
  EXPECT_NE(receiver_.receive(wrong_sequence), 0);
  AudioPacketRecord cut = received(sealed, 9, 1);
  cut.payload.resize(28);
  EXPECT_NE(receiver_.receive(cut), 0);
  // None of the forgeries burned the counter: the real packet still passes.
  AudioPacketRecord real = received(sealed, 9, 1);
  EXPECT_EQ(receiver_.receive(real), 0);
  EXPECT_EQ(real.payload, payloadOf(100));
}

TEST_F(GcmTest, ReplayedAndReorderedPackets) {
  std::vector<AudioPacketRecord> sealed;
  for (int i = 0; i < 1100; ++i)
    sealed.push_back(sealAudio(payloadOf(20), static_cast<uint16_t>(i)));
  // 1099 first, then 76 (1023 behind: inside), 75 (1024 behind: outside),
  // 500 twice.
  struct Step {
    size_t index;
    bool passes;
  };
  const Step steps[] = {{1099, true}, {76, true},    {75, false}, {500, true},
                        {500, false}, {1099, false}, {1098, true}};
  for (const Step& step : steps) {
    AudioPacketRecord in = received(sealed[step.index], 9, 1);
    EXPECT_EQ(receiver_.receive(in) == 0, step.passes) << step.index;
  }
  // Replays are not decryption errors.
  EXPECT_TRUE(receiver_h_.errors.empty());
  EXPECT_EQ(receiver_.counters(PacketEncryption::kInAudio).replays, 3u);
}

TEST(PacketEncryptionTest, SendersSharingAPrefixKeepTheirOwnWindows) {
  Harness a_h, b_h, r_h;
  a_h.prefixes = {0x01020304, 0x11111111, 0x22222222, 0x33333333};
  b_h.prefixes = {0x01020304, 0x44444444, 0x55555555, 0x66666666};
  PacketEncryption a(a_h.settings("aes-128-gcm", "k"));
  PacketEncryption b(b_h.settings("aes-128-gcm", "k"));
  PacketEncryption r(r_h.settings("aes-128-gcm", "k"));
  ASSERT_EQ(a.sendPrefixForTest(PacketEncryption::kOutAudio),
            b.sendPrefixForTest(PacketEncryption::kOutAudio));
  AudioPacketRecord pa = outgoingAudio("from a", 1);
  AudioPacketRecord pb = outgoingAudio("from b", 1);
  ASSERT_EQ(a.filter(pa), 0);
  ASSERT_EQ(b.filter(pb), 0);
  AudioPacketRecord ra = received(pa, 1, 1);
  AudioPacketRecord rb = received(pb, 2, 1);
  EXPECT_EQ(r.receive(ra), 0);
  EXPECT_EQ(r.receive(rb), 0);
  EXPECT_EQ(rb.payload, "from b");
  // A prefix drawn twice inside one filter is drawn again.
  Harness c_h;
  c_h.prefixes = {7, 7, 8, 8, 9, 10};
  PacketEncryption c(c_h.settings("aes-128-gcm", "k"));
  EXPECT_EQ(c.sendPrefixForTest(PacketEncryption::kOutAudio), 7u);
  EXPECT_EQ(c.sendPrefixForTest(PacketEncryption::kOutVideo0), 8u);
}

TEST(PacketEncryptionTest, OtherKeysAppsOrChannelsCannotRead) {
  Harness s_h;
  PacketEncryption sender(s_h.settings("aes-128-gcm", "k", "room"));
  AudioPacketRecord p = outgoingAudio("audio", 3);
  ASSERT_EQ(sender.filter(p), 0);
  Harness other_key, other_channel;
  PacketEncryption r1(other_key.settings("aes-128-gcm", "k2", "room"));
  PacketEncryption r2(other_channel.settings("aes-128-gcm", "k", "room2"));
  AudioPacketRecord in1 = received(p, 4, 1), in2 = received(p, 4, 1);
  EXPECT_NE(r1.receive(in1), 0);
  EXPECT_NE(r2.receive(in2), 0);
  EXPECT_TRUE(sender.matches("aes-128-gcm", "k", "room"));
  EXPECT_FALSE(sender.matches("aes-128-gcm", "k2", "room"));
  EXPECT_FALSE(sender.matches("sm4-128-ecb", "k", "room"));
}

TEST(PacketEncryptionTest, DecryptErrorsAreRateLimitedByReceiveTime) {
  Harness s_h, r_h;
  PacketEncryption sender(s_h.settings("aes-128-gcm", "right"));
  PacketEncryption receiver(r_h.settings("aes-128-gcm", "wrong"));
  AudioPacketRecord p = outgoingAudio("x", 1);
  ASSERT_EQ(sender.filter(p), 0);
  struct Step {
    uint64_t receive_ms;  // 0: none, the filter's clock reads `tick`
    int64_t tick;
    size_t errors;
  };
  // A record received before the last report (the paths arrive a little out
  // of order) falls inside the interval instead of starting a new one.
  const Step steps[] = {{10000, 0, 1}, {11999, 0, 1}, {12000, 0, 2}, {13999, 0, 2}, {14000, 0, 3},
                        {13000, 0, 3}, {0, 15999, 3}, {0, 16000, 4}, {17999, 0, 4}, {18000, 0, 5}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.receive_ms) + "/" + std::to_string(step.tick));
    r_h.tick = step.tick;
    AudioPacketRecord in = received(p, 5, step.receive_ms);
    EXPECT_NE(receiver.receive(in), 0);
    EXPECT_EQ(r_h.errors.size(), step.errors);
    EXPECT_EQ(r_h.events.size(), step.errors);
  }
  EXPECT_EQ(r_h.events.back(), kEncryptionErrorDecrypt);
  EXPECT_EQ(receiver.counters(PacketEncryption::kInAudio).failed, 10u);
}

TEST(PacketEncryptionTest, ExhaustedCounterAndOversizedPayloadStopSending) {
  Harness h;
  PacketEncryption e(h.settings("aes-128-gcm", "k"));
  e.setSendCounterForTest(PacketEncryption::kOutAudio, UINT64_MAX - 1);
  AudioPacketRecord last = outgoingAudio("last", 1);
  EXPECT_EQ(e.filter(last), 0);
  AudioPacketRecord beyond = outgoingAudio("beyond", 2);
  EXPECT_NE(e.filter(beyond), 0);
  EXPECT_EQ(beyond.payload, "beyond");
  AudioPacketRecord big = outgoingAudio(payloadOf(e.maxPlaintext() + 1), 3);
  PacketEncryption fresh(h.settings("aes-128-gcm", "k"));
  EXPECT_NE(fresh.filter(big), 0);
  EXPECT_EQ(h.events, (std::vector<int32_t>{kEncryptionErrorEncrypt, kEncryptionErrorEncrypt}));
  EXPECT_TRUE(h.errors.empty()) << "only decryption errors raise 120";
}

TEST(PacketEncryptionTest, UnknownVideoStreamTypeIsAnInternalError) {
  for (const char* mode : {"aes-128-gcm", "sm4-128-ecb"}) {
    Harness h;
    PacketEncryption e(h.settings(mode, "k"));
    VideoPacketRecord v;
    v.streamType = 2;
    v.payload = "v";
    EXPECT_EQ(e.filter(v), 1);
    EXPECT_EQ(h.events, std::vector<int32_t>{kEncryptionErrorInternal}) << mode;
  }
}

// The legacy form, byte for byte.

TEST(Sm4ModeTest, KeyDerivation) {
  uint8_t key[16];
  PacketEncryption::deriveSm4Key("", "", "a", key);  // h = 97 = 0x61
  const uint8_t expected_a[16] = {6, 1};
  EXPECT_EQ(std::string(key, key + 16), std::string(expected_a, expected_a + 16));
  PacketEncryption::deriveSm4Key("", "", "\xff", key);  // h = -1
  EXPECT_EQ(std::string(key, key + 16), std::string(16, '\x0f'));
  // "ab": 97 * 31 + 98 = 3105 = 0x0c21, wherever the texts split.
  const uint8_t expected_ab[16] = {2, 1, 0, 12};
  PacketEncryption::deriveSm4Key("a", "", "b", key);
  EXPECT_EQ(std::string(key, key + 16), std::string(expected_ab, expected_ab + 16));
  PacketEncryption::deriveSm4Key("", "ab", "", key);
  EXPECT_EQ(std::string(key, key + 16), std::string(expected_ab, expected_ab + 16));
}

std::string swapWords(std::string s) {
  for (size_t i = 0; i + 3 < s.size(); i += 4) {
    std::swap(s[i], s[i + 3]);
    std::swap(s[i + 1], s[i + 2]);
  }
  return s;
}

TEST(Sm4ModeTest, SixteenBytesBecomeFortyTwoThatOpensslReads) {
  Harness h;
  h.tick = 5000;
  h.server_offset = 1700000000000 - 5000;
  PacketEncryption e(h.settings("sm4-128-ecb", "master"));
  const std::string plain = payloadOf(16);
  AudioPacketRecord p = outgoingAudio(plain, 0x1234);
  ASSERT_EQ(e.filter(p), 0);
  ASSERT_EQ(p.payload.size(), 42u);
  const auto* b = reinterpret_cast<const uint8_t*>(p.payload.data());
  // Server seconds 1700000000 = 0x6553f100, sequence, length 16, byte sum.
  const uint8_t header[8] = {0x65, 0x53, 0xf1, 0x00, 0x12, 0x34, 0x00, 0x10};
  EXPECT_EQ(std::string(b, b + 8), std::string(header, header + 8));
  uint32_t sum = 0;
  for (char c : plain) sum += static_cast<uint8_t>(c);
  EXPECT_EQ((b[8] << 8) | b[9], static_cast<int>(sum & 0xffff));

  uint8_t key[16];
  PacketEncryption::deriveSm4Key("app", "room", "master", key);
  std::string key_hex;
  for (uint8_t k : swapWords(std::string(key, key + 16))) {
    static const char kDigits[] = "0123456789abcdef";
    key_hex.push_back(kDigits[k >> 4]);
    key_hex.push_back(kDigits[k & 15]);
  }
  testing::OpensslCli openssl;
  const std::string in = openssl.writeFile("in", swapWords(p.payload.substr(10)));
  const testing::OpensslRun run = openssl.run(
      {"enc", "-d", "-sm4-ecb", "-nopad", "-K", key_hex, "-in", in, "-out", openssl.path("out")});
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(swapWords(openssl.readFile("out")), plain + std::string(16, '\x10'));

  AudioPacketRecord in_packet = received(p, 3, 1);
  Harness r_h;
  PacketEncryption r(r_h.settings("sm4-128-ecb", "master"));
  ASSERT_EQ(r.receive(in_packet), 0);
  EXPECT_EQ(in_packet.payload, plain);
}

TEST(Sm4ModeTest, EdgeCases) {
  Harness h;
  PacketEncryption e(h.settings("sm4-128-ecb", "k"));
  AudioPacketRecord largest = outgoingAudio(payloadOf(1416), 1);
  EXPECT_EQ(e.filter(largest), 0);
  EXPECT_EQ(largest.payload.size(), 10u + 1424);
  AudioPacketRecord too_big = outgoingAudio(payloadOf(1417), 2);
  EXPECT_EQ(e.filter(too_big), -1);
  EXPECT_EQ(h.events, std::vector<int32_t>{kEncryptionErrorEncrypt});
  h.events.clear();

  Harness r_h;
  PacketEncryption r(r_h.settings("sm4-128-ecb", "k"));
  AudioPacketRecord ten = received(outgoingAudio(payloadOf(10), 1), 3, 10000);
  EXPECT_EQ(r.receive(ten), 1);
  EXPECT_EQ(r_h.events, std::vector<int32_t>{kEncryptionErrorDecrypt});
  // A verify failure (the header's sequence is 1, the packet's 2) with the
  // right key, 1999 ms later: suppressed; 2000 ms later: reported.
  AudioPacketRecord sealed = outgoingAudio(payloadOf(30), 1);
  ASSERT_EQ(e.filter(sealed), 0);
  AudioPacketRecord wrong = received(sealed, 3, 11999);
  wrong.sequence = 2;
  EXPECT_EQ(r.receive(wrong), 1);
  EXPECT_EQ(r_h.errors.size(), 1u);
  wrong.receiveMs = 12000;
  EXPECT_EQ(r.receive(wrong), 1);
  EXPECT_EQ(r_h.errors, (std::vector<int32_t>{120, 120}));
  // A stated length beyond the decrypted blocks, and a bad checksum.
  AudioPacketRecord long_claim = received(sealed, 3, 20000);
  long_claim.payload[7] = 40;
  EXPECT_EQ(r.receive(long_claim), 1);
  AudioPacketRecord bad_sum = received(sealed, 3, 30000);
  bad_sum.payload[9] ^= 1;
  EXPECT_EQ(r.receive(bad_sum), 1);
  EXPECT_EQ(r_h.errors.size(), 4u);
  AudioPacketRecord good = received(sealed, 3, 40000);
  EXPECT_EQ(r.receive(good), 0);
  EXPECT_EQ(good.payload, payloadOf(30));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
