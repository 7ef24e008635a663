// The configuration caches over the cache store of the embedded VM (the Java
// SqliteWrapper stand-in): what one run writes, the next run reads back
// whole, and expiries survive the trip through Java.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sek_sdk/src/facilities/miscellaneous/config_cache.h"
#include "sek_sdk/src/facilities/miscellaneous/config_cache_test_support.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "testing/jvm/test_jvm.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kCds[] = "jniapp/configs/cds";
constexpr char kTds[] = "jniapp/configs/tds";

class ConfigCacheJniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(qovix::testing::testJniEnv(), nullptr);
    store_ = commons::createCacheStorage();
    ASSERT_TRUE(store_->open("/data/app/qovix_cache.db"));
    ASSERT_TRUE(store_->touch(kCds));
    ASSERT_TRUE(store_->touch(kTds));
  }
  void TearDown() override {
    store_->drop(kCds);
    store_->drop(kTds);
    store_->close();
  }

  bool stored(const char* table, const std::string& key, std::string* bytes, int64_t* expires) {
    return commons::readString(store_.get(), table, key, bytes, expires);
  }

  std::shared_ptr<commons::CacheStorage> store_;
  ManualClocks clocks_;
};

TEST_F(ConfigCacheJniTest, ValuesOfOneRunReadBackWholeInTheNext) {
  // Texts the Java side must carry byte for byte: quotes, backslashes,
  // control characters, UTF-8, an embedded zero byte.
  const std::string texts[] = {
      "plain",
      "a \"quoted\" value",
      "back\\slash and \t tab\nnew line",
      "gr\xc3\xbc\xc3\x9f \xe2\x82\xac",
      std::string("zero\0inside", 11),
      std::string(4096, 'x'),
  };
  TdsPlan plan;
  plan.configsA = {{"rtc.report_config", "{\"a\":\"b \\\"c\\\"\"}"}, {"rtc.enable_dns", "false"}};
  plan.configsB = {{"rtc.ip_area_code", "\xe2\x82\xac 16"}};
  {
    ConfigCache<std::string> cds(kCds, store_, clocks_.clock());
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
      EXPECT_TRUE(cds.set("k" + std::to_string(i), texts[i], 0)) << i;
    }
    ConfigCache<TdsPlan> tds(kTds, store_, clocks_.clock());
    EXPECT_TRUE(tds.set("tag.default_ip", plan, 0));
  }
  clocks_.reboot(60000);
  ConfigCache<std::string> cds(kCds, store_, clocks_.clock());
  for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
    std::string value;
    ASSERT_TRUE(cds.get("k" + std::to_string(i), &value)) << i;
    EXPECT_EQ(value, texts[i]) << i;
  }
  ConfigCache<TdsPlan> tds(kTds, store_, clocks_.clock());
  TdsPlan back;
  ASSERT_TRUE(tds.get("tag.default_ip", &back));
  EXPECT_EQ(back.configsA, plan.configsA);
  EXPECT_EQ(back.configsB, plan.configsB);
}

TEST_F(ConfigCacheJniTest, ExpiriesAreWallClockInJavaAndRunOutOnTimeAfterAReboot) {
  {
    ConfigCache<std::string> cds(kCds, store_, clocks_.clock());
    cds.set("soon", "1", 1000);
    cds.set("later", "2", 1800000);
    cds.set("never", "3", 0);
  }
  std::string bytes;
  int64_t expires = -1;
  ASSERT_TRUE(stored(kCds, "later", &bytes, &expires));
  EXPECT_EQ(expires, static_cast<int64_t>(clocks_.wall + 1800000));
  ASSERT_TRUE(stored(kCds, "never", &bytes, &expires));
  EXPECT_EQ(expires, 0);

  clocks_.reboot(5000);
  ConfigCache<std::string> cds(kCds, store_, clocks_.clock());
  struct Case {
    const char* key;
    uint64_t after_ms;  // monotonic time moved on since the last case
    bool present;
  } cases[] = {
      {"soon", 0, false},  // ran out during the reboot
      {"later", 0, true},         {"never", 0, true},
      {"later", 1794999, true},   {"later", 1, false},  // when the first run said it would
      {"never", 100000000, true},
  };
  for (const Case& c : cases) {
    clocks_.tick += c.after_ms;
    std::string value;
    EXPECT_EQ(cds.get(c.key, &value), c.present) << c.key << " +" << c.after_ms;
  }
  // What ran out is gone from the Java store too.
  EXPECT_FALSE(stored(kCds, "soon", &bytes, nullptr));
  EXPECT_FALSE(stored(kCds, "later", &bytes, nullptr));
  EXPECT_TRUE(stored(kCds, "never", &bytes, nullptr));
}

TEST_F(ConfigCacheJniTest, AValueTooBigForTheStoreLivesOnlyInMemory) {
  const std::string big(commons::kCacheStorageMaxValueSize + 1, 'b');
  {
    ConfigCache<std::string> cds(kCds, store_, clocks_.clock());
    EXPECT_TRUE(cds.set("big", big, 0));
    std::string value;
    ASSERT_TRUE(cds.get("big", &value));
    EXPECT_EQ(value.size(), big.size());
  }
  std::string bytes;
  EXPECT_FALSE(stored(kCds, "big", &bytes, nullptr));
  ConfigCache<std::string> cds(kCds, store_, clocks_.clock());
  EXPECT_FALSE(cds.get("big", nullptr));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
