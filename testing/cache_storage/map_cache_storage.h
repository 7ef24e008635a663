#ifndef TESTING_CACHE_STORAGE_MAP_CACHE_STORAGE_H_
#define TESTING_CACHE_STORAGE_MAP_CACHE_STORAGE_H_

// A cache storage over a map that keeps each value with its expiry value,
// counts the calls and can be read back directly by the tests.
//
//   auto storage = std::make_shared<testing::MapCacheStorage>();
//   ConfigCache<std::string> cache("t", storage);
//   EXPECT_EQ(storage->saves, 1);

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/jni/cache_storage.h"

namespace qovix {
namespace testing {

class MapCacheStorage : public commons::CacheStorage {
 public:
  struct Stored {
    std::string bytes;
    int64_t expires = 0;
  };

  bool open(const std::string&) override { return true; }
  void close() override {}
  bool touch(const std::string&) override { return true; }
  bool drop(const std::string&) override { return true; }
  int save(const std::string& table, const std::string& key, const void* data, uint32_t length,
           int64_t expires) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++saves;
    values_[{table, key}] = Stored{std::string(static_cast<const char*>(data), length), expires};
    return static_cast<int>(length);
  }
  int load(const std::string& table, const std::string& key, void* buffer, uint32_t length,
           int64_t* expires) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++loads;
    auto it = values_.find({table, key});
    if (it == values_.end()) return 0;
    if (expires != nullptr) *expires = it->second.expires;
    if (buffer == nullptr || length == 0) return static_cast<int>(it->second.bytes.size());
    const size_t n = std::min<size_t>(length, it->second.bytes.size());
    std::memcpy(buffer, it->second.bytes.data(), n);
    return static_cast<int>(n);
  }
  bool remove(const std::string& table, const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++removes;
    return values_.erase({table, key}) != 0;
  }

  // Direct access for the tests.
  bool find(const std::string& table, const std::string& key, Stored* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find({table, key});
    if (it == values_.end()) return false;
    if (out != nullptr) *out = it->second;
    return true;
  }
  void put(const std::string& table, const std::string& key, const std::string& bytes,
           int64_t expires) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[{table, key}] = Stored{bytes, expires};
  }

  // Every stored entry as (table, key, bytes), in table and key order.
  std::vector<std::tuple<std::string, std::string, std::string>> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& entry : values_) {
      out.emplace_back(entry.first.first, entry.first.second, entry.second.bytes);
    }
    return out;
  }

  int saves = 0;
  int loads = 0;
  int removes = 0;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Stored> values_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_CACHE_STORAGE_MAP_CACHE_STORAGE_H_
