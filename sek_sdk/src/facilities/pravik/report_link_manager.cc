#include "sek_sdk/src/facilities/pravik/report_link_manager.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {
namespace {

// What a copy costs on the wire beyond its bytes (IP and UDP headers).
constexpr size_t kDatagramOverhead = 28;
constexpr uint32_t kMinGradedCopies = 50;
constexpr int32_t kTwoCopiesBelowGrade = 3;
constexpr size_t kConnectedLinks = 2;

bool sameCounters(const ReportLinkCounters& a, const ReportLinkCounters& b) {
  return a.packetsSent == b.packetsSent && a.acksReceived == b.acksReceived &&
         a.distinctSent == b.distinctSent && a.distinctAcked == b.distinctAcked;
}

// Exact address match: IPv4 by address and port, IPv6 by flow information,
// address and port, other families by family alone.
bool sameAddress(const commons::SocketAddress& a, const commons::SocketAddress& b) {
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&a);
  const sockaddr* sb = reinterpret_cast<const sockaddr*>(&b);
  if (sa->sa_family != sb->sa_family) return false;
  if (sa->sa_family == AF_INET) {
    const auto* ia = reinterpret_cast<const sockaddr_in*>(&a);
    const auto* ib = reinterpret_cast<const sockaddr_in*>(&b);
    return ia->sin_port == ib->sin_port && ia->sin_addr.s_addr == ib->sin_addr.s_addr;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* ia = reinterpret_cast<const sockaddr_in6*>(&a);
    const auto* ib = reinterpret_cast<const sockaddr_in6*>(&b);
    return ia->sin6_port == ib->sin6_port && ia->sin6_flowinfo == ib->sin6_flowinfo &&
           std::memcmp(&ia->sin6_addr, &ib->sin6_addr, sizeof(ia->sin6_addr)) == 0;
  }
  return true;
}

}  // namespace

int gradeReportDelivery(uint32_t sent, uint32_t acked) {
  if (sent < kMinGradedCopies) return -1;
  const uint32_t ratio = static_cast<uint32_t>(static_cast<uint64_t>(acked) * 100 / sent);
  if (ratio > 97) return 4;
  if (ratio >= 90) return 3;
  if (ratio >= 70) return 2;
  if (ratio >= 50) return 1;
  return 0;
}

ReportLink::ReportLink(ReportLinkManager* owner, const commons::SocketAddress& address,
                       int32_t priority)
    : owner_(owner),
      address_(address),
      address_text_(commons::formatSocketAddress(address)),
      priority_(priority) {}

ReportLink::~ReportLink() { close(); }

bool ReportLink::startTransport() {
  commons::LinkSpec spec;
  spec.kind = commons::kLinkSpecTransport;
  spec.worker = owner_->env_.worker;
  transport_.reset();
  commons::ILink* made =
      owner_->env_.maker != nullptr ? owner_->env_.maker->makeLink(this, spec) : nullptr;
  if (made == nullptr) {
    // No transport of this kind here: the link stays idle, never in flight.
    commons::log(commons::kLogWarning, "[rs] link to %s: no transport link available",
                 commons::maskSocketAddressForLog(address_).c_str());
    connecting_ = false;
    connect_start_ = 0;
    return false;
  }
  transport_.reset(made);
  connecting_ = true;
  connect_start_ = owner_->env_.tickMs();
  if (!transport_->connect(address_)) {
    transport_.reset();
    connecting_ = false;
    connect_start_ = 0;
    return false;
  }
  return true;
}

bool ReportLink::connect() {
  if (connected_ || connecting_) return false;
  return startTransport();
}

bool ReportLink::close() {
  if (transport_ == nullptr) return false;
  transport_.reset();
  connected_ = false;
  connecting_ = false;
  connect_start_ = 0;
  return true;
}

void ReportLink::renew() {
  connected_ = false;
  if (transport_ != nullptr) startTransport();
}

void ReportLink::onLinkConnected(commons::ILink* link, bool connected) {
  if (link != transport_.get() || !connected) return;  // the watchdog handles failures
  commons::log(commons::kLogInfo, "[rs] link %s to %s connected",
               commons::linkTypeName(link->linkType()), address_text_.c_str());
  connected_ = true;
  connecting_ = false;
}

