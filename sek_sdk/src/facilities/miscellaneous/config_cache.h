#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_CACHE_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_CACHE_H_

// A keyed in-memory cache with a lifetime per entry that writes every change
// through to the process's cache storage and reads through from it on a
// miss, so that remote configuration survives a restart. Values are texts or
// TDS plans (stored in their text form).
//
//   ConfigCache<std::string> cds("app/configs/cds", storage);
//   cds.set("rtc.enable_dns", "false", 1800000);
//   std::string value;
//   if (cds.get("rtc.enable_dns", &value)) ...
//
// In memory an entry runs out at a monotonic time; in the storage its expiry
// is kept as wall-clock time, so an entry written by an earlier run (whose
// monotonic clock started elsewhere, e.g. before a reboot) still runs out on
// time. A missing key is remembered (negative entry) until a set.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

// The two clocks a cache reads; replaceable in tests.
struct ConfigClock {
  std::function<uint64_t()> tickMs = &commons::tickMs;
  std::function<uint64_t()> nowMs = &commons::nowMs;
};

// How a value kind is kept in the storage.
template <typename Value>
struct ConfigCacheCodec;

template <>
struct ConfigCacheCodec<std::string> {
  static std::string encode(const std::string& value) { return value; }
  static std::string decode(const std::string& bytes) { return bytes; }
};

template <>
struct ConfigCacheCodec<TdsPlan> {
  static std::string encode(const TdsPlan& value) { return value.toText(); }
  static TdsPlan decode(const std::string& bytes) { return TdsPlan::fromText(bytes); }
};

// One thread only (the config service's caches: the major worker); no lock.
template <typename Value>
class ConfigCache {
 public:
  ConfigCache(std::string table, std::shared_ptr<commons::CacheStorage> storage,
              ConfigClock clock = ConfigClock())
      : table_(std::move(table)), storage_(std::move(storage)), clock_(std::move(clock)) {}

  // Stores `value` for `lifetime_ms` (0: for ever). True when it is new or
  // differs from the valid cached value; an equal value only gets the new
  // expiry.
  bool set(const std::string& key, const Value& value, uint64_t lifetime_ms) {
    const uint64_t now = clock_.tickMs();
    const uint64_t expire_at = lifetime_ms != 0 ? now + lifetime_ms : 0;
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.valid && it->second.value == value) {
      if (it->second.expireAt != expire_at) {
        it->second.expireAt = expire_at;
        save(key, value, expire_at, now);
      }
      return false;
    }
    entries_[key] = Entry{value, expire_at, true};
    save(key, value, expire_at, now);
    return true;
  }

  // The valid, unexpired value of `key`, from memory or the storage.
  bool get(const std::string& key, Value* value) {
    const uint64_t now = clock_.tickMs();
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      if (!persistent()) return false;
      it = entries_.emplace(key, load(key, now)).first;
    }
    Entry& entry = it->second;
    if (!entry.valid) return false;
    if (entry.expireAt != 0 && now >= entry.expireAt) {
      entry.valid = false;
      if (persistent()) storage_->remove(table_, key);
      return false;
    }
    if (value != nullptr) *value = entry.value;
    return true;
  }

  const std::string& table() const { return table_; }

 private:
  struct Entry {
    Value value;
    uint64_t expireAt = 0;
    bool valid = false;
  };

  bool persistent() const { return !table_.empty() && storage_ != nullptr; }

  // Turns the monotonic expiry into wall-clock time for the storage.
  void save(const std::string& key, const Value& value, uint64_t expire_at, uint64_t now) {
    if (!persistent()) return;
    int64_t stored = 0;
    if (expire_at != 0) stored = static_cast<int64_t>(clock_.nowMs() + (expire_at - now));
    commons::writeString(storage_.get(), table_, key, ConfigCacheCodec<Value>::encode(value),
                         stored);
  }

  Entry load(const std::string& key, uint64_t now) {
    std::string bytes;
    int64_t stored = 0;
    if (!commons::readString(storage_.get(), table_, key, &bytes, &stored)) return Entry();
    Entry entry{ConfigCacheCodec<Value>::decode(bytes), 0, true};
    if (stored > 0) {
      const uint64_t wall = clock_.nowMs();
      const uint64_t at = static_cast<uint64_t>(stored);
      // Already run out: expire at once (the get that loaded it drops it).
      entry.expireAt = at > wall ? now + (at - wall) : (now != 0 ? now : 1);
    }
    return entry;
  }

  const std::string table_;
  const std::shared_ptr<commons::CacheStorage> storage_;
  const ConfigClock clock_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CONFIG_CACHE_H_
