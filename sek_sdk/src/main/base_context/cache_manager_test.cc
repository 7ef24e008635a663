#include "sek_sdk/src/main/base_context/cache_manager.h"

#include <atomic>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_cache.pb-c.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace base {
namespace {

const char kProtoDir[] = QOVIX_SOURCE_ROOT "/sek_sdk/src/facilities/pravik/report/proto";

// Bytes as a protobuf text-format string body.
std::string escaped(const std::string& bytes) {
  std::string text;
  char buffer[8];
  for (unsigned char c : bytes) {
    snprintf(buffer, sizeof(buffer), "\\%03o", c);
    text += buffer;
  }
  return text;
}

rtc::ReportCacheRecord record(uint64_t key, const std::string& payload) {
  rtc::ReportCacheRecord r;
  r.key = key;
  r.sendTime = 1700000000000ULL;
  r.payload = payload;
  r.priority = 2;
  r.word4 = 4;
  r.word5 = 5;
  return r;
}

// A lookup the test answers by hand.
struct PendingLookup {
  std::string domain;
  CacheManager::DnsCallback callback;
};

class CacheManagerTest : public ::testing::Test {
 protected:
  CacheManagerTest() : folder_("qovix_cm") {}
  ~CacheManagerTest() override {
    if (monitor_) worker_.run([this] { monitor_.reset(); });
  }

  CacheManager::Sources sources() {
    CacheManager::Sources s;
    s.majorWorker = [this] { return worker_.shared(); };
    s.networkMonitor = [this] { return monitor_; };
    s.localHostList = [this] { return hosts_; };
    s.resolveDns = [this](commons::BaseWorker*, const std::string& domain,
                          CacheManager::DnsCallback callback) {
      lookups_.push_back({domain, std::move(callback)});
      return std::make_unique<commons::DnsQueryHandle>(nullptr, 1);
    };
    s.wallClockMs = [this] { return now_seconds_ * 1000; };
    return s;
  }
  std::unique_ptr<CacheManager> makeManager() {
    auto manager = std::make_unique<CacheManager>(folder_.path(), sources());
    EXPECT_TRUE(manager->initialize());
    return manager;
  }
  void setNetwork(const NetworkInfo& info) {
    worker_.run([this, &info] {
      if (!monitor_) monitor_ = NetworkMonitor::create(NetworkMonitor::Sources());
      monitor_->apply(info);
    });
  }
  // Answers the oldest pending lookup and waits for its answer to be stored.
  void answer(const std::vector<std::string>& addresses, int error = 0) {
    ASSERT_FALSE(lookups_.empty());
    PendingLookup lookup = std::move(lookups_.front());
    lookups_.erase(lookups_.begin());
    worker_.run([&] { lookup.callback(error, addresses); });
  }
  std::string path(const char* name) const { return folder_.path() + "/" + name; }

