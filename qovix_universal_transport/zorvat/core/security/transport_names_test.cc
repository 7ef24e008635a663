#include <arpa/inet.h>

#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/address_change.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"
#include "qovix_universal_transport/zorvat/core/transport_names.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"

namespace qovix {
namespace zorvat {
namespace {

using commons::makeSocketAddress;

TEST(TransportNamesTest, EnumerationTexts) {
  struct Case {
    std::string (*name)(int);
    int value;
    const char* text;
  };
  const Case cases[] = {
      {PerspectiveToString, 0, "Perspective::kClient"},
      {PerspectiveToString, 1, "Perspective::kServer"},
      {PerspectiveToString, 2, "INVALID_PERSPECTIVE"},
      {PerspectiveToString, -1, "INVALID_PERSPECTIVE"},
      {AddressChangeTypeToString, 0, "NO_CHANGE"},
      {AddressChangeTypeToString, 2, "IPV4_SUBNET_CHANGE"},
      {AddressChangeTypeToString, 6, "IPV6_TO_IPV6_CHANGE"},
      {AddressChangeTypeToString, 7, "INVALID_ADDRESS_CHANGE_TYPE"},
      {StreamErrorToString, 0, "kNoError"},
      {StreamErrorToString, 3, "kFlowControlSentTooMuchData"},
      {StreamErrorToString, 4, "kUnitializedStream"},
      {StreamErrorToString, 5, "INVALID_ERROR_CODE"},
      {SourceToString, 0, "Source::kPeer"},
      {SourceToString, 1, "Source::kSelf"},
      {SourceToString, 2, "INVALID_SOURCE"},
      {ConnectionErrorToString, 0, "kFailToParseNetworkPacket"},
      {ConnectionErrorToString, 6, "kInvalidCryptoComputeSharedKey"},
      {ConnectionErrorToString, 10, "kResetByPeer"},
      {ConnectionErrorToString, 11, "kErrorEventTypeCount"},
      {ConnectionErrorToString, 12, "INVALID_ERROR_TYPE"},
      {ConnectionErrorToString, -3, "INVALID_ERROR_TYPE"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name(c.value), c.text) << c.value;
}

ConnectionKey Key(const char* ip, uint16_t port) {
  return ConnectionKey::FromSocketAddress(makeSocketAddress(ip, port));
}

TEST(AddressChangeTest, ClassifiesPeerMoves) {
  struct Case {
    const char* name;
    ConnectionKey old_key;
    ConnectionKey new_key;
    AddressChangeType expected;
  };
  const Case cases[] = {
      {"same", Key("10.0.0.1", 5000), Key("10.0.0.1", 5000), AddressChangeType::kNoChange},
      {"port", Key("10.0.0.1", 5000), Key("10.0.0.1", 5001), AddressChangeType::kPortChange},
      // Only the host byte moved: the same /24.
      {"last byte", Key("10.0.0.1", 5000), Key("10.0.0.2", 5000),
       AddressChangeType::kIpv4SubnetChange},
      {"last byte and port", Key("192.168.1.7", 1), Key("192.168.1.200", 2),
       AddressChangeType::kIpv4SubnetChange},
      // Another network with the same host bytes is a real move.
      {"first byte", Key("10.0.0.1", 5000), Key("11.0.0.1", 5000),
       AddressChangeType::kIpv4ToIpv4Change},
      {"third byte", Key("10.0.1.1", 5000), Key("10.0.2.1", 5000),
       AddressChangeType::kIpv4ToIpv4Change},
      {"v4 to v6", Key("10.0.0.1", 5000), Key("2001:db8::1", 5000),
       AddressChangeType::kIpv4ToIpv6Change},
      {"v6 to v4", Key("2001:db8::1", 5000), Key("10.0.0.1", 5000),
       AddressChangeType::kIpv6ToIpv4Change},
      {"v6 port", Key("2001:db8::1", 5000), Key("2001:db8::1", 5001),
       AddressChangeType::kIpv6ToIpv6Change},
      {"v6 address", Key("2001:db8::1", 5000), Key("2001:db8::2", 5000),
       AddressChangeType::kIpv6ToIpv6Change},
      {"id to v4", ConnectionKey::FromConnectionId(7), Key("10.0.0.1", 1),
       AddressChangeType::kIpv6ToIpv4Change},
  };
  for (const Case& c : cases) {
    const AddressChangeType got = DetermineAddressChangeType(c.old_key, c.new_key);
    EXPECT_EQ(AddressChangeTypeToString(static_cast<int>(got)),
              AddressChangeTypeToString(static_cast<int>(c.expected)))
        << c.name;
  }
  EXPECT_TRUE(KeepsPathState(AddressChangeType::kIpv4SubnetChange));
  EXPECT_FALSE(KeepsPathState(AddressChangeType::kIpv4ToIpv4Change));
}

TEST(TransportTextTest, HexAndHandshakeMessageText) {
  const uint8_t bytes[] = {0x00, 0xAB};
  EXPECT_EQ(HexEncodeBytes(bytes, 2), "00ab");
  EXPECT_EQ(HexEncodeBytes(bytes, 0), "");

  CryptoHandshakeMessage message;
  message.SetValue(MakeTag('A', 'E', 'A', 'D'), std::string_view("AESG"));
  message.SetValue(MakeTag('K', 'E', 'X', 'S'), std::string("\x01\x02\x03\x04\x05", 5));
  message.SetValue(MakeTag('N', 'O', 'N', 'C'),
                   std::string("\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 10));
  message.SetValue(MakeTag('P', 'U', 'B', 'S'), std::string("\x00\x01\x0a\x7f", 4));
  // Ascending by the tag's value, which is little-endian: the last
  // character weighs most.
  EXPECT_EQ(message.DebugString(),
            "NONC:101112131415...(10), AEAD:AESG, PUBS:00010a7f, KEXS:0102030405");
  EXPECT_EQ(CryptoHandshakeMessage().DebugString(), "");
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
