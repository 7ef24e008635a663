#include "sek_sdk/src/facilities/miscellaneous/config_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sek_sdk/src/facilities/miscellaneous/config_cache_test_support.h"
#include "testing/cache_storage/map_cache_storage.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTable[] = "app/configs/cds";

class ConfigCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::MapCacheStorage> storage_ = std::make_shared<testing::MapCacheStorage>();
  ManualClocks clocks_;
};

TEST_F(ConfigCacheTest, SameValueIsNewOnceAndWrittenOnlyWhenExpiryChanges) {
  struct Case {
    uint64_t lifetime;
    int expected_saves;
  } cases[] = {{0, 1}, {1800000, 2}};
  for (const Case& c : cases) {
    auto storage = std::make_shared<testing::MapCacheStorage>();
    ConfigCache<std::string> cache(kTable, storage, clocks_.clock());
    EXPECT_TRUE(cache.set("k", "v", c.lifetime));
    clocks_.advance(10);
    EXPECT_FALSE(cache.set("k", "v", c.lifetime));
    EXPECT_EQ(storage->saves, c.expected_saves) << c.lifetime;
    EXPECT_TRUE(cache.set("k", "w", c.lifetime)) << "a different value is new";
  }
}

TEST_F(ConfigCacheTest, ExpiryIsStoredAsWallClockTime) {
  ConfigCache<std::string> cache(kTable, storage_, clocks_.clock());
  cache.set("forever", "1", 0);
  cache.set("half-hour", "2", 1800000);
  testing::MapCacheStorage::Stored stored;
  ASSERT_TRUE(storage_->find(kTable, "forever", &stored));
  EXPECT_EQ(stored.expires, 0);
  ASSERT_TRUE(storage_->find(kTable, "half-hour", &stored));
  EXPECT_EQ(stored.bytes, "2");
  EXPECT_EQ(stored.expires, static_cast<int64_t>(clocks_.wall + 1800000));
}

TEST_F(ConfigCacheTest, MissingKeyIsRememberedUntilSet) {
  ConfigCache<std::string> cache(kTable, storage_, clocks_.clock());
  std::string value;
  EXPECT_FALSE(cache.get("k", &value));
  EXPECT_EQ(storage_->loads, 1);
  EXPECT_FALSE(cache.get("k", &value));
  EXPECT_EQ(storage_->loads, 1) << "the second get does not ask the storage";
  EXPECT_TRUE(cache.set("k", "v", 0));
  EXPECT_TRUE(cache.get("k", &value));
  EXPECT_EQ(value, "v");
}

TEST_F(ConfigCacheTest, ExpiredEntryIsDroppedFromMemoryAndStorage) {
  ConfigCache<std::string> cache(kTable, storage_, clocks_.clock());
  cache.set("k", "v", 100);
  std::string value;
  clocks_.advance(99);
  EXPECT_TRUE(cache.get("k", &value));
  clocks_.advance(1);
  EXPECT_FALSE(cache.get("k", &value));
  EXPECT_FALSE(storage_->find(kTable, "k", nullptr));
  EXPECT_FALSE(cache.get("k", &value));
  EXPECT_EQ(storage_->removes, 1);
}

TEST_F(ConfigCacheTest, StoredEntryRunsOutOnTimeAfterARestartWithAResetMonotonicClock) {
  {
    ConfigCache<std::string> cache(kTable, storage_, clocks_.clock());
    cache.set("soon", "1", 1000);
    cache.set("later", "2", 100000);
    cache.set("never", "3", 0);
  }
  clocks_.reboot(5000);
  ConfigCache<std::string> cache(kTable, storage_, clocks_.clock());
  std::string value;
  EXPECT_FALSE(cache.get("soon", &value)) << "ran out during the restart";
  EXPECT_FALSE(storage_->find(kTable, "soon", nullptr));
  EXPECT_TRUE(cache.get("later", &value));
  EXPECT_EQ(value, "2");
  EXPECT_TRUE(cache.get("never", &value));
  clocks_.tick += 94999;
  EXPECT_TRUE(cache.get("later", &value));
  clocks_.tick += 1;
  EXPECT_FALSE(cache.get("later", &value)) << "runs out when the first run said it would";
  clocks_.tick += 100000000;
  EXPECT_TRUE(cache.get("never", &value));
}

TEST_F(ConfigCacheTest, SetLooksAtMemoryOnlySoAStoredValueCountsAsNew) {
  {
    ConfigCache<std::string> cache(kTable, storage_, clocks_.clock());
    cache.set("a", "1", 0);
    cache.set("b", "2", 0);
  }
  ConfigCache<std::string> cache(kTable, storage_, clocks_.clock());
  std::string value;
  ASSERT_TRUE(cache.get("b", &value));
  EXPECT_TRUE(cache.set("a", "1", 0));
  EXPECT_FALSE(cache.set("b", "2", 0));
}

TEST_F(ConfigCacheTest, MemoryOnlyCachesNeverTouchAStorage) {
  ConfigCache<std::string> no_table("", storage_, clocks_.clock());
  ConfigCache<std::string> no_storage(kTable, nullptr, clocks_.clock());
  storage_->put(kTable, "k", "stored", 0);
  for (ConfigCache<std::string>* cache : {&no_table, &no_storage}) {
    std::string value;
    EXPECT_FALSE(cache->get("k", &value));
    EXPECT_TRUE(cache->set("m", "v", 10));
    EXPECT_TRUE(cache->get("m", &value));
  }
  EXPECT_EQ(storage_->loads, 0);
  EXPECT_EQ(storage_->saves, 0);
}

TEST_F(ConfigCacheTest, PlansAreStoredAsTextAndReadBackWithoutFlags) {
  TdsPlan plan;
  plan.configsA = {{"rtc.enable_dns", "false"}, {"rtc.report_config", "a \"quoted\" value"}};
  plan.inCall = 1;
  {
    ConfigCache<TdsPlan> cache("app/configs/tds", storage_, clocks_.clock());
    EXPECT_TRUE(cache.set("_in_call", plan, 0));
    EXPECT_FALSE(cache.set("_in_call", plan, 0));
  }
  testing::MapCacheStorage::Stored stored;
  ASSERT_TRUE(storage_->find("app/configs/tds", "_in_call", &stored));
  EXPECT_EQ(stored.bytes, plan.toText());
  ConfigCache<TdsPlan> cache("app/configs/tds", storage_, clocks_.clock());
  TdsPlan back;
  ASSERT_TRUE(cache.get("_in_call", &back));
  EXPECT_EQ(back.inCall, 0);
  EXPECT_EQ(back.configsA, plan.configsA);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
