#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_transport_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {
namespace {

TransportLoginInputs baseInputs() {
  TransportLoginInputs in;
  in.loginStrategy = 2;
  in.cid = 77;
  in.uid = 1001;
  in.sessionId = "sid";
  in.channelName = "room";
  return in;
}

KemLoginEnvironment baseEnvironment() {
  KemLoginEnvironment env;
  env.sdkVersion = "1.1.2";
  return env;
}

KemDetails fill(const TransportLoginInputs& in, const KemLoginEnvironment& env = baseEnvironment(),
                const std::string& ticket = "t") {
  KemLoginRequest request;
  uint32_t size = 0;
  EXPECT_EQ(fillTransportLogin(in, env, ticket, &request, &size), 0);
  return request.details;
}

// The value of `key`, or "<none>".
std::string entry(const KemDetails& details, uint32_t key) {
  auto it = details.find(key);
  return it == details.end() ? "<none>" : it->second;
}

TEST(KemTransportLoginTest, StrategyGatesTheFilling) {
  for (int32_t strategy : {0, 1, 2, 3}) {
    SCOPED_TRACE(strategy);
    TransportLoginInputs in = baseInputs();
    in.loginStrategy = strategy;
    KemLoginRequest request;
    uint32_t size = 0;
    const int result = fillTransportLogin(in, baseEnvironment(), "t", &request, &size);
    const bool allowed = strategy == 1 || strategy == 2;
    EXPECT_EQ(result, allowed ? 0 : kTransportLoginNotAllowed);
    EXPECT_EQ(request.details.empty(), !allowed);
    EXPECT_EQ(request.cid, allowed ? 77u : 0u);
  }
}

TEST(KemTransportLoginTest, FixedFieldsAndAlwaysPresentKeys) {
  TransportLoginInputs in = baseInputs();
  in.streamFlags = 5;
  in.streamVersion = 9;
  KemLoginRequest request;
  uint32_t size = 0;
  ASSERT_EQ(fillTransportLogin(in, baseEnvironment(), "ticket-x", &request, &size), 0);
  EXPECT_EQ(request.protocolVersion, 11u);
  EXPECT_EQ(request.uid, 1001u);
  EXPECT_EQ(request.ticket, "ticket-x");
  const KemDetails& d = request.details;
  EXPECT_EQ(entry(d, 1), "1.1.2");
  EXPECT_EQ(entry(d, 5), "sid");
  EXPECT_EQ(entry(d, 11), "5");
  EXPECT_EQ(entry(d, 13), "1");
  EXPECT_EQ(entry(d, 14), "room");
  EXPECT_EQ(entry(d, 18), "9");
  EXPECT_EQ(entry(d, 24), "0");
  EXPECT_EQ(entry(d, 29), "23");
  for (uint32_t absent : {2u, 3u, 4u, 10u, 15u, 16u, 19u, 20u, 21u, 28u, 30u, 31u}) {
    EXPECT_EQ(entry(d, absent), "<none>") << absent;
  }
  // Keys go out in ascending order whatever the filling order.
  commons::Packer packer;
  ASSERT_EQ(request.pack(packer), 0);
  commons::Unpacker in_bytes(packer.data(), packer.length(), 2);
  KemLoginRequest read;
  ASSERT_TRUE(read.unmarshal(in_bytes));
  EXPECT_EQ(read.details, request.details);
  uint32_t last = 0;
  for (const auto& e : read.details) {
    EXPECT_GT(e.first, last);
    last = e.first;
  }
}

TEST(KemTransportLoginTest, ConditionalKeys) {
  struct Case {
    const char* name;
    void (*change)(TransportLoginInputs&, KemLoginEnvironment&);
    uint32_t key;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"network -1", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.networkType = -1; }, 2,
       "<none>"},
      {"network 0", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.networkType = 0; }, 2,
       "DISCONNECTED"},
      {"network 2", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.networkType = 2; }, 2,
       "WIFI"},
      {"network 6", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.networkType = 6; }, 2,
       "NETWORK_UNKOWN"},
      {"device 64", [](TransportLoginInputs&, KemLoginEnvironment& e) { e.device.assign(64, 'd'); },
       3, "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"},
      {"device 65 cut",
       [](TransportLoginInputs&, KemLoginEnvironment& e) { e.device = std::string(64, 'd') + "X"; },
       3, "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"},
      {"bitrate 0", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.bitrateLimit = 0; }, 10,
       "<none>"},
      {"bitrate 800", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.bitrateLimit = 800; },
       10, "{\"bitrateLimit\":800}"},
      {"profile 1 role 2 dual",
       [](TransportLoginInputs& in, KemLoginEnvironment&) {
         in.channelProfile = 1;
         in.clientRole = 2;
         in.dualStreamMode = true;
       },
       12, "4"},
      {"profile 1 role 1",
       [](TransportLoginInputs& in, KemLoginEnvironment&) {
         in.channelProfile = 1;
         in.clientRole = 1;
       },
       12, "1"},
      {"profile 0", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.channelProfile = 0; },
       12, "0"},
      {"profile 1 role 0",
       [](TransportLoginInputs& in, KemLoginEnvironment&) {
         in.channelProfile = 1;
         in.clientRole = 0;
       },
       12, "<none>"},
      {"profile 3", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.channelProfile = 3; },
       12, "<none>"},
      {"echo test 10 s",
       [](TransportLoginInputs& in, KemLoginEnvironment&) {
         in.echoTest = true;
         in.echoTestIntervalS = 10;
       },
       28, "10000"},
      {"client type -1", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.clientType = -1; },
       24, "0"},
      {"client type 3", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.clientType = 3; },
       24, "3"},
      {"token", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.token = "tok"; }, 21,
       "tok"},
      {"account", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.userAccount = "ann"; },
       20, "ann"},
      {"descriptor without peers",
       [](TransportLoginInputs&, KemLoginEnvironment& e) { e.dataStreamDescriptor = "{}"; }, 19,
       "<none>"},
      {"descriptor with peers",
       [](TransportLoginInputs& in, KemLoginEnvironment& e) {
         e.dataStreamDescriptor = "{\"peers\":[]}";
         in.descriptorHasPeers = true;
       },
       19, "{\"peers\":[]}"},
      {"public ipv4", [](TransportLoginInputs&, KemLoginEnvironment& e) { e.ipv4 = "8.8.4.4"; }, 4,
       "8.8.4.4"},
      {"gateway text", [](TransportLoginInputs&, KemLoginEnvironment& e) { e.gatewayText = "gw"; },
       16, "gw"},
      {"join info", [](TransportLoginInputs& in, KemLoginEnvironment&) { in.joinInfo = "i"; }, 15,
       "i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransportLoginInputs in = baseInputs();
    KemLoginEnvironment env = baseEnvironment();
    c.change(in, env);
    EXPECT_EQ(entry(fill(in, env), c.key), c.value);
  }
}

