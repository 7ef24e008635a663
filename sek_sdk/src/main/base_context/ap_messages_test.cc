#include "sek_sdk/src/main/ap_client/ap_messages.h"

#include <memory>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/ap_client/ap_requests.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "testing/hex/hex_bytes.h"

namespace qovix {
namespace base {
namespace {

using testing::hexString;

std::string packedText(const commons::PackableMessage& message) {
  commons::Packer packer;
  EXPECT_EQ(message.pack(packer), 0);
  return std::string(reinterpret_cast<const char*>(packer.data()), packer.length());
}

template <typename M>
bool unpackText(const std::string& bytes, M* message) {
  commons::Unpacker reader(bytes.data(), bytes.size(), 2);
  return message->unmarshal(reader) && reader.remaining() == 0;
}

const std::array<uint8_t, 7> kTestKey = {'q', 'o', 'v', 'i', 'x', 'k', '1'};
constexpr uint8_t kTestByte = 0x5a;

TEST(ApMessagesTest, RequestsMatchTheirWireFixtures) {
  ApRequireAddressReq require;
  require.sid = "s";
  require.flags = kApKindStun;
  require.uid = 5;
  require.key = "k";
  require.channel = "c";
  require.details[kApDetailAreaName] = "EU";  // no account: key 11 only
  ApCdsTdsReq config;
  config.flags = kApKindCds | kApKindTds;
  config.params["a"] = "b";
  ApWorkerManagerReq worker;
  worker.name = "n";
  worker.req = "r";
  ApLastmileTestReq lastmile;
  lastmile.key = "k";
  ApUserAccountReq account;
  account.sid = "s";
  account.appId = "a";
  account.userAccount = "u";
  UniLbsQuery query;
  query.flag = kApKindProxy;
  query.appid = "a";
  query.cname = "c";
  query.details[kApDetailAreaName] = "EU";
  query.uid = 9;
  ApGenericUniLbsReq lbs;
  lbs.sid = "s";
  lbs.requestId = 3;
  lbs.ts = 0x10;
  lbs.appid = "a";
  lbs.payloads.emplace_back(kUniLbsQueryPayload, packedText(query));

  struct Case {
    const char* name;
    const commons::PackableMessage* message;
    const char* hex;
  };
  const Case cases[] = {
      {"69", &require,
       "2900 0000 4500 0100 73 02000000 0000000000000000 05000000 0100 6b 0100 63"
       "0100 0b000000 0200 4555"},
      {"54", &config, "1400 0000 3600 48000000 0100 0100 61 0100 62 0100"},
      {"61", &worker, "0c00 0000 3d00 0100 6e 0100 72"},
      {"67", &lastmile,
       "2300 0000 4300 00000000 0000 00020000 0000000000000000 00000000 0000 0100 6b 0000"},
      {"72", &account, "1700 0000 4800 0100 73 0000000000000000 0100 61 0100 75"},
      {"74", &lbs,
       "4200 0000 4a00 0100 73 0300000000000000 1000000000000000 0100 61 0000"
       "0100 0100 1e00"
       "1e00 0000 0100 00800000 0100 61 0100 63 0100 0b000000 0200 4555 09000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(packedText(*c.message), hexString(c.hex));
  }
  // An account adds key 6 before key 11.
  require.details[kApDetailUserAccount] = "u";
  EXPECT_EQ(packedText(require).substr(31), hexString("0200 06000000 0100 75 0b000000 0200 4555"));
}

TEST(ApMessagesTest, AnswersReadTheirFieldsAndRejectEveryTruncation) {
  ApGetAddressRes address;
  const std::string addressBytes = hexString(
      "5800 0000 4600 00000000 02000000 0000000000000000 4d000000 05000000"
      "8877665544332211 0200 6162"
      "0200"
      "0000 0400 01020304 5000 0200 7431"        // 1.2.3.4:80 ticket t1
      "0000 0600 010203040506 5100 0000"         // 6-byte ip: skipped
      "0200 03000000 0200 434e 05000000 0000");  // details {3: CN, 5: ""}
  ASSERT_TRUE(unpackText(addressBytes, &address));
  EXPECT_EQ(address.cid, 77u);
  EXPECT_EQ(address.uid, 5u);
  EXPECT_EQ(address.value64, 0x1122334455667788ull);
  EXPECT_EQ(address.channel, "ab");
  ASSERT_EQ(address.servers.size(), 2u);
  EXPECT_EQ(address.details.at(3), "CN");
  const std::vector<rtc::ApServerAddress> servers = parseAddressEntries(address.servers);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0], (rtc::ApServerAddress{"1.2.3.4", 80, "t1"}));

