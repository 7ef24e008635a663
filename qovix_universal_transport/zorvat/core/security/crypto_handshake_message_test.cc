#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/security/transport_params.h"
#include "testing/openssl_cli/openssl_cli.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::toHex;

TEST(TagTest, TagsSpellTheirNamesInLittleEndianBytes) {
  EXPECT_EQ(kTagAEAD, 0x44414541u);
  EXPECT_EQ(kTagPUBS, 0x53425550u);
  EXPECT_EQ(kTagAESG, 0x47534541u);
  EXPECT_EQ(kTagTAES, 0x53454154u);
  EXPECT_EQ(kTagP256, 0x36353250u);
  EXPECT_EQ(kTagMECC, 0x4343454Du);
  EXPECT_EQ(kTagTIDH, 0x48444954u);
  EXPECT_EQ(MakeTag('S', 'N', 'I', 0), 0x00494E53u);
}

TEST(TagTest, TagToStringForms) {
  const struct {
    Tag tag;
    const char* text;
  } kCases[] = {
      {0, "0"},
      {kTagAESG, "AESG"},
      {kTagKEXS, "KEXS"},
      {0x00494E53, "SNI "},  // a three-letter tag
      {0xFF545243, "CRT "},  // 0xFF high byte
      {10, "0a000000"},
      {0x01444541, "41454401"},  // unprintable high byte
      {0x44410041, "41004144"},  // unprintable middle byte
  };
  for (const auto& c : kCases) EXPECT_EQ(TagToString(c.tag), c.text) << std::hex << c.tag;
}

// "AEAD" = "TAES" and "KEXS" = "P256": "AEAD" sorts first (0x44414541 <
// 0x5358454B).
TEST(CryptoHandshakeMessageTest, SerialisesEntriesInTagOrder) {
  CryptoHandshakeMessage message;
  message.SetValue(kTagKEXS, std::string_view("P256"));
  message.SetUint32(kTagAEAD, 0x53454154);
  RefBufferSlice out;
  ASSERT_TRUE(message.Serialize(&out));
  EXPECT_EQ(toHex(out.view()),
            "41454144"
            "0400"
            "54414553"
            "4b455853"
            "0400"
            "50323536");
  EXPECT_EQ(out.length(), 20u);

  CryptoHandshakeMessage parsed;
  ASSERT_TRUE(parsed.Parse(out.data(), out.length()));
  EXPECT_EQ(parsed.tag_values(), message.tag_values());
  uint32_t aead = 0;
  ASSERT_TRUE(parsed.GetUint32(kTagAEAD, &aead));
  EXPECT_EQ(aead, kTagTAES);
  std::string_view kexs;
  ASSERT_TRUE(parsed.GetStringPiece(kTagKEXS, &kexs));
  EXPECT_EQ(kexs, "P256");
}

TEST(CryptoHandshakeMessageTest, TheEncodingIsKeptUntilTheNextSetter) {
  CryptoHandshakeMessage message;
  message.SetValue(kTagNONC, std::string(32, 'n'));
  RefBufferSlice first;
  RefBufferSlice second;
  ASSERT_TRUE(message.Serialize(&first));
  ASSERT_TRUE(message.Serialize(&second));
  EXPECT_EQ(first.buffer(), second.buffer());  // encoded once, shared
  const std::string before(first.view());

  message.SetValue(kTagPUBS, std::string(65, 'p'));
  RefBufferSlice third;
  ASSERT_TRUE(message.Serialize(&third));
  EXPECT_NE(third.buffer(), first.buffer());
  EXPECT_EQ(first.view(), before);  // earlier slices keep the old bytes
  EXPECT_EQ(third.length(), 6u + 32 + 6 + 65);
  EXPECT_FALSE(message.Serialize(nullptr));

  CryptoHandshakeMessage empty;
  RefBufferSlice nothing;
  ASSERT_TRUE(empty.Serialize(&nothing));
  EXPECT_EQ(nothing.length(), 0u);
  EXPECT_TRUE(empty.Parse(nullptr, 0));
  EXPECT_EQ(empty.size(), 0u);
}

