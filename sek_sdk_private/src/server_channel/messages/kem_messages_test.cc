#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"
#include "testing/hex/hex_bytes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using commons::PackableMessage;
using commons::Packer;
using commons::Unpacker;
using testing::hexString;

// Scramble byte of these tests only; the product's comes from the operator.
constexpr uint8_t kTestScrambleByte = 0x5A;

std::string packed(const PackableMessage& message) {
  Packer packer;
  EXPECT_EQ(0, message.pack(packer));
  return packer.packed();
}

// Reads `wire` (a whole record, length word included) as `message`.
bool decode(const std::string& wire, PackableMessage& message) {
  Unpacker in(wire.data(), wire.size(), 2);
  return message.unmarshal(in);
}

template <typename M>
std::unique_ptr<PackableMessage> fill(const std::function<void(M&)>& setup) {
  auto message = std::make_unique<M>();
  setup(*message);
  return message;
}

KemAudioRecord audioRecord(uint16_t sequence, const std::string& payload) {
  KemAudioRecord record;
  record.sequence = sequence;
  record.secondWord = 0x0B0C;
  record.codecByte = 0x66;
  record.word = 0x12345678;
  record.setPayload(payload);
  return record;
}

KemVideoHeader videoHeader(bool extension) {
  KemVideoHeader header;
  header.word0 = 0x01020304;
  header.word1 = 7;
  header.word2 = 8;
  header.setNibbles(2, 1);
  header.byte1 = 1;
  header.byte2 = KemVideoHeader::kKeyFrameBit;
  header.flags = KemVideoHeader::kFlagEncrypted;
  if (extension) {
    header.flags |= KemVideoHeader::kFlagExtension;
    header.extensionWord = 9;
    header.extensionList = {0x0A0B0C0D};
  }
  return header;
}

// Hand-written records, field by field from the message tables.
constexpr char kLogin71[] =
    "2F00 0100 4700 0A000000 14000000 0B000000 0807060504030201"
    "0200 01000000 0200 6162 05000000 0100 78"
    "0200 746B";
// Details {1:"ab"} as a blob (0C00 0100 01000000 0200 6162), each byte ^ 0x5A.
constexpr char kEncryptedLogin74[] =
    "2C00 0100 4A00 0A000000 14000000 0B000000 0807060504030201"
    "0C00 565A 5B5A 5B5A5A5A 585A 3B38"
    "0200 746B";
constexpr char kPing146[] =
    "3800 0100 9200 01000000 02000000 0300 04000000"
    "0200 08 64000000 09 6E000000"
    "0200 02 32000000 03 32000000"
    "2211000000000000 00000000";
constexpr char kVideo148[] =
    "2700 0100 9400 01000000 02000000 0500 0600"
    "04030201 0700 0800 21 01 08 00 02000000"
    "0300 766964";
constexpr char kVideo148Extension[] =
    "2F00 0100 9400 01000000 02000000 0500 0600"
    "04030201 0700 0800 21 01 08 00 42000000 0900 0100 0D0C0B0A"
    "0300 766964";
// One uri 25 record: uid at 10, sequence at 14, codec byte at 20, word at
// 21, payload length at 25, payload at 27.
constexpr char kAudio25[] = "1D00 0100 1900 01000000 E9030000 0A00 0C0B 0900 66 78563412 0200 6162";
constexpr char kAudioResend130[] =
    "2B00 0100 8200 0100 07000000 1D00"
    "1D00 0100 1900 01000000 E9030000 0A00 0C0B 0900 66 78563412 0200 6162";
constexpr char kDataStream135[] =
    "1C00 0100 8700 01000000 02000000 0120 10000000 20000000 0200 6869";
// Token "tok" ^ 0x5A, one entry whose expireTs is 2^32.
constexpr char kEncryptedNotice156[] =
    "1F00 0100 9C00 03000000 0300 2E3531 0100 0100 3C000000 0000000001000000";
constexpr char kConnectionReset65535[] =
    "2400 0100 FFFF 01000000 02000000 0300 01000000"
    "0200 00000000 0100 61 01000000 0100 62";
constexpr char kNotice14[] = "0E00 0100 8800 05000000 0000 0000";
constexpr char kNotice47[] =
    "2F00 0100 8800 07000000 0500 6162636465 0200"
    "0100 3C000000 0000000001000000"
    "0200 78000000 F0DEBC9A78563412";
constexpr char kBandwidth102[] =
    "2200 0100 6600 01000000 02000000 09 0100"
    "0100 0200 0300 0400 0500 0600 07 0008 0004";

struct Case {
  const char* name;
  std::function<std::unique_ptr<PackableMessage>()> empty;
  std::unique_ptr<PackableMessage> filled;
  const char* fixture;  // hand-written record, or null
};

