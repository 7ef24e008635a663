#ifndef SEK_SDK_SRC_UTILS_JNI_CACHE_STORAGE_H_
#define SEK_SDK_SRC_UTILS_JNI_CACHE_STORAGE_H_

// The SDK's small persistent key-value store ("qovix_cache.db"): byte values
// filed under a table and a key, each with a 64-bit expiry value. On Android
// the database is kept by the Java SqliteWrapper; the null store stands in
// when it cannot be opened. No lock of its own: each call runs on the
// caller's thread, and the Java side serialises access to its database.

#include <cstdint>
#include <memory>
#include <string>

namespace qovix {
namespace commons {

constexpr uint32_t kCacheStorageMaxValueSize = 524287;

class CacheStorage {
 public:
  virtual ~CacheStorage() = default;
  virtual bool open(const std::string& path) = 0;
  virtual void close() = 0;
  virtual bool touch(const std::string& table) = 0;
  virtual bool drop(const std::string& table) = 0;
  // The number of bytes stored (0 on failure).
  virtual int save(const std::string& table, const std::string& key, const void* data,
                   uint32_t length, int64_t expires) = 0;
  // With no buffer or length 0: the value's size. Otherwise the number of
  // bytes copied (at most `length`), and the expiry in `expires` if given.
  virtual int load(const std::string& table, const std::string& key, void* buffer, uint32_t length,
                   int64_t* expires) = 0;
  virtual bool remove(const std::string& table, const std::string& key) = 0;
};

// Over a new Java SqliteWrapper; without a JavaVM every call fails softly.
std::shared_ptr<CacheStorage> createCacheStorage();
std::shared_ptr<CacheStorage> createNullCacheStorage();

bool writeInt64(CacheStorage* store, const std::string& table, const std::string& key,
                int64_t value, int64_t expires);
bool readInt64(CacheStorage* store, const std::string& table, const std::string& key,
               int64_t* value, int64_t* expires);
bool writeString(CacheStorage* store, const std::string& table, const std::string& key,
                 const std::string& text, int64_t expires);
bool readString(CacheStorage* store, const std::string& table, const std::string& key,
                std::string* out, int64_t* expires);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_JNI_CACHE_STORAGE_H_