  testing::ScopedTempDir folder_;
  testing::TestWorker worker_{"QovixMajorWorker"};
  std::shared_ptr<NetworkMonitor> monitor_;
  std::vector<std::string> hosts_;
  std::vector<PendingLookup> lookups_;
  uint64_t now_seconds_ = 1800000000;
};

TEST_F(CacheManagerTest, InstallIdSurvivesRestart) {
  std::string id;
  {
    auto manager = makeManager();
    id = manager->getInstallId();
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
    EXPECT_EQ(manager->getInstallId(), id);
    EXPECT_TRUE(manager->normalChanged());
    manager->flush(kNormalCacheType);
    EXPECT_FALSE(manager->normalChanged());
  }
  auto again = makeManager();
  EXPECT_EQ(again->getInstallId(), id);
  EXPECT_FALSE(again->normalChanged());
}

TEST_F(CacheManagerTest, KeysMatchWithoutCaseAndOnlyTextFieldsStore) {
  auto manager = makeManager();
  LogLines lines;
  manager->setCacheDocValue("lastsid", "SID-0123456789");
  EXPECT_TRUE(manager->normalChanged());
  manager->flush(kNormalCacheType);
  manager->setCacheDocValue("LastSid", "SID-0123456789");
  EXPECT_FALSE(manager->normalChanged()) << "the same value twice sets the flag once";
  EXPECT_EQ(manager->getCacheDocValue("LASTSID"), "SID-0123456789");
  // Identifiers are masked in the log.
  EXPECT_EQ(lines.all().find("SID-0123456789"), std::string::npos) << lines.all();

  manager->setCacheDocValue("netEngine", "7");
  manager->setCacheDocValue("nosuchfield", "7");
  EXPECT_FALSE(manager->normalChanged());
  EXPECT_EQ(manager->getCacheDocValue("netengine"), "");
  EXPECT_EQ(manager->getCacheDocValue("nosuchfield"), "");

  manager->clearCacheDocValue("lastsid");
  EXPECT_TRUE(manager->normalChanged());
  EXPECT_EQ(manager->getCacheDocValue("lastsid"), "");
  manager->flush(kNormalCacheType);
  // A cleared value does not come back at the next start.
  auto again = makeManager();
  EXPECT_EQ(again->getCacheDocValue("lastsid"), "");
}

TEST_F(CacheManagerTest, FlushWithUnknownTypeWritesNothing) {
  auto manager = makeManager();
  manager->setCacheDocValue("udid", "device");
  LogLines lines;
  manager->flush(3);
  EXPECT_EQ(lines.count("[CM]: unexpected cache type in flush()", commons::kLogError), 1);
  EXPECT_TRUE(manager->normalChanged());
  EXPECT_EQ(readFile(path("qovixsdk.dat")), "");
}

TEST_F(CacheManagerTest, ReportRecordsRoundTripAndEmptyMapWritesTheEmptyDocument) {
  {
    auto manager = makeManager();
    ReportRecordMap records;
    records[5] = record(5, "five");
    records[-3] = record(static_cast<uint64_t>(-3), "minus three");
    manager->setReportCache(records);
    EXPECT_TRUE(manager->reportChanged());
    manager->flush(kFlushBothCaches);
    EXPECT_FALSE(manager->reportChanged());
  }
  {
    auto manager = makeManager();
    ReportRecordMap loaded = manager->getReportCacheCopy();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[5], record(5, "five"));
    EXPECT_EQ(loaded[-3].payload, "minus three");
    manager->setReportCache(ReportRecordMap());
    manager->flush(kReportCacheType);
    EXPECT_FALSE(manager->reportChanged());
  }
  EXPECT_EQ(readFile(path("qovixreport.dat")).size(), 24u);
  auto manager = makeManager();
  EXPECT_TRUE(manager->getReportCacheCopy().empty());
}

TEST_F(CacheManagerTest, SingleReportRecordChangesReachTheFile) {
  {
    auto manager = makeManager();
    manager->putReportRecord(record(7, "seven"));
    manager->putReportRecord(record(8, "eight"));
    manager->putReportRecord(record(7, "seven again"));  // same key: replaced
    EXPECT_EQ(manager->reportCacheSize(), 2u);
    manager->flush(kReportCacheType);
    EXPECT_FALSE(manager->eraseReportRecord(99));
    EXPECT_FALSE(manager->reportChanged());  // nothing erased, nothing to write
    EXPECT_TRUE(manager->eraseReportRecord(8));
    EXPECT_TRUE(manager->reportChanged());
    manager->flush(kReportCacheType);
  }
  auto manager = makeManager();
  CacheManagerReportStore store(manager.get());
  ReportRecordMap loaded = store.copy();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[7].payload, "seven again");
  store.put(record(9, "nine"));
  EXPECT_EQ(store.size(), 2u);
  EXPECT_TRUE(store.erase(7));
  EXPECT_EQ(manager->getReportCacheCopy().count(9), 1u);
  EXPECT_EQ(store.size(), 1u);
}