template <typename M>
Case row(const char* name, const std::function<void(M&)>& setup, const char* fixture = nullptr) {
  return Case{name, [] { return std::make_unique<M>(); }, fill<M>(setup), fixture};
}

std::vector<Case> allMessages() {
  std::vector<Case> cases;
  cases.push_back(row<KemLoginRequest>(
      "login 71",
      [](KemLoginRequest& m) {
        m.cid = 10;
        m.uid = 20;
        m.time = 0x0102030405060708;
        m.details = {{1, "ab"}, {5, "x"}};
        m.ticket = "tk";
      },
      kLogin71));
  cases.push_back(row<KemEncryptedLoginRequest>(
      "encrypted login 74",
      [](KemEncryptedLoginRequest& m) {
        m.cid = 10;
        m.uid = 20;
        m.time = 0x0102030405060708;
        m.setDetails({{1, "ab"}}, kTestScrambleByte);
        m.ticket = "tk";
      },
      kEncryptedLogin74));
  cases.push_back(row<KemLoginResponse>("login response 72", [](KemLoginResponse& m) {
    m.result = 2;
    m.secondWord = 3;
    m.thirdWord = 4;
    m.serverTime = 5;
    m.details = {{kKemWanAddressKey, "1.2.3.4"}};
  }));
  cases.push_back(row<KemEncryptedLoginResponse>(
      "encrypted login response 75", [](KemEncryptedLoginResponse& m) {
        m.result = 1;
        m.serverTime = 9;
        m.scrambledDetails = kemScramble(buildKemDetailsBlob({{1, "w"}}), kTestScrambleByte);
      }));
  cases.push_back(row<KemLeaveRequest>("leave 3", [](KemLeaveRequest& m) {
    m.cid = 1;
    m.uid = 2;
  }));
  cases.push_back(
      row<KemUsersStreamInfoRequest>("users stream info 133", [](KemUsersStreamInfoRequest& m) {
        m.cid = 1;
        m.uid = 2;
      }));
  cases.push_back(row<KemPing1Request>(
      "ping1 146",
      [](KemPing1Request& m) {
        m.cid = 1;
        m.uid = 2;
        m.sequence = 3;
        m.syncVersion = 4;
        m.downlinkCounters = {{kKemAudioReceivedKey, 100}, {kKemAudioSentBySendersKey, 110}};
        m.uplinkCounters = {{kKemMediaSentKey2, 50}, {kKemMediaSentKey3, 50}};
        m.sendTime = 0x1122;
      },
      kPing146));
  cases.push_back(row<KemPing1Response>("pong1 147", [](KemPing1Response& m) {
    m.cid = 1;
    m.word = 2;
    m.syncVersion = 3;
    m.firstCounters = {{1, 2}};
    m.secondCounters = {{3, 4}};
    m.echoedPingTime = 5;
    m.serverTime = 6;
    m.peerValues = {{7, 8}, {9, 10}};
  }));
  cases.push_back(row<KemPing2Request>("ping2 20", [](KemPing2Request& m) {
    m.sequence = 4;
    m.echoedTime = 0xFFFFFFFFFF;
  }));
  cases.push_back(row<KemSyncRequest>("sync 128", [](KemSyncRequest& m) {
    m.syncVersion = 3;
    m.dataStreamDescriptor = "{\"streams\":[]}";
  }));
  cases.push_back(row<KemCapabilitySetPacket>("capability set 150", [](KemCapabilitySetPacket& m) {
    m.sequence = 1ull << 40;
    m.cid = 1;
    m.capabilitySet = "caps";
  }));
  cases.push_back(
      row<KemCapabilitySetAckPacket>("capability ack 151", [](KemCapabilitySetAckPacket& m) {
        m.sequence = 7;
        m.status = 1;
      }));
  cases.push_back(row<KemAudioPacket>(
      "audio 25",
      [](KemAudioPacket& m) {
        m.cid = 1;
        m.uid = 1001;
        m.audio = audioRecord(10, "ab");
      },
      kAudio25));
  cases.push_back(row<KemPeerAudioPacket>("peer audio 27", [](KemPeerAudioPacket& m) {
    m.uid = 3;
    m.audio = audioRecord(1, "xyz");
  }));
  cases.push_back(row<KemAudioBundlePacket>("audio bundle 144", [](KemAudioBundlePacket& m) {
    m.groupWord = 1;
    m.messageSequence = 2;
    m.sendTime = 3;
    m.flags = 4;
    m.packets = {audioRecord(1, "a"), audioRecord(2, "bc")};
  }));
  cases.push_back(row<KemAudioResendPacket>("audio resend 145", [](KemAudioResendPacket& m) {
    m.groupWord = 9;
    m.packets = {audioRecord(5, "q")};
  }));
  cases.push_back(
      row<KemAudioResendRequest>("audio resend request 129", [](KemAudioResendRequest& m) {
        m.peerUid = 7;
        m.sequences = {1, 65535, 300};
        m.time = 8;
      }));
  cases.push_back(
      row<KemAudioResendNotification>("audio resend notice 26", [](KemAudioResendNotification& m) {
        m.firstWord = 1;
        m.thirdWord = 3;
        m.sequences = {4, 5};
      }));
  cases.push_back(row<KemAudioResendResponse>(
      "audio resend response 130",
      [](KemAudioResendResponse& m) {
        m.entries = {{7, hexString(kAudio25)}};
      },
      kAudioResend130));
  cases.push_back(row<KemVideoHeaderPacket>(
      "video 148",
      [](KemVideoHeaderPacket& m) {
        m.cid = 1;
        m.uid = 2;
        m.sequence = 5;
        m.secondWord = 6;
        m.header = videoHeader(false);
        m.payload = "vid";
      },
      kVideo148));
  cases.push_back(row<KemVideoHeaderPacket>(
      "video 148 with extension",
      [](KemVideoHeaderPacket& m) {
        m.cid = 1;
        m.uid = 2;
        m.sequence = 5;
        m.secondWord = 6;
        m.header = videoHeader(true);
        m.payload = "vid";
      },
      kVideo148Extension));
  cases.push_back(row<KemVideoResendResponse>("video resend 149", [](KemVideoResendResponse& m) {
    m.uid = 2;
    m.requestWord = 77;
    m.header = videoHeader(true);
    m.payload = "p";
  }));
  cases.push_back(row<KemVideoStream0Packet>("video stream 87", [](KemVideoStream0Packet& m) {
    m.uid = 2;
    m.payload = "v0";
    m.word = 3;
    m.flags = 0x90;
  }));
  cases.push_back(row<KemVideoStream1Packet>("video stream 91", [](KemVideoStream1Packet& m) {
    m.payload = "v1";
    m.flags = 0x10;
  }));
  cases.push_back(row<KemVideoStream2Packet>("video stream 101", [](KemVideoStream2Packet& m) {
    m.payload = "v2";
    m.flags = 0x08;
  }));
  cases.push_back(
      row<KemVideoResendRequest>("video resend request 107", [](KemVideoResendRequest& m) {
        m.peerUid = 4;
        m.sequences = {9, 3};
        m.requestWord = 5;
        m.byte = 6;
      }));
  cases.push_back(
      row<KemVideoStreamRequest>("video stream request 82", [](KemVideoStreamRequest& m) {
        m.uid = 1;
        m.peerUid = 2;
        m.streamType = 1;
      }));
  cases.push_back(row<KemKeyFrameRequest>("key frame request 100", [](KemKeyFrameRequest& m) {
    m.uid = 2;
    m.peerUid = 1;
    m.streamType = 0;
  }));
  cases.push_back(
      row<KemVideoRtcpFeedbackPacket>("rtcp feedback 143", [](KemVideoRtcpFeedbackPacket& m) {
        m.peerUid = 3;
        m.type = 206;
        m.feedback = {0x81, 0xCE, 0x00, 0x02};
      }));
  cases.push_back(row<KemPeerPacket>("peer packet 31", [](KemPeerPacket& m) {
    m.uid = 5;
    m.payload = std::string("\0\1\2", 3);
  }));
  cases.push_back(row<KemEmbeddedMessagePacket>("embedded 34", [](KemEmbeddedMessagePacket& m) {
    KemLeaveRequest inner;
    inner.cid = 1;
    EXPECT_EQ(0, m.embed(inner));
  }));
  cases.push_back(row<KemOpaquePayloadPacket>(
      "opaque 116", [](KemOpaquePayloadPacket& m) { m.payload = "opaque"; }));
  cases.push_back(row<KemPeerTimedPacket>("timed peer packet 97", [](KemPeerTimedPacket& m) {
    m.sequence = 1;
    m.time = 2;
    m.payload = "t";
  }));
  cases.push_back(row<KemDataStreamPacket>(
      "data stream 135",
      [](KemDataStreamPacket& m) {
        m.cid = 1;
        m.uid = 2;
        m.streamWord = 0x2001;
        m.sequence = 0x10;
        m.sendTime = 0x20;
        m.payload = "hi";
      },
      kDataStream135));
  cases.push_back(
      row<KemDataStreamNegativePacket>("data stream 119", [](KemDataStreamNegativePacket& m) {
        m.streamWord = 0xFFFF;
        m.payload = "n";
      }));
  cases.push_back(
      row<KemDataStreamResendPacket>("data stream resend 121", [](KemDataStreamResendPacket& m) {
        m.streamWord = 3;
        m.payload = "r";
        m.requestWord = 4;
      }));
  cases.push_back(row<KemDataStreamResendRequest>("data stream resend request 120",
                                                  [](KemDataStreamResendRequest& m) {
                                                    m.streamWord = 3;
                                                    m.sequences = {1, 2, 3};
                                                    m.requestWord = 4;
                                                  }));
  cases.push_back(
      row<KemDataStreamStatePacket>("data stream state 122", [](KemDataStreamStatePacket& m) {
        m.streamWord = 3;
        m.stateWord = 9;
      }));
  cases.push_back(
      row<KemChangeClientRoleRequest>("change role 123", [](KemChangeClientRoleRequest& m) {
        m.time = 1;
        m.sequence = 1;
        m.role = 2;
        m.token = "token-123";
      }));
  cases.push_back(row<KemEncryptedChangeClientRoleRequest>(
      "encrypted change role 155", [](KemEncryptedChangeClientRoleRequest& m) {
        m.sequence = 2;
        m.token = kemScramble("token-123", kTestScrambleByte);
      }));
  cases.push_back(row<KemRenewTokenRequest>("renew token 137", [](KemRenewTokenRequest& m) {
    m.token = "t";
    m.details = {{1, "d"}};
  }));
  cases.push_back(row<KemEncryptedRenewTokenRequest>(
      "encrypted renew 157",
      [](KemEncryptedRenewTokenRequest& m) { m.token = kemScramble("t", kTestScrambleByte); }));
  cases.push_back(row<PrivilegeWillExpireNotice>(
      "notice 136 empty", [](PrivilegeWillExpireNotice& m) { m.noticeCode = 5; }, kNotice14));
  cases.push_back(row<PrivilegeWillExpireNotice>(
      "notice 136",
      [](PrivilegeWillExpireNotice& m) {
        m.noticeCode = 7;
        m.token = "abcde";
        m.entries = {{1, 60, 1ull << 32}, {2, 120, 0x123456789ABCDEF0}};
      },
      kNotice47));
  cases.push_back(row<KemEncryptedTokenWillExpireNotification>(
      "encrypted notice 156",
      [](KemEncryptedTokenWillExpireNotification& m) {
        m.noticeCode = 3;
        m.token = kemScramble("tok", kTestScrambleByte);
        m.entries = {{1, 60, 1ull << 32}};
      },
      kEncryptedNotice156));
  cases.push_back(row<KemRenewTokenResponse>("renew response 138", [](KemRenewTokenResponse& m) {
    m.code = 1;
    m.value4 = 2;
    m.token = "t";
  }));
  cases.push_back(row<KemEncryptedRenewTokenResponse>(
      "encrypted renew response 158",
      [](KemEncryptedRenewTokenResponse& m) { m.token = kemScramble("t", kTestScrambleByte); }));
  cases.push_back(
      row<KemSpeakerAudioQosNotification>("speaker qos 21", [](KemSpeakerAudioQosNotification& m) {
        m.entry.uid = 1;
        m.entry.list = {2};
        m.entry.lost5000 = 3;
      }));
  cases.push_back(row<KemAudioQosNotification>("audio qos 125", [](KemAudioQosNotification& m) {
    m.value1 = 1;
    m.entry.rtt = 9;
  }));
  cases.push_back(row<KemBandwidthReportNotification>(
      "bandwidth 102",
      [](KemBandwidthReportNotification& m) {
        m.cid = 1;
        m.uid = 2;
        m.flag = 9;
        KemBandwidthSample sample;
        sample.values = {1, 2, 3, 4, 5, 6};
        sample.lossLevel = 7;
        sample.raiseBitrate = 0x0800;
        sample.lowerBitrate = 0x0400;
        m.samples = {sample};
      },
      kBandwidth102));
  cases.push_back(
      row<KemUsersStreamInfoResponse>("users stream info 134", [](KemUsersStreamInfoResponse& m) {
        m.users = {{1, 0, 5}, {2, 1, 6}};
      }));
  cases.push_back(
      row<KemSwitchVideoStreamResponse>("switch stream 110", [](KemSwitchVideoStreamResponse& m) {
        m.uid = 2;
        m.shortValue = 3;
        m.code = 4;
        m.byteValue = 5;
      }));
  cases.push_back(
      row<KemChangeClientRoleResponse>("role response 124", [](KemChangeClientRoleResponse& m) {
        m.sequence = 1;
        m.role = 2;
        m.code = 3;
      }));
  cases.push_back(
      row<KemServerNotification>("server notification 106", [](KemServerNotification& m) {
        m.code = 4;
        m.details = {{1, "x"}};
      }));
  cases.push_back(row<KemConnectionResetNotification>(
      "connection reset 65535",
      [](KemConnectionResetNotification& m) {
        m.cid = 1;
        m.uid = 2;
        m.value = 3;
        m.reason = 1;
        m.details = {{kKemResetOldAddressKey, "a"}, {kKemResetNewAddressKey, "b"}};
      },
      kConnectionReset65535));
  cases.push_back(row<KemCommandNotification>(
      "command 29", [](KemCommandNotification& m) { m.payload = "{\"che.audio.x\":1}"; }));
  cases.push_back(
      row<KemPeerPayloadNotification>("peer payload 115", [](KemPeerPayloadNotification& m) {
        m.uid = 9;
        m.payload = "pp";
      }));
  cases.push_back(row<KemUri83Notification>("uri 83", [](KemUri83Notification& m) { m.cid = 1; }));
  cases.push_back(row<KemUri95Notification>("uri 95", [](KemUri95Notification& m) { m.uid = 1; }));
  return cases;
}

