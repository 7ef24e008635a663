#include "testing/join/join_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <utility>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/base_context/service_configuration.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "testing/loopback/loopback.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/transport_server/stand_in_proof_source.h"

namespace qovix {
namespace testing {
namespace {

void replaceAll(std::map<int32_t, std::map<uint32_t, std::vector<std::string>>>& lists,
                int32_t kind, const std::vector<std::string>& value) {
  for (auto& area : lists[kind]) area.second = value;
}

}  // namespace

// JoinStandIns.

JoinStandIns::~JoinStandIns() { stop(); }

bool JoinStandIns::startServers() {
  if (!startStandIns()) return false;
  if (started_) return true;
  previous_ = commons::DeploymentSettings::current();
  settings_ = previous_;
  settings_.tlsServerName = TestPki::kHostName;
  settings_.tlsRootCertificates = testPki().ca_pem;
  settings_.edgeDomainSuffix = kTestEdgeSuffix;
  commons::DeploymentSettings::install(settings_);
  started_ = true;
  return true;
}

bool JoinStandIns::startTransportRelay() {
  if (!servers_started_ || !transport_relay_.start()) return false;
  gateway_.setTransportRelay(
      GatewayServer::server("127.0.0.1", transport_relay_.port(), "m1-ticket"));
  return true;
}

bool JoinStandIns::startStandIns() {
  if (servers_started_) return true;
  if (!relay_.start() || !gateway_.start()) return false;
  transport_port_ = std::make_unique<HeldLoopbackPort>();
  if (transport_port_->port() == 0) return false;
  // The TLS side and the transport share one number: a TCP port of the
  // system's choosing whose number another test holds for UDP is given up
  // for another.
  gateway_transport_.reset();
  for (int attempt = 0; attempt < 32 && !gateway_transport_; ++attempt) {
    gateway_tls_ = std::make_unique<TlsFront>(gateway_.port());
    if (!gateway_tls_->start()) return false;
    auto transport = std::make_unique<TransportFrameServer>(
        [this](const uint8_t* data, size_t length) { return gateway_.answerFrame(data, length); });
    transport->setProofSource(makeEdgeProofSource(testPki().edge));
    if (transport->start(gateway_tls_->port())) gateway_transport_ = std::move(transport);
  }
  if (!gateway_transport_ || !ap_.start()) return false;

  // The gateway names the relay and gives every asker its own uid back.
  rtc::TarvCreateChannelResponse answer;
  answer.cid = kJoinChannelId;
  answer.uid = 0;
  answer.servers.push_back(GatewayServer::server("127.0.0.1", relay_.port(), "m1-ticket"));
  gateway_.setCreateChannelAnswer(answer);
  // The access point's require-address answer names the gateway.
  ap_.setServers({GatewayServer::server("127.0.0.1", gateway_.port(), "m1-gateway")});
  servers_started_ = true;
  return true;
}

std::string JoinStandIns::connectionParameters() const {
  return "{\"rtc.ap_list\":[\"127.0.0.1\"],\"rtc.ap_port\":" + std::to_string(ap_.port()) +
         ",\"rtc.enable_crypto_access\":false,\"rtc.tarv_list\":[\"127.0.0.1\"]," +
         "\"rtc.tarv_port\":" + std::to_string(gateway_tls_->port()) + "}";
}

commons::DeploymentSettings standInSettings(const commons::DeploymentSettings& base,
                                            const StandInPorts& ports, const std::string& ca_pem) {
  commons::DeploymentSettings settings = base;
  const std::vector<std::string> loopback = {"127.0.0.1"};
  // Access points (plain, TLS) and the cloud-proxy lookups' access points
  // (plain, TLS): all on loopback.
  for (int32_t kind = 0; kind <= 3; ++kind) replaceAll(settings.presetIpLists, kind, loopback);
  // No names to resolve: the preset addresses are enough.
  settings.presetDomainLists.clear();
  settings.presetIpv6Ips.clear();
  settings.apKind0Ports = {ports.ap};
  // The stand-ins do not speak the universal transport: its kinds go to a
  // port of their own where nobody answers, so their failures disable no
  // other entry.
  settings.apKind1Ports = {ports.transport};
  settings.apKind2Ports = {ports.apTls};
  settings.gatewayUdpPorts = {ports.gateway};
  settings.gatewayTransportPorts = {ports.transport};
  settings.gatewayStreamPorts = {ports.gatewayTls};
  settings.tlsServerName = TestPki::kHostName;
  settings.tlsRootCertificates = ca_pem;
  // The name a client gives the transport relay stand-in's address.
  settings.edgeDomainSuffix = kTestEdgeSuffix;
  return settings;
}

StandInPorts JoinStandIns::ports() const {
  StandInPorts ports;
  ports.ap = ap_.port();
  ports.apTls = ap_.tlsPort();
  ports.gateway = gateway_.port();
  ports.gatewayTls = gateway_tls_ ? gateway_tls_->port() : 0;
  ports.transport = transport_port_ ? transport_port_->port() : 0;
  ports.transportRelay = transport_relay_.port();
  return ports;
}

bool JoinStandIns::start() {
  if (started_) return true;
  if (!startStandIns()) return false;
  previous_ = commons::DeploymentSettings::current();
  settings_ = standInSettings(previous_, ports(), testPki().ca_pem);
  commons::DeploymentSettings::install(settings_);
  started_ = true;
  return true;
}

void JoinStandIns::stop() {
  if (started_) commons::DeploymentSettings::install(previous_);
  started_ = false;
  servers_started_ = false;
  ap_.stop();
  if (gateway_tls_) gateway_tls_->stop();
  if (gateway_transport_) gateway_transport_->stop();
  gateway_.stop();
  relay_.stop();
  transport_relay_.stop();
}

// JoinService.

JoinService::JoinService(const std::string& folder, const char* app_id, bool enable_video,
                         bool enable_audio_device) {
  mkdir(folder.c_str(), 0700);
  provider_ = std::make_shared<platform::LinuxContextProvider>();
  provider_->setFolders(folder, folder, "");
  platform::setContextProvider(provider_);
  service_ = createQovixService();
  base::QovixServiceConfiguration config;
  config.appId = app_id;
  config.enableAudioDevice = enable_audio_device;
  config.enableVideo = enable_video;
  result_ = service_ != nullptr ? service_->initialize(config) : -1;
}

JoinService::~JoinService() {
  for (base::QovixService* service = base::QovixService::getInstance(); service != nullptr;
       service = base::QovixService::getInstance()) {
    service->release();
  }
  platform::setContextProvider(nullptr);
}

// JoinClient.

namespace {

rtc::RtcConnectionConfiguration broadcasterConfig() {
  rtc::RtcConnectionConfiguration config;
  config.clientRoleType = 1;
  config.autoSubscribeAudio = true;
  config.autoSubscribeVideo = true;
  return config;
}

}  // namespace

JoinClient::JoinClient(base::QovixService* service, uint32_t uid)
    : JoinClient(service, uid, broadcasterConfig()) {}

JoinClient::JoinClient(base::QovixService* service, uint32_t uid,
                       const rtc::RtcConnectionConfiguration& config)
    : uid_(uid) {
  if (service == nullptr) return;
  connection_ = service->createRtcConnection(config);
  if (connection_) connection_->registerObserver(this);
}

JoinClient::~JoinClient() {
  if (!connection_) return;
  connection_->unregisterObserver(this);
  connection_.reset();
}

int JoinClient::setParameters(const std::string& json) {
  base::ParameterHelper* parameters = connection_ ? connection_->getParameterHelper() : nullptr;
  return parameters != nullptr ? parameters->setParameters(json.c_str()) : -1;
}

int JoinClient::join(const std::string& channel, const char* token) {
  if (!connection_) return -1;
  const std::string user = std::to_string(uid_);
  return connection_->connect(token, channel.c_str(), user.c_str());
}

int JoinClient::joinWithAccount(const std::string& channel, const std::string& account,
                                const char* token) {
  if (!connection_) return -1;
  return connection_->connect(token, channel.c_str(), account.c_str());
}

int JoinClient::leave() { return connection_ ? connection_->disconnect() : -1; }

int32_t JoinClient::state() const {
  return connection_ ? connection_->getConnectionInfo().state : 0;
}

bool JoinClient::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, done);
}

