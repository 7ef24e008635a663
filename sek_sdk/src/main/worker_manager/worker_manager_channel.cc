#include "sek_sdk/src/main/worker_manager/worker_manager_channel.h"

#include <utility>

#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/worker_manager/worker_manager_codes.h"
#include "sek_sdk/src/main/worker_manager/worker_manager_messages.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_types/ap_event.h"

namespace qovix {
namespace worker_manager {
namespace {

using commons::kLogError;
using commons::kLogInfo;
using commons::kLogWarning;

// Server texts are outside input: a log line shows at most this much.
constexpr size_t kLoggedTextBytes = 512;

std::string logged(const std::string& text) {
  return text.size() <= kLoggedTextBytes ? text : text.substr(0, kLoggedTextBytes) + "...";
}

std::string logAddress(const commons::SocketAddress& address) {
  return commons::maskSocketAddressForLog(address);
}

base::ApConfig apConfigOf(const WorkerManagerConfig& config) {
  base::ApConfig ap;
  if (!config.apDomains.empty()) ap.domains = config.apDomains;
  if (!config.apPorts.empty()) ap.kind0Ports = config.apPorts;
  if (!config.apIpList.empty()) ap.ipv4Addresses = config.apIpList;
  ap.option = config.apOption;
  return ap;
}

bool sameApConfig(const WorkerManagerConfig& a, const WorkerManagerConfig& b) {
  return a.apDomains == b.apDomains && a.apPorts == b.apPorts && a.apIpList == b.apIpList &&
         a.apOption == b.apOption;
}

}  // namespace

WorkerManagerConfig::WorkerManagerConfig()
    : apDomains(commons::DeploymentSettings::current().workerManagerApDomains) {}

WorkerManagerChannel::WorkerManagerChannel(base::BaseContext* context,
                                           std::function<int32_t()> link_state,
                                           WorkerManagerCallbacks callbacks, WorkerClock clock)
    : context_(context),
      link_state_(std::move(link_state)),
      callbacks_(std::move(callbacks)),
      clock_(std::move(clock)),
      selector_(clock_.tick),
      alive_(std::make_shared<WorkerManagerChannel*>(this)),
      secure_(context->secureLinks()) {
  if (!clock_.tick) clock_.tick = commons::tickSourceOr(nullptr);
  if (!clock_.makeTimer) clock_.makeTimer = workerClockOn(context_->getWorker()).makeTimer;
  handlers_.insertNode(kWorkerManagerUri, [this](commons::Unpacker& unpacker,
                                                 const commons::SocketAddress*, commons::LinkKind) {
    WorkerManagerMessage message;
    if (!message.unmarshal(unpacker)) {
      logDroppedFrame(kWorkerManagerUri);
      return;
    }
    onServerMessage(message.text);
  });
  if (commons::LinkFactory* factory = context_->linkFactory()) {
    reset_observer_ = factory->addProxyChangedObserver([this] { reportCode(kWorkerLinkReset); });
  }
}

WorkerManagerChannel::~WorkerManagerChannel() {
  *alive_ = nullptr;
  if (reset_observer_ != 0 && context_->linkFactory() != nullptr) {
    context_->linkFactory()->removeObserver(reset_observer_);
  }
  disconnectAllSignals();
  link_.reset();
  alive_timer_.reset();
  gate_timer_.reset();
  ap_client_.reset();  // before the manager it belongs to
  ap_manager_.reset();
}

void WorkerManagerChannel::configure(const WorkerManagerConfig& config) {
  close();
  const bool same_access_points = ap_manager_ && sameApConfig(config, config_);
  config_ = config;
  link_type_ = config.linkType;
  if (!same_access_points) {
    disconnectAllSignals();
    ap_client_.reset();
    const base::ApConfig ap = apConfigOf(config_);
    ap_manager_ = std::make_unique<base::ApManager>(context_, &ap);
    ap_client_ = ap_manager_->createApClient();
    base::ApClientCallbacks callbacks;
    callbacks.linkStateQuery = link_state_;
    ap_client_->setCallbacks(std::move(callbacks));
    ap_client_->eventSignal.connect(
        this, [this](const rtc::ApEvent& event) { onWorkerManagerResponse(event); });
  }
  state_ = kConfigured;
}

int WorkerManagerChannel::requestWorker(const std::string& service, const std::string& request) {
  if (state_ != kConfigured) return kWorkerNotReady;
  postGated([this, service, request] {
    if (ap_client_) ap_client_->requestWorkerManager(service, request);
    state_ = kRequested;
  });
  return kWorkerOk;
}

void WorkerManagerChannel::postGated(std::function<void()> request) {
  const uint64_t now = clock_.tick();
  if (now < deadline_ms_) {
    gated_request_ = std::move(request);
    if (!gate_timer_) {
      gate_timer_ = clock_.makeTimer(deadline_ms_ - now, false, [this] {
        std::function<void()> due = std::move(gated_request_);
        gated_request_ = nullptr;
        gate_timer_.reset();
        if (due) due();
      });
    }
    return;
  }
  gate_timer_.reset();
  gated_request_ = nullptr;
  request();
}

int WorkerManagerChannel::send(const std::string& text) {
  if (!link_ || !link_->isConnected()) return kWorkerNotReady;
  if (text.size() > kMaxWorkerText) return kWorkerTextTooLong;
  return link_->sendMessage(WorkerManagerMessage(text));
}

void WorkerManagerChannel::close() {
  selector_.removeServer(currentServerAddress(), link_type_);
  link_.reset();
  alive_timer_.reset();
  if (ap_client_) ap_client_->clearRequests();
  selector_.clear();
}

commons::SocketAddress WorkerManagerChannel::currentServerAddress() const {
  if (link_ && link_->isConnected()) return link_->remoteAddress();
  return commons::SocketAddress();
}

const char* WorkerManagerChannel::codeText(uint32_t code) {
  return code > static_cast<uint32_t>(kWorkerServerError) ? ""
                                                          : workerCodeText(static_cast<int>(code));
}

void WorkerManagerChannel::onLinkConnected(commons::ILink* link, bool connected) {
  commons::log(kLogInfo, "[wm] %s - %s with %s", commons::linkTypeName(link->linkType()),
               connected ? "connected" : "disconnected", logAddress(link->remoteAddress()).c_str());
  if (link != link_.get()) return;
  if (connected) {
    if (callbacks_.onReady) {
      state_ = kReady;
      callbacks_.onReady(this);
    }
    return;
  }
  reportCode(commons::isDatagramLinkType(link->linkType()) ? kWorkerUdpError : kWorkerTcpError);
}

void WorkerManagerChannel::onLinkError(commons::ILink* link, int) {
  commons::log(kLogError, "[wm] %s - socket error with %s", commons::linkTypeName(link->linkType()),
               logAddress(link->remoteAddress()).c_str());
  if (link != link_.get()) return;
  reportCode(kWorkerSocketError);
}

void WorkerManagerChannel::onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t,
                                        uint16_t uri) {
  selector_.touchServer(link_type_, link->remoteAddress());
  handlers_.dispatchFromLink(link, unpacker, uri);
}

void WorkerManagerChannel::logDroppedFrame(uint16_t uri) {
  // A server that sends nothing but damaged frames would flood the log:
  // only the 1st, 2nd, 4th, 8th... are written.
  ++dropped_frames_;
  if ((dropped_frames_ & (dropped_frames_ - 1)) != 0) return;
  commons::log(kLogWarning, "[wm] dropped a damaged frame of uri %u (%llu so far)",
               static_cast<unsigned>(uri), static_cast<unsigned long long>(dropped_frames_));
}

void WorkerManagerChannel::onServerMessage(const std::string& text) {
  commons::JsonDocument doc;
  std::string command;
  if (doc.parse(text) && doc.isObject()) command = doc.getString("command", "");
  if (command.empty()) {
    commons::log(kLogWarning, "[wm] Get empty command, %s", logged(text).c_str());
    reportCode(kWorkerNoCommand);
    return;
  }
  if (callbacks_.onMessage) callbacks_.onMessage(this, command, text);
}

void WorkerManagerChannel::onWorkerManagerResponse(const rtc::ApEvent& event) {
  if ((event.kindBits & base::kApKindWorkerManager) == 0 || event.result != 0 ||
      state_ != kRequested) {
    return;
  }
  state_ = kAnswered;
  WorkerManagerResponse answer;
  parseWorkerManagerResponse(event.workerManagerResponse, &answer);
  if (answer.code != kWorkerAnswerOk) {
    commons::log(kLogWarning, "[wm] Server response with error: %d", static_cast<int>(answer.code));
    if (workerAnswerAdvancesBackoff(answer.code)) {
      backoff_ms_ = nextWorkerBackoffMs(backoff_ms_);
      deadline_ms_ = clock_.tick() + backoff_ms_;
    }
    reportCode(workerReportForAnswer(answer.code));
    return;
  }
  backoff_ms_ = 0;
  deadline_ms_ = 0;
  gate_timer_.reset();
  gated_request_ = nullptr;
  const bool ipv6_only = !ipv4Allowed();
  for (const WorkerServerInfo& server : answer.servers) {
    const std::string ip = commons::normalizeIpAddress(server.address);
    if (ip.empty()) {
      reportCode(kWorkerNoAddress);
      continue;
    }
    const uint32_t port = secure_ ? server.tcps : server.tcp;
    // A port past 16 bits names no port either.
    if (port == 0 || port > 0xFFFF) {
      commons::log(kLogWarning, "[wm] port is 0 in %s mode, %s", secure_ ? "tcptls" : "tcp",
                   logged(event.workerManagerResponse).c_str());
      reportCode(kWorkerNoPort);
      continue;
    }
    selector_.addServer(kWorkerKeyTcp,
                        workerServerAddress(ip, static_cast<uint16_t>(port), ipv6_only));
  }
  connectSelectedServer();
}

bool WorkerManagerChannel::ipv4Allowed() const {
  const std::shared_ptr<base::NetworkMonitor>& monitor = context_->networkMonitor();
  return !monitor || !base::isIpv6OnlyNetwork(monitor->networkInfo());
}

void WorkerManagerChannel::connectSelectedServer() {
  if (selector_.countCandidates(link_type_) == 0) {
    reportCode(kWorkerNoServer);
    return;
  }
  commons::SocketAddress address;
  if (!selector_.selectServer(&address, ipv4Allowed(), link_type_)) {
    reportCode(kWorkerNoServer);
    return;
  }
  commons::LinkFactory* factory = context_->linkFactory();
  if (factory == nullptr) return;
  commons::ILink* link = nullptr;
  if (link_type_ == kWorkerLinkUdp) {
    link = factory->createDatagramLink(this, 0, nullptr);
  } else if (link_type_ == kWorkerLinkTcp) {
    // Secure: TLS straight to the server, checked against the edge servers'
    // name; otherwise plain TCP, through the cloud proxy when there is one.
    const std::string name = commons::DeploymentSettings::current().edgeTlsServerName;
    link =
        factory->createStreamLink(this, secure_ ? 1 : 0, secure_, secure_ ? name.c_str() : nullptr);
  } else {
    return;
  }
  link_.reset(link);
  dialled_ = address;
  if (!link_ || !link_->connect(address)) {
    link_.reset();
    reportCode(link_type_ == kWorkerLinkUdp ? kWorkerUdpError : kWorkerTcpError);
    return;
  }
  if (!alive_timer_) {
    alive_timer_ = clock_.makeTimer(kAliveCheckMs, true, [this] { checkServerAlive(); });
  }
}

void WorkerManagerChannel::checkServerAlive() {
  if (selector_.expireServer(link_type_, kSilenceLimitMs, currentServerAddress())) {
    reportCode(kWorkerSilent);
  }
}

void WorkerManagerChannel::reportCode(int code) {
  alive_timer_.reset();
  if (callbacks_.onCode) {
    const uint64_t serial = ++code_serial_;
    std::weak_ptr<WorkerManagerChannel*> alive = alive_;
    std::shared_ptr<commons::BaseWorker> worker = context_->getWorker();
    if (worker) {
      worker->asyncCall(QOVIX_FROM_HERE, [alive, serial, code] {
        std::shared_ptr<WorkerManagerChannel*> channel = alive.lock();
        if (!channel || *channel == nullptr || (*channel)->code_serial_ != serial) return;
        if ((*channel)->callbacks_.onCode) (*channel)->callbacks_.onCode(*channel, code);
      });
    }
  }
  commons::log(kLogInfo, "[wm] code with %d, %s", code, codeText(static_cast<uint32_t>(code)));
}

}  // namespace worker_manager
}  // namespace qovix
