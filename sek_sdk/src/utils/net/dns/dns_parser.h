#ifndef SEK_SDK_SRC_UTILS_NET_DNS_DNS_PARSER_H_
#define SEK_SDK_SRC_UTILS_NET_DNS_DNS_PARSER_H_

// The process-wide front of name resolution. It hands out query ids, makes
// one DnsQuery per lookup through the installed query constructor, keeps the
// caller's callback until the answer arrives, turns the resolver's answers
// into address texts and cancels lookups whose caller has gone.
//
//   auto parser = DnsParser::create();
//   parser->setQueryFactory(&DnsQuery::create);
//   uint32_t id = parser->query(
//       [](int error, const std::vector<std::string>& ips) {...}, worker_engine,
//       "ap.example.com", {"10.0.0.53"}, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0);
//   DnsQueryHandle handle(parser, id);  // dropping it cancels the lookup
//
// Thread: the engine's thread passed to query() calls it (the lookup runs
// there and the callback comes back there). cancelQuery() may be called from
// any thread, even while query() is starting the lookup: once it
// has returned the callback is not called. A callback already running on
// another thread is waited for, unless that thread cannot go on before the
// canceller does (see CallsInProgress); a cancelling worker meanwhile runs
// the synchronous calls the callback makes to it.

#include <netdb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/calls_in_progress.h"

namespace qovix {
namespace commons {

class BaseWorker;
class DnsQuery;
class NetworkEngine;

// The id for a new query given the map of ids in use: 1 for none, else the
// largest + 1; once the largest possible id is in use, the smallest free id
// from 1 upward; 0 when none is free.
template <typename IdMap>
uint32_t chooseDnsQueryId(const IdMap& in_use) {
  if (in_use.empty()) return 1;
  uint32_t largest = in_use.rbegin()->first;
  if (largest != UINT32_MAX) return largest + 1;
  uint32_t candidate = 1;
  for (const auto& entry : in_use) {
    if (entry.first != candidate) break;
    if (candidate == UINT32_MAX) return 0;
    ++candidate;
  }
  return candidate;
}

class DnsParser {
 public:
  // (0, addresses) on success, (error, {}) when the lookup failed; the error
  // is the resolver's getaddrinfo-style code.
  using Callback = std::function<void(int error, const std::vector<std::string>& addresses)>;
  // Makes the query object of one lookup; null on failure.
  using QueryFactory = DnsQuery* (*)(std::shared_ptr<DnsParser> parser, uint32_t id);

  // clear() runs on `major_worker` (on the calling thread when it is null or
  // stopped).
  static std::shared_ptr<DnsParser> create(std::shared_ptr<BaseWorker> major_worker);
  // With the running runtime's "QovixMajorWorker" (none when it is not running).
  static std::shared_ptr<DnsParser> create();
  ~DnsParser();
  DnsParser(const DnsParser&) = delete;
  DnsParser& operator=(const DnsParser&) = delete;

  void setQueryFactory(QueryFactory factory) EXCLUDES(mutex_);

  // The query id, or 0 when there is no constructor, no free id or the query
  // does not start (the callback is then never called).
  uint32_t query(Callback callback, NetworkEngine* engine, const std::string& host,
                 const std::vector<std::string>& dns_servers, int family, int socket_type,
                 int protocol, int flags);
  // From the query object when its request ended (answer, error or cancel).
  void onResolved(uint32_t id, int error, const struct addrinfo* answers) EXCLUDES(mutex_);
  void cancelQuery(uint32_t id) EXCLUDES(mutex_);
  // Drops every callback and detaches every query; runs on the major worker.
  void clear();

  bool isPending(uint32_t id) const EXCLUDES(mutex_);
  size_t pendingCount() const EXCLUDES(mutex_);

 private:
  struct Entry {
    Callback callback;
    DnsQuery* query = nullptr;  // not owned: a started query ends its own life
    uint64_t serial = 0;        // tells an entry from a later one with the same id
  };

  explicit DnsParser(std::shared_ptr<BaseWorker> major_worker);
  void clearNow() EXCLUDES(mutex_);

  std::weak_ptr<DnsParser> self_;
  std::shared_ptr<BaseWorker> major_worker_;

  // Never held while a callback runs.
  mutable Mutex mutex_;
  QueryFactory query_factory_ GUARDED_BY(mutex_) = nullptr;
  std::map<uint32_t, Entry> pending_ GUARDED_BY(mutex_);
  uint64_t next_serial_ GUARDED_BY(mutex_) = 0;
  // Callbacks running outside the lock, keyed by query id.
  CallsInProgress calls_ GUARDED_BY(mutex_);
};

// What a caller holds for a lookup; destroying it cancels the lookup.
class DnsQueryHandle {
 public:
  DnsQueryHandle(std::shared_ptr<DnsParser> parser, uint32_t id)
      : parser_(std::move(parser)), id_(id) {}
  ~DnsQueryHandle() {
    if (parser_ != nullptr && id_ != 0) parser_->cancelQuery(id_);
  }
  DnsQueryHandle(const DnsQueryHandle&) = delete;
  DnsQueryHandle& operator=(const DnsQueryHandle&) = delete;
  uint32_t id() const { return id_; }

 private:
  std::shared_ptr<DnsParser> parser_;
  uint32_t id_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_DNS_DNS_PARSER_H_
