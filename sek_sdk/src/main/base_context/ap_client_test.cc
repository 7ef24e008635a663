#include "sek_sdk/src/main/ap_client/ap_client.h"

#include <sys/stat.h>

#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/ap_test_support.h"
#include "sek_sdk/src/utils/packer/local_ticket_message.h"
#include "sek_sdk/src/utils/system/base64.h"
#include "testing/ap_server/ap_server.h"
#include "testing/ap_server/transport_ap_server.h"
#include "testing/hex/hex_bytes.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace base {
namespace {

using testing::ApServer;

constexpr char kCanaryToken[] = "canary-token-5e1f9a";
constexpr char kCanarySid[] = "canary-sid-77b2c4";
constexpr char kCanaryAccount[] = "canary-account-93d0";
constexpr char kCanaryTicket[] = "canary-ticket-1c8e6f";
constexpr char kCanaryApp[] = "canary-app-4a7d21";
constexpr char kCanaryInstall[] = "canary-install-6b3e80";

commons::ApAddressEntry entry(std::vector<uint8_t> ip, uint16_t port, std::string ticket) {
  commons::ApAddressEntry e;
  e.ip = std::move(ip);
  e.port = port;
  e.ticket = std::move(ticket);
  return e;
}

class ApClientTest : public ApTest {
 protected:
  void SetUp() override {
    ApTest::SetUp();
    ASSERT_TRUE(server_.start());
    server_.setServers({entry({127, 0, 0, 9}, 4000, kCanaryTicket), entry({1, 2, 3}, 1, "")});
    server_.setDetails({{1, "2001:db8::9%eth0"}, {2, "isp"}, {3, "CN"}, {4, "d4"}, {5, ""}});
  }
  // One client on a manager whose only access point is the stand-in:
  // crypto access off, 127.0.0.1 (kind 0) on UDP and TCP; on, 127.0.0.2 as
  // the universal-transport access point (kind 1) and 127.0.0.1 over TLS
  // (kind 2, its IPv6 list holding the mapped address).
  void makeClient(bool crypto_access, uint16_t tls_port = 0) {
    makeContext(crypto_access);
    ApConfig config;
    if (crypto_access) {
      config.ipv4Addresses = {"127.0.0.2"};
      config.kind1Ports = {server_.port()};
      config.ipv6Addresses = {"::ffff:127.0.0.1"};
      config.kind2Ports = {tls_port != 0 ? tls_port : server_.tlsPort()};
    } else {
      config = plainConfig();
    }
    makeManager(config, 1);
  }
  ApConfig plainConfig() {
    ApConfig config;
    config.staticAddresses = {"127.0.0.1"};
    config.staticPort = server_.port();
    return config;
  }
  ApClient* client() { return clients_[0].get(); }
  void requireAddress(const std::string& channel = "chan") {
    testing::runOnMajorWorker([&] {
      client()->requireAddress(
          {kApKindStun, channel, kCanaryToken, 7, 5, kCanarySid, kCanaryAccount});
    });
  }
  // The table entry of the kind's IPv4 address, copied on the major worker.
  ApServerEntry serverEntry(uint32_t kind) {
    ApServerEntry found;
    testing::runOnMajorWorker([&] {
      for (const commons::SocketAddress& a : manager_->getAddresses(kind)) {
        const ApServerEntry* entry = client()->serverTable().find(a);
        if (a.isIpv4() && entry != nullptr) found = *entry;
      }
    });
    return found;
  }