TEST(KemMessagesTest, EveryMessageRoundTripsAndRefusesEveryTruncation) {
  for (const Case& c : allMessages()) {
    SCOPED_TRACE(c.name);
    const std::string wire = packed(*c.filled);
    ASSERT_GE(wire.size(), 6u);
    EXPECT_EQ(wire.size(), static_cast<uint8_t>(wire[0]) | static_cast<uint8_t>(wire[1]) << 8);
    EXPECT_EQ(1, wire[2]);
    if (c.fixture) {
      EXPECT_EQ(hexString(c.fixture), wire);
    }

    std::unique_ptr<PackableMessage> read = c.empty();
    ASSERT_TRUE(decode(wire, *read));
    EXPECT_EQ(c.filled->uri(), read->uri());
    EXPECT_EQ(wire, packed(*read));

    // Bytes behind the last field are ignored.
    std::unique_ptr<PackableMessage> padded = c.empty();
    Unpacker longer(wire + std::string("\x01\x02\x03", 3), 2);
    ASSERT_TRUE(padded->unmarshal(longer));
    EXPECT_EQ(wire, packed(*padded));

    for (size_t size = 2; size < wire.size(); ++size) {
      std::unique_ptr<PackableMessage> partial = c.empty();
      Unpacker cut(wire.substr(0, size), 2);
      EXPECT_FALSE(partial->unmarshal(cut)) << "accepted " << size << " of " << wire.size();
    }
  }
}

