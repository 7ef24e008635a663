#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"
#include "testing/join/join_fixture.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"
#include "testing/transport_relay_server/transport_relay_test_support.h"
#include "testing/transport_server/loopback_session_endpoint.h"
#include "testing/wire_reader/record_builder.h"

namespace qovix {
namespace testing {
namespace {

// What a client with "rtc.new_kem" true finds through the stand-ins: the
// edge suffix in the settings, the gateway naming the transport relay, and
// the relay taking a login over the transport.
TEST(JoinTransportStandInsTest, GatewayLeadsToTheTransportRelay) {
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  ASSERT_TRUE(servers.startTransportRelay());
  EXPECT_EQ(commons::DeploymentSettings::current().edgeDomainSuffix, kTestEdgeSuffix);
  EXPECT_EQ(servers.ports().transportRelay, servers.transportRelay().port());

  // uri 42 with details 7, 9, 10 "zorvat" and 11, from the create-channel
  // table.
  RecordBuilder request(0, 42);
  request.u64(1700000000000ull).text("m1-app").text(kChannel).text("");
  request.u16(4).entry(7, "0").entry(9, "0").entry(10, "zorvat").entry(11, "GLOBAL");
  const std::vector<uint8_t> bytes = request.u32(1001).bytes();
  uint16_t own_port = 0;
  const int fd = bindLoopback(SOCK_DGRAM, &own_port);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(servers.ports().gateway);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(bytes.size()));
  pollfd readable = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, kWaitLimitMs), 1);
  uint8_t reply[2048];
  const ssize_t n = recv(fd, reply, sizeof(reply), 0);
  close(fd);
  ASSERT_GT(n, 6);
  rtc::TarvCreateChannelResponse answer;
  commons::Unpacker reader(reply, static_cast<size_t>(n), 2);
  ASSERT_TRUE(answer.unmarshal(reader));
  ASSERT_EQ(answer.servers.size(), 1u);
  EXPECT_EQ(answer.servers[0].port, servers.transportRelay().port());

  VirtualClockServices clock(5);
  zorvat::ZorvatConnectionOptions options;
  options.crypto = zorvat::ZorvatOptionGroup();
  LoopbackSessionEndpoint client(&clock, options, false);
  ASSERT_TRUE(client.open());
  zorvat::ZorvatConnectParams params;
  params.initial_data =
      relay_test::login(answer.cid, 1001, relay_test::loginDetails(), answer.servers[0].ticket);
  ASSERT_TRUE(client.builder()->Connect(
      commons::makeSocketAddress("127.0.0.1", answer.servers[0].port), std::move(params)));
  ASSERT_TRUE(pumpSessions(
      &clock, {&client}, [&] { return !client.owner().received[5].empty(); }, 20000));
  EXPECT_EQ(servers.transportRelay().logins().size(), 1u);
  EXPECT_EQ(servers.transportRelay().refusals(), 0) << servers.transportRelay().lastRefusal();
  client.owner().releaseSession();
  servers.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
