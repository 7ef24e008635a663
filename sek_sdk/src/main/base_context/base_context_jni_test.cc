// The base context's DNS policy read from the cache store over the Java
// SqliteWrapper stand-in of the embedded VM.

#include <jni.h>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "testing/jvm/test_jvm.h"

namespace qovix {
namespace base {
namespace {

TEST(BaseContextJniTest, StoredPolicySwitchesDnsOff) {
  ASSERT_NE(qovix::testing::testJniEnv(), nullptr);
  std::shared_ptr<commons::CacheStorage> store = commons::createCacheStorage();
  ASSERT_TRUE(store->open("/data/app/qovix_cache.db"));
  const std::string table = rtc::configTablePrefix("jniapp") + "/tds";
  ASSERT_TRUE(store->touch(table));
  ASSERT_TRUE(commons::writeString(store.get(), table, "tag.default_ip",
                                   R"({"A":{"rtc.enable_dns":"false"},"B":{}})", 0));
  QovixServiceConfigEx config;
  config.appId = "jniapp";
  LogLines lines;
  BaseContext context(nullptr, config, [store] { return store; });
  EXPECT_EQ(context.queryDns(nullptr, "ap.example.com", nullptr, false), nullptr);
  EXPECT_EQ(lines.count("[BS]: dns parse disabled by config policy", commons::kLogWarning), 1);

  ASSERT_TRUE(commons::writeString(store.get(), table, "tag.default_ip",
                                   R"({"A":{"rtc.enable_dns":"true"},"B":{}})", 0));
  EXPECT_EQ(context.queryDns(nullptr, "ap.example.com", nullptr, false), nullptr);
  EXPECT_EQ(lines.count("disabled by config policy"), 1);
  store->drop(table);
}

}  // namespace
}  // namespace base
}  // namespace qovix