TEST(KemMessagesTest, ARecordWithAnEmptyBodyIsSixBytes) {
  commons::HeaderOnlyMessage empty(kKemServerType, kKemUri83NotificationUri);
  EXPECT_EQ(hexString("0600 0100 5300"), packed(empty));
}

TEST(KemMessagesTest, DecodedFixturesHoldTheTabledFields) {
  KemVideoHeaderPacket video;
  ASSERT_TRUE(decode(hexString(kVideo148Extension), video));
  EXPECT_EQ(1u, video.header.streamType());
  EXPECT_EQ(2u, video.header.highNibble());
  EXPECT_TRUE(video.header.keyFrame());
  EXPECT_EQ(9, video.header.extensionWord);
  EXPECT_EQ(std::vector<uint32_t>{0x0A0B0C0D}, video.header.extensionList);
  EXPECT_EQ("vid", video.payload);

  PrivilegeWillExpireNotice notice;
  ASSERT_TRUE(decode(hexString(kNotice47), notice));
  EXPECT_EQ("abcde", notice.token);
  ASSERT_EQ(2u, notice.entries.size());
  EXPECT_EQ(1ull << 32, notice.entries[0].expireTs);
  EXPECT_EQ(0x123456789ABCDEF0u, notice.entries[1].expireTs);
  EXPECT_EQ(120u, notice.entries[1].remainingTime);

  KemEncryptedTokenWillExpireNotification scrambled;
  ASSERT_TRUE(decode(hexString(kEncryptedNotice156), scrambled));
  EXPECT_EQ(kKemEncryptedTokenWillExpireUri, scrambled.uri());
  EXPECT_EQ("tok", kemUnscramble(scrambled.token, kTestScrambleByte));

  KemBandwidthReportNotification bandwidth;
  ASSERT_TRUE(decode(hexString(kBandwidth102), bandwidth));
  ASSERT_EQ(1u, bandwidth.samples.size());
  EXPECT_EQ(7, bandwidth.samples[0].lossLevel);
  EXPECT_EQ(0x0800, bandwidth.samples[0].raiseBitrate);
  EXPECT_EQ(0x0400, bandwidth.samples[0].lowerBitrate);
  Packer sample(32, 0);
  sample.put(bandwidth.samples[0]);
  EXPECT_EQ(17u, sample.position());

  KemConnectionResetNotification reset;
  ASSERT_TRUE(decode(hexString(kConnectionReset65535), reset));
  EXPECT_EQ(1u, reset.reason);
  EXPECT_EQ("a", reset.details[kKemResetOldAddressKey]);
  EXPECT_EQ("b", reset.details[kKemResetNewAddressKey]);

  // Uri 125 reads with the uri 21 decoder; only the uri word differs.
  KemSpeakerAudioQosNotification speaker;
  speaker.entry.uid = 44;
  std::string wire = packed(speaker);
  wire[4] = static_cast<char>(kKemAudioQosUri);
  KemAudioQosNotification audio_qos;
  ASSERT_TRUE(decode(wire, audio_qos));
  EXPECT_EQ(44u, audio_qos.entry.uid);
}

