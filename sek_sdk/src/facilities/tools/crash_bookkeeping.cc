#include "sek_sdk/src/facilities/tools/crash_bookkeeping.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "sek_sdk/src/facilities/tools/crash_dumper.h"
#include "sek_sdk/src/facilities/tools/crash_records.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/crash_frames.h"

namespace qovix {
namespace util {
namespace {

// A report is a few kB; anything far larger is not one of ours.
constexpr off_t kMaxRecordFileBytes = sizeof(commons::CrashRecordBlock) + 256 * 1024;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool readRecordFile(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info;
  // A file still locked belongs to a process that is running.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxRecordFileBytes &&
            flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
      ssize_t n = ::read(fd, &(*bytes)[done], bytes->size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes->resize(done);
  }
  close(fd);
  return ok;
}

// The frame as the crash report shows it: the symbol when this build of the
// library knows one at the same offset, else the offset in the library,
// else the absolute address.
std::string frameText(const commons::CrashRecordBlock& block, uint64_t address) {
  char text[32];
  bool in_module = block.moduleBase != 0 && address >= block.moduleBase &&
                   address >= block.loadAddrBegin && address < block.loadAddrEnd;
  if (!in_module) {
    snprintf(text, sizeof(text), "%p", reinterpret_cast<void*>(address));
    return text;
  }
  uint64_t offset = address - block.moduleBase;
  Dl_info self;
  memset(&self, 0, sizeof(self));
  if (dladdr(reinterpret_cast<void*>(&parseCrashRecordFile), &self) != 0 &&
      self.dli_fbase != nullptr) {
    Dl_info symbol;
    memset(&symbol, 0, sizeof(symbol));
    void* here = static_cast<char*>(self.dli_fbase) + offset;
    if (dladdr(here, &symbol) != 0 && symbol.dli_sname != nullptr) return symbol.dli_sname;
  }
  snprintf(text, sizeof(text), "%p", reinterpret_cast<void*>(offset));
  return text;
}

}  // namespace

bool parseCrashRecordFile(const std::string& bytes, commons::CrashRecordBlock* block,
                          std::string* report) {
  if (bytes.size() < sizeof(commons::CrashRecordBlock)) return false;
  memcpy(block, bytes.data(), sizeof(commons::CrashRecordBlock));
  if (memcmp(block->magic, commons::kCrashRecordMagic, sizeof(block->magic)) != 0 ||
      block->size != sizeof(commons::CrashRecordBlock) ||
      memchr(block->crashId, '\0', sizeof(block->crashId)) == nullptr) {
    return false;
  }
  if (block->frameCount > static_cast<uint32_t>(commons::kCrashMaxFrames)) {
    block->frameCount = commons::kCrashMaxFrames;
  }
  report->assign(bytes, sizeof(commons::CrashRecordBlock), std::string::npos);
  return true;
}

CrashBookkeeping::CrashBookkeeping(std::shared_ptr<commons::CacheStorage> storage)
    : storage_(std::move(storage)) {}

CrashBookkeeping::~CrashBookkeeping() { uninstall(); }

std::unique_ptr<CrashBookkeeping> CrashBookkeeping::install(
    std::shared_ptr<commons::CacheStorage> storage, const std::string& folder) {
  std::unique_ptr<CrashBookkeeping> bookkeeping(new CrashBookkeeping(std::move(storage)));
  if (!folder.empty()) {
    bookkeeping->importRecords(folder);
    commons::openCrashRecordFile(folder);
    installCrashDumper(folder);
  }
  return bookkeeping;
}

void CrashBookkeeping::uninstall() {
  if (!storage_) return;
  uninstallCrashDumper();
  commons::closeCrashRecordFile();
  storage_.reset();
}

int64_t CrashBookkeeping::read(const std::string& key) const {
  int64_t value = 0;
  if (!storage_ || !commons::readInt64(storage_.get(), kBookkeepingTable, key, &value, nullptr)) {
    return 0;
  }
  return value;
}

void CrashBookkeeping::increment(const std::string& key, int64_t delta) {
  if (!storage_) return;
  uint64_t sum = static_cast<uint64_t>(read(key)) + static_cast<uint64_t>(delta);
  commons::writeInt64(storage_.get(), kBookkeepingTable, key, static_cast<int64_t>(sum), 0);
}

int64_t CrashBookkeeping::exchangeCrashCount(int64_t value) {
  if (!storage_) return 0;
  int64_t old = read(kSdkCrashKey);
  commons::writeInt64(storage_.get(), kBookkeepingTable, kSdkCrashKey, value, 0);
  return old;
}

void CrashBookkeeping::importRecords(const std::string& folder) {
  std::string own = commons::crashId() + commons::kCrashRecordSuffix;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != own && endsWith(name, commons::kCrashRecordSuffix)) names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::string path = folder;
    path += "/";
    path += name;
    std::string bytes;
    if (!readRecordFile(path, &bytes)) continue;  // not a plain file of ours: left alone
    importRecord(folder, bytes);
    unlink(path.c_str());
    ++imported_;
  }
}

void CrashBookkeeping::importRecord(const std::string& folder, const std::string& bytes) {
  commons::CrashRecordBlock block;
  std::string report;
  // A file without a whole block is a process that ended without a crash
  // and without closing it (or was killed while reporting): nothing to count.
  if (!parseCrashRecordFile(bytes, &block, &report)) return;

  std::istringstream lines(report);
  std::string line;
  std::ostringstream text;
  uint32_t frame = 0;
  while (std::getline(lines, line)) {
    if (line.compare(0, 15, "[crash_frame]: ") == 0) {
      if (frame < block.frameCount) {
        text << "[crash_frame]: " << frame << ": " << frameText(block, block.frames[frame]) << "\n";
      }
      ++frame;
      continue;
    }
    text << line << "\n";
  }
  commons::logPreformatted(commons::kLogFatal, text.str());
  commons::flushLog();

  if (block.kind != commons::kCrashKindSignal) return;
  if (block.inModule != 0) increment(kSdkCrashKey, 1);
  // The call the process crashed in, as it was when the crash happened.
  const std::string context(block.context, strnlen(block.context, sizeof(block.context)));
  if (!context.empty() && storage_) {
    commons::writeString(storage_.get(), kCrashInfoTable, kCrashContextKey, context, 0);
  }
  if (block.xdumpEnabled == 0 || !storage_) return;
  CrashInfo info;
  info.crashTs = block.crashTs;
  info.crashAddr = block.crashAddr;
  info.loadAddrBegin = block.loadAddrBegin;
  info.loadAddrEnd = block.loadAddrEnd;
  info.crashId = block.crashId;
  info.logFile = folder;
  info.dumpFile = folder + "/" + info.crashId + ".dmp";
  commons::writeString(storage_.get(), kCrashInfoTable, kCrashInfoKey, info.toJson(), 0);
}

}  // namespace util
}  // namespace qovix