void ReportLink::onLinkError(commons::ILink* link, int /*reason*/) {
  if (link != transport_.get()) return;
  commons::log(commons::kLogInfo, "[rs] link %s to %s, error try to connect again",
               commons::linkTypeName(link->linkType()), address_text_.c_str());
  connected_ = false;
  // The failed link may be inside its own callback: release() defers it.
  startTransport();
}

void ReportLink::onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker,
                              uint16_t server_type, uint16_t uri) {
  if (link != transport_.get() || !owner_->callback_) return;
  owner_->callback_(commons::formatSocketAddress(link->remoteAddress()), unpacker, server_type,
                    uri);
}

ReportLinkManager::ReportLinkManager(Env env, MessageCallback callback)
    : env_(std::move(env)), callback_(std::move(callback)), stats_(env_.statsEnv) {}

ReportLinkManager::~ReportLinkManager() {
  links_.clear();
  setTimer(kWatchdogTimer, false);
  setTimer(kStatsTimer, false);
  stats_.clear();
}

void ReportLinkManager::setTimer(Timer timer, bool on) {
  if (on) {
    timers_[timer] = true;
    if (env_.startTimer) {
      env_.startTimer(timer, timer == kStatsTimer ? kStatsPeriodMs : kWatchdogPeriodMs);
    }
  } else if (timers_[timer]) {
    timers_[timer] = false;
    if (env_.stopTimer) env_.stopTimer(timer);
  }
}

void ReportLinkManager::startStatsTimer() {
  if (!timers_[kStatsTimer]) setTimer(kStatsTimer, true);
}

void ReportLinkManager::addOrRaise(const commons::SocketAddress& address, int32_t priority) {
  for (auto& link : links_) {
    if (!sameAddress(link->address(), address)) continue;
    if (link->priority() < priority) {
      commons::log(commons::kLogInfo, "[rs] updateServers %s, priority from %d to %d",
                   commons::maskSocketAddressForLog(address).c_str(), link->priority(), priority);
      link->raisePriority(priority);
    }
    return;
  }
  commons::log(commons::kLogInfo, "[rs] updateServers %s, priority %d",
               commons::maskSocketAddressForLog(address).c_str(), priority);
  links_.push_back(std::make_unique<ReportLink>(this, address, priority));
}

void ReportLinkManager::UpdateServers(const std::vector<std::string>& hosts, int32_t priority) {
  for (const auto& host : hosts) {
    const commons::SocketAddress address = commons::makeSocketAddress(host, env_.serverPort);
    if (reinterpret_cast<const sockaddr*>(&address)->sa_family == 0) continue;  // not an IP text
    addOrRaise(address, priority);
  }
  rerank();
}

void ReportLinkManager::UpdateServers(const std::vector<commons::SocketAddress>& addresses,
                                      int32_t priority) {
  for (const auto& address : addresses) addOrRaise(address, priority);
  rerank();
}

void ReportLinkManager::rerank() {
  std::vector<std::unique_ptr<ReportLink>> ordered;
  ordered.reserve(links_.size());
  for (auto& link : links_) ordered.push_back(std::move(link));
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return a->priority() + a->bonus() > b->priority() + b->bonus();
  });
  links_.clear();
  bool started = false;
  size_t index = 0;
  for (auto& link : ordered) {
    if (index++ < kConnectedLinks) {
      started = link->connect() || started;
    } else {
      link->close();
    }
    links_.push_back(std::move(link));
  }
  if (started) setTimer(kWatchdogTimer, true);
}

void ReportLinkManager::onWatchdogTimer() {
  const uint64_t now = env_.tickMs();
  bool changed = false;
  bool waiting = false;
  for (auto& link : links_) {
    if (!link->connecting()) continue;
    waiting = true;
    if (now - link->connect_start_ > kConnectTimeoutMs && link->bonus_ != 0) {
      link->bonus_ = 0;
      changed = true;
    }
  }
  if (changed) rerank();
  waiting = false;
  for (auto& link : links_) waiting = waiting || link->connecting();
  if (!waiting) setTimer(kWatchdogTimer, false);
}