  ApCdsRes cds;
  cds.code = 7;
  cds.config = "x";
  ApTdsRes tds;
  tds.configs["k"] = "v";
  ApWorkerManagerRes worker;
  worker.name = "n";
  worker.response = "r";
  ApLastmileTestRes lastmile;
  lastmile.flags = kApKindLastmile;
  lastmile.servers = address.servers;
  ApUserAccountRes account;
  account.uid = 9;
  account.userAccount = "u";
  account.appId = "a";
  ApGenericUniLbsRes lbs;
  lbs.flag = kApKindProxy;
  lbs.payloadType = kUniLbsAnswerPayload;
  lbs.payload = "xyz";
  UniLbsAnswer answer;
  answer.ticket = "t";
  answer.addresses.emplace_back(hexString("0a000001"), 443);

  const std::pair<const commons::PackableMessage*, std::unique_ptr<commons::PackableMessage>>
      cases[] = {
          {&address, std::make_unique<ApGetAddressRes>()},
          {&cds, std::make_unique<ApCdsRes>()},
          {&tds, std::make_unique<ApTdsRes>()},
          {&worker, std::make_unique<ApWorkerManagerRes>()},
          {&lastmile, std::make_unique<ApLastmileTestRes>()},
          {&account, std::make_unique<ApUserAccountRes>()},
          {&lbs, std::make_unique<ApGenericUniLbsRes>()},
          {&answer, std::make_unique<UniLbsAnswer>()},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first->uri());
    const std::string bytes = packedText(*c.first);
    commons::Unpacker whole(bytes.data(), bytes.size(), 2);
    ASSERT_TRUE(c.second->unmarshal(whole));
    EXPECT_EQ(packedText(*c.second), bytes);
    for (size_t size = 2; size < bytes.size(); ++size) {
      commons::Unpacker cut(bytes.data(), size, 2);
      EXPECT_FALSE(c.second->unmarshal(cut)) << size;
    }
  }
}

TEST(ApMessagesTest, UniLbsAnswerAddressesCarryTheAnswersTicket) {
  UniLbsAnswer answer;
  answer.ticket = "tk";
  answer.addresses.emplace_back(hexString("00000000"), 1);  // all zero: empty text, kept
  answer.addresses.emplace_back(hexString("20010db8000000000000000000000005"), 2);
  answer.addresses.emplace_back("abc", 3);  // 3 bytes: skipped
  std::vector<rtc::ApServerAddress> out;
  ASSERT_TRUE(parseUniLbsAddresses(packedText(answer), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (rtc::ApServerAddress{"", 1, "tk"}));
  EXPECT_EQ(out[1], (rtc::ApServerAddress{"2001:db8::5", 2, "tk"}));

  // A length word beyond the payload, or a body cut short, gives nothing.
  std::string bytes = packedText(answer);
  out.clear();
  EXPECT_FALSE(parseUniLbsAddresses(bytes.substr(0, bytes.size() - 1), &out));
  bytes[0] = static_cast<char>(bytes[0] - 1);
  EXPECT_FALSE(parseUniLbsAddresses(bytes, &out));
  EXPECT_FALSE(parseUniLbsAddresses("", &out));
  EXPECT_TRUE(out.empty());
}

TEST(ApMessagesTest, ServerCodesMapToResults) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},    {5, 101},  {11, 101}, {7, 102}, {9, 110},  {12, 110},
      {10, 109}, {13, 109}, {6, 105},  {8, 105}, {14, 105}, {0xffffffffu, 105},
  };
  for (const auto& c : cases) EXPECT_EQ(mapServerCode(c.first), c.second) << c.first;
  EXPECT_EQ(kindText(kApKindKem | kApKindStun | kApKindTds | kApKindWorkerManager), "KEM+STUN+TDS");
  EXPECT_EQ(kindText(kApKindTcpTlsProxy | kApKindProxy), "PROXY+TCPTLSPROXY");
  EXPECT_EQ(kindText(kApKindUserAccount), "");
}

TEST(ApMessagesTest, ScramblingRestartsTheKeyForEveryText) {
  const std::string plain = "{\"a\":1, \"long enough to wrap\":2}";
  const std::string scrambled = unscrambleConfigText(plain, kTestByte, kTestKey);
  EXPECT_NE(scrambled, plain);
  EXPECT_EQ(static_cast<uint8_t>(scrambled[7]), plain[7] ^ kTestByte ^ 'q');
  EXPECT_EQ(unscrambleConfigText(scrambled, kTestByte, kTestKey), plain);
  EXPECT_EQ(unscrambleConfigText("", kTestByte, kTestKey), "");
}

TEST(ApMessagesTest, TdsDocumentKeepsOnlyWellFormedItems) {
  auto s = [](const std::string& text) { return unscrambleConfigText(text, kTestByte, kTestKey); };
  std::map<std::string, std::string> items = {
      {s("good"), s("[\"plan\", {\"x\": 1}]")},
      {s("three"), s("[\"plan\", {}, 1]")},
      {s("noname"), s("[\"\", {\"x\": 1}]")},
      {s("notobject"), s("[\"plan\", 5]")},
      {s("broken"), s("[\"plan\", {")},
      {s("empty"), ""},
      {"", s("[\"plan\", {}]")},
  };
  EXPECT_EQ(rebuildTdsDocument(items, kTestByte, kTestKey), "{\"good\":{\"plan\":{\"x\":1}}}");
  EXPECT_EQ(rebuildTdsDocument({}, kTestByte, kTestKey), "{}");
}

