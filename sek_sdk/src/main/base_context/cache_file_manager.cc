#include "sek_sdk/src/main/base_context/cache_file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace base {

namespace {

constexpr char kTag[] = "[CFM]";
// Far above any document the cache manager writes; a bigger file is not
// read into memory.
constexpr long kMaxCacheFileSize = 32L * 1024 * 1024;

struct CacheFileKind {
  const char* name;
  const char* magic;
};

const CacheFileKind* kindOf(int type) {
  static const CacheFileKind kKinds[] = {{"qovixsdk.dat", "QCFM"}, {"qovixreport.dat", "QRFM"}};
  if (type != kNormalCacheType && type != kReportCacheType) return nullptr;
  return &kKinds[type];
}

void putLe(std::string& out, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t getLe(const std::string& in, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint64_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

int CacheFileIo::openForWrite(const std::string& path) {
  // O_NOFOLLOW: a link planted under the temporary name is not written
  // through.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

long CacheFileIo::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

int CacheFileIo::sync(int fd) { return ::fsync(fd); }

int CacheFileIo::close(int fd) { return ::close(fd); }

int CacheFileIo::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

CacheFileManager::CacheFileManager(std::string data_dir, std::shared_ptr<CacheFileIo> io)
    : data_dir_(std::move(data_dir)), io_(io ? std::move(io) : std::make_shared<CacheFileIo>()) {}

uint64_t CacheFileManager::checksum(const std::string& file) {
  uint64_t sum = 0;
  const size_t size = file.size();
  size_t offset = 0;
  for (; offset + 1 < size; offset += 2) {
    if (offset >= 16 && offset < kCacheFileHeaderSize) continue;
    sum += getLe(file, offset, 2);
  }
  if (offset < size) sum += static_cast<uint8_t>(file[offset]);
  return sum;
}

std::string CacheFileManager::encode(const char* magic, uint32_t version,
                                     const std::string& payload) {
  std::string file(kCacheFileHeaderSize, '\0');
  file.append(payload);
  std::memcpy(&file[0], magic, 4);
  putLe(file, 4, version, 4);
  putLe(file, 8, file.size(), 4);
  putLe(file, 16, checksum(file), 8);
  return file;
}

bool CacheFileManager::decode(const char* magic, uint32_t version, const std::string& file,
                              std::string* payload) {
  payload->clear();
  const bool valid = file.size() >= kCacheFileHeaderSize && file.compare(0, 4, magic, 4) == 0 &&
                     getLe(file, 12, 4) == 0 && getLe(file, 8, 4) == file.size() &&
                     getLe(file, 4, 4) == version && getLe(file, 16, 8) == checksum(file);
  if (!valid) {
    commons::log(commons::kLogError, "%s: failed to check file header in decode()", kTag);
    return false;
  }
  payload->assign(file, kCacheFileHeaderSize, std::string::npos);
  return true;
}

bool CacheFileManager::haveFolder() {
  if (!data_dir_.empty()) return true;
  if (!folder_reported_) {
    folder_reported_ = true;
    commons::log(commons::kLogWarning, "%s: no data folder, cache files are not used", kTag);
  }
  return false;
}

std::string CacheFileManager::pathOf(int type) const {
  const CacheFileKind* kind = kindOf(type);
  if (kind == nullptr || data_dir_.empty()) return std::string();
  return commons::joinPath(data_dir_, kind->name);
}

bool CacheFileManager::flushToFile(int type, const std::string& document) {
  const CacheFileKind* kind = kindOf(type);
  if (kind == nullptr) {
    commons::log(commons::kLogError, "%s: invalid cache type in flushToFile()", kTag);
    return false;
  }
  if (!haveFolder()) return false;
  const std::string file = encode(kind->magic, kCacheFileVersion, document);
  const std::string path = pathOf(type);
  const std::string temporary = path + ".tmp";
  int fd = io_->openForWrite(temporary);
  if (fd < 0) {
    commons::log(commons::kLogError,
                 "%s: open cache file %s for write failed with error in flushToFile(): %s", kTag,
                 temporary.c_str(), std::strerror(errno));
    return false;
  }
  size_t written = 0;
  bool ok = true;
  while (ok && written < file.size()) {
    long n = io_->write(fd, file.data() + written, file.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  const char* failed_step = ok ? nullptr : "write";
  if (ok && io_->sync(fd) != 0) {
    ok = false;
    failed_step = "fsync";
  }
  if (io_->close(fd) != 0 && ok) {
    ok = false;
    failed_step = "close";
  }
  if (ok && io_->rename(temporary, path) != 0) {
    ok = false;
    failed_step = "rename";
  }
  if (!ok) {
    commons::log(commons::kLogError, "%s: %s of cache file %s failed in flushToFile(): %s", kTag,
                 failed_step, temporary.c_str(), std::strerror(errno));
    ::unlink(temporary.c_str());
  }
  return ok;
}

std::string CacheFileManager::loadFromFile(int type) {
  const CacheFileKind* kind = kindOf(type);
  if (kind == nullptr) {
    commons::log(commons::kLogError, "%s: invalid cache type in load()", kTag);
    return std::string();
  }
  if (!haveFolder()) return std::string();
  const std::string path = pathOf(type);
  FILE* input = std::fopen(path.c_str(), "rbe");
  if (input == nullptr) {
    commons::log(commons::kLogDebug,
                 "%s: open cache file %s for read failed with error in loadFromFile(): %s", kTag,
                 path.c_str(), std::strerror(errno));
    return std::string();
  }
  std::string file;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), input)) > 0) {
    file.append(chunk, n);
    if (static_cast<long>(file.size()) > kMaxCacheFileSize) break;
  }
  std::fclose(input);
  if (file.empty()) {
    commons::log(commons::kLogError, "%s: empty encoded string in loadFromFile()", kTag);
    return std::string();
  }
  if (static_cast<long>(file.size()) > kMaxCacheFileSize) {
    commons::log(commons::kLogError, "%s: cache file %s too large in loadFromFile()", kTag,
                 path.c_str());
    return std::string();
  }
  std::string payload;
  decode(kind->magic, kCacheFileVersion, file, &payload);
  return payload;
}

}  // namespace base
}  // namespace qovix