size_t ReportLinkManager::send(const std::string& packet, int32_t kind, uint32_t key_low,
                               uint32_t key_high, uint32_t sequence) {
  const size_t copies = delivery_grade_ < kTwoCopiesBelowGrade ? 2 : 1;
  const uint64_t key = (static_cast<uint64_t>(key_high) << 32) | key_low;
  size_t sent = 0;
  size_t taken = 0;
  for (auto& link : links_) {
    if (taken >= copies) break;
    if (!link->connected() || link->transport() == nullptr) continue;
    ++taken;
    link->transport()->sendData(reinterpret_cast<const uint8_t*>(packet.data()),
                                static_cast<uint32_t>(packet.size()));
    stats_.recordSend(commons::formatSocketAddress(link->transport()->remoteAddress()), kind, key,
                      sequence);
    sent += packet.size() + kDatagramOverhead;
  }
  if (sent != 0) startStatsTimer();
  return sent;
}

void ReportLinkManager::onAck(const std::string& remote, uint32_t sequence) {
  stats_.recordAck(remote, sequence);
  startStatsTimer();
}

bool ReportLinkManager::grade(const ReportLinkCounters& now, ReportLinkCounters* baseline,
                              int32_t* grade_out) {
  const int result = gradeReportDelivery(now.packetsSent - baseline->packetsSent,
                                         now.acksReceived - baseline->acksReceived);
  if (result < 0) return false;
  *grade_out = result;
  *baseline = now;
  return true;
}

void ReportLinkManager::onStatsTimer() {
  bool changed = false;
  for (auto& link : links_) {
    ReportLinkCounters now;
    if (!stats_.getCounters(link->addressText(), 0, &now)) continue;
    changed = changed || !sameCounters(now, link->last_counters_);
    grade(now, &link->baseline_, &link->bonus_);
    link->last_counters_ = now;
    commons::log(commons::kLogDebug, "[rs] link %s, totalPackets: %u/%u, validPackets: %u/%u",
                 commons::maskSocketAddressForLog(link->address()).c_str(), now.acksReceived,
                 now.packetsSent, now.distinctAcked, now.distinctSent);
  }
  ReportLinkCounters all;
  if (stats_.getAggregate(0, &all)) {
    changed = changed || !sameCounters(all, last_counters_);
    grade(all, &baseline_, &delivery_grade_);
    last_counters_ = all;
    commons::log(commons::kLogDebug, "[rs] totalPackets: %u/%u, validPackets: %u/%u",
                 all.acksReceived, all.packetsSent, all.distinctAcked, all.distinctSent);
  }
  if (changed) {
    rerank();
  } else {
    setTimer(kStatsTimer, false);
  }
}

bool ReportLinkManager::GetPacketStats(int32_t kind, ReportLinkCounters* out) const {
  return stats_.getAggregate(kind, out);
}

bool ReportLinkManager::getPacketStats(int32_t kind, uint32_t out[4]) const {
  ReportLinkCounters counters;
  if (!stats_.getAggregate(kind, &counters)) return false;
  out[0] = counters.packetsSent;
  out[1] = counters.acksReceived;
  out[2] = counters.distinctSent;
  out[3] = counters.distinctAcked;
  return true;
}

void ReportLinkManager::ResetStats() {
  delivery_grade_ = kFullGrade;
  baseline_ = ReportLinkCounters();
  last_counters_ = ReportLinkCounters();
  for (auto& link : links_) {
    link->baseline_ = ReportLinkCounters();
    link->last_counters_ = ReportLinkCounters();
    link->bonus_ = kFullGrade;
    // A running attempt gets a fresh connect clock rather than a zero one,
    // which the watchdog would read as an attempt timed out long ago.
    link->connect_start_ = link->connecting() ? env_.tickMs() : 0;
  }
  setTimer(kStatsTimer, false);
  stats_.clear();
}

void ReportLinkManager::ClearLinks() { links_.clear(); }

void ReportLinkManager::renewLinks() {
  for (auto& link : links_) link->renew();
}

}  // namespace rtc
}  // namespace qovix