TEST(KemMessagesTest, MapsKeepTheFirstOfEqualKeysAndSetsAreAscendingWithoutRepeats) {
  // Login response whose details repeat key 1.
  KemLoginResponse response;
  ASSERT_TRUE(decode(hexString("2000 0100 4800 00000000 00000000 00000000 0000000000000000"
                               "0200 01000000 0100 61 01000000 0100 62"),
                     response));
  ASSERT_EQ(1u, response.details.size());
  EXPECT_EQ("a", response.details[1]);

  // Audio resend request with sequences 5, 2, 5.
  KemAudioResendRequest request;
  ASSERT_TRUE(decode(hexString("1E00 0100 8100 01000000 02000000 03000000 0300 0500 0200 0500"
                               "09000000"),
                     request));
  EXPECT_EQ((std::set<uint16_t>{2, 5}), request.sequences);
  EXPECT_EQ(9u, request.time);
  EXPECT_EQ(hexString("1C00 0100 8100 01000000 02000000 03000000 0200 0200 0500 09000000"),
            packed(request));
}

TEST(KemMessagesTest, EmptyContainersAreAZeroCount) {
  // A bundle without packets: count 0 and flags 0 at the end.
  KemAudioBundlePacket bundle;
  EXPECT_EQ(hexString("1700 0100 9000 00000000 00000000 0000 0000 0000 00 0000"), packed(bundle));
  KemPing1Response pong;
  std::string wire = packed(pong);
  EXPECT_EQ(6u + 4 + 4 + 2 + 4 + 2 + 2 + 8 + 8 + 2, wire.size());
  KemPing1Response read;
  ASSERT_TRUE(decode(wire, read));
  EXPECT_TRUE(read.firstCounters.empty());
  EXPECT_TRUE(read.peerValues.empty());
}

