#include "qovix_universal_transport/zorvat/core/transport_packet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"
#include "testing/hex/hex_bytes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const char* hex) { return testing::hexBytes(hex); }

RefBufferSlice SliceOf(const Bytes& bytes) {
  // Exact size, so that AddressSanitizer sees a read past the end.
  return RefBufferSlice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

Bytes Plaintext(const TransportPacket& packet) {
  BufferSliceList out;
  EXPECT_TRUE(packet.Serialize(out, false));
  return out.Flatten();
}

Bytes Sealed(const TransportPacket& packet) {
  BufferSliceList out;
  EXPECT_TRUE(packet.SerializeAndEncrypt(out));
  return out.Flatten();
}

StreamFrame Stream(uint16_t id, const std::string& data) {
  StreamFrame frame(id);
  frame.data = BufferSliceList(data.data(), data.size());
  return frame;
}

ControlFrame ControlOfSize(size_t size) {
  ControlFrame frame(ControlFrame::kBlocked, 1, 2, 0);
  frame.payload.assign(size - 7, 0x11);
  return frame;
}

CrypterPair AesGcmPair() {
  CrypterPair pair;
  auto encrypter = std::make_unique<AesGcmEncrypter>();
  auto decrypter = std::make_unique<AesGcmDecrypter>();
  const std::string key(16, 'k');
  const std::string prefix("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  EXPECT_TRUE(encrypter->SetKey(key) && encrypter->SetNoncePrefix(prefix));
  EXPECT_TRUE(decrypter->SetKey(key) && decrypter->SetNoncePrefix(prefix));
  pair.encrypter = std::move(encrypter);
  pair.decrypter = std::move(decrypter);
  return pair;
}

// A packet of every frame kind but ACK and CC, whose contents other tests own.
TransportPacket FilledPacket(const CrypterPair* crypters) {
  TransportPacket packet(PacketNumber(0), kDefaultMaxPacketSize, crypters);
  packet.set_connection_id(0x0102030405060708);
  EXPECT_TRUE(packet.AddStreamFrame(Stream(7, "hello")));
  EXPECT_TRUE(packet.AddStreamFrame(Stream(9, "world!")));
  EXPECT_TRUE(packet.AddCloseFrame(CloseFrame(3, 4, "bye")));
  EXPECT_TRUE(packet.AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 7, 5000)));
  EXPECT_TRUE(packet.AddPing());
  packet.set_packet_number(PacketNumber(0x123456));
  packet.set_least_unacked(PacketNumber(0x123450));
  return packet;
}

TEST(TransportPacketTest, WireVectors) {
  TransportPacket ping(PacketNumber(5), kDefaultMaxPacketSize, nullptr);
  ASSERT_TRUE(ping.AddPing());
  ASSERT_TRUE(ping.AddPing());  // one PING per packet
  EXPECT_EQ(Plaintext(ping), Hex("01050000 00000001 4200"));
  ping.set_least_unacked(PacketNumber(3));
  EXPECT_EQ(Plaintext(ping), Hex("01050000 03000001 4200"));
  EXPECT_EQ(Sealed(ping), Hex("01050000 03000001 4200"));

  // No frames and no least-unacked number: a zero frame-count word.
  TransportPacket empty(PacketNumber(5), kDefaultMaxPacketSize, nullptr);
  EXPECT_EQ(Plaintext(empty), Hex("01050000 00000000"));
  TransportPacket parsed(nullptr);
  parsed.EnableUnencryptedTestMode();
  ASSERT_TRUE(parsed.Parse(SliceOf(Hex("01050000 00000000"))));
  EXPECT_EQ(parsed.frame_count(), 0u);

  // Frames stand as PING, CLOSE, CTL, STREAM whatever the order added.
  TransportPacket filled = FilledPacket(nullptr);
  const Bytes expected =
      Hex("03563412 0807060504030201 50341205"
          "4200"
          "2301 0300 0400 627965"
          "2501 00 0100 0700 5388"
          "6101 0700 0000 68656c6c6f"
          "8101 0900 0000 776f726c6421");
  EXPECT_EQ(Plaintext(filled), expected);
  EXPECT_EQ(filled.packet_size(), expected.size());
  // The unencrypted send path references the STREAM data and reads the same.
  EXPECT_EQ(Sealed(filled), expected);
}