bool JoinClient::waitForState(int32_t state, std::chrono::milliseconds limit) {
  // Each state change is heard as one line, after the connection took the
  // state: the last line may already be out of date (a link that joined
  // directly is reopened once the proxy is up: connected, then reconnecting
  // at once). Then the next line is on its way, and the wait goes on.
  static const std::pair<const char*, int32_t> kStateOfLine[] = {
      {"connecting ", 2},  {"connected ", 3},    {"reconnecting ", 4},
      {"reconnected ", 3}, {"disconnected ", 1}, {"failed ", 5}};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    size_t heard = 0;
    const bool said = changed_.wait_until(lock, deadline, [&] {
      heard = lines_.size();
      for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        for (const auto& entry : kStateOfLine) {
          if (it->rfind(entry.first, 0) == 0) return entry.second == state;
        }
      }
      return false;
    });
    // Read outside the lock, which the callback worker takes to add lines.
    lock.unlock();
    const bool reached = this->state() == state;
    lock.lock();
    if (reached || !said) return reached;
    if (!changed_.wait_until(lock, deadline, [&] { return lines_.size() != heard; })) return false;
  }
}

bool JoinClient::waitForLine(const std::string& line, std::chrono::milliseconds limit) {
  return waitFor(
      [&] {
        for (const std::string& heard : lines_)
          if (heard == line) return true;
        return false;
      },
      limit);
}