TEST(KemMessagesTest, CountsPastTheU16RangeFailThePack) {
  PrivilegeWillExpireNotice notice;
  notice.token = "t";
  notice.entries.resize(65536);
  Packer packer;
  EXPECT_EQ(commons::kPackTooBig, notice.pack(packer));
  EXPECT_EQ(0u, packer.length());

  PrivilegeWillExpireNotice long_token;
  long_token.token.assign(65536, 'x');
  Packer second;
  EXPECT_EQ(commons::kPackTooBig, long_token.pack(second));

  KemAudioResendRequest all_sequences;
  for (uint32_t s = 0; s <= 0xFFFF; ++s) all_sequences.sequences.insert(static_cast<uint16_t>(s));
  Packer third;
  EXPECT_EQ(commons::kPackTooBig, all_sequences.pack(third));
}

TEST(KemMessagesTest, VideoStreamFlagsMapToTheHeaderFields) {
  struct Row {
    uint16_t uri;
    uint8_t flags;
    uint8_t high;
    uint8_t byte1;
    uint8_t stream;
  } rows[] = {
      {kKemVideoStream0PacketUri, 0x00, 0, 3, 0}, {kKemVideoStream0PacketUri, 0x80, 0, 3, 0},
      {kKemVideoStream1PacketUri, 0x10, 2, 3, 1}, {kKemVideoStream1PacketUri, 0x90, 0, 3, 1},
      {kKemVideoStream2PacketUri, 0x08, 0, 1, 2}, {kKemVideoStream2PacketUri, 0x18, 2, 1, 2},
      {kKemVideoStream0PacketUri, 0x77, 2, 3, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.uri << " flags " << int{r.flags});
    int type = kemVideoStreamTypeOfUri(r.uri);
    ASSERT_EQ(r.stream, type);
    KemVideoHeader header =
        kemVideoHeaderFromStreamFlags(0xABCD, r.flags, static_cast<uint8_t>(type));
    EXPECT_EQ(r.high, header.highNibble());
    EXPECT_EQ(r.byte1, header.byte1);
    EXPECT_EQ(r.stream, header.streamType());
    EXPECT_EQ(0xABCDu, header.word0);
    EXPECT_EQ(0, header.word1 | header.word2 | header.byte2 | header.byte3);
    EXPECT_EQ(0u, header.flags);
  }
  EXPECT_EQ(-1, kemVideoStreamTypeOfUri(kKemVideoHeaderPacketUri));
  KemVideoStream1Packet packet;
  packet.word = 5;
  packet.flags = 0x18;
  KemVideoHeader header = packet.videoHeader();
  EXPECT_EQ(1, header.streamType());
  EXPECT_EQ(1, header.byte1);
}

