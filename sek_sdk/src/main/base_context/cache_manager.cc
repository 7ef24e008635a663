#include "sek_sdk/src/main/base_context/cache_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sek_sdk/src/facilities/pravik/report/proto/report_cache.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/uuid.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {

namespace {

constexpr char kTag[] = "[CM]";
constexpr uint16_t kRecordVersion = 1;
constexpr char kReportListField[] = "reportcachelist";
constexpr char kInstallIdKey[] = "installid";
// 15 characters, the longest thread name the system keeps.
constexpr char kWriterName[] = "QovixCacheFiles";

enum ItemType : uint16_t {
  kPolicyItem = 1,
  kStoreParamsItem = 2,
  kLastSidExItem = 3,
  kFailedSidExItem = 4,
  kLogUploadedItem = 5,
  kDnsListItem = 6,
};

std::string lowerAscii(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Keys whose values identify the device, the install or a call.
bool isIdentifierKey(const std::string& lower_key) {
  return lower_key == "lastsid" || lower_key == "failedsid" || lower_key == kInstallIdKey ||
         lower_key == "udid" || lower_key == "qovixuniqueid";
}

std::string valueForLog(const std::string& key, const std::string& value) {
  return isIdentifierKey(key) ? commons::maskTokenForLog(value) : value;
}

void putDnsBody(commons::Packer& packer, const DnsCacheByKey& cache) {
  packer.putUint16(static_cast<uint16_t>(cache.size()));
  for (const auto& network : cache) {
    packer.putString(network.first);
    packer.putUint16(static_cast<uint16_t>(network.second.size()));
    for (const auto& domain : network.second) {
      packer.putString(domain.first);
      packer.putUint64(domain.second.expiry);
      packer.putUint16(static_cast<uint16_t>(domain.second.addresses.size()));
      for (const std::string& address : domain.second.addresses) packer.putString(address);
    }
  }
}

bool getDnsBody(commons::Unpacker& reader, DnsCacheByKey* cache) {
  const uint16_t networks = reader.getUint16();
  for (uint16_t n = 0; n < networks && reader.ok(); ++n) {
    std::string key = reader.getString();
    const uint16_t domains = reader.getUint16();
    for (uint16_t d = 0; d < domains && reader.ok(); ++d) {
      std::string domain = reader.getString();
      DnsCacheEntry entry;
      entry.expiry = reader.getUint64();
      const uint16_t count = reader.getUint16();
      for (uint16_t a = 0; a < count && reader.ok(); ++a) {
        std::string address = reader.getString();
        if (isUsableDnsAddress(address) && entry.addresses.size() < kDnsCacheMaxAddresses) {
          entry.addresses.push_back(std::move(address));
        }
      }
      if (reader.ok()) (*cache)[key].emplace(std::move(domain), std::move(entry));
    }
  }
  return reader.ok();
}

size_t dnsRecordSize(const DnsCacheByKey& cache) {
  commons::Packer packer(commons::Packer::kDefaultSize);
  packer.putUint16(kRecordVersion).putUint16(kDnsListItem);
  putDnsBody(packer, cache);
  return packer.ok() ? packer.position() : kMaxCacheRecordSize + 1;
}

// On the writer, once a document's file is written or has failed.
void logWrite(int type, bool written, uint64_t started) {
  const char* step = type == kNormalCacheType ? "_flushNormalCache" : "flushReportCache";
  if (!written) {
    commons::log(commons::kLogError, "%s: failed to flush to Cache File Manager in %s()", kTag,
                 step);
    return;
  }
  commons::log(commons::kLogInfo,
               "%s: succeeded to flush to Cache File Manager in %s(), elapsed %d", kTag, step,
               static_cast<int>(commons::tickMs() - started));
}

bool expired(const DnsCacheEntry& entry, uint64_t now) {
  return entry.expiry != 0 && entry.expiry < now;
}

// The newest expiry of a network's answers: when it was last stored to.
uint64_t newestExpiry(const std::map<std::string, DnsCacheEntry>& domains) {
  uint64_t newest = 0;
  for (const auto& domain : domains) newest = std::max(newest, domain.second.expiry);
  return newest;
}

}  // namespace

bool isUsableDnsAddress(const std::string& text) {
  if (text == "0.0.0.0") return false;
  return commons::isDottedQuad(text) || text.find(':') != std::string::npos;
}

// One cached record bound to a field of the normal document (or to none).
class CacheManager::Item {
 public:
  Item(const char* key, uint16_t type) : key_(key), type_(type) {}
  virtual ~Item() = default;