TEST(CryptoHandshakeMessageTest, ParseKeepsTheLaterOfTwoValuesAndRefusesTruncation) {
  const Bytes twice = {'K', 'E', 'X', 'S', 1, 0, 'a', 'K', 'E', 'X', 'S', 2, 0, 'b', 'c'};
  CryptoHandshakeMessage message;
  ASSERT_TRUE(message.Parse(twice.data(), static_cast<uint32_t>(twice.size())));
  std::string_view value;
  ASSERT_TRUE(message.GetStringPiece(kTagKEXS, &value));
  EXPECT_EQ(value, "bc");

  const struct {
    const char* name;
    Bytes bytes;
    size_t entries_kept;
  } kTruncated[] = {
      {"tag and one length byte", {'A', 'E', 'A', 'D', 4}, 0},
      {"three tag bytes", {'A', 'E', 'A'}, 0},
      {"value shorter than its length", {'A', 'E', 'A', 'D', 4, 0, 'T', 'A', 'E'}, 0},
      {"good entry then a cut one", {'A', 'E', 'A', 'D', 0, 0, 'K', 'E'}, 1},
  };
  for (const auto& c : kTruncated) {
    SCOPED_TRACE(c.name);
    CryptoHandshakeMessage truncated;
    EXPECT_FALSE(truncated.Parse(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
    EXPECT_EQ(truncated.size(), c.entries_kept);
  }
  EXPECT_FALSE(message.Parse(static_cast<DataReader*>(nullptr)));
}

TEST(CryptoHandshakeMessageTest, GetUint32WantsExactlyFourBytes) {
  CryptoHandshakeMessage message;
  message.SetValue(kTagAEAD, std::string_view("TAE"));
  uint32_t value = 99;
  EXPECT_FALSE(message.GetUint32(kTagAEAD, &value));
  EXPECT_EQ(value, 99u);
  EXPECT_TRUE(message.GetUint32(kTagAEAD, nullptr));
  EXPECT_FALSE(message.GetUint32(kTagKEXS, nullptr));
  EXPECT_FALSE(message.GetStringPiece(kTagKEXS, nullptr));

  std::string moved = "P256";
  message.SetValue(kTagKEXS, std::move(moved));
  EXPECT_TRUE(moved.empty());
  ASSERT_TRUE(message.GetUint32(kTagKEXS, &value));
  EXPECT_EQ(value, kTagP256);
}

TEST(CryptoHandshakeMessageTest, AValueTooLongForItsLengthFieldIsRefused) {
  testing::LogCapture log;
  CryptoHandshakeMessage message;
  message.SetValue(kTagPUBS, std::string_view("old"));
  RefBufferSlice before;
  ASSERT_TRUE(message.Serialize(&before));
  message.SetValue(kTagPUBS, std::string(65536, 'x'));
  std::string oversized(70000, 'y');
  message.SetValue(kTagNONC, std::move(oversized));
  std::string_view value;
  ASSERT_TRUE(message.GetStringPiece(kTagPUBS, &value));
  EXPECT_EQ(value, "old");
  EXPECT_FALSE(message.GetStringPiece(kTagNONC, nullptr));
  RefBufferSlice after;
  ASSERT_TRUE(message.Serialize(&after));
  EXPECT_EQ(after.buffer(), before.buffer());  // nothing changed, nothing re-encoded
  EXPECT_EQ(log.count("Refused a value of 65536 bytes for tag PUBS"), 1);
  EXPECT_EQ(log.count("Refused a value of 70000 bytes for tag NONC"), 1);

  message.SetValue(kTagPUBS, std::string(65535, 'z'));
  ASSERT_TRUE(message.Serialize(&after));
  EXPECT_EQ(after.length(), 6u + 65535);
}

// The four fields that travel, in tag order.
ZorvatConnectionOptions FourParams(std::optional<int32_t> cc_type,
                                   std::optional<int32_t> cc_private_flag,
                                   std::optional<uint32_t> handshake_copies,
                                   std::optional<int64_t> default_ack_delay) {
  ZorvatConnectionOptions options;
  options.cc_type = cc_type;
  options.cc_private_flag = cc_private_flag;
  options.handshake_copies = handshake_copies;
  options.default_ack_delay = default_ack_delay;
  return options;
}

TEST(TransportParamsTest, SerialisesPresentFieldsInTagOrder) {
  const struct {
    const char* name;
    ZorvatConnectionOptions options;
    bool ok;
    Bytes bytes;
  } kCases[] = {
      {"none", {}, true, {}},
      {"default ack delay 250 ms",
       FourParams(std::nullopt, std::nullopt, std::nullopt, 250),
       true,
       {0x03, 0x40, 0xFA}},
      {"all four",
       FourParams(2, -1, 3, 25),
       true,
       {0x00, 0x02, 0x01, 0xC0, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x03, 0x03, 0x19}},
      {"negative cc type", FourParams(-1, std::nullopt, std::nullopt, std::nullopt), false, {}},
      {"negative ack delay", FourParams(std::nullopt, std::nullopt, std::nullopt, -5), false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(TransportParams::Serialize(c.options, &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.bytes : (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
  }
  EXPECT_FALSE(TransportParams::Serialize({}, nullptr));
}

TEST(TransportParamsTest, ParseSetsOnlyTheFieldsItCarries) {
  ZorvatConnectionOptions options;
  options.cc_type = 4;
  // Tags 2 and 7: only the handshake copies change.
  ASSERT_TRUE(TransportParams::Parse(&options, Bytes{0x02, 0x05, 0x07, 0x09}));
  EXPECT_EQ(options.cc_type, 4);
  EXPECT_EQ(options.handshake_copies, 5u);
  EXPECT_FALSE(options.cc_private_flag.has_value());
  EXPECT_FALSE(options.default_ack_delay.has_value());

  // Round trip, the private flag's high bit included.
  ZorvatConnectionOptions sent;
  sent.cc_type = 8;
  sent.cc_private_flag = static_cast<int32_t>(0x80000001u);
  sent.handshake_copies = 0;
  sent.default_ack_delay = 10;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(TransportParams::Serialize(sent, &bytes));
  ZorvatConnectionOptions received;
  ASSERT_TRUE(TransportParams::Parse(&received, bytes));
  EXPECT_EQ(received.cc_type, sent.cc_type);
  EXPECT_EQ(received.cc_private_flag, sent.cc_private_flag);
  EXPECT_EQ(received.handshake_copies, sent.handshake_copies);
  EXPECT_EQ(received.default_ack_delay, sent.default_ack_delay);

  // Malformed bytes change nothing, even the pairs before the fault.
  ZorvatConnectionOptions untouched;
  EXPECT_FALSE(TransportParams::Parse(&untouched, Bytes{0x00, 0x01, 0x03}));
  EXPECT_FALSE(untouched.cc_type.has_value());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
