#include "sek_sdk/src/utils/net/dns/dns_query.h"

#include <event2/dns.h>
#include <event2/event.h>
#include <event2/util.h>

#include <cstdio>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"

namespace qovix {
namespace commons {

namespace {

// evdns reports name-server trouble through its own log hook; it goes to the
// SDK log instead of standard error.
void evdnsLog(int is_warning, const char* message) {
  commons::log(is_warning != 0 ? kLogWarning : kLogDebug, "[dns] %s", message);
}

void installEvdnsLog() {
  static std::once_flag once;
  std::call_once(once, [] { evdns_set_log_fn(&evdnsLog); });
}

}  // namespace

DnsQuery::DnsQuery(std::shared_ptr<DnsParser> resolver, uint32_t id)
    : id_(id), resolver_(std::move(resolver)) {}

DnsQuery::~DnsQuery() {
  if (cancel_event_ != nullptr) event_free(cancel_event_);
  // Requests still open are dropped without a report.
  if (base_ != nullptr) evdns_base_free(base_, 0);
}

DnsQuery* DnsQuery::create(std::shared_ptr<DnsParser> resolver, uint32_t id) {
  return new DnsQuery(std::move(resolver), id);
}

bool DnsQuery::start(NetworkEngine* engine, const std::string& host,
                     const std::vector<std::string>& dns_servers, int family, int socket_type,
                     int protocol, int flags) {
  installEvdnsLog();
  event_base* loop = engine != nullptr ? engine->base() : nullptr;
  base_ = loop != nullptr ? evdns_base_new(loop, 0) : nullptr;
  if (base_ == nullptr) {
    commons::log(kLogWarning, "[dns] cannot create evdns for query");
    return false;
  }
  bool named = false;
  for (const auto& server : dns_servers) {
    if (server.empty()) continue;
    named = true;
    evdns_base_nameserver_ip_add(base_, server.c_str());
  }
  // The servers a caller names are the servers asked; the system's are the
  // fall-back, without libevent's implicit 127.0.0.1.
  if (!named) {
    evdns_base_resolv_conf_parse(base_, DNS_OPTIONS_ALL | DNS_OPTION_NAMESERVERS_NO_DEFAULT,
                                 options_.systemConfigPath.c_str());
  }
  if (evdns_base_count_nameservers(base_) == 0) {
    commons::log(kLogWarning, "[dns] cannot find dns server");
    return false;
  }
  if (options_.timeoutMs > 0) {
    char seconds[32];
    snprintf(seconds, sizeof(seconds), "%d.%03d", options_.timeoutMs / 1000,
             options_.timeoutMs % 1000);
    evdns_base_set_option(base_, "timeout:", seconds);
  }
  if (options_.attempts > 0)
    evdns_base_set_option(base_, "attempts:", std::to_string(options_.attempts).c_str());

  event* cancel_event = event_new(loop, -1, 0, &DnsQuery::onCancel, this);
  if (cancel_event == nullptr) {
    commons::log(kLogWarning, "[dns] cannot create evdns for query");
    return false;
  }
  {
    MutexLock lock(&mutex_);
    cancel_event_ = cancel_event;
  }

  evutil_addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = socket_type;
  hints.ai_protocol = protocol;
  starting_ = true;
  request_ = evdns_getaddrinfo(base_, host.c_str(), nullptr, &hints, &DnsQuery::onResult, this);
  starting_ = false;
  if (ended_while_starting_) {
    // libevent answered (an address literal) or failed inside the call; the
    // report has been made and nothing refers to this query any more.
    delete this;
    return true;
  }
  MutexLock lock(&mutex_);
  // A cancel that came before the event existed could not raise it.
  if (cancel_requested_) event_active(cancel_event_, EV_TIMEOUT, 0);
  return true;
}

void DnsQuery::cancel(bool detach) {
  std::shared_ptr<DnsParser> dropped;  // released outside the lock
  MutexLock lock(&mutex_);
  cancel_requested_ = true;
  // The request belongs to the engine's thread; the cancellation runs there.
  if (cancel_event_ != nullptr) event_active(cancel_event_, EV_TIMEOUT, 0);
  if (detach) dropped = std::move(resolver_);
}

void DnsQuery::onCancel(int, short, void* arg) {
  auto* self = static_cast<DnsQuery*>(arg);
  // libevent reports the cancellation later through onResult.
  if (self->request_ != nullptr) evdns_getaddrinfo_cancel(self->request_);
}

void DnsQuery::onResult(int result, struct addrinfo* answers, void* arg) {
  auto* self = static_cast<DnsQuery*>(arg);
  self->request_ = nullptr;
  std::shared_ptr<DnsParser> resolver;
  {
    MutexLock lock(&self->mutex_);
    resolver = self->resolver_;
  }
  if (resolver != nullptr) resolver->onResolved(self->id_, result, answers);
  if (answers != nullptr) evutil_freeaddrinfo(answers);
  if (self->starting_) {
    self->ended_while_starting_ = true;
    return;
  }
  delete self;
}

}  // namespace commons
}  // namespace qovix