TEST(ApRequestsTest, FanOutFollowsTheAttempt) {
  RequireAddressRequest require;
  CdsTdsRequest config({}, kApKindCds);
  WorkerManagerRequest worker("n", "r");
  LastmileTestRequest lastmile("k");
  UserAccountRequest account("s", "a", "u", 1);
  GenericUniLbsRequest lbs(kApKindProxy, "c", "a", 1, "s", "EU");
  struct Case {
    ApRequest* request;
    uint32_t datagram[2];  // attempt 10, attempt 11
    uint32_t stream[2];
  };
  const Case cases[] = {
      {&require, {3, 1}, {1, 1}},  {&config, {3, 0}, {1, 0}},  {&worker, {3, 1}, {1, 1}},
      {&lastmile, {3, 0}, {1, 0}}, {&account, {3, 1}, {1, 1}}, {&lbs, {3, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 2; ++i) {
      c.request->setAttempt(10 + static_cast<uint32_t>(i));
      EXPECT_EQ(c.request->datagramFanout(), c.datagram[i]);
      EXPECT_EQ(c.request->streamFanout(), c.stream[i]);
    }
    std::unique_ptr<ApRequest> copy = c.request->clone();
    EXPECT_EQ(copy->attempt(), 11u);
    EXPECT_EQ(copy->flags(), c.request->flags());
  }
  EXPECT_EQ(config.fanout(), 0u);
}

TEST(ApRequestsTest, RequireAddressChangesOnlyWhenSomethingCounts) {
  RequireAddressRequest request;
  EXPECT_TRUE(request.update(kApKindStun, "c", "k", 1, 0, "s1", "", "EU", 100));
  request.setAttempt(5);
  // Same values, another sid: unchanged, the attempt goes on.
  EXPECT_FALSE(request.update(kApKindStun, "c", "k", 1, 0, "s2", "", "EU", 200));
  EXPECT_EQ(request.attempt(), 5u);
  EXPECT_EQ(request.createdMs(), 100u);
  // A new bit: the union is asked for and the attempt restarts.
  EXPECT_TRUE(request.update(kApKindKem, "c", "k", 1, 0, "s2", "", "EU", 300));
  EXPECT_EQ(request.flags(), kApKindKem | kApKindStun);
  EXPECT_EQ(request.request().flags, kApKindKem | kApKindStun);
  EXPECT_EQ(request.attempt(), 1u);
  EXPECT_EQ(request.request().sid, "s2");
  EXPECT_TRUE(request.update(kApKindKem | kApKindStun, "c", "k", 1, 9, "s2", "", "EU", 300));
  EXPECT_EQ(request.callValue(), 9u);

  std::string error;
  EXPECT_EQ(request.validate(&error), 0);
  RequireAddressRequest no_channel;
  no_channel.update(kApKindStun, "", "k", 1, 0, "s", "", "EU", 1);
  EXPECT_EQ(no_channel.validate(&error), -102);
  EXPECT_EQ(error, "invalid channel name to create channel");
  RequireAddressRequest no_key;
  no_key.update(kApKindStun, "c", "", 1, 0, "s", "", "EU", 1);
  EXPECT_EQ(no_key.validate(&error), -101);
  EXPECT_EQ(error, "invalid app ID or token to create channel");
}

TEST(ApRequestsTest, WorkerManagerReissueAndLoadBalancingIds) {
  WorkerManagerRequest worker("n", "r");
  worker.setPending(false);
  worker.setAttempt(4);
  EXPECT_FALSE(worker.update("n", "r"));
  EXPECT_EQ(worker.attempt(), 4u);
  EXPECT_TRUE(worker.update("n", "r2"));
  EXPECT_EQ(worker.attempt(), 0u);
  EXPECT_TRUE(worker.pending());

  GenericUniLbsRequest first(kApKindProxy, "c", "a", 1, "s", "EU");
  GenericUniLbsRequest second(kApKindProxy, "c", "a", 1, "s", "EU");
  EXPECT_EQ(second.request().requestId, first.request().requestId + 1);
  ASSERT_EQ(first.request().payloads.size(), 1u);
  EXPECT_EQ(first.request().payloads[0].first, kUniLbsQueryPayload);
  UniLbsQuery inner;
  ASSERT_TRUE(unpackText(first.request().payloads[0].second, &inner));
  EXPECT_EQ(inner.details.at(kApDetailAreaName), "EU");
}

}  // namespace
}  // namespace base
}  // namespace qovix
