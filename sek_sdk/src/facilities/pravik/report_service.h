#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_H_

// The pravik report service: the service with its pending list, retries and
// cache rounds (this header), the report links ranked and graded per server
// (report_link_manager.h), the load-balancing client that finds the report
// servers (report_lbs_client.h, report_lbs_messages.h) and the host that runs
// them with their timers and DNS search (report_service_host.h). Report formats
// are in report/, candidate servers in server_list/.
//
// The process's report service as its users hold it: it wraps report
// payloads (packed report envelopes or counter lists) in report packets and
// delivers them to the operator's report servers, resending what is not
// acknowledged. The base context owns the one instance
// (BaseContext::getReportService); connections reach it through their
// connection context.
//
//   uint32_t words[2] = {route_high, route_low};
//   service->SendReport(envelope.data(), envelope.size(), 10, 2, 2, words);
//
// Thread: the major worker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"

namespace qovix {
namespace rtc {

struct ReportEventInfo;

class IReportService {
 public:
  virtual ~IReportService() = default;

  // Sends one report packet of `kind` with `priority`, retried up to
  // `retries` times; `words`, when given, are the packet's two routing
  // header words. 0 when the link manager took it, -2 for a null payload or
  // zero length, -1 without a network monitor, -4 when nothing was sent.
  // The report service's own name.
  // NOLINTNEXTLINE(readability-identifier-naming)
  virtual int32_t SendReport(const uint8_t* payload, uint32_t length, int32_t priority,
                             int32_t kind, int32_t retries, const uint32_t* words) = 0;
  // Sends one report event the event rules admitted: the service looks its
  // id up among the supported events, converts it and sends the envelope.
  // The event lives only for the call. 0 when sent; a service that does
  // not send events answers -1.
  // NOLINTNEXTLINE(readability-identifier-naming)
  virtual int32_t ReportEvent(const ReportEventInfo* /*event*/) { return -1; }
  // Runs and drops a stored one-shot callback, then starts the packet
  // statistics afresh (a new call begins); nothing for services that keep
  // neither.
  // NOLINTNEXTLINE(readability-identifier-naming)
  virtual void RunPendingCallback() {}
};

// Results of ReportService::SendReport.
constexpr int32_t kReportSent = 0;
constexpr int32_t kReportNoNetworkMonitor = -1;
constexpr int32_t kReportEmptyPayload = -2;
constexpr int32_t kReportNotSent = -4;

// Network type the service reads: 3 is 2G, where reports are not retried.
constexpr int kReportNetwork2G = 3;

// Bounds of the pending list and the report cache.
constexpr size_t kMaxPendingReports = 400;
constexpr size_t kMaxCachedReports = 10000;

using ReportCacheMap = std::map<int64_t, ReportCacheRecord>;

// What the service needs of the report links.
class IReportLinkSender {
 public:
  virtual ~IReportLinkSender() = default;
  // The bytes put on the wire; 0 when no link is connected.
  virtual size_t send(const std::string& packet, int32_t kind, uint32_t key_low, uint32_t key_high,
                      uint32_t sequence) = 0;
  // Counts an acknowledgement of `sequence` from `remote`.
  virtual void onAck(const std::string& remote, uint32_t sequence) = 0;
  // The four packet counters of all links for a kind (0: all kinds); false
  // when none were counted.
  virtual bool getPacketStats(int32_t /*kind*/, uint32_t /*out*/[4]) const { return false; }
  virtual void resetStats() {}
};

// What the service sends for one report event: the event's supported-table
// row, its packed envelope and its routing words.
struct ReportEventSend {
  int32_t id = 0;
  int32_t priority = 0;
  int32_t retries = 0;
  std::string envelope;
  uint32_t words[2] = {0, 0};
};

// The persistent report cache. Single records are added and removed in place
// so that an acknowledgement never copies the whole cache.
class IReportCacheStore {
 public:
  virtual ~IReportCacheStore() = default;
  virtual ReportCacheMap copy() = 0;
  virtual size_t size() = 0;
  // Adds or replaces the record under its key.
  virtual void put(const ReportCacheRecord& record) = 0;
  virtual bool erase(int64_t key) = 0;
};

// Delivers report payloads: each is sent in a report packet under a new
// sequence number; those that ask for retries wait in the pending list and
// are resent from 4 s after their first send on every retry tick until
// acknowledged or out of retries, then move to the report cache. Cached
// reports are resent by cache rounds (10 per round) for up to seven days
// until acknowledged; a report that cannot wait in the pending list (list
// full, 2G) goes into the cache at once. Destruction moves what is still
// pending into the cache so it survives to the next start.
//
// Thread: the major worker owns it; every call and timer tick runs there.
class ReportService : public IReportService {
 public:
  enum Timer { kRetryTimer = 0, kCacheTimer = 1, kCallbackTimer = 2 };
  using PendingCallback = std::function<void(ReportService* service)>;
  static constexpr uint32_t kRetryPeriodMs = 5000;
  static constexpr uint32_t kCachePeriodMs = 10000;