TEST(TransportPacketTest, ConnectionIdAndExtraWordAreClearHeader) {
  const Bytes bytes = Hex("07090000 1122334455667788 aabbccdd 01000001 4200");
  TransportPacket plain(nullptr);
  plain.EnableUnencryptedTestMode();
  ASSERT_TRUE(plain.Parse(SliceOf(bytes)));
  EXPECT_EQ(plain.connection_id(), 0x8877665544332211u);
  EXPECT_EQ(plain.extra_word(), 0xDDCCBBAAu);
  EXPECT_TRUE(plain.has_ping());
  EXPECT_EQ(plain.least_unacked(), PacketNumber(1));
  EXPECT_EQ(plain.packet_size(), 8u + 8 + 4 + 2);

  // Sealed with both fields, every byte of the clear header is authenticated.
  CrypterPair crypters = AesGcmPair();
  Bytes sealed = bytes;
  uint32_t length = 0;
  sealed.resize(16 + crypters.encrypter->GetCiphertextSize(6));
  ASSERT_TRUE(crypters.encrypter->EncryptPacket(
      9, std::string_view(reinterpret_cast<char*>(sealed.data()), 16),
      std::string_view(reinterpret_cast<char*>(sealed.data()) + 16, 6),
      reinterpret_cast<char*>(sealed.data()) + 16, &length,
      static_cast<uint32_t>(sealed.size() - 16)));
  TransportPacket opened(&crypters);
  ASSERT_TRUE(opened.Parse(SliceOf(sealed)));
  EXPECT_TRUE(opened.has_ping());
  for (size_t i : {size_t{4}, size_t{12}, size_t{16}, sealed.size() - 1}) {
    Bytes flipped = sealed;
    flipped[i] ^= 0x01;
    TransportPacket refused(&crypters);
    EXPECT_FALSE(refused.Parse(SliceOf(flipped))) << "byte " << i;
  }
}

TEST(TransportPacketTest, SealedRoundTripAndRefusals) {
  CrypterPair crypters = AesGcmPair();
  const TransportPacket sent = FilledPacket(&crypters);
  const Bytes sealed = Sealed(sent);
  ASSERT_EQ(sealed.size(), sent.packet_size() + crypters.encrypter->GetCiphertextSize(0));
  // The frames are not readable on the wire.
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("hello"), std::string::npos);

  TransportPacket received(&crypters);
  ASSERT_TRUE(received.Parse(SliceOf(sealed)));
  EXPECT_EQ(received.packet_number(), PacketNumber(0x123456));
  EXPECT_EQ(received.least_unacked(), PacketNumber(0x123450));
  EXPECT_EQ(received.connection_id(), 0x0102030405060708u);
  ASSERT_EQ(received.stream_frames().size(), 2u);
  EXPECT_EQ(received.stream_frames()[1].stream_id, 9);
  const Bytes data = received.stream_frames()[1].data.Flatten();
  EXPECT_EQ(std::string(data.begin(), data.end()), "world!");
  ASSERT_EQ(received.close_frames().size(), 1u);
  EXPECT_EQ(received.close_frames()[0].detail, "bye");
  ASSERT_EQ(received.control_frames().size(), 1u);
  EXPECT_EQ(received.control_frames()[0].GetArgument(), 5000u);
  EXPECT_TRUE(received.has_ping());
  EXPECT_EQ(received.packet_size(), sent.packet_size());
  EXPECT_EQ(received.stream_bytes(), sent.stream_bytes());
  EXPECT_EQ(received.retransmittable_bytes(), sent.retransmittable_bytes());

  // A flipped bit anywhere fails authentication.
  for (size_t i = 0; i < sealed.size(); i += 7) {
    Bytes flipped = sealed;
    flipped[i] ^= 0x80;
    TransportPacket refused(&crypters);
    EXPECT_FALSE(refused.Parse(SliceOf(flipped))) << "byte " << i;
  }

  // Plaintext is refused by a packet without decrypter, unless it is in the
  // unencrypted test mode; a decrypter refuses it too.
  const Bytes plain = Plaintext(FilledPacket(nullptr));
  TransportPacket no_decrypter(nullptr);
  EXPECT_FALSE(no_decrypter.Parse(SliceOf(plain)));
  EXPECT_EQ(no_decrypter.frame_count(), 0u);
  CrypterPair encrypt_only;
  encrypt_only.encrypter = std::move(crypters.encrypter);
  TransportPacket no_decrypter_in_pair(&encrypt_only);
  EXPECT_FALSE(no_decrypter_in_pair.Parse(SliceOf(plain)));
  TransportPacket with_decrypter(&crypters);
  EXPECT_FALSE(with_decrypter.Parse(SliceOf(plain)));
  TransportPacket test_mode(nullptr);
  test_mode.EnableUnencryptedTestMode();
  EXPECT_TRUE(test_mode.Parse(SliceOf(plain)));
  EXPECT_EQ(test_mode.frame_count(), 5u);
}

