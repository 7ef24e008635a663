#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_CACHE_FILE_MANAGER_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_CACHE_FILE_MANAGER_H_

// The two cache files of the data folder, "qovixsdk.dat" (normal cache) and
// "qovixreport.dat" (report cache): a 24-byte header around one packed cache
// document. Little-endian header:
//
//   0 magic "QCFM"/"QRFM" | 4 u32 version 1 | 8 u32 file length |
//   12 u32 reserved 0 | 16 u64 checksum | 24 document
//
// The checksum is the 64-bit sum of the file's 16-bit words at even offsets
// outside bytes 16-23; an odd last byte counts on its own. A file is written
// to "<name>.tmp", synced and renamed over the old one, so a failed write
// leaves the previous file loadable.

#include <cstdint>
#include <memory>
#include <string>

namespace qovix {
namespace base {

constexpr int kNormalCacheType = 0;
constexpr int kReportCacheType = 1;
constexpr size_t kCacheFileHeaderSize = 24;
constexpr uint32_t kCacheFileVersion = 1;

// The file calls a write makes; tests replace them to fail midway. Each
// returns what its POSIX namesake returns.
class CacheFileIo {
 public:
  virtual ~CacheFileIo() = default;
  virtual int openForWrite(const std::string& path);
  virtual long write(int fd, const void* data, size_t size);
  virtual int sync(int fd);
  virtual int close(int fd);
  virtual int rename(const std::string& from, const std::string& to);
};

// Keeps no state beyond its folder.
// Thread: the major worker (the cache manager's tasks).
class CacheFileManager {
 public:
  // `data_dir` empty: there are no cache files (logged once).
  explicit CacheFileManager(std::string data_dir, std::shared_ptr<CacheFileIo> io = nullptr);

  // Header + payload for `magic` (4 characters) and `version`.
  static std::string encode(const char* magic, uint32_t version, const std::string& payload);
  // The payload of a file that passes every header check; false otherwise
  // (`payload` then empty).
  static bool decode(const char* magic, uint32_t version, const std::string& file,
                     std::string* payload);
  static uint64_t checksum(const std::string& file);

  // Writes the cache file of `type`; false, with the previous file kept, when
  // any step fails.
  bool flushToFile(int type, const std::string& document);
  // The document of the cache file of `type`; empty when there is none or it
  // fails its checks.
  std::string loadFromFile(int type);

  // "" for an invalid type or an empty folder.
  std::string pathOf(int type) const;

 private:
  bool haveFolder();

  std::string data_dir_;
  std::shared_ptr<CacheFileIo> io_;
  bool folder_reported_ = false;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_CACHE_FILE_MANAGER_H_