TEST(KemTransportLoginTest, CapabilityEntryBoundary) {
  TransportLoginInputs in = baseInputs();
  in.hasCapabilityManager = true;
  KemLoginEnvironment env = baseEnvironment();
  const std::string ticket = "tk";
  // Detail size without the capability entry.
  KemLoginRequest bare;
  uint32_t base = 0;
  ASSERT_EQ(fillTransportLogin(in, env, ticket, &bare, &base), 0);
  for (uint32_t total : {1198u, 1199u, 1200u}) {
    SCOPED_TRACE(total);
    env.capabilityText.assign(total - base - ticket.size(), 'c');
    KemLoginRequest request;
    uint32_t size = 0;
    ASSERT_EQ(fillTransportLogin(in, env, ticket, &request, &size), 0);
    EXPECT_EQ(request.details.count(kTransportLoginCapabilityKey), total <= 1199 ? 1u : 0u);
  }
  in.hasCapabilityManager = false;
  env.capabilityText = "small";
  EXPECT_EQ(entry(fill(in, env, ticket), 30), "<none>");
}

TEST(KemTransportLoginTest, PackingFitsTheInitialDataOrRefuses) {
  TransportLoginInputs in = baseInputs();
  in.hasCapabilityManager = true;
  KemLoginEnvironment env = baseEnvironment();
  env.capabilityText.assign(600, 'c');
  // Capability kept by the 1199 rule, yet the whole login passes 1024:
  // the capability entry goes first.
  KemLoginRequest request;
  uint32_t size = 0;
  ASSERT_EQ(fillTransportLogin(in, env, std::string(400, 't'), &request, &size), 0);
  ASSERT_EQ(request.details.count(30), 1u);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(packTransportLogin(&request, &bytes), 0);
  EXPECT_EQ(request.details.count(30), 0u);
  ASSERT_LE(bytes.size(), kTransportLoginMaxBytes);
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), static_cast<int>(bytes.size()));
  EXPECT_EQ(bytes[4] | (bytes[5] << 8), 71);

  // A small login keeps its capability entry.
  env.capabilityText = "caps";
  KemLoginRequest small;
  ASSERT_EQ(fillTransportLogin(in, env, "t", &small, &size), 0);
  ASSERT_EQ(packTransportLogin(&small, &bytes), 0);
  EXPECT_EQ(small.details.count(30), 1u);

  // Too large even without it: refused, nothing to send.
  KemLoginRequest large;
  in.joinInfo.assign(1100, 'j');
  ASSERT_EQ(fillTransportLogin(in, env, "t", &large, &size), 0);
  EXPECT_EQ(packTransportLogin(&large, &bytes), kTransportLoginTooLarge);
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