// A sender keeps one spare buffer for its sealed images: a datagram the
// writer let go is written over by the next image, which reads exactly as
// one in a new buffer; a datagram still held (a queued write) is never
// touched.
TEST(TransportPacketTest, SealedImagesReuseTheSpareOnlyWhenNobodyHoldsIt) {
  CrypterPair crypters = AesGcmPair();
  TransportPacket big = FilledPacket(&crypters);
  ASSERT_TRUE(big.AddStreamFrame(Stream(11, std::string(800, 'b'))));
  TransportPacket small(PacketNumber(0), kDefaultMaxPacketSize, &crypters);
  ASSERT_TRUE(small.AddPing());
  small.set_packet_number(PacketNumber(0x10));
  const Bytes big_sealed = Sealed(big);
  const Bytes small_sealed = Sealed(small);
  ASSERT_GT(big_sealed.size(), small_sealed.size());

  RefBufferSlice spare;
  BufferSliceList held;
  ASSERT_TRUE(big.SerializeAndEncrypt(held, &spare));
  RefBuffer* const first = held.slice(0).buffer();
  EXPECT_EQ(spare.buffer(), first) << "kept for the next image";
  {
    BufferSliceList next;
    ASSERT_TRUE(small.SerializeAndEncrypt(next, &spare));
    EXPECT_NE(next.slice(0).buffer(), first) << "the held datagram's buffer";
    EXPECT_EQ(held.Flatten(), big_sealed) << "a held datagram is never written";
    EXPECT_EQ(next.Flatten(), small_sealed);
  }
  held = BufferSliceList();

  // Too small a spare gives way to a new buffer, which then serves smaller
  // images (exactly their length) and ones of its own size.
  struct Step {
    const TransportPacket* packet;
    const Bytes* sealed;
    bool reused;
  };
  const Step steps[] = {{&big, &big_sealed, false},
                        {&small, &small_sealed, true},
                        {&big, &big_sealed, true},
                        {&small, &small_sealed, true}};
  for (const Step& step : steps) {
    RefBuffer* const before = spare.buffer();
    BufferSliceList datagram;
    ASSERT_TRUE(step.packet->SerializeAndEncrypt(datagram, &spare));
    ASSERT_EQ(datagram.count(), 1u);
    EXPECT_EQ(datagram.slice(0).buffer() == before, step.reused) << step.sealed->size();
    EXPECT_EQ(spare.buffer(), datagram.slice(0).buffer());
    EXPECT_EQ(datagram.Flatten(), *step.sealed);
  }
}

TEST(TransportPacketTest, AckAndCcFramesTravelBeforeTheRest) {
  CrypterPair crypters = AesGcmPair();
  TransportPacket sent(PacketNumber(0), kDefaultMaxPacketSize, &crypters);
  ASSERT_TRUE(sent.AddStreamFrame(Stream(2, "s")));
  CcFrame cc;
  CcFrameStats stats;
  stats.stream_rates = {{1, Bandwidth::FromKBitsPerSecond(300)}};
  cc.Build(stats, 1234, PacketNumberMap<int64_t>(-1));
  const size_t cc_size = cc.SerializedSize();
  ASSERT_TRUE(sent.AddCcFrame(std::move(cc)));
  PacketNumberIntervalSet received;
  received.AddRange(PacketNumber(100), PacketNumber(104));
  AckFrame ack;
  ack.Build(5, received, PacketNumberMap<int64_t>(-1), PacketNumber(), PacketNumber());
  ASSERT_TRUE(sent.AddAckFrame(std::move(ack)));
  EXPECT_EQ(sent.ack_bytes(), 12u);
  EXPECT_EQ(sent.retransmittable_bytes(), 7 + cc_size);

  // In the clear the ACK frame follows the frame-count word at once.
  const Bytes plain = Plaintext(sent);
  ASSERT_GT(plain.size(), 20u);
  EXPECT_EQ(Bytes(plain.begin() + 8, plain.begin() + 20), Hex("80010A67 00000000 00000400"));

  TransportPacket opened(&crypters);
  ASSERT_TRUE(opened.Parse(SliceOf(Sealed(sent))));
  EXPECT_EQ(opened.ack_frames().size(), 1u);
  EXPECT_EQ(opened.cc_frames().size(), 1u);
  EXPECT_EQ(opened.stream_frames().size(), 1u);
  EXPECT_EQ(opened.ack_bytes(), 12u);
  EXPECT_EQ(opened.packet_size(), sent.packet_size());

  // An ACK frame that cannot be written fails the whole packet.
  TransportPacket broken(PacketNumber(1), kDefaultMaxPacketSize, nullptr);
  ASSERT_TRUE(broken.AddAckFrame(AckFrame()));
  BufferSliceList out;
  EXPECT_FALSE(broken.Serialize(out, false));
  EXPECT_FALSE(broken.SerializeAndEncrypt(out));
  EXPECT_EQ(out.count(), 0u);
}

