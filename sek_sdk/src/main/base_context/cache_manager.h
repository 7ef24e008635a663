#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_CACHE_MANAGER_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_CACHE_MANAGER_H_

// What the SDK remembers between runs: the normal cache document (install
// id, session ids, cached items such as DNS answers) and the undelivered
// report records, written to the two cache files every ten minutes, on
// request and at teardown. Items are records of the server protocols'
// binary layout kept in bytes fields of the document:
//
//   u16 length | u16 version 1 | u16 type | body
//
// Every public operation runs as a synchronous task on the major worker
// (inline when called there), so callers on other threads block until it has
// run. Results are copies. The files are read and written on a writer worker
// of the manager's own: a write syncs the disk, which on a busy machine takes
// hundreds of milliseconds that the major worker (every call's engine) must
// not wait. A document is packed on the major worker and handed over whole,
// writes land in the order they were made, and a flush asked from another
// thread returns once its files are written.
//
//   CacheManager cache(data_dir);
//   cache.initialize();
//   std::string id = cache.getInstallId();
//   cache.setCacheDocValue("lastsid", sid);
//   cache.flush(kNormalCacheType);

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/main/base_context/cache_file_manager.h"

namespace qovix {
namespace commons {
class BaseWorker;
class DnsQueryHandle;
class IoTimer;
}  // namespace commons

namespace rtc {
class ReportEventType;
}  // namespace rtc

namespace base {

class NetworkMonitor;

constexpr uint32_t kCacheFlushIntervalMs = 600000;
constexpr size_t kMaxCacheRecordSize = 65535;
constexpr uint64_t kDnsCacheLifeSeconds = 86400;
constexpr uint64_t kDnsCacheRefreshSeconds = 43200;
// Bounds of the DNS caches; past them the expired, then the least recently
// stored answers go first.
constexpr size_t kDnsCacheMaxNetworks = 16;
constexpr size_t kDnsCacheMaxDomains = 32;
constexpr size_t kDnsCacheMaxAddresses = 16;
constexpr size_t kDnsCacheMaxUuidDomains = 64;

constexpr int kFlushBothCaches = 2;

struct DnsCacheEntry {
  uint64_t expiry = 0;  // seconds since the epoch; 0 never expires
  std::vector<std::string> addresses;
};
using DnsCacheByKey = std::map<std::string, std::map<std::string, DnsCacheEntry>>;
using ReportRecordMap = std::map<int64_t, rtc::ReportCacheRecord>;

class CacheManager;

// The cache manager's report cache as the report service sees it.
// Thread: any; each call runs on the major worker.
class CacheManagerReportStore : public rtc::IReportCacheStore {
 public:
  explicit CacheManagerReportStore(CacheManager* manager) : manager_(manager) {}
  ReportRecordMap copy() override;
  size_t size() override;
  void put(const rtc::ReportCacheRecord& record) override;
  bool erase(int64_t key) override;

 private:
  CacheManager* manager_;
};

// Not a dotted quad "0.0.0.0"; digits with exactly three dots, or any text
// holding ':'. Ranges are not checked.
bool isUsableDnsAddress(const std::string& text);

// Thread: the major worker owns its state; file reads and writes run on its
// writer worker.
class CacheManager {
 public:
  using DnsCallback = std::function<void(int error, const std::vector<std::string>& addresses)>;
  // Starts a real lookup (the base context's uncached query); null when it
  // did not start.
  using DnsResolver = std::function<std::unique_ptr<commons::DnsQueryHandle>(
      commons::BaseWorker* worker, const std::string& domain, DnsCallback callback)>;

  struct Sources {
    std::function<std::shared_ptr<commons::BaseWorker>()> majorWorker;
    std::function<std::shared_ptr<NetworkMonitor>()> networkMonitor;
    std::function<std::vector<std::string>()> localHostList;
    DnsResolver resolveDns;
    // Wall clock in ms; nowMs() when empty.
    std::function<uint64_t()> wallClockMs;
  };

