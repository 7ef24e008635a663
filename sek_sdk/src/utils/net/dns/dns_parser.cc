#include "sek_sdk/src/utils/net/dns/dns_parser.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_query.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "sek_sdk/src/utils/utilities_context.h"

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
  std::lock_guard<std::mutex> lock(mutex_);
  query_factory_ = factory;
}

uint32_t DnsParser::query(Callback callback, NetworkEngine* engine, const std::string& host,
                          const std::vector<std::string>& dns_servers, int family, int socket_type,
                          int protocol, int flags) {
  QueryFactory factory;
  uint32_t id;
  uint64_t serial;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
  bool started = query != nullptr &&
                 query->start(engine, host, dns_servers, family, socket_type, protocol, flags);
  Callback dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(id);
    // Gone already when the answer came inside start() or clear() ran (and
    // the id may have been given out again since).
    bool ours = it != pending_.end() && it->second.serial == serial;
    if (started) {
      if (ours) it->second.query = query;
      return id;
    }
    // A query that did not start never reports back: its entry goes now.
    if (ours) {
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
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    callback = std::move(it->second.callback);
    pending_.erase(it);
    if (!callback) return;
    running_.emplace(id, std::this_thread::get_id());
  }

  std::vector<std::string> addresses;
  if (error == 0) {
    for (const struct addrinfo* ai = answers; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {0};
      if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
        if (inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof(text)) == nullptr) continue;
      } else if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof(text)) == nullptr) continue;
        commons::log(kLogInfo, "[dns] parsed ip %s", maskForLog(text, '.').c_str());
      } else {
        continue;
      }
      std::string accepted = acceptedAddress(text);
      if (!accepted.empty()) addresses.push_back(std::move(accepted));
    }
  }
  callback(error, addresses);
  callback = nullptr;

  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto range = running_.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == std::this_thread::get_id()) {
        running_.erase(it);
        break;
      }
    }
  }
  running_done_.notify_all();
}

void DnsParser::waitForRunningLocked(std::unique_lock<std::mutex>* lock, uint32_t id) {
  const std::thread::id me = std::this_thread::get_id();
  running_done_.wait(*lock, [&] {
    for (const auto& run : running_) {
      if ((id == 0 || run.first == id) && run.second != me) return false;
    }
    return true;
  });
}

void DnsParser::cancelQuery(uint32_t id) {
  Callback dropped;
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = pending_.find(id);
  if (it != pending_.end()) {
    dropped = std::move(it->second.callback);
    // The entry stays until the cancelled request reports back. The query is
    // alive while its entry exists: it reports (taking this lock) before it
    // ends itself.
    if (it->second.query != nullptr) it->second.query->cancel(false);
  }
  waitForRunningLocked(&lock, id);
  lock.unlock();
}

void DnsParser::clear() {
  if (major_worker_ != nullptr && major_worker_->syncCall(QOVIX_FROM_HERE, [this] {
        clearNow();
        return 0;
      }) == 0) {
    return;
  }
  // No major worker (or it is stopped): the table is locked anyway.
  clearNow();
}

void DnsParser::clearNow() {
  std::map<uint32_t, Entry> entries;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    entries.swap(pending_);
    for (auto& entry : entries) {
      // Detached, the query's answer reaches nobody and its reference to the
      // parser goes, so the parser can be freed.
      if (entry.second.query != nullptr) entry.second.query->cancel(true);
      entry.second.query = nullptr;
    }
    waitForRunningLocked(&lock, 0);
  }
  // Callbacks are destroyed outside the lock.
}

bool DnsParser::isPending(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.count(id) != 0;
}

size_t DnsParser::pendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

}  // namespace commons
}  // namespace qovix
