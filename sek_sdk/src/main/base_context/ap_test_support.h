#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_TEST_SUPPORT_H_

// The base context the access-point tests run on: a fake platform network,
// preset lists the test sets, the test CA trusted by the link factory, the
// test scrambling constants installed, and the events of a client kept for
// the test thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace base {

class FakePresetIps : public rtc::IPresetIpManager {
 public:
  std::vector<std::string> getIpList(int kind) override {
    return kind == 0 ? ipv4 : kind == 1 ? ipv6 : std::vector<std::string>();
  }
  std::string getDomain(int kind) override {
    return kind >= 0 && kind < 3 ? domains[kind] : std::string();
  }
  std::string getAreaName() override { return "EU"; }
  uint32_t getAreaCount() override { return areaCount; }

  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
  std::string domains[3];
  uint32_t areaCount = 32;
};

// Keeps every event of a client (copied on the major worker).
class EventLog : public rtc::SignalSubscriber {
 public:
  void attach(ApClient* client) {
    client->eventSignal.connect(this, [this](const rtc::ApEvent& event) {
      notifier_.update([&] { events_.push_back(event); });
    });
  }
  bool waitFor(size_t n) {
    return notifier_.waitUntil([&] { return events_.size() >= n; });
  }
  template <typename Match>
  bool waitForMatch(Match match) {
    return notifier_.waitUntil([&] {
      for (const rtc::ApEvent& event : events_) {
        if (match(event)) return true;
      }
      return false;
    });
  }
  std::vector<rtc::ApEvent> events() {
    auto lock = notifier_.lock();
    return events_;
  }

 private:
  testing::Notifier notifier_;
  std::vector<rtc::ApEvent> events_;
};

class ApTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kTestScrambleByte = 0x5a;

  void SetUp() override {
    settings_ = commons::DeploymentSettings::current();
    commons::DeploymentSettings test = settings_;
    test.apScrambleByte = kTestScrambleByte;
    test.apScrambleKey = {'q', 'o', 'v', 'i', 'x', 'k', '1'};
    // The access points behind the universal transport prove their edge
    // names under the test CA.
    test.tlsRootCertificates = testing::testPki().ca_pem;
    test.edgeDomainSuffix = testing::TestPki::kEdgeSuffix;
    commons::DeploymentSettings::install(test);
    commons::initUtilities();
    platform::ContextFacts facts;
    facts.dataDir = folder_.path();
    platform::setContextFacts(facts);
    network_.networkType = kNetworkLan;
    network_.localIp4 = "203.0.113.5";
    network_.gatewayIp4 = "203.0.113.1";
    network_.dnsList = {"127.0.0.1:9"};
    setPlatformBridgeMaker(
        [this](BaseContext*) { return std::make_unique<FakePlatformBridge>(network_); });
    preset_ = std::make_shared<FakePresetIps>();
  }

  void TearDown() override {
    testing::runOnMajorWorker([this] {
      clients_.clear();
      manager_.reset();
    });
    context_.reset();
    setPlatformBridgeMaker(nullptr);
    platform::setContextFacts(platform::ContextFacts());
    releaseDnsParser(&parser_);
    commons::uninitUtilities();
    commons::DeploymentSettings::install(settings_);
  }

  void makeContext(bool crypto_access) {
    QovixServiceConfigEx config;
    context_ = std::make_unique<BaseContext>(nullptr, config, [] { return nullptr; });
    BaseContextLinks links;
    links.presetIpManager = [this] { return preset_; };
    links.dnsParser = majorWorkerDnsParser(&parser_);
    context_->setLinks(links);
    ASSERT_NE(context_->getWorker(), nullptr);
    testing::runOnMajorWorker([this, crypto_access] {
      context_->setCryptoAccess(crypto_access);
      context_->linkFactory()->tlsContext()->addTrustAnchors(testing::testPki().ca_pem);
    });
    commons::setDefaultTlsServerName(testing::TestPki::kHostName);
  }

  // A manager (on the major worker) and, with `clients`, that many clients.
  void makeManager(const ApConfig& config, int clients = 0) {
    testing::runOnMajorWorker([&] {
      clients_.clear();  // clients go before their manager
      manager_ = std::make_unique<ApManager>(context_.get(), &config);
      for (int i = 0; i < clients; ++i) {
        clients_.push_back(manager_->createApClient());
        events_.attach(clients_.back().get());
      }
    });
  }

  // Checks `done` on the major worker until it holds or the wait limit ran
  // out; for states the code under test announces nowhere.
  bool pollOnMajorWorker(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kWaitLimit;
    bool result = false;
    while (true) {
      testing::runOnMajorWorker([&] { result = done(); });
      if (result || std::chrono::steady_clock::now() > deadline) return result;
      std::this_thread::yield();
    }
  }

  std::vector<std::string> addressTexts(uint32_t kind) {
    std::vector<std::string> texts;
    testing::runOnMajorWorker([&] {
      for (const commons::SocketAddress& a : manager_->getAddresses(kind)) {
        texts.push_back(commons::formatSocketAddress(a));
      }
    });
    return texts;
  }

  commons::DeploymentSettings settings_;
  testing::ScopedTempDir folder_{"qovix_ap"};
  NetworkInfo network_;
  std::shared_ptr<FakePresetIps> preset_;
  std::shared_ptr<commons::DnsParser> parser_;
  std::unique_ptr<BaseContext> context_;
  std::unique_ptr<ApManager> manager_;
  std::vector<std::unique_ptr<ApClient>> clients_;
  EventLog events_;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_TEST_SUPPORT_H_