  CacheManager(std::string data_dir, Sources sources,
               std::shared_ptr<CacheFileIo> file_io = nullptr);
  // Flushes both documents (on the major worker when there is one).
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // Starts the flush timer and loads both files; false without a major
  // worker or when a file's document cannot be unpacked.
  bool initialize();
  // Loads both files (what initialize() does after starting the timer).
  bool loadFiles();
  // 0 normal, 1 report, 2 both. On the major worker the write is handed to
  // the writer; from elsewhere it returns once the files are written.
  void flush(int type);

  std::string getInstallId();
  std::string getCacheDocValue(const std::string& key);
  void setCacheDocValue(const std::string& key, const std::string& value);
  void clearCacheDocValue(const std::string& key);
  ReportRecordMap getReportCacheCopy();
  void setReportCache(const ReportRecordMap& records);
  // Single-record changes, so that the report service never copies the
  // whole cache to add or drop one report.
  void putReportRecord(const rtc::ReportCacheRecord& record);
  bool eraseReportRecord(int64_t key);
  size_t reportCacheSize();

  // Answers from the caches when it can (callback called at once, no
  // handle) and otherwise starts a lookup whose answer is cached.
  std::unique_ptr<commons::DnsQueryHandle> queryDnsWithCache(commons::BaseWorker* worker,
                                                             const std::string& domain,
                                                             DnsCallback callback);

  // The device's local addresses (the platform's host list).
  std::vector<std::string> localAddresses();

  // The normal document's items as loaded or stored, for tests and
  // diagnostics.
  bool normalChanged();
  bool reportChanged();
  DnsCacheByKey dnsCacheCopy();

  // Names of the current network; tasks of their own.
  std::string currentNetworkCacheKey();
  std::string currentNetworkUuid();
  bool getCachedDnsIpList(const std::string& key, const std::string& domain,
                          std::vector<std::string>* addresses, bool* refresh);
  bool getCachedDnsIpListByUuid(const std::string& domain, std::vector<std::string>* addresses);
  // Written to the file at once (waited for off the major worker).
  void cacheDnsIpList(const std::string& key, const std::string& domain,
                      const std::vector<std::string>& addresses);
  void cacheDnsIpListByUuid(const std::string& domain, const std::vector<std::string>& addresses);

  // One cached record bound to a field of the normal document.
  class Item;

 private:
  struct UuidEntry {
    std::vector<std::string> addresses;
    uint64_t stored = 0;  // order of storing
  };

  // Runs `task` on the major worker and waits; inline without one.
  void onWorker(const std::function<void()>& task);
  uint64_t nowSeconds() const;
  bool loadNormalCacheAndParse();
  bool loadReportCache();
  void bindItems();
  void flushNormalCache();
  void flushReportCache();
  // Writes a packed document on the writer (inline without one). A failed
  // write sets the document's changed flag again unless a newer write of it
  // was handed over meanwhile.
  void writeFile(int type, std::string packed, uint64_t started);
  void onWriteResult(int type, uint64_t sequence, bool written);
  // From a thread other than the major worker: returns once every write
  // handed over so far is done.
  void waitForWrites();
  // Runs `task` on the writer and waits; inline without one.
  void onWriter(const std::function<void()>& task);
  void trimDnsCache(DnsCacheByKey* cache);

  CacheFileManager files_;
  Sources sources_;
  std::shared_ptr<commons::BaseWorker> worker_;
  // Made at initialize(); `files_` is used only there once it exists.
  std::shared_ptr<commons::BaseWorker> writer_;
  std::unique_ptr<commons::IoTimer> flush_timer_;
  std::unique_ptr<rtc::ReportEventType> normal_document_;
  std::vector<std::unique_ptr<Item>> items_;
  DnsCacheByKey* dns_cache_ = nullptr;  // the "dnslist" item's content
  std::unique_ptr<rtc::ReportEventType> report_document_;
  ReportRecordMap report_records_;
  bool normal_changed_ = false;
  bool report_changed_ = false;
  // The last write handed over, per cache type.
  uint64_t write_sequence_[2] = {0, 0};
  std::string network_uuid_;
  std::unordered_map<std::string, UuidEntry> dns_by_uuid_;
  uint64_t uuid_store_count_ = 0;
  // Tells a refresh or answer task whether the manager still exists.
  std::shared_ptr<CacheManager*> self_;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_CACHE_MANAGER_H_