  struct Env {
    // Wall clock (stored in cache records) and monotonic clock (ages of
    // pending reports), both in ms.
    std::function<uint64_t()> wallMs;
    std::function<uint64_t()> monotonicMs;
    // False when there is no network monitor; else the current network type.
    std::function<bool(int* type)> networkType;
    // Starts or stops a periodic timer that calls onRetryTimer / onCacheTimer.
    std::function<void(Timer timer, uint32_t period_ms)> startTimer;
    std::function<void(Timer timer)> stopTimer;
    // The sequence number the first report follows (0: it carries 1).
    uint32_t firstSequence = 0;
    // Runs a task on the service's worker and waits for it (inline when
    // empty or already there): ReportEvent and ReportCounters come from any
    // thread.
    std::function<void(const std::function<void()>& task)> runOnWorker;
    // Looks an event up in the supported-event table and converts it; false
    // for an id the table does not hold (out->id still names it).
    std::function<bool(const ReportEventInfo& event, ReportEventSend* out)> describeEvent;
  };

  struct Counters {
    uint32_t sequence = 0;
    size_t pending = 0;
    size_t cacheResends = 0;
    uint64_t txBytes = 0;
    uint64_t rxBytes = 0;
    uint64_t cacheDropped = 0;  // records lost to the cache bound
  };

  ReportService(Env env, IReportLinkSender* links, IReportCacheStore* cache);
  ~ReportService() override;
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t SendReport(const uint8_t* payload, uint32_t length, int32_t priority, int32_t kind,
                     int32_t retries, const uint32_t* words) override;
  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t ReportEvent(const ReportEventInfo* event) override;
  // A packed counter envelope; `routing` is the first counter's 64-bit
  // routing value (high half word 4, low half word 5). Sent with priority
  // 10, kind 2 and 2 retries. -1 for an empty payload. Any thread.
  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t ReportCounters(const std::string& payload, uint64_t routing);
  // Runs the callback stored before (if any), stores `callback` and runs it
  // once after `delay_ms` (onPendingCallbackTimer).
  // NOLINTNEXTLINE(readability-identifier-naming)
  void SetPendingCallback(PendingCallback callback, uint32_t delay_ms);
  // Runs and drops the stored callback, then resets the packet statistics.
  // NOLINTNEXTLINE(readability-identifier-naming)
  void RunPendingCallback() override;
  // Kind 0 all packets, 1 events, 2 counters: packetsSent, acksReceived,
  // distinctSent, distinctAcked.
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool GetPacketStats(int32_t kind, uint32_t out[4]) const;
  void onPendingCallbackTimer();
  // Mode 0, 1 or 2; larger values are ignored.
  // NOLINTNEXTLINE(readability-identifier-naming)
  void SetReportMode(uint32_t mode);
  // One datagram a report link received. Short or inconsistent datagrams are
  // dropped. Returns the received byte count so far.
  // NOLINTNEXTLINE(readability-identifier-naming)
  uint64_t OnResponse(const std::string& remote, const uint8_t* data, size_t size);

  void onRetryTimer();
  void onCacheTimer();

  Counters counters() const;

 private:
  struct PendingReport {
    int32_t retriesLeft = 0;
    uint64_t sendTime = 0;  // wall clock, kept in the cache record
    uint64_t sendTick = 0;  // monotonic, for the age
    int32_t priority = 0;
    uint32_t word4 = 0;
    uint32_t word5 = 0;
    std::string payload;
    int32_t kind = 0;
    uint64_t key = 0;
  };

  void retryPending();
  void sendCachedReports();
  int32_t resendItem(uint32_t sequence, const PendingReport& item);
  size_t sendPacket(uint32_t sequence, uint8_t flags, const PendingReport& item);
  // Puts a report into the cache, dropping the oldest record at the bound.
  void cacheReport(const PendingReport& item);
  void flushPendingToCache();
  bool is2G() const;
  // One info line with the sequence, pending count, bytes and cache size.
  void logStats();

  Env env_;
  IReportLinkSender* links_;
  IReportCacheStore* cache_;
  bool retry_timer_ = false;
  bool cache_timer_ = false;
  uint32_t sequence_ = 0;
  std::map<uint32_t, PendingReport> pending_;
  // A copy of a cached report waiting for its acknowledgement.
  struct CacheCopy {
    int64_t key = 0;
    uint64_t sendTick = 0;  // monotonic
  };
  void trackCacheCopy(uint32_t sequence, int64_t key);
  std::map<uint32_t, CacheCopy> cache_resends_;  // by sequence
  uint64_t tx_bytes_ = 0;
  uint64_t rx_bytes_ = 0;
  uint64_t cache_dropped_ = 0;
  uint64_t last_stats_log_tick_ = 0;  // monotonic
  uint32_t report_mode_ = 0;
  PendingCallback pending_callback_;
  bool callback_timer_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_SERVICE_H_