std::vector<std::string> JoinClient::qualities() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return qualities_;
}

bool JoinClient::waitForQuality(const std::string& line, std::chrono::milliseconds limit,
                                size_t from) {
  return waitFor(
      [&] {
        return qualities_.size() > from &&
               std::find(qualities_.begin() + static_cast<std::ptrdiff_t>(from), qualities_.end(),
                         line) != qualities_.end();
      },
      limit);
}

bool JoinClient::waitForQualityCount(size_t count, std::chrono::milliseconds limit) {
  return waitFor([&] { return qualities_.size() >= count; }, limit);
}

size_t JoinClient::countLines(const std::string& line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

std::vector<std::string> JoinClient::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void JoinClient::clearLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void JoinClient::add(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  changed_.notify_all();
  if (hook_) hook_(line);
}

void JoinClient::onConnected(const rtc::TConnectionInfo&, int reason) {
  add("connected " + std::to_string(reason));
}
void JoinClient::onDisconnected(const rtc::TConnectionInfo&, int reason) {
  add("disconnected " + std::to_string(reason));
}
void JoinClient::onConnecting(const rtc::TConnectionInfo&, int reason) {
  add("connecting " + std::to_string(reason));
}
void JoinClient::onReconnecting(const rtc::TConnectionInfo&, int reason) {
  add("reconnecting " + std::to_string(reason));
}
void JoinClient::onReconnected(const rtc::TConnectionInfo&, int reason) {
  add("reconnected " + std::to_string(reason));
}
void JoinClient::onConnectionFailure(const rtc::TConnectionInfo&, int reason) {
  add("failed " + std::to_string(reason));
}
void JoinClient::onUserJoined(rtc::user_id_t user_id) {
  add(std::string("joined ") + (user_id != nullptr ? user_id : ""));
}
void JoinClient::onUserLeft(rtc::user_id_t user_id, int reason) {
  add(std::string("left ") + (user_id != nullptr ? user_id : "") + " " + std::to_string(reason));
}
void JoinClient::onError(int code, const char*) { add("error " + std::to_string(code)); }
void JoinClient::onPeerNetworkQuality(rtc::user_id_t user_id, int tx_quality, int rx_quality) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    qualities_.push_back("quality " + std::string(user_id != nullptr ? user_id : "") + " " +
                         std::to_string(tx_quality) + " " + std::to_string(rx_quality));
  }
  changed_.notify_all();
}
void JoinClient::onEncryptionError(int error_type) {
  add("encryption error " + std::to_string(error_type));
}

std::string logLinesWith(const std::string& file, const std::vector<std::string>& words) {
  std::ifstream in(file);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    for (const std::string& word : words) {
      if (line.find(word) == std::string::npos) continue;
      out += line + "\n";
      break;
    }
  }
  // The end of a long log is what tells.
  return out.size() > 20000 ? out.substr(out.size() - 20000) : out;
}

}  // namespace testing
}  // namespace qovix