TEST(KemMessagesTest, DataStreamWordsChooseTheUriAndPassTheCheck) {
  struct Row {
    uint16_t uri;
    uint16_t word;
    bool accepted;
  } rows[] = {
      {kKemDataStreamPacketUri, 0x2001, true},
      {kKemDataStreamPacketUri, 0x0003, true},
      {kKemDataStreamPacketUri, 0x0000, false},
      {kKemDataStreamPacketUri, 0x0007, false},
      {kKemDataStreamPacketUri, 0x0006, true},
      {kKemDataStreamPacketUri, 0x4001, true},
      {kKemDataStreamResendPacketUri, 0x0000, false},
      {kKemDataStreamResendPacketUri, 0x2000, true},
      {kKemDataStreamNegativePacketUri, 0x0000, true},
      {kKemDataStreamNegativePacketUri, 0x0007, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.accepted, kemDataStreamWordAccepted(r.uri, r.word)) << r.uri << " " << r.word;
  }
  EXPECT_EQ(kKemDataStreamNegativePacketUri, kemDataStreamUri(-1));
  EXPECT_EQ(0xFFFF, kemDataStreamWireWord(-1));
  EXPECT_EQ(kKemDataStreamPacketUri, kemDataStreamUri(0));
  EXPECT_EQ(kKemDataStreamPacketUri, kemDataStreamUri(0x2001));
}

TEST(KemMessagesTest, ScramblingKeepsTheLengthAndAnEmptyInputIsLogged) {
  commons::DeploymentSettings settings;
  settings.kemScrambleByte = kTestScrambleByte;
  commons::DeploymentSettings::install(settings);
  uint8_t key = commons::DeploymentSettings::current().kemScrambleByte;
  ASSERT_EQ(kTestScrambleByte, key);

  const std::string token("006abc\0\xff", 8);
  std::string scrambled = kemScramble(token, key);
  EXPECT_EQ(token.size(), scrambled.size());
  EXPECT_NE(token, scrambled);
  EXPECT_EQ(token, kemUnscramble(scrambled, key));
  EXPECT_EQ(static_cast<char>('0' ^ kTestScrambleByte), scrambled[0]);

  testing::LogCapture log;
  EXPECT_EQ("", kemScramble("", key));
  EXPECT_EQ("", kemUnscramble("", key));
  EXPECT_EQ(1, log.count("[kem]encryption input argument is invalid"));
  EXPECT_EQ(1, log.count("[kem]decryption input argument is invalid"));
  commons::DeploymentSettings::install(commons::DeploymentSettings());
}

TEST(KemMessagesTest, ScrambledLoginDetailsReadBackOrGiveAnEmptyMap) {
  KemEncryptedLoginRequest request;
  ASSERT_TRUE(decode(hexString(kEncryptedLogin74), request));
  EXPECT_EQ((KemDetails{{1, "ab"}}),
            readScrambledKemDetails(request.scrambledDetails, kTestScrambleByte));

  KemEncryptedLoginResponse response;
  response.scrambledDetails =
      kemScramble(buildKemDetailsBlob({{kKemWanAddressKey, "1.2.3.4"}}), kTestScrambleByte);
  EXPECT_EQ("1.2.3.4", response.details(kTestScrambleByte)[kKemWanAddressKey]);

  const std::string blob = buildKemDetailsBlob({{1, "ab"}});
  struct Row {
    const char* name;
    std::string plain;
  } rows[] = {
      {"empty", ""},
      {"under 4 bytes", blob.substr(0, 3)},
      {"map past the blob", blob.substr(0, blob.size() - 1)},
      {"count past the blob", hexString("0400 0500")},
  };
  for (const Row& r : rows) {
    std::string field = r.plain.empty() ? "" : kemScramble(r.plain, kTestScrambleByte);
    EXPECT_TRUE(readScrambledKemDetails(field, kTestScrambleByte).empty()) << r.name;
  }
}

