#ifndef SEK_SDK_SRC_UTILS_NET_DNS_DNS_QUERY_H_
#define SEK_SDK_SRC_UTILS_NET_DNS_DNS_QUERY_H_

// One host-name lookup on a worker's NetworkEngine with libevent's
// asynchronous resolver (evdns). Each query has its own evdns base and so
// its own name servers. The answer goes to the DnsParser that made the query,
// which keeps the pending lookups by id; a started query ends its own life
// once its request has ended (answer, error or cancellation).

#include <netdb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

struct evdns_base;
struct evdns_getaddrinfo_request;
struct event;

namespace qovix {
namespace commons {

class DnsParser;
class NetworkEngine;

struct DnsQueryOptions {
  // Read for the name servers when the caller names none.
  std::string systemConfigPath = "/etc/resolv.conf";
  // Per-attempt time-out and attempts per name server; 0 keeps libevent's
  // defaults (5 s, 3 attempts).
  int timeoutMs = 0;
  int attempts = 0;
};

// Thread: its engine's thread starts and runs it; cancel() may come from any
// thread.
class DnsQuery {
 public:
  DnsQuery(std::shared_ptr<DnsParser> resolver, uint32_t id);
  virtual ~DnsQuery();
  DnsQuery(const DnsQuery&) = delete;
  DnsQuery& operator=(const DnsQuery&) = delete;

  // The query constructor installed into the parser.
  static DnsQuery* create(std::shared_ptr<DnsParser> resolver, uint32_t id);

  // Starts resolving `host` with the given getaddrinfo hints. The name
  // servers are the non-empty texts of `dns_servers` ("ip" or "ip:port");
  // with none given, those of the system configuration. False (and the
  // object stays with its maker) when the resolver cannot be set up or no
  // name server is known; true means the query will report back and then
  // destroy itself.
  virtual bool start(NetworkEngine* engine, const std::string& host,
                     const std::vector<std::string>& dns_servers, int family, int socket_type,
                     int protocol, int flags);
  // Cancels the request (it then reports the cancellation), also when it
  // comes before or while start() runs on the engine's thread: the request
  // is then cancelled as soon as it exists. With `detach` also drops the
  // reference to the parser, so nothing reaches it any more.
  virtual void cancel(bool detach);

  void setOptions(const DnsQueryOptions& options) { options_ = options; }
  uint32_t id() const { return id_; }

 private:
  static void onResult(int result, struct addrinfo* answers, void* arg);
  static void onCancel(int fd, short what, void* arg);

  // Used on the engine's thread only.
  evdns_base* base_ = nullptr;
  evdns_getaddrinfo_request* request_ = nullptr;
  bool starting_ = false;
  bool ended_while_starting_ = false;
  uint32_t id_;
  DnsQueryOptions options_;

  // Guards the fields below, which cancel() uses from any thread.
  Mutex mutex_;
  std::shared_ptr<DnsParser> resolver_ GUARDED_BY(mutex_);
  // Carries cancellation to the engine's thread, where the request lives;
  // null until start() has made it.
  event* cancel_event_ GUARDED_BY(mutex_) = nullptr;
  bool cancel_requested_ GUARDED_BY(mutex_) = false;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_DNS_DNS_QUERY_H_