TEST_F(CacheManagerTest, ReportLoadSkipsOtherTypesAndKeepsTheFirstOfAKey) {
  testing::ProtocCli protoc(kProtoDir, "report_cache.proto");
  std::string not_seven = record(9, "nine").pack();
  not_seven[4] = 6;
  std::string truncated = record(10, "ten").pack();
  truncated.resize(truncated.size() - 3);
  const std::string text = "reportCacheList: \"" + escaped(record(7, "first").pack()) +
                           "\"\nreportCacheList: \"" + escaped(not_seven) +
                           "\"\nreportCacheList: \"" + escaped(record(7, "second").pack()) +
                           "\"\nreportCacheList: \"" + escaped(truncated) + "\"\n";
  testing::ProtocRun encoded = protoc.encode("io.qovix.pb.cache.ReportCacheDocument", text);
  ASSERT_TRUE(encoded.ok) << encoded.error;
  writeFile(path("qovixreport.dat"), CacheFileManager::encode("QRFM", 1, encoded.output));
  LogLines lines;
  auto manager = makeManager();
  ReportRecordMap loaded = manager->getReportCacheCopy();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[7].payload, "first");
  EXPECT_EQ(lines.count("damaged report record", commons::kLogError), 1);
}

TEST_F(CacheManagerTest, FilesDecodeWithProtoc) {
  auto manager = makeManager();
  manager->setCacheDocValue("failedsid", "F1");
  manager->setCacheDocValue("qovixUniqueId", "U1");
  ReportRecordMap records;
  records[1] = record(1, "one");
  manager->setReportCache(records);
  manager->flush(kFlushBothCaches);
  testing::ProtocCli protoc(kProtoDir, "report_cache.proto");
  const std::string normal = readFile(path("qovixsdk.dat")).substr(24);
  const std::string report = readFile(path("qovixreport.dat")).substr(24);
  std::vector<testing::ProtocRun> runs =
      protoc.decodeAll({{"io.qovix.pb.cache.CacheDocument", normal},
                        {"io.qovix.pb.cache.ReportCacheDocument", report}});
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_TRUE(runs[0].ok) << runs[0].error;
  EXPECT_NE(runs[0].output.find("failedSid: \"F1\""), std::string::npos) << runs[0].output;
  EXPECT_NE(runs[0].output.find("qovixUniqueId: \"U1\""), std::string::npos) << runs[0].output;
  ASSERT_TRUE(runs[1].ok) << runs[1].error;
  EXPECT_NE(runs[1].output.find("reportCacheList:"), std::string::npos) << runs[1].output;
}

TEST_F(CacheManagerTest, DamagedDocumentFailsInitializeAndStaysUsable) {
  // A cut varint; a field numbered 0 in a two-byte tag, which protobuf-c
  // takes and writes back in the one-byte form it refuses.
  for (const std::string& damaged : {std::string("\xff\xff\xff"), std::string("\x80\x00\x00", 3)}) {
    writeFile(path("qovixsdk.dat"), CacheFileManager::encode("QCFM", 1, damaged));
    std::string id;
    {
      LogLines lines;
      CacheManager manager(folder_.path(), sources());
      EXPECT_FALSE(manager.initialize());
      EXPECT_EQ(lines.count("failed to unpack instance for Cache Doc", commons::kLogError), 1);
      id = manager.getInstallId();
      EXPECT_EQ(id.size(), 32u);
      manager.flush(kFlushBothCaches);
    }
    // What it saved loads again, with the id it made.
    auto again = makeManager();
    EXPECT_EQ(again->getInstallId(), id);
  }
}