  const char* key() const { return key_; }
  uint16_t type() const { return type_; }
  std::string* bound() const { return bound_; }
  bool loaded() const { return loaded_; }

  void bind(rtc::ReportEventType* document) {
    loaded_ = false;
    bound_ = document->field(key_);
  }

  // Reads the bound value's record into the content.
  void load() {
    loaded_ = false;
    if (bound_ == nullptr || bound_->empty()) return;
    const std::string& value = *bound_;
    if (value.size() < 6) {
      commons::log(commons::kLogError, "%s: short record of item %s", kTag, key_);
      return;
    }
    commons::Unpacker reader(value.data(), value.size(), 2);
    const uint16_t version = reader.getUint16();
    const uint16_t type = reader.getUint16();
    if (type != type_) return;
    if (version != kRecordVersion) {
      commons::log(commons::kLogError, "%s: record of item %s has version %u", kTag, key_,
                   static_cast<unsigned>(version));
      return;
    }
    if (!readBody(reader)) {
      clear();
      commons::log(commons::kLogError, "%s: record of item %s runs past its %zu bytes", kTag, key_,
                   value.size());
      return;
    }
    loaded_ = true;
  }

  // Writes the content into the bound value; a record past 65535 bytes is
  // not written and the value keeps what it held.
  void pack() {
    if (bound_ == nullptr) return;
    commons::Packer packer(commons::Packer::kDefaultSize);
    packer.putUint16(kRecordVersion).putUint16(type_);
    writeBody(packer);
    if (packer.finish() != 0) {
      commons::log(commons::kLogError, "%s: record of item %s exceeds %zu bytes, not written", kTag,
                   key_, kMaxCacheRecordSize);
      return;
    }
    *bound_ = packer.packed();
  }

 protected:
  virtual void writeBody(commons::Packer& packer) const = 0;
  // Merges a body into the content (present entries keep their values);
  // false when the reader ran past the record.
  virtual bool readBody(commons::Unpacker& reader) = 0;
  virtual void clear() = 0;

 private:
  const char* key_;
  uint16_t type_;
  std::string* bound_ = nullptr;
  bool loaded_ = false;
};

namespace {

class PolicyItem : public CacheManager::Item {
 public:
  PolicyItem() : Item("policy", kPolicyItem) {}

 protected:
  void writeBody(commons::Packer& packer) const override {
    packer.putUint64(value_).putString(text_);
  }
  bool readBody(commons::Unpacker& reader) override {
    uint64_t value = reader.getUint64();
    std::string text = reader.getString();
    if (!reader.ok()) return false;
    value_ = value;
    text_ = std::move(text);
    return true;
  }
  void clear() override {
    value_ = 0;
    text_.clear();
  }

 private:
  uint64_t value_ = 0;
  std::string text_;
};

class TextMapItem : public CacheManager::Item {
 public:
  TextMapItem(const char* key, uint16_t type, bool with_value)
      : Item(key, type), with_value_(with_value) {}

 protected:
  void writeBody(commons::Packer& packer) const override {
    packer.putMap(map_);
    if (with_value_) packer.putUint32(value_);
  }
  bool readBody(commons::Unpacker& reader) override {
    std::map<std::string, std::string> map;
    reader.getMap(map);
    uint32_t value = with_value_ ? reader.getUint32() : 0;
    if (!reader.ok()) return false;
    map_.insert(map.begin(), map.end());
    value_ = value;
    return true;
  }
  void clear() override {
    map_.clear();
    value_ = 0;
  }

 private:
  bool with_value_;
  std::map<std::string, std::string> map_;
  uint32_t value_ = 0;
};

class LogUploadedItem : public CacheManager::Item {
 public:
  LogUploadedItem() : Item("loguploadedlist", kLogUploadedItem) {}

