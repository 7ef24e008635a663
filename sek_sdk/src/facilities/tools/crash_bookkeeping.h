#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_BOOKKEEPING_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_BOOKKEEPING_H_

// The crash counters of the cache storage ("global/bookkeeping":
// "service_init", "sdk_crash") and the import of crash record files.
//
// A crash is only written to "<log folder>/<crash id>.crash" while it
// happens (the cache storage cannot be used from a signal handler); the next
// start reads those files: it logs their report with symbols, counts a crash
// inside the library in "sdk_crash", stores the crash information record
// when the dump switch was on, and removes the file.
//
//   auto bookkeeping = CrashBookkeeping::install(storage, getLogFolder());
//   bookkeeping->countServiceInit();
//   ...
//   int64_t crashes = bookkeeping->exchangeCrashCount(0);  // next-run report

#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/utils/thread/crash_handler.h"

namespace qovix {
namespace commons {
class CacheStorage;
}  // namespace commons

namespace util {

constexpr char kBookkeepingTable[] = "global/bookkeeping";
constexpr char kServiceInitKey[] = "service_init";
constexpr char kSdkCrashKey[] = "sdk_crash";

// The fixed block and the report text of a crash record file. False for
// anything shorter than the block, of another magic or size, or without a
// terminated crash id; the frame count is clamped to the array.
bool parseCrashRecordFile(const std::string& bytes, commons::CrashRecordBlock* block,
                          std::string* report);

// Owned by the base context; its calls come from start-up and shut-down.
class CrashBookkeeping {
 public:
  // Imports the crash record files left in `folder` by earlier processes,
  // then opens this process's own record file there and installs the dump
  // hook that writes "<folder>/<crash id>.dmp" while the dump switches are on.
  static std::unique_ptr<CrashBookkeeping> install(std::shared_ptr<commons::CacheStorage> storage,
                                                   const std::string& folder);
  ~CrashBookkeeping();
  CrashBookkeeping(const CrashBookkeeping&) = delete;
  CrashBookkeeping& operator=(const CrashBookkeeping&) = delete;

  // Removes the dump hook, closes the record file (removed when nothing
  // crashed) and drops the storage.
  void uninstall();
  void countServiceInit() { increment(kServiceInitKey, 1); }
  void increment(const std::string& key, int64_t delta);
  int64_t read(const std::string& key) const;
  // Writes `value` as the crash count and returns the count it replaced.
  int64_t exchangeCrashCount(int64_t value);
  // How many record files the install found and removed.
  int imported() const { return imported_; }

 private:
  explicit CrashBookkeeping(std::shared_ptr<commons::CacheStorage> storage);
  void importRecords(const std::string& folder);
  void importRecord(const std::string& folder, const std::string& bytes);

  std::shared_ptr<commons::CacheStorage> storage_;
  int imported_ = 0;
};

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_BOOKKEEPING_H_