// Items whose record runs past its bytes stay empty; the others load.
TEST_F(CacheManagerTest, ItemRunningPastItsBytesStaysEmpty) {
  {
    auto manager = makeManager();
    setNetwork([] {
      NetworkInfo info;
      info.networkType = kNetworkWifi;
      info.bssid = "aa:bb:cc:dd:ee:ff";
      return info;
    }());
    manager->cacheDnsIpList("aa:bb:cc:dd:ee:ff", "ap.example.com", {"10.1.2.3"});
  }
  // Cut the "dnslist" record short inside the document, keeping its length
  // word, and add a valid install id.
  testing::ProtocCli protoc(kProtoDir, "report_cache.proto");
  commons::Packer record;
  record.putUint16(1).putUint16(6).putUint16(3).putString("net");
  ASSERT_EQ(record.finish(), 0);
  std::string text = "dnsList: \"" + escaped(record.packed()) +
                     "\"\ninstallId: \"0123456789ABCDEF0123456789ABCDEF\"\n";
  testing::ProtocRun encoded = protoc.encode("io.qovix.pb.cache.CacheDocument", text);
  ASSERT_TRUE(encoded.ok) << encoded.error;
  writeFile(path("qovixsdk.dat"), CacheFileManager::encode("QCFM", 1, encoded.output));
  LogLines lines;
  auto manager = makeManager();
  EXPECT_TRUE(manager->dnsCacheCopy().empty());
  EXPECT_EQ(manager->getInstallId(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(lines.count("record of item dnslist runs past", commons::kLogError), 1);
}

// A disk whose sync holds until the test lets it go, as a busy shared disk
// does for hundreds of milliseconds, and fails while `failing` is set.
class HeldSyncIo : public CacheFileIo {
 public:
  static constexpr int kLimitMs = 10000;
  int sync(int fd) override {
    entered.set();
    release.wait(kLimitMs);
    return failing.load() ? -1 : CacheFileIo::sync(fd);
  }
  commons::OneShotEvent entered;
  commons::OneShotEvent release;
  std::atomic<bool> failing{false};
};

// The call manager flushes on the major worker right after a join; the
// call engines on that worker go on while the file is synced.
TEST_F(CacheManagerTest, AFlushLeavesTheMajorWorkerFreeWhileTheDiskSyncs) {
  auto io = std::make_shared<HeldSyncIo>();
  CacheManager manager(folder_.path(), sources(), io);
  ASSERT_TRUE(manager.initialize());
  manager.setCacheDocValue("lastsid", "SID-1");
  worker_.get()->asyncCall(QOVIX_FROM_HERE, [&manager] { manager.flush(kNormalCacheType); });
  ASSERT_EQ(io->entered.wait(HeldSyncIo::kLimitMs), commons::kWaitOk);
  commons::OneShotEvent ran;
  worker_.get()->asyncCall(QOVIX_FROM_HERE, [&ran] { ran.set(); });
  EXPECT_EQ(ran.wait(2000), commons::kWaitOk) << "the major worker waited for the disk";
  EXPECT_EQ(readFile(path("qovixsdk.dat")), "") << "written before its sync ended";
  // A change made meanwhile is written by the next flush, after the first.
  manager.setCacheDocValue("failedsid", "SID-2");
  worker_.get()->asyncCall(QOVIX_FROM_HERE, [&manager] { manager.flush(kNormalCacheType); });
  io->release.set();
  // From another thread a flush returns once the writes are on disk.
  manager.flush(kNormalCacheType);
  EXPECT_FALSE(manager.normalChanged());
  auto again = makeManager();
  EXPECT_EQ(again->getCacheDocValue("lastsid"), "SID-1");
  EXPECT_EQ(again->getCacheDocValue("failedsid"), "SID-2");
}

TEST_F(CacheManagerTest, AFailedWriteKeepsTheChangeForTheNextFlush) {
  auto io = std::make_shared<HeldSyncIo>();
  io->release.set();
  io->failing = true;
  {
    CacheManager manager(folder_.path(), sources(), io);
    ASSERT_TRUE(manager.initialize());
    manager.setCacheDocValue("udid", "device-1");
    manager.putReportRecord(record(7, "payload"));
    LogLines lines;
    manager.flush(kFlushBothCaches);
    EXPECT_EQ(lines.count("[CM]: failed to flush to Cache File Manager in _flushNormalCache()",
                          commons::kLogError),
              1);
    EXPECT_EQ(lines.count("[CM]: failed to flush to Cache File Manager in flushReportCache()",
                          commons::kLogError),
              1);
    EXPECT_TRUE(manager.normalChanged());
    EXPECT_TRUE(manager.reportChanged());
    EXPECT_EQ(readFile(path("qovixsdk.dat")), "");
    io->failing = false;
    // Teardown writes what is still unwritten before the manager goes.
  }
  auto again = makeManager();
  EXPECT_EQ(again->getCacheDocValue("udid"), "device-1");
  EXPECT_EQ(again->reportCacheSize(), 1u);
}

TEST(DnsAddressTest, UsableAddresses) {
  struct Case {
    const char* text;
    bool usable;
  } cases[] = {{"10.1.2.3", true}, {"999.1.1.300", true}, {"2001:db8::1", true}, {"0.0.0.0", false},
               {"10.1.2", false},  {"1.2.3.4.5", false},  {"a.b.c.d", false},    {"", false}};
  for (const Case& c : cases) EXPECT_EQ(isUsableDnsAddress(c.text), c.usable) << c.text;
}

class DnsCacheTest : public CacheManagerTest {
 protected:
  void SetUp() override {
    NetworkInfo wifi;
    wifi.networkType = kNetworkWifi;
    wifi.bssid = "aa:bb:cc:00:00:01";
    setNetwork(wifi);
  }
  // The callback's answers, in order.
  std::vector<std::pair<int, std::vector<std::string>>> answers_;
  CacheManager::DnsCallback collect() {
    return [this](int error, const std::vector<std::string>& addresses) {
      answers_.push_back({error, addresses});
    };
  }
};

TEST_F(DnsCacheTest, AnswerLivesOneDayAndRefreshesInTheBackground) {
  auto manager = makeManager();
  EXPECT_NE(manager->queryDnsWithCache(nullptr, "ap.example.com", collect()), nullptr);
  ASSERT_EQ(lookups_.size(), 1u);
  answer({"10.1.2.3", "0.0.0.0", "2001:db8::7"});
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].second.size(), 3u) << "the caller gets the resolver's answer";
  // Written at once.
  EXPECT_FALSE(manager->normalChanged());

  now_seconds_ += 43200 - 1;
  EXPECT_EQ(manager->queryDnsWithCache(nullptr, "ap.example.com", collect()), nullptr);
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_EQ(answers_[1].second, (std::vector<std::string>{"10.1.2.3", "2001:db8::7"}));
  EXPECT_TRUE(lookups_.empty());

  now_seconds_ += 2;  // less than half a day left: answer and refresh
  EXPECT_NE(manager->queryDnsWithCache(nullptr, "ap.example.com", collect()), nullptr);
  ASSERT_EQ(answers_.size(), 3u);
  ASSERT_EQ(lookups_.size(), 1u);
  answer({"10.9.9.9"});
  EXPECT_EQ(answers_.size(), 3u) << "a refresh does not call back again";
  EXPECT_EQ(manager->dnsCacheCopy()["aa:bb:cc:00:00:01"]["ap.example.com"].addresses,
            std::vector<std::string>{"10.9.9.9"});

  now_seconds_ += 86400 + 1;  // expired: a miss that queries
  manager->queryDnsWithCache(nullptr, "ap.example.com", collect());
  EXPECT_EQ(answers_.size(), 3u);
  EXPECT_EQ(lookups_.size(), 1u);
}