 protected:
  void writeBody(commons::Packer& packer) const override { packer.putVector(list_); }
  bool readBody(commons::Unpacker& reader) override {
    std::vector<std::pair<uint32_t, std::string>> list;
    reader.getVector(list);
    if (!reader.ok()) return false;
    list_.insert(list_.end(), list.begin(), list.end());
    return true;
  }
  void clear() override { list_.clear(); }

 private:
  std::vector<std::pair<uint32_t, std::string>> list_;
};

class DnsListItem : public CacheManager::Item {
 public:
  DnsListItem() : Item("dnslist", kDnsListItem) {}
  DnsCacheByKey* cache() { return &cache_; }

 protected:
  void writeBody(commons::Packer& packer) const override { putDnsBody(packer, cache_); }
  bool readBody(commons::Unpacker& reader) override {
    DnsCacheByKey cache;
    if (!getDnsBody(reader, &cache)) return false;
    for (auto& network : cache) {
      cache_[network.first].insert(network.second.begin(), network.second.end());
    }
    return true;
  }
  void clear() override { cache_.clear(); }

 private:
  DnsCacheByKey cache_;
};

}  // namespace

CacheManager::CacheManager(std::string data_dir, Sources sources,
                           std::shared_ptr<CacheFileIo> file_io)
    : files_(std::move(data_dir), std::move(file_io)),
      sources_(std::move(sources)),
      normal_document_(
          std::make_unique<rtc::ReportEventType>(io__qovix__pb__cache__cache_document__descriptor)),
      report_document_(std::make_unique<rtc::ReportEventType>(
          io__qovix__pb__cache__report_cache_document__descriptor)),
      self_(std::make_shared<CacheManager*>(this)) {
  items_.push_back(std::make_unique<PolicyItem>());
  items_.push_back(std::make_unique<TextMapItem>("storeparams", kStoreParamsItem, true));
  items_.push_back(std::make_unique<TextMapItem>("lastsidex", kLastSidExItem, false));
  items_.push_back(std::make_unique<TextMapItem>("failedsidex", kFailedSidExItem, false));
  items_.push_back(std::make_unique<LogUploadedItem>());
  auto dns = std::make_unique<DnsListItem>();
  dns_cache_ = dns->cache();
  items_.push_back(std::move(dns));
  bindItems();
}

CacheManager::~CacheManager() {
  // A write that fails meanwhile marks its document changed again, and the
  // second round tries it once more, as a flush on the worker did.
  if (writer_) {
    onWorker([this] {
      flushNormalCache();
      flushReportCache();
    });
    writer_->flushTasks(QOVIX_FROM_HERE);
  }
  onWorker([this] {
    flushNormalCache();
    flushReportCache();
    // Answers still on their way find no manager.
    self_.reset();
    flush_timer_.reset();
  });
  // The last documents are on disk before the manager goes.
  if (writer_) {
    writer_->flushTasks(QOVIX_FROM_HERE);
    writer_->stop();
  }
}

void CacheManager::onWorker(const std::function<void()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = worker_;
  if (!worker && sources_.majorWorker) worker = sources_.majorWorker();
  if (worker && worker->syncCall(QOVIX_FROM_HERE, [&task] {
                        task();
                        return 0;
                      }).status != commons::SyncCallStatus::kNotRunning) {
    return;
  }
  task();
}

void CacheManager::onWriter(const std::function<void()>& task) {
  if (writer_ && writer_->syncCall(QOVIX_FROM_HERE,
                                   [&task] {
                                     task();
                                     return 0;
                                   })
                         .status != commons::SyncCallStatus::kNotRunning) {
    return;
  }
  task();
}

uint64_t CacheManager::nowSeconds() const {
  return (sources_.wallClockMs ? sources_.wallClockMs() : commons::nowMs()) / 1000;
}

void CacheManager::bindItems() {
  for (const std::unique_ptr<Item>& item : items_) {
    item->bind(normal_document_.get());
    item->load();
  }
  trimDnsCache(dns_cache_);
}

bool CacheManager::initialize() {
  std::shared_ptr<commons::BaseWorker> worker =
      sources_.majorWorker ? sources_.majorWorker() : nullptr;
  if (!worker) {
    commons::log(commons::kLogError, "%s: failed to get major worker in initialize()", kTag);
    return false;
  }
  worker_ = worker;
  if (!writer_ && worker->ioEngineFactory() != nullptr) {
    auto writer = std::make_shared<commons::BaseWorker>(worker->ioEngineFactory(), kWriterName, 1);
    if (writer->isValid()) writer_ = std::move(writer);
  }
  bool result = false;
  onWorker([this, &result] {
    if (!flush_timer_) {
      flush_timer_ =
          worker_->createTimer([this] { flush(kFlushBothCaches); }, kCacheFlushIntervalMs, true);
    }
    result = loadFiles();
  });
  return result;
}

bool CacheManager::loadFiles() {
  bool result = false;
  onWorker([this, &result] {
    if (!loadNormalCacheAndParse()) {
      commons::log(commons::kLogError, "%s: failed to load normal cache and parse in initialize()",
                   kTag);
      return;
    }
    if (!loadReportCache()) {
      commons::log(commons::kLogError, "%s: failed to load report cache and parse in initialize()",
                   kTag);
      return;
    }
    result = true;
  });
  return result;
}

bool CacheManager::loadNormalCacheAndParse() {
  const uint64_t started = commons::tickMs();
  std::string packed;
  onWriter([this, &packed] { packed = files_.loadFromFile(kNormalCacheType); });
  if (packed.empty()) {
    commons::log(commons::kLogWarning, "%s: empty cache string in _loadNormalCacheAndParse()",
                 kTag);
    return true;
  }
  const bool unpacked =
      normal_document_->unpack(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
  if (!unpacked) {
    commons::log(commons::kLogError,
                 "%s: failed to unpack instance for Cache Doc in _loadNormalCacheAndParse(): %s",
                 kTag, std::strerror(errno));
  }
  bindItems();
  if (!unpacked) return false;
  commons::log(commons::kLogInfo,
               "%s: succeeded to load normal cache and parse in _loadNormalCacheAndParse(), "
               "elapsed %d",
               kTag, static_cast<int>(commons::tickMs() - started));
  return true;
}

bool CacheManager::loadReportCache() {
  const uint64_t started = commons::tickMs();
  std::string packed;
  onWriter([this, &packed] { packed = files_.loadFromFile(kReportCacheType); });
  if (packed.empty()) {
    commons::log(commons::kLogInfo, "%s: empty report cache string in _loadReportCache()", kTag);
    return true;
  }
  if (!report_document_->unpack(reinterpret_cast<const uint8_t*>(packed.data()), packed.size())) {
    commons::log(commons::kLogError,
                 "%s: failed to unpack instance for Report Cache Doc in _loadReportCache(): %s",
                 kTag, std::strerror(errno));
    return false;
  }
  std::vector<std::string>* list = report_document_->repeatedField(kReportListField);
  if (list == nullptr) {
    commons::log(commons::kLogError, "%s: failed to get protobuf string list in _loadReportCache()",
                 kTag);
    report_document_->reset();
    return false;
  }
  report_records_.clear();
  for (const std::string& entry : *list) {
    if (entry.size() < 6 || entry[4] != 7 || entry[5] != 0) continue;
    rtc::ReportCacheRecord record;
    const auto* bytes = reinterpret_cast<const uint8_t*>(entry.data());
    const uint16_t version = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
    if (version != kRecordVersion ||
        !rtc::ReportCacheRecord::unpack(bytes, entry.size(), &record)) {
      commons::log(commons::kLogError, "%s: damaged report record of %zu bytes skipped", kTag,
                   entry.size());
      continue;
    }
    report_records_.emplace(static_cast<int64_t>(record.key), std::move(record));
  }
  commons::log(commons::kLogInfo,
               "%s: succeeded to load report cache in _loadReportCache(), elapsed %d", kTag,
               static_cast<int>(commons::tickMs() - started));
  return true;
}

void CacheManager::flush(int type) {
  onWorker([this, type] {
    switch (type) {
      case kNormalCacheType:
        flushNormalCache();
        break;
      case kReportCacheType:
        flushReportCache();
        break;
      case kFlushBothCaches:
        flushNormalCache();
        flushReportCache();
        break;
      default:
        commons::log(commons::kLogError, "%s: unexpected cache type in flush()", kTag);
        break;
    }
  });
  waitForWrites();
}

void CacheManager::waitForWrites() {
  // Off the major worker the caller may wait for the disk.
  if (writer_ && !writer_->onOwnThread() && !(worker_ && worker_->onOwnThread())) {
    writer_->flushTasks(QOVIX_FROM_HERE);
  }
}

void CacheManager::writeFile(int type, std::string packed, uint64_t started) {
  const uint64_t sequence = ++write_sequence_[type];
  if (writer_) {
    auto document = std::make_shared<std::string>(std::move(packed));
    CacheFileManager* files = &files_;
    std::weak_ptr<CacheManager*> self = self_;
    std::shared_ptr<commons::BaseWorker> major = worker_;
    const int posted = writer_->asyncCall(
        QOVIX_FROM_HERE, [files, document, type, sequence, started, self, major] {
          const bool written = files->flushToFile(type, *document);
          logWrite(type, written, started);
          if (written || !major) return;
          major->asyncCall(QOVIX_FROM_HERE, [self, type, sequence] {
            std::shared_ptr<CacheManager*> alive = self.lock();
            if (alive && *alive != nullptr) (*alive)->onWriteResult(type, sequence, false);
          });
        });
    if (posted == 0) return;
    packed = std::move(*document);
  }
  const bool written = files_.flushToFile(type, packed);
  logWrite(type, written, started);
  onWriteResult(type, sequence, written);
}

void CacheManager::onWriteResult(int type, uint64_t sequence, bool written) {
  // A newer write of the document is on its way and carries the change.
  if (written || sequence != write_sequence_[type]) return;
  (type == kNormalCacheType ? normal_changed_ : report_changed_) = true;
}

void CacheManager::flushNormalCache() {
  if (!normal_changed_) return;
  const uint64_t started = commons::tickMs();
  for (const std::unique_ptr<Item>& item : items_) item->pack();
  std::string packed;
  normal_document_->pack(&packed);
  normal_changed_ = false;
  writeFile(kNormalCacheType, std::move(packed), started);
}

void CacheManager::flushReportCache() {
  if (!report_changed_) return;
  const uint64_t started = commons::tickMs();
  std::vector<std::string>* list = report_document_->repeatedField(kReportListField);
  if (list == nullptr) {
    commons::log(commons::kLogError, "%s: failed to get protobuf string list in flushReportCache()",
                 kTag);
    return;
  }
  list->clear();
  for (const auto& entry : report_records_) {
    std::string packed = entry.second.pack();
    if (packed.empty()) {
      commons::log(commons::kLogError, "%s: report record of %zu payload bytes not written", kTag,
                   entry.second.payload.size());
      continue;
    }
    list->push_back(std::move(packed));
  }
  // No records: the empty document, so delivered reports are not sent
  // again after a restart.
  std::string packed;
  report_document_->pack(&packed);
  report_changed_ = false;
  writeFile(kReportCacheType, std::move(packed), started);
}

std::string CacheManager::getInstallId() {
  onWorker([this] {
    std::string* value = normal_document_->field(kInstallIdKey);
    if (value != nullptr && value->empty()) {
      *value = commons::generateUuid();
      normal_changed_ = true;
    }
  });
  return getCacheDocValue(kInstallIdKey);
}

std::string CacheManager::getCacheDocValue(const std::string& key) {
  std::string result;
  onWorker([this, &key, &result] {
    const std::string lower = lowerAscii(key);
    const std::string* value = normal_document_->field(lower);
    if (value != nullptr) result = *value;
    commons::log(commons::kLogDebug, "%s: get Cache Doc value ('%s', '%s')", kTag, key.c_str(),
                 valueForLog(lower, result).c_str());
  });
  return result;
}

void CacheManager::setCacheDocValue(const std::string& key, const std::string& value) {
  onWorker([this, &key, &value] {
    const std::string lower = lowerAscii(key);
    std::string* bound = normal_document_->field(lower);
    if (bound == nullptr || *bound == value) return;
    *bound = value;
    normal_changed_ = true;
    commons::log(commons::kLogDebug, "%s: set Cache Doc ('%s', '%s')", kTag, key.c_str(),
                 valueForLog(lower, value).c_str());
  });
}

void CacheManager::clearCacheDocValue(const std::string& key) {
  onWorker([this, &key] {
    std::string* bound = normal_document_->field(lowerAscii(key));
    if (bound == nullptr) return;
    bound->clear();
    normal_changed_ = true;
    commons::log(commons::kLogDebug, "%s: clear Cache Doc value ('%s', '')", kTag, key.c_str());
  });
}

ReportRecordMap CacheManager::getReportCacheCopy() {
  ReportRecordMap copy;
  onWorker([this, &copy] { copy = report_records_; });
  return copy;
}

void CacheManager::setReportCache(const ReportRecordMap& records) {
  onWorker([this, &records] {
    if (&records != &report_records_) report_records_ = records;
    report_changed_ = true;
  });
}

void CacheManager::putReportRecord(const rtc::ReportCacheRecord& record) {
  onWorker([this, &record] {
    report_records_[static_cast<int64_t>(record.key)] = record;
    report_changed_ = true;
  });
}

bool CacheManager::eraseReportRecord(int64_t key) {
  bool erased = false;
  onWorker([this, key, &erased] {
    erased = report_records_.erase(key) != 0;
    report_changed_ = report_changed_ || erased;
  });
  return erased;
}

size_t CacheManager::reportCacheSize() {
  size_t size = 0;
  onWorker([this, &size] { size = report_records_.size(); });
  return size;
}

ReportRecordMap CacheManagerReportStore::copy() { return manager_->getReportCacheCopy(); }
size_t CacheManagerReportStore::size() { return manager_->reportCacheSize(); }
void CacheManagerReportStore::put(const rtc::ReportCacheRecord& record) {
  manager_->putReportRecord(record);
}
bool CacheManagerReportStore::erase(int64_t key) { return manager_->eraseReportRecord(key); }

bool CacheManager::normalChanged() {
  bool changed = false;
  onWorker([this, &changed] { changed = normal_changed_; });
  return changed;
}

bool CacheManager::reportChanged() {
  bool changed = false;
  onWorker([this, &changed] { changed = report_changed_; });
  return changed;
}

DnsCacheByKey CacheManager::dnsCacheCopy() {
  DnsCacheByKey copy;
  onWorker([this, &copy] { copy = *dns_cache_; });
  return copy;
}

std::vector<std::string> CacheManager::localAddresses() {
  return sources_.localHostList ? sources_.localHostList() : std::vector<std::string>();
}

void CacheManager::trimDnsCache(DnsCacheByKey* cache) {
  const uint64_t now = nowSeconds();
  // Oldest first: expired answers, then those stored least recently (the
  // earliest expiry).
  auto evict_domain = [now](std::map<std::string, DnsCacheEntry>& domains) {
    auto victim = domains.end();
    for (auto it = domains.begin(); it != domains.end(); ++it) {
      if (victim == domains.end()) {
        victim = it;
        continue;
      }
      const bool it_expired = expired(it->second, now);
      const bool victim_expired = expired(victim->second, now);
      if (it_expired != victim_expired ? it_expired : it->second.expiry < victim->second.expiry) {
        victim = it;
      }
    }
    if (victim != domains.end()) domains.erase(victim);
  };
  for (auto& network : *cache) {
    while (network.second.size() > kDnsCacheMaxDomains) evict_domain(network.second);
  }
  while (cache->size() > kDnsCacheMaxNetworks) {
    auto victim = cache->begin();
    for (auto it = cache->begin(); it != cache->end(); ++it) {
      if (newestExpiry(it->second) < newestExpiry(victim->second)) victim = it;
    }
    cache->erase(victim);
  }
  for (auto it = cache->begin(); it != cache->end();) {
    it = it->second.empty() ? cache->erase(it) : std::next(it);
  }
  // Long names can still outgrow one record: drop the oldest answers until
  // it fits.
  while (!cache->empty() && dnsRecordSize(*cache) > kMaxCacheRecordSize) {
    auto network = cache->begin();
    auto domain = network->second.begin();
    for (auto n = cache->begin(); n != cache->end(); ++n) {
      for (auto d = n->second.begin(); d != n->second.end(); ++d) {
        if (d->second.expiry < domain->second.expiry) {
          network = n;
          domain = d;
        }
      }
    }
    network->second.erase(domain);
    if (network->second.empty()) cache->erase(network);
  }
}

}  // namespace base
}  // namespace qovix