TEST(KemMessagesTest, ResentAudioEntriesAreReadWithinTheirOwnBytes) {
  KemAudioResendResponse response;
  ASSERT_TRUE(decode(hexString(kAudioResend130), response));
  ASSERT_EQ(1u, response.entries.size());
  KemAudioPacket packet;
  ASSERT_TRUE(readResentAudioRecord(response.entries[0].record, &packet));
  EXPECT_EQ(1001u, packet.uid);
  EXPECT_EQ(10, packet.audio.sequence);
  EXPECT_EQ(0x0B0C, packet.audio.secondWord);
  EXPECT_EQ(0x66, packet.audio.codecByte);
  EXPECT_EQ(0x12345678u, packet.audio.word);
  EXPECT_EQ("ab", packet.audio.payload);

  const std::string record = hexString(kAudio25);
  for (size_t size = 0; size < record.size(); ++size) {
    KemAudioPacket partial;
    EXPECT_FALSE(readResentAudioRecord(record.substr(0, size), &partial)) << size;
  }
  // A length word shorter than the fields it must hold.
  std::string short_length = record;
  short_length[0] = 20;
  KemAudioPacket cut;
  EXPECT_FALSE(readResentAudioRecord(short_length, &cut));
}

TEST(KemMessagesTest, NoticeRepeatsIgnoreTheCodeAndTheRemainingTime) {
  PrivilegeWillExpireNotice kept;
  kept.noticeCode = 1;
  kept.token = "tok";
  kept.entries = {{1, 60, 1000}, {2, 70, 2000}};

  PrivilegeWillExpireNotice same = kept;
  same.noticeCode = 9;
  same.entries[0].remainingTime = 5;
  EXPECT_TRUE(same.repeats(kept));

  PrivilegeWillExpireNotice other_token = kept;
  other_token.token = "tok2";
  PrivilegeWillExpireNotice other_privilege = kept;
  other_privilege.entries[1].privilege = 3;
  PrivilegeWillExpireNotice other_expiry = kept;
  other_expiry.entries[0].expireTs = 1001;
  PrivilegeWillExpireNotice fewer = kept;
  fewer.entries.pop_back();
  for (const PrivilegeWillExpireNotice* n :
       {&other_token, &other_privilege, &other_expiry, &fewer}) {
    EXPECT_FALSE(n->repeats(kept));
  }

  // Nothing repeats a kept notice without a token.
  PrivilegeWillExpireNotice empty_kept;
  PrivilegeWillExpireNotice empty_new;
  EXPECT_FALSE(empty_new.repeats(empty_kept));
}

TEST(KemMessagesTest, DebugTextNeverShowsTokensTicketsOrLoginDetails) {
  const std::string secret = "006secretTokenValue";
  KemLoginRequest login;
  login.details = {{7, secret}};
  login.ticket = secret;
  KemEncryptedLoginRequest encrypted;
  encrypted.ticket = secret;
  encrypted.setDetails({{7, secret}}, kTestScrambleByte);
  KemChangeClientRoleRequest role;
  role.token = secret;
  KemRenewTokenRequest renew;
  renew.token = secret;
  PrivilegeWillExpireNotice notice;
  notice.token = secret;
  KemRenewTokenResponse renewed;
  renewed.token = secret;
  for (const std::string& text :
       {login.describeForLog(), encrypted.describeForLog(), role.describeForLog(),
        renew.describeForLog(), notice.describeForLog(), renewed.describeForLog()}) {
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    EXPECT_NE(std::string::npos, text.find("0****e")) << text;
  }
}

TEST(KemMessagesTest, TypedHandlersDecodeAndTheFirstRegistrationStays) {
  commons::UriHandlerMap handlers;
  std::vector<uint32_t> results;
  int second_calls = 0;
  ASSERT_TRUE(handlers.registerHandler<KemLoginResponse>(
      kKemLoginResponseUri,
      [&](KemLoginResponse& m, const commons::SocketAddress*, commons::LinkKind kind) {
        EXPECT_EQ(1, kind);
        results.push_back(m.result);
      }));
  EXPECT_FALSE(handlers.registerHandler<KemLoginResponse>(
      kKemLoginResponseUri, [&](KemLoginResponse&, const commons::SocketAddress*,
                                commons::LinkKind) { ++second_calls; }));

  KemLoginResponse response;
  response.result = 17;
  const std::string wire = packed(response);
  Unpacker whole(wire, 2);
  EXPECT_TRUE(handlers.dispatch(nullptr, whole, kKemLoginResponseUri, 1));
  Unpacker cut(wire.substr(0, wire.size() - 1), 2);
  EXPECT_TRUE(handlers.dispatch(nullptr, cut, kKemLoginResponseUri, 1));
  EXPECT_EQ(std::vector<uint32_t>{17}, results);
  EXPECT_EQ(0, second_calls);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