TEST_F(DnsCacheTest, UnusableAnswerStoresAnEmptyListAndMisses) {
  auto manager = makeManager();
  manager->cacheDnsIpList("aa:bb:cc:00:00:01", "ap.example.com", {"0.0.0.0", "10.1.2"});
  DnsCacheEntry entry = manager->dnsCacheCopy()["aa:bb:cc:00:00:01"]["ap.example.com"];
  EXPECT_TRUE(entry.addresses.empty());
  EXPECT_EQ(entry.expiry, now_seconds_ + 86400);
  manager->queryDnsWithCache(nullptr, "ap.example.com", collect());
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(lookups_.size(), 1u);
}

TEST_F(DnsCacheTest, AnswersFollowTheAccessPointAndSurviveRestart) {
  {
    auto manager = makeManager();
    manager->queryDnsWithCache(nullptr, "ap.example.com", collect());
    answer({"10.1.1.1"});
    NetworkInfo other;
    other.networkType = kNetworkWifi;
    other.bssid = "aa:bb:cc:00:00:02";
    setNetwork(other);
    manager->queryDnsWithCache(nullptr, "ap.example.com", collect());
    ASSERT_EQ(lookups_.size(), 1u) << "not answered from the first access point";
    answer({"10.2.2.2"});
  }
  // Back on the first access point after a restart.
  NetworkInfo first;
  first.networkType = kNetworkWifi;
  first.bssid = "aa:bb:cc:00:00:01";
  setNetwork(first);
  auto manager = makeManager();
  answers_.clear();
  EXPECT_EQ(manager->queryDnsWithCache(nullptr, "ap.example.com", collect()), nullptr);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], (std::pair<int, std::vector<std::string>>{0, {"10.1.1.1"}}));
}

