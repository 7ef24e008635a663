#include "sek_sdk/src/utils/net/dns/dns_parser.h"

#include <netinet/in.h>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_query.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace commons {

namespace {

// An answer's address text as the callers get it: "" when it is not usable.
std::string acceptedAddress(const std::string& text) {
  std::string normalized = normalizeIpAddress(text);
  if (normalized.empty() || normalized == "0.0.0.0") return "";
  if (isDottedQuad(normalized) || normalized.find(':') != std::string::npos) return normalized;
  return "";
}

}  // namespace

std::shared_ptr<DnsParser> DnsParser::create() {
  std::shared_ptr<BaseWorker> major;
  UtilitiesContext* context = utilitiesContext();
  if (context != nullptr && context->threadPool != nullptr)
    major = context->threadPool->majorWorker();
  return create(std::move(major));
}

std::shared_ptr<DnsParser> DnsParser::create(std::shared_ptr<BaseWorker> major_worker) {
  std::shared_ptr<DnsParser> parser(new DnsParser(std::move(major_worker)));
  parser->self_ = parser;
  return parser;
}

DnsParser::DnsParser(std::shared_ptr<BaseWorker> major_worker)
    : major_worker_(std::move(major_worker)) {}

DnsParser::~DnsParser() {
  // Queries still attached hold a reference, so none is left here; entries
  // that remain belong to detached or never started queries.
  clearNow();
}

void DnsParser::setQueryFactory(QueryFactory factory) {
  MutexLock lock(&mutex_);
  query_factory_ = factory;
}

uint32_t DnsParser::query(Callback callback, NetworkEngine* engine, const std::string& host,
                          const std::vector<std::string>& dns_servers, int family, int socket_type,
                          int protocol, int flags) {
  QueryFactory factory;
  uint32_t id;
  uint64_t serial;
  {
    MutexLock lock(&mutex_);
    factory = query_factory_;
    if (factory == nullptr) return 0;
    id = chooseDnsQueryId(pending_);
    if (id == 0) return 0;
    serial = ++next_serial_;
    Entry& entry = pending_[id];
    entry.callback = std::move(callback);
    entry.serial = serial;
  }
  std::shared_ptr<DnsParser> self = self_.lock();
  DnsQuery* query = self != nullptr ? factory(self, id) : nullptr;
  self.reset();
  {
    MutexLock lock(&mutex_);
    auto it = pending_.find(id);
    // Gone already when clear() ran meanwhile (and the id may have been given
    // out again since).
    bool ours = it != pending_.end() && it->second.serial == serial;
    if (ours && query != nullptr) {
      // Entered before the start, so that a cancel or clear() arriving while
      // the lookup starts reaches the query.
      it->second.query = query;
    } else {
      Callback dropped;
      if (ours) {
        dropped = std::move(it->second.callback);
        pending_.erase(it);
      }
      delete query;
      return 0;
    }
  }
  if (query->start(engine, host, dns_servers, family, socket_type, protocol, flags)) return id;
  Callback dropped;
  {
    MutexLock lock(&mutex_);
    // A query that did not start never reports back: its entry goes now
    // (unless clear() took it meanwhile), and nothing refers to it after this.
    auto it = pending_.find(id);
    if (it != pending_.end() && it->second.serial == serial) {
      dropped = std::move(it->second.callback);
      pending_.erase(it);
    }
  }
  delete query;
  return 0;
}

void DnsParser::onResolved(uint32_t id, int error, const struct addrinfo* answers) {
  Callback callback;
  {
    MutexLock lock(&mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    callback = std::move(it->second.callback);
    pending_.erase(it);
    if (!callback) return;
    calls_.begin(id);
  }

  std::vector<std::string> addresses;
  if (error == 0) {
    for (const struct addrinfo* ai = answers; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_addr == nullptr) continue;
      const bool v6 = ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6);
      const bool v4 = ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in);
      if (!v6 && !v4) continue;
      // Numeric, without a lookup; a scoped IPv6 address comes with its zone.
      char text[NI_MAXHOST] = {0};
      if (getnameinfo(ai->ai_addr, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), text,
                      sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0) {
        continue;
      }
      if (v4) commons::log(kLogInfo, "[dns] parsed ip %s", maskForLog(text, '.').c_str());
      std::string accepted = acceptedAddress(text);
      if (!accepted.empty()) addresses.push_back(std::move(accepted));
    }
  }
  callback(error, addresses);
  callback = nullptr;

  MutexLock lock(&mutex_);
  calls_.end(id);
}

void DnsParser::cancelQuery(uint32_t id) {
  Callback dropped;
  std::unique_lock<std::mutex> lock(mutex_.native());
  mutex_.assertHeld();
  auto it = pending_.find(id);
  if (it != pending_.end()) {
    dropped = std::move(it->second.callback);
    // The entry stays until the cancelled request reports back. The query is
    // alive while its entry exists: it reports (taking this lock) before it
    // ends itself, and a query that fails to start is deleted only once its
    // entry is gone.
    if (it->second.query != nullptr) it->second.query->cancel(false);
  }
  calls_.waitFor(&lock, id);
  lock.unlock();
}

void DnsParser::clear() {
  if (major_worker_ != nullptr && major_worker_
                                      ->syncCall(QOVIX_FROM_HERE,
                                                 [this] {
                                                   clearNow();
                                                   return 0;
                                                 })
                                      .ran()) {
    return;
  }
  // No major worker (or it is stopped): the table is locked anyway.
  clearNow();
}

void DnsParser::clearNow() {
  std::map<uint32_t, Entry> entries;
  {
    std::unique_lock<std::mutex> lock(mutex_.native());
    mutex_.assertHeld();
    entries.swap(pending_);
    for (auto& entry : entries) {
      // Detached, the query's answer reaches nobody and its reference to the
      // parser goes, so the parser can be freed.
      if (entry.second.query != nullptr) entry.second.query->cancel(true);
      entry.second.query = nullptr;
    }
    calls_.waitForAll(&lock);
  }
  // Callbacks are destroyed outside the lock.
}

bool DnsParser::isPending(uint32_t id) const {
  MutexLock lock(&mutex_);
  return pending_.count(id) != 0;
}

size_t DnsParser::pendingCount() const {
  MutexLock lock(&mutex_);
  return pending_.size();
}

}  // namespace commons
}  // namespace qovix