  ApServer server_;
};

// The link factory of the process, recording the direct flag of every link
// its clients ask for.
class DirectFlagFactory : public commons::LinkFactory {
 public:
  explicit DirectFlagFactory(commons::BaseWorker* worker) : LinkFactory(worker) {}
  commons::ILink* createDatagramLink(commons::ILinkListener* listener, uint8_t direct,
                                     std::shared_ptr<commons::ProxyRecord> record) override {
    flags.push_back(direct);
    return LinkFactory::createDatagramLink(listener, direct, std::move(record));
  }
  commons::ILink* createStreamLink(commons::ILinkListener* listener, uint8_t direct, bool tls,
                                   const char* server_name) override {
    flags.push_back(direct);
    return LinkFactory::createStreamLink(listener, direct, tls, server_name);
  }
  std::vector<uint8_t> flags;  // major worker
};

// An owner's option (the worker-manager channel's apOption) reaches the
// links its requests go out on: option 1 sends them direct, past a cloud
// proxy, and the access point still answers.
TEST_F(ApClientTest, TheOwnersOptionSendsItsRequestsOverDirectLinks) {
  makeContext(false);
  std::unique_ptr<DirectFlagFactory> factory;
  testing::runOnMajorWorker(
      [&] { factory = std::make_unique<DirectFlagFactory>(commons::majorWorker().get()); });
  ApConfig config = plainConfig();
  config.linkProvider = factory.get();
  config.option = 1;
  makeManager(config, 1);
  requireAddress();
  EXPECT_TRUE(server_.waitForCount(kApRequireAddressReqUri, 1));
  testing::runOnMajorWorker([&] {
    ASSERT_FALSE(factory->flags.empty());
    for (uint8_t flag : factory->flags) EXPECT_EQ(flag, 1);
    clients_.clear();
    manager_.reset();
    factory.reset();
  });
}

TEST_F(ApClientTest, CryptoOffAsksOverUdpAndTcpAndReportsTheAnswer) {
  LogLines lines;
  makeClient(false);
  requireAddress();
  ASSERT_TRUE(events_.waitFor(2));
  EXPECT_GE(server_.count(kApRequireAddressReqUri, ApServer::kUdp), 1);
  EXPECT_GE(server_.count(kApRequireAddressReqUri, ApServer::kTcp), 1);
  const rtc::ApEvent event = events_.events()[0];
  EXPECT_EQ(event.result, 0u);
  EXPECT_EQ(event.serverCode, 0u);
  EXPECT_EQ(event.cid, 77u);
  EXPECT_EQ(event.uid, 7u);
  EXPECT_EQ(event.answerCount, 1u);
  EXPECT_EQ(event.kindBits, kApKindStun);
  EXPECT_EQ(commons::sockaddrToIpText(event.sender), "127.0.0.1");
  ASSERT_EQ(event.addresses.size(), 1u);
  EXPECT_EQ(event.addresses[0], (rtc::ApServerAddress{"127.0.0.9", 4000, kCanaryTicket}));
  EXPECT_EQ(event.clientAddress, "2001:db8::9");
  EXPECT_EQ(event.ispName, "isp");
  EXPECT_EQ(event.regionMark, 1);
  EXPECT_EQ(event.detail5, 1);
  EXPECT_EQ(event.detail4OrAppId, "d4");
  EXPECT_EQ(event.multipleClientAddresses, 0);
  EXPECT_EQ(event.value64, 0x1122334455667788ull);
  EXPECT_TRUE(event.connectType == rtc::kApConnectDatagram ||
              event.connectType == rtc::kApConnectStream);
  EXPECT_EQ(events_.events()[1].answerCount, 2u);
  // Both answered, nothing pending: the timer ends itself in its tick.
  EXPECT_TRUE(pollOnMajorWorker([this] { return !client()->timerRunning(); }));
  EXPECT_EQ(lines.count("[ap] job done, timer canceled"), 1);

  for (const char* secret : {kCanaryToken, kCanarySid, kCanaryAccount, kCanaryTicket}) {
    EXPECT_EQ(lines.all().find(secret), std::string::npos) << secret;
  }
}

TEST_F(ApClientTest, EveryRequestKindIsAnswered) {
  LogLines lines;
  makeClient(false);
  server_.setCdsText("{\"cds\":1}");
  server_.setTdsItems({{"plan.a", "[\"n\", {\"v\": 2}]"}, {"bad", "[1]"}});
  auto has = [this](uint16_t kind) {
    return events_.waitForMatch(
        [kind](const rtc::ApEvent& e) { return e.kindBits == kind && e.result == 0; });
  };
  // One at a time: a server holding one request takes the next only at a
  // later tick.
  testing::runOnMajorWorker([this] {
    EXPECT_EQ(
        client()->requestConfig(
            {{"vendor", "canary-vendor"}, {"appid", kCanaryApp}, {"install_id", kCanaryInstall}},
            kApKindCds | kApKindTds),
        0);
  });
  ASSERT_TRUE(has(kApKindCds));
  ASSERT_TRUE(has(kApKindTds));
  testing::runOnMajorWorker([this] { client()->requestWorkerManager("wm", "req"); });
  ASSERT_TRUE(has(kApKindWorkerManager));
  testing::runOnMajorWorker(
      [this] { EXPECT_EQ(client()->requestLastmileTest("lastmile-key"), 0); });
  ASSERT_TRUE(has(kApKindLastmile));
  testing::runOnMajorWorker([this] {
    client()->requestUserAccount(kCanarySid, kCanaryApp, kCanaryAccount);
    client()->requestUserAccount(kCanarySid, kCanaryApp, kCanaryAccount);  // one request
  });
  ASSERT_TRUE(has(kApKindUserAccount));
  EXPECT_EQ(server_.count(kApUserAccountReqUri, ApServer::kUdp), 1);
  testing::runOnMajorWorker([this] {
    EXPECT_EQ(client()->requestGenericUniLbs(kApKindProxy, "chan", kCanaryApp, 7, kCanarySid), 0);
  });
  ASSERT_TRUE(has(static_cast<uint16_t>(kApKindProxy)));
  EXPECT_TRUE(pollOnMajorWorker([this] { return !client()->timerRunning(); }));
  for (const rtc::ApEvent& e : events_.events()) {
    switch (e.kindBits) {
      case kApKindCds:
        EXPECT_EQ(e.configText, "{\"cds\":1}");
        break;
      case kApKindTds:
        EXPECT_EQ(e.configText, "{\"plan.a\":{\"n\":{\"v\":2}}}");
        break;
      case kApKindWorkerManager:
        EXPECT_EQ(e.workerManagerName, "wm");
        EXPECT_EQ(e.workerManagerResponse, "answer to req");
        break;
      case kApKindLastmile:
      case static_cast<uint16_t>(kApKindProxy):
        ASSERT_FALSE(e.addresses.empty());
        EXPECT_EQ(e.addresses[0].ip, "127.0.0.9");
        break;
      case kApKindUserAccount:
        EXPECT_EQ(e.uid, 1234u);
        EXPECT_EQ(e.userAccount, kCanaryAccount);
        EXPECT_EQ(e.detail4OrAppId, kCanaryApp);
        break;
      default:
        ADD_FAILURE() << e.kindBits;
    }
  }
  // One user-account request went out per attempt; answered, it may be made again.
  testing::runOnMajorWorker([this] {
    EXPECT_EQ(client()->findUserAccountRequest(kCanaryAccount, kCanaryApp), nullptr);
    client()->requestUserAccount(kCanarySid, kCanaryApp, kCanaryAccount);
    EXPECT_NE(client()->findUserAccountRequest(kCanaryAccount, kCanaryApp), nullptr);
    client()->cancelUserAccount(kCanaryAccount, kCanaryApp);
    EXPECT_EQ(client()->findUserAccountRequest(kCanaryAccount, kCanaryApp), nullptr);
  });
  EXPECT_EQ(lines.count("vendor: ******"), lines.count("[ap] CdsTdsRequest,"));
  for (const char* secret :
       {kCanaryApp, kCanarySid, kCanaryAccount, kCanaryInstall, "canary-vendor", "{\"cds\":1}"}) {
    EXPECT_EQ(lines.all().find(secret), std::string::npos) << secret;
  }
}

TEST_F(ApClientTest, ErrorCodesBackOffAndSilenceTimesOut) {
  makeClient(false);
  ApServer::Script refuse;
  refuse.code = 13;
  server_.setScript(kApRequireAddressReqUri, refuse);
  requireAddress();
  ASSERT_TRUE(events_.waitFor(1));
  rtc::ApEvent event = events_.events()[0];
  EXPECT_EQ(event.result, 109u);
  EXPECT_EQ(event.serverCode, 13u);
  EXPECT_TRUE(event.addresses.empty());
  EXPECT_EQ(event.regionMark, -1);
  EXPECT_EQ(serverEntry(0).backoffMs, ApServerTable::kFirstBackoffMs);

  // Silence (a fresh client: the server is still disabled for this one):
  // after 2000 ms in flight the server is failed and a time-out event lists
  // it.
  makeManager(plainConfig(), 1);
  ApServer::Script silent;
  silent.silent = true;
  server_.setScript(kApRequireAddressReqUri, silent);
  requireAddress("quiet");
  ASSERT_TRUE(events_.waitForMatch(
      [](const rtc::ApEvent& e) { return e.result == rtc::kApResultTimedOut; }));
  for (const rtc::ApEvent& e : events_.events()) {
    if (e.result != rtc::kApResultTimedOut) continue;
    EXPECT_EQ(e.serverCode, 1u);
    EXPECT_EQ(e.connectType, rtc::kApConnectNone);
    EXPECT_EQ(e.regionMark, -1);
    EXPECT_TRUE(e.sender.isEmpty());
    ASSERT_FALSE(e.timedOutServers.empty());
    EXPECT_EQ(commons::sockaddrToIpText(e.timedOutServers[0]), "127.0.0.1");
  }
  testing::runOnMajorWorker([this] { client()->stop(); });
  testing::runOnMajorWorker([this] { EXPECT_FALSE(client()->timerRunning()); });
}

TEST_F(ApClientTest, AnswersThatMatchNothingAreDropped) {
  LogLines lines;
  makeClient(false);
  // Another channel in the answer: logged, no event.
  ApServer::Script wrong;
  wrong.wrongChannel = true;
  server_.setScript(kApRequireAddressReqUri, wrong);
  requireAddress();
  ASSERT_TRUE(server_.waitForCount(kApRequireAddressReqUri, 2));
  // A datagram answer from a socket the client never talked to, and no
  // answer over TCP: the request times out.
  ApServer::Script stranger;
  stranger.fromOtherSocket = true;
  stranger.silentOverStream = true;
  server_.setScript(kApRequireAddressReqUri, stranger);
  requireAddress("second");
  ASSERT_TRUE(events_.waitForMatch(
      [](const rtc::ApEvent& e) { return e.result == rtc::kApResultTimedOut; }));
  for (const rtc::ApEvent& e : events_.events()) {
    EXPECT_EQ(e.result, rtc::kApResultTimedOut);
  }
  EXPECT_GE(lines.count("[ap] Can't find the request channel name: other-chan in list",
                        commons::kLogError),
            1);
}

TEST_F(ApClientTest, LateAnswerStillReachesTheOwner) {
  makeClient(false);
  ApServer::Script late;
  late.hold = true;
  late.silentOverStream = true;
  server_.setScript(kApRequireAddressReqUri, late);
  requireAddress();
  ASSERT_TRUE(events_.waitForMatch(
      [](const rtc::ApEvent& e) { return e.result == rtc::kApResultTimedOut; }));
  server_.releaseHeld();
  ASSERT_TRUE(events_.waitForMatch([](const rtc::ApEvent& e) { return e.result == 0; }));
  // Too late for the server table: the server stays disabled.
  EXPECT_EQ(serverEntry(0).backoffMs, ApServerTable::kFirstBackoffMs);
}

TEST_F(ApClientTest, RefusalsValidationAndAddressOverride) {
  LogLines lines;
  makeClient(false);
  testing::runOnMajorWorker([this] {
    ApClientCallbacks callbacks;
    callbacks.linkStateQuery = [] { return 3; };
    client()->setCallbacks(callbacks);
    EXPECT_EQ(client()->requestConfig({}, kApKindCds), kApRefused);
    EXPECT_FALSE(client()->timerRunning());

    client()->setCallbacks(ApClientCallbacks());
    CdsTdsRequest exhausted({}, kApKindCds);
    exhausted.setAttempt(11);
    EXPECT_EQ(client()->queueRequest(&exhausted), kApRefused);

    client()->requireAddress({kApKindStun, "", kCanaryToken, 7, 5, kCanarySid, ""});
    client()->requireAddress({kApKindStun, "nokey", "", 7, 5, kCanarySid, ""});
  });
  EXPECT_EQ(lines.count("[ap] invalid channel name to create channel", commons::kLogError), 1);
  EXPECT_EQ(lines.count("[ap] invalid app ID or token to create channel", commons::kLogError), 1);
  EXPECT_EQ(server_.count(kApRequireAddressReqUri), 0);

  // The override replaces the answer's addresses; its ticket is built from
  // the request's call value and channel.
  testing::runOnMajorWorker([this] {
    client()->stop();
    ApClientCallbacks callbacks;
    callbacks.addressOverride = [](uint32_t flags, std::vector<std::string>* texts,
                                   uint16_t* port) {
      EXPECT_EQ(flags, kApKindStun);
      *texts = {"0.0.0.0", "relay.example.com", "10.0.0.1", "fe80::1%wlan0"};
      *port = 9999;
      return true;
    };
    client()->setCallbacks(callbacks);
  });
  requireAddress("ab");
  ASSERT_TRUE(events_.waitFor(1));
  const rtc::ApEvent event = events_.events()[0];
  const std::vector<uint8_t> ticket =
      testing::hexBytes("1800 0100 0700 05000000 000000000000000000000000 0200 6162 0000");
  ASSERT_EQ(ticket.size(), 28u);
  const std::string expected = commons::base64Encode(ticket.data(), ticket.size());
  EXPECT_EQ(commons::makeLocalTicket(5, "ab"), expected);
  ASSERT_EQ(event.addresses.size(), 2u);
  EXPECT_EQ(event.addresses[0], (rtc::ApServerAddress{"10.0.0.1", 9999, expected}));
  EXPECT_EQ(event.addresses[1], (rtc::ApServerAddress{"fe80::1%wlan0", 9999, expected}));
}

TEST_F(ApClientTest, CryptoAccessUsesTlsWhileTheTransportKindWaits) {
  LogLines lines;
  makeClient(true);
  requireAddress();
  ASSERT_TRUE(events_.waitForMatch([](const rtc::ApEvent& e) { return e.result == 0; }))
      << lines.all();
  EXPECT_GE(server_.count(kApRequireAddressReqUri, ApServer::kTls), 1);
  EXPECT_EQ(server_.count(kApRequireAddressReqUri, ApServer::kUdp), 0);
  EXPECT_EQ(server_.count(kApRequireAddressReqUri, ApServer::kTcp), 0);
  EXPECT_EQ(events_.events()[0].connectType, rtc::kApConnectStream);
  // Nobody answers the universal transport at 127.0.0.2: the request sent
  // there in a transport handshake is still waiting while TLS answered.
  EXPECT_GE(lines.count("[ap] zorvat - creating channel with 127.******.2:"), 1);
  const ApServerEntry transport = serverEntry(1);
  EXPECT_EQ(commons::sockaddrToIpText(transport.address), "127.0.0.2");
  EXPECT_GE(transport.pending, 1u);
}

// Crypto access on, with the universal-transport access point the only one
// that answers (the TLS port is closed): the request rides in the
// handshake of a transport link and its answer is reported.
TEST_F(ApClientTest, TransportKindAsksOverTheUniversalTransport) {
  testing::TransportApServer transport(&server_);
  ASSERT_TRUE(transport.start());
  makeContext(true);
  ApConfig config;
  config.ipv4Addresses = {"127.0.0.1"};
  config.kind1Ports = {transport.port()};
  config.ipv6Addresses = {"::ffff:127.0.0.1"};
  const testing::HeldLoopbackPort closed;
  config.kind2Ports = {closed.port()};
  makeManager(config, 1);
  LogLines lines;
  requireAddress();
  ASSERT_TRUE(events_.waitForMatch([](const rtc::ApEvent& e) { return e.result == 0; }))
      << lines.all();
  EXPECT_GE(server_.count(kApRequireAddressReqUri, ApServer::kZorvat), 1);
  EXPECT_EQ(server_.count(kApRequireAddressReqUri, ApServer::kTls), 0);
  EXPECT_EQ(server_.refusals(), 0);
  EXPECT_GE(lines.count("[ap] zorvat - creating channel with 127.******.1:"), 1);
  transport.stop();
}

// Two access points behind the universal transport: the first cannot prove
// its edge name (its certificate is for another domain). The client refuses
// it before the request leaves, backs it off and asks the second, which
// proves its name and answers.
TEST_F(ApClientTest, ATransportServerThatCannotProveItsNameIsPassedOver) {
  testing::TransportApServer impostor(&server_);
  impostor.setCertificate(testing::testPki().edge_wrong_host);
  testing::TransportApServer honest(&server_);
  // One port number on two addresses: a number another test holds on
  // 127.0.0.2 (or on every address) is given up for another.
  bool paired = false;
  for (int attempt = 0; attempt < 32 && !paired; ++attempt) {
    ASSERT_TRUE(impostor.start(0, "127.0.0.1"));
    paired = honest.start(impostor.port(), "127.0.0.2");
    if (!paired) {
      honest.stop();
      impostor.stop();
    }
  }
  ASSERT_TRUE(paired);
  makeContext(true);
  ApConfig config;
  config.ipv4Addresses = {"127.0.0.1", "127.0.0.2"};
  config.kind1Ports = {impostor.port()};
  config.ipv6Addresses = {"::ffff:127.0.0.1"};
  const testing::HeldLoopbackPort closed;
  config.kind2Ports = {closed.port()};
  makeManager(config, 1);
  LogLines lines;
  requireAddress();
  ASSERT_TRUE(events_.waitForMatch([](const rtc::ApEvent& e) { return e.result == 0; }))
      << lines.all();
  EXPECT_GE(honest.transport().frames(), 1);
  EXPECT_GE(server_.count(kApRequireAddressReqUri, ApServer::kZorvat), 1);
  // The impostor was asked, refused, and never got a session or a frame.
  // Both are asked at once, so the answer may come before the refusal.
  EXPECT_TRUE(impostor.transport().waitForHandshakeFailure(std::chrono::seconds(30)));
  EXPECT_EQ(impostor.transport().sessions(), 0);
  EXPECT_EQ(impostor.transport().frames(), 0);
  // The client logs its refusal on its worker after the server saw the
  // handshake end, and backs the server off in the same task.
  EXPECT_TRUE(
      lines.waitFor("failed to prove its identity, trying the next one", commons::kLogError))
      << lines.all();
  ApServerEntry refused;
  testing::runOnMajorWorker([&] {
    const ApServerEntry* entry =
        client()->serverTable().find(commons::makeSocketAddress("127.0.0.1", impostor.port()));
    if (entry != nullptr) refused = *entry;
  });
  EXPECT_EQ(refused.backoffMs, ApServerTable::kFirstBackoffMs);
}

TEST_F(ApClientTest, WrongHostTlsServerNeverSeesTheRequest) {
  testing::ScopedTempDir folder("qovix_ap_tls");
  const testing::TestPki& pki = testing::testPki();
  writeFile(folder.file("cert.pem"), pki.wrong_host.certificate_pem);
  writeFile(folder.file("key.pem"), pki.wrong_host.key_pem);
  // s_server ends a connection as soon as its standard input reads end of
  // file, before any handshake: its input is a FIFO held open for reading
  // and writing, which never ends, so the refusal below is our client's.
  const std::string input = folder.file("input");
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  testing::PeerProcess openssl;
  std::string program = testing::findPeerProgram("openssl");
  if (program.empty()) program = "/usr/bin/openssl";
  LogLines lines;
  // At port 0: a port of the system's choosing, found in /proc once it
  // listens.
  ASSERT_TRUE(openssl.start({"sh", "-c", "exec 3<>\"$0\"; exec \"$@\" <&3 3<&-", input, program,
                             "s_server", "-accept", "127.0.0.1:0", "-cert", folder.file("cert.pem"),
                             "-key", folder.file("key.pem"), "-naccept", "100", "-quiet"}));
  const uint16_t port = openssl.waitForTcpListener();
  ASSERT_NE(port, 0) << openssl.errorOutput();

  makeClient(true, port);
  requireAddress();
  ASSERT_TRUE(events_.waitForMatch(
      [](const rtc::ApEvent& e) { return e.result == rtc::kApResultTimedOut; }));
  // The certificate was seen and refused for its name.
  EXPECT_GE(lines.count("(certificate: Hostname mismatch)", commons::kLogWarning), 1)
      << lines.all();
  // The universal-transport server at 127.0.0.2 never answers its
  // handshake: it is the one backed off when the request times out.
  EXPECT_EQ(serverEntry(1).backoffMs, ApServerTable::kFirstBackoffMs);
  testing::runOnMajorWorker([this] { clients_.clear(); });
  openssl.wait(std::chrono::milliseconds(0));
  EXPECT_EQ(openssl.output().find(kCanaryToken), std::string::npos);
  EXPECT_EQ(openssl.errorOutput().find(kCanaryToken), std::string::npos);
}

TEST_F(ApClientTest, UndecidedIpv6NetworkSplitsTheFanOut) {
  makeContext(false);
  ApConfig config;
  config.staticAddresses = {"64:ff9b::c000:201", "64:ff9b::c000:202", "64:ff9b::c000:203",
                            "2001:db8::1",       "2001:db8::2",       "2001:db8::3"};
  config.staticPort = 8000;
  makeManager(config, 1);
  testing::runOnMajorWorker([this] {
    NetworkInfo v6;
    v6.networkType = kNetworkWifi;
    v6.localIp6 = "2001:db8::10";
    v6.gatewayIp6 = "fe80::1";
    context_->networkMonitor()->apply(v6);
    ASSERT_EQ(context_->networkMonitor()->ipType(), kIpTypeUndecided);
    client()->requireAddress({kApKindStun, "chan", kCanaryToken, 7, 5, kCanarySid, ""});
    // Three servers wanted: two of each IPv6 class, none of IPv4.
    ApServerTable& table = client()->serverTable();
    EXPECT_EQ(table.countInFlight(kApKindStun, kIpTypeIpv6Nat64, 0), 2);
    EXPECT_EQ(table.countInFlight(kApKindStun, kIpTypeIpv6Pure, 0), 2);
    EXPECT_EQ(table.countInFlight(kApKindStun, kIpTypeIpv4, 0), 0);
    client()->stop();
  });
}

}  // namespace
}  // namespace base
}  // namespace qovix
