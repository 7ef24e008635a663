// The cache store over the Java SqliteWrapper stand-in of the embedded VM,
// and the null store.

#include "sek_sdk/src/utils/jni/cache_storage.h"

#include <jni.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "testing/jvm/test_jvm.h"

namespace qovix {
namespace commons {
namespace {

class CacheStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = qovix::testing::testJniEnv();
    store_ = createCacheStorage();
    ASSERT_TRUE(store_->open("/data/app/qovix_cache.db"));
    ASSERT_TRUE(store_->touch("config"));
  }

  JNIEnv* env_ = nullptr;
  std::shared_ptr<CacheStorage> store_;
};

TEST_F(CacheStorageTest, ValuesWrittenComeBackWithTheirExpiry) {
  int64_t expires = 0;
  std::string text;
  EXPECT_TRUE(writeString(store_.get(), "config", "doc", "{\"k\":\"v\xc3\xa4\"}", 1700000000123));
  EXPECT_TRUE(readString(store_.get(), "config", "doc", &text, &expires));
  EXPECT_EQ(text, "{\"k\":\"v\xc3\xa4\"}");
  EXPECT_EQ(expires, 1700000000123);

  int64_t value = 0;
  EXPECT_TRUE(writeInt64(store_.get(), "config", "counter", -0x123456789ALL, -1));
  EXPECT_TRUE(readInt64(store_.get(), "config", "counter", &value, &expires));
  EXPECT_EQ(value, -0x123456789ALL);
  EXPECT_EQ(expires, -1);

  // A value with zero bytes inside and a 1000-byte value survive whole.
  const std::string binary("a\0b\0c", 5);
  EXPECT_TRUE(writeString(store_.get(), "config", "bin", binary, 0));
  EXPECT_TRUE(readString(store_.get(), "config", "bin", &text, nullptr));
  EXPECT_EQ(text, binary);
  const std::string big(1000, 'x');
  EXPECT_TRUE(writeString(store_.get(), "config", "big", big, 0));
  EXPECT_TRUE(readString(store_.get(), "config", "big", &text, nullptr));
  EXPECT_EQ(text, big);
}

TEST_F(CacheStorageTest, ShortBuffersAndSizeQueries) {
  const char ten[] = "0123456789";
  EXPECT_EQ(store_->save("config", "ten", ten, 10, 77), 10);
  EXPECT_EQ(store_->load("config", "ten", nullptr, 0, nullptr), 10);
  char four[4] = {};
  int64_t expires = 0;
  EXPECT_EQ(store_->load("config", "ten", four, sizeof(four), &expires), 4);
  EXPECT_EQ(std::string(four, 4), "0123");
  EXPECT_EQ(expires, 77);
}

TEST_F(CacheStorageTest, LimitsAndAbsentKeys) {
  std::vector<char> data(kCacheStorageMaxValueSize + 1, 'z');
  EXPECT_EQ(store_->save("config", "huge", data.data(), kCacheStorageMaxValueSize + 1, 0), 0);
  EXPECT_EQ(store_->load("config", "huge", nullptr, 0, nullptr), 0);
  EXPECT_EQ(store_->save("config", "max", data.data(), kCacheStorageMaxValueSize, 0),
            static_cast<int>(kCacheStorageMaxValueSize));
  EXPECT_EQ(store_->load("config", "max", data.data(), kCacheStorageMaxValueSize + 1, nullptr), 0);
  EXPECT_EQ(store_->save("config", "null", nullptr, 4, 0), 0);
  EXPECT_TRUE(writeString(store_.get(), "config", "empty", "", 0)) << "nothing to store";

  std::string text = "untouched";
  int64_t value = 5;
  EXPECT_FALSE(readString(store_.get(), "config", "missing", &text, nullptr));
  EXPECT_FALSE(readInt64(store_.get(), "config", "missing", &value, nullptr));
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(value, 5);

  EXPECT_TRUE(writeString(store_.get(), "config", "gone", "soon", 0));
  EXPECT_TRUE(store_->remove("config", "gone"));
  EXPECT_FALSE(store_->remove("config", "gone"));
  EXPECT_FALSE(readString(store_.get(), "config", "gone", &text, nullptr));
  EXPECT_TRUE(store_->drop("config"));
  EXPECT_FALSE(readString(store_.get(), "config", "doc", &text, nullptr));
}

TEST_F(CacheStorageTest, ClosedStoreFailsAndUsesFromOtherThreadsWork) {
  std::string text;
  std::thread writer(
      [&] { EXPECT_TRUE(writeString(store_.get(), "dns", "example.org", "192.0.2.1", 9)); });
  writer.join();
  EXPECT_TRUE(readString(store_.get(), "dns", "example.org", &text, nullptr));
  EXPECT_EQ(text, "192.0.2.1");
  store_->close();
  EXPECT_FALSE(store_->touch("dns"));
  EXPECT_FALSE(writeString(store_.get(), "dns", "a", "b", 0));
  EXPECT_FALSE(store_->open(""));
}

TEST(CacheStorageWithoutJavaTest, EveryCallFailsSoftly) {
  // No test JVM in this process: the store has no Java object.
  ASSERT_EQ(webrtc::jni::GetJvmIfInitialized(), nullptr);
  std::shared_ptr<CacheStorage> store = createCacheStorage();
  EXPECT_FALSE(store->open("/data/qovix_cache.db"));
  EXPECT_FALSE(writeString(store.get(), "t", "k", "v", 0));
  std::string text;
  EXPECT_FALSE(readString(store.get(), "t", "k", &text, nullptr));
  EXPECT_FALSE(store->remove("t", "k"));
  store->close();
}

TEST(NullCacheStorageTest, WritesSucceedAndNothingIsFound) {
  std::shared_ptr<CacheStorage> store = createNullCacheStorage();
  EXPECT_TRUE(store->open("/nowhere"));
  EXPECT_TRUE(store->touch("t"));
  EXPECT_TRUE(store->drop("t"));
  EXPECT_TRUE(store->remove("t", "k"));
  EXPECT_TRUE(writeString(store.get(), "t", "k", "value", 0));
  std::string text;
  EXPECT_FALSE(readString(store.get(), "t", "k", &text, nullptr));
  int64_t value = 42;
  EXPECT_TRUE(readInt64(store.get(), "t", "k", &value, nullptr));
  EXPECT_EQ(value, 42) << "nothing written";
}

}  // namespace
}  // namespace commons
}  // namespace qovix