// What a parsed packet reads as, for comparing one with another.
std::string Reading(TransportPacket& packet) {
  std::string text =
      std::to_string(packet.packet_number().value()) + " least " +
      std::to_string(packet.least_unacked().value()) + " id " +
      std::to_string(packet.connection_id()) + " word " + std::to_string(packet.extra_word()) +
      " ping " + std::to_string(packet.has_ping()) + " size " +
      std::to_string(packet.packet_size()) + " stream " + std::to_string(packet.stream_bytes()) +
      " resend " + std::to_string(packet.retransmittable_bytes()) + " ack " +
      std::to_string(packet.ack_bytes()) + " padding " + std::to_string(packet.padding_bytes()) +
      " frames";
  for (size_t count :
       {packet.stream_frames().size(), packet.ack_frames().size(), packet.close_frames().size(),
        packet.cc_frames().size(), packet.control_frames().size()}) {
    text += " " + std::to_string(count);
  }
  return text;
}

TEST(TransportPacketTest, AReusedPacketReadsEachDatagramAsANewOneWould) {
  CrypterPair crypters = AesGcmPair();
  TransportPacket acks(PacketNumber(40), kDefaultMaxPacketSize, &crypters);
  PacketNumberIntervalSet received;
  received.AddRange(PacketNumber(100), PacketNumber(104));
  AckFrame ack;
  ack.Build(5, received, PacketNumberMap<int64_t>(-1), PacketNumber(), PacketNumber());
  ASSERT_TRUE(acks.AddAckFrame(std::move(ack)));
  ASSERT_TRUE(acks.AddStreamFrame(Stream(2, "s")));
  TransportPacket ping(PacketNumber(41), kDefaultMaxPacketSize, &crypters);
  ASSERT_TRUE(ping.AddPing());
  Bytes tampered = Sealed(FilledPacket(&crypters));
  tampered.back() ^= 0x01;
  struct Case {
    const char* what;
    Bytes datagram;
    bool parses;
  };
  // Each leaves fields the next does not set: a connection id and a close
  // frame, then ACK and STREAM frames without them, a refused datagram, then
  // only a PING.
  const std::vector<Case> cases = {
      {"filled", Sealed(FilledPacket(&crypters)), true},
      {"ack and stream", Sealed(acks), true},
      {"tampered", tampered, false},
      {"ping", Sealed(ping), true},
      {"filled again", Sealed(FilledPacket(&crypters)), true},
  };
  TransportPacket reused(&crypters);
  for (const Case& c : cases) {
    TransportPacket fresh(&crypters);
    ASSERT_EQ(fresh.Parse(SliceOf(c.datagram)), c.parses) << c.what;
    EXPECT_EQ(reused.Parse(SliceOf(c.datagram)), c.parses) << c.what;
    if (c.parses) {
      EXPECT_EQ(Reading(reused), Reading(fresh)) << c.what;
    }
    reused.ResetToReceive(&crypters);
    TransportPacket unused(&crypters);
    EXPECT_EQ(Reading(reused), Reading(unused)) << c.what;
  }

  // The reset also ends the plaintext test mode and forgets a number set
  // for opening.
  const Bytes plain = Plaintext(FilledPacket(nullptr));
  reused.ResetToReceive(nullptr);
  reused.EnableUnencryptedTestMode();
  ASSERT_TRUE(reused.Parse(SliceOf(plain)));
  reused.ResetToReceive(nullptr);
  EXPECT_FALSE(reused.Parse(SliceOf(plain)));
  reused.ResetToReceive(&crypters);
  reused.set_seal_number(7);
  EXPECT_FALSE(reused.Parse(SliceOf(Sealed(ping))));
  reused.ResetToReceive(&crypters);
  EXPECT_TRUE(reused.Parse(SliceOf(Sealed(ping))));
  EXPECT_TRUE(reused.has_ping());
}