TEST_F(DnsCacheTest, UnnamedNetworkUsesTheUuidCache) {
  NetworkInfo lan;
  lan.networkType = kNetworkLan;  // no local host address: no key
  lan.uuid = "net-1";
  setNetwork(lan);
  auto manager = makeManager();
  manager->queryDnsWithCache(nullptr, "ap.example.com", collect());
  answer({"10.4.4.4"});
  EXPECT_EQ(manager->queryDnsWithCache(nullptr, "ap.example.com", collect()), nullptr);
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_EQ(answers_[1].second, std::vector<std::string>{"10.4.4.4"});
  EXPECT_TRUE(manager->dnsCacheCopy().empty()) << "nothing under a network key";

  lan.uuid = "net-2";
  setNetwork(lan);
  manager->queryDnsWithCache(nullptr, "ap.example.com", collect());
  EXPECT_EQ(answers_.size(), 2u);
  ASSERT_EQ(lookups_.size(), 1u);
  LogLines lines;
  answer({});
  EXPECT_EQ(lines.count("[CM]: invalid arguments in _cacheDnsIpListByUuid()", commons::kLogError),
            1);
}

TEST_F(DnsCacheTest, LanKeyIsTheFirstLocalAddress) {
  hosts_ = {"192.0.2.10", "192.0.2.11"};
  NetworkInfo lan;
  lan.networkType = kNetworkLan;
  setNetwork(lan);
  auto manager = makeManager();
  EXPECT_EQ(manager->currentNetworkCacheKey(), "192.0.2.10");
  NetworkInfo none;
  none.networkType = kNetworkDisconnected;
  setNetwork(none);
  LogLines lines;
  EXPECT_EQ(manager->currentNetworkCacheKey(), "");
  EXPECT_EQ(lines.count("[CM]: failed to get network cache key", commons::kLogWarning), 1);
}

TEST_F(DnsCacheTest, CapsKeepTheNewestAnswers) {
  auto manager = makeManager();
  for (int n = 0; n < 17; ++n) {
    ++now_seconds_;
    manager->cacheDnsIpList("net" + std::to_string(n), "ap.example.com", {"10.0.0.1"});
  }
  for (int d = 0; d < 33; ++d) {
    ++now_seconds_;
    manager->cacheDnsIpList("net16", "d" + std::to_string(d) + ".example.com", {"10.0.0.2"});
  }
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("10.0.1." + std::to_string(i));
  manager->cacheDnsIpList("net16", "many.example.com", many);
  DnsCacheByKey cache = manager->dnsCacheCopy();
  EXPECT_EQ(cache.size(), kDnsCacheMaxNetworks);
  EXPECT_EQ(cache.count("net0"), 0u) << "the least recently stored network goes";
  ASSERT_EQ(cache.count("net16"), 1u);
  EXPECT_EQ(cache["net16"].size(), kDnsCacheMaxDomains);
  EXPECT_EQ(cache["net16"].count("ap.example.com"), 0u);
  EXPECT_EQ(cache["net16"].count("d0.example.com"), 0u);
  EXPECT_EQ(cache["net16"]["many.example.com"].addresses.size(), kDnsCacheMaxAddresses);

  // Long names: the oldest answers give way so that the record still fits
  // and is written.
  const std::string long_domain(250, 'x');
  std::vector<std::string> v6;
  for (int i = 0; i < 16; ++i)
    v6.push_back("2001:db8:ffff:ffff:ffff:ffff:ffff:" + std::to_string(1000 + i));
  for (int d = 0; d < 80; ++d) {
    ++now_seconds_;
    manager->cacheDnsIpList("big" + std::to_string(d % 5), long_domain + std::to_string(d), v6);
  }
  EXPECT_FALSE(manager->normalChanged());
  auto again = makeManager();
  DnsCacheByKey reloaded = again->dnsCacheCopy();
  size_t kept = 0;
  for (int n = 0; n < 5; ++n) kept += reloaded["big" + std::to_string(n)].size();
  EXPECT_LT(kept, 80u);
  EXPECT_GT(kept, 40u);
  EXPECT_EQ(reloaded["big4"].count(long_domain + "79"), 1u);
  EXPECT_EQ(reloaded["big0"].count(long_domain + "0"), 0u) << "the oldest long answer went";
}

}  // namespace
}  // namespace base
}  // namespace qovix