TEST(TransportPacketTest, TheBudgetDecidesWhatFits) {
  TransportPacket packet(PacketNumber(1), 1000, nullptr);
  ASSERT_TRUE(packet.AddControlFrame(ControlOfSize(982)));
  ASSERT_EQ(packet.packet_size(), 990u);
  ControlFrame eleven = ControlOfSize(11);
  EXPECT_FALSE(packet.AddControlFrame(std::move(eleven)));
  // A refused frame is not taken: it stays with the caller.
  EXPECT_EQ(eleven.payload.size(), 4u);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(packet.AddControlFrame(ControlOfSize(10)));
  EXPECT_EQ(packet.packet_size(), 1000u);
  EXPECT_FALSE(packet.AddPing());
  EXPECT_EQ(packet.retransmittable_bytes(), 992u);

  // An oversized STREAM frame is taken by an empty packet only.
  testing::LogCapture log;
  const std::string big(1494, 'b');  // 1500 bytes with its head
  TransportPacket empty(PacketNumber(1), 1000, nullptr);
  EXPECT_TRUE(empty.AddStreamFrame(Stream(3, big)));
  EXPECT_EQ(empty.packet_size(), 1508u);
  TransportPacket holding(PacketNumber(1), 1000, nullptr);
  ASSERT_TRUE(holding.AddCloseFrame(CloseFrame(0, 1, "")));
  EXPECT_FALSE(holding.AddStreamFrame(Stream(3, big)));
  EXPECT_EQ(log.count("Add StreamFrame size 1500, larger than max packet size: 1000"), 1);

  TransportPacket padding(PacketNumber(1), 1000, nullptr);
  ASSERT_TRUE(padding.AddStreamFrame(Stream(StreamFrame::kPaddingStreamId, "pad")));
  ASSERT_TRUE(padding.AddStreamFrame(Stream(4, "data")));
  EXPECT_EQ(padding.padding_bytes(), 9u);
  EXPECT_EQ(padding.stream_bytes(), 19u);
  EXPECT_EQ(padding.retransmittable_bytes(), 19u);
  EXPECT_EQ(padding.DebugString(),
            "pkt no: 1, STREAM: 2, ACK: 0, CLOSE: 0, CC: 0, CTL: 0, PING: 0, size: 27");
}

TEST(TransportPacketTest, ReceivedFramesAreCheckedAgainstTheBytesPresent) {
  struct Case {
    const char* hex;
    bool parses;
    const char* what;
  };
  const Case cases[] = {
      {"01050000 00000002 4200 4200", true, "two PINGs"},
      {"01050000 00000001 4200 c600", true, "type 6 after the last counted frame"},
      {"01050000 00000002 4200 c600", false, "type 6 among the counted frames"},
      {"01050000 00000002 4200", false, "fewer frames than counted"},
      {"01050000 00000001 42", false, "a cut frame header"},
      {"01050000 00000001 6200", false, "a frame longer than the packet"},
      {"01050000 00000001 2200", false, "a frame of one byte"},
      {"01050000 00000001 0200", false, "a frame of no bytes"},
      {"01050000 000000", false, "a cut frame-count word"},
      {"03050000 11223344", false, "a cut connection id"},
      {"05050000 1122", false, "a cut extra word"},
      {"010500", false, "a cut header word"},
      {"", false, "nothing"},
  };
  for (const Case& c : cases) {
    TransportPacket packet(nullptr);
    packet.EnableUnencryptedTestMode();
    EXPECT_EQ(packet.Parse(SliceOf(Hex(c.hex))), c.parses) << c.what;
  }
  TransportPacket pings(nullptr);
  pings.EnableUnencryptedTestMode();
  ASSERT_TRUE(pings.Parse(SliceOf(Hex("01050000 00000002 4200 4200"))));
  EXPECT_TRUE(pings.has_ping());
  EXPECT_EQ(pings.packet_size(), 10u);

  // Every cut of a valid packet is refused.
  const Bytes whole = Plaintext(FilledPacket(nullptr));
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    TransportPacket packet(nullptr);
    packet.EnableUnencryptedTestMode();
    EXPECT_FALSE(packet.Parse(SliceOf(Bytes(whole.begin(), whole.begin() + cut)))) << cut;
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
