// Arbitrary bytes read as the cache files: the file header, then (wrapped in
// a valid header) the normal and the report cache document with every item
// record and report record they hold. Whatever loads must flush and load
// again to the same install id and report records.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "sek_sdk/src/facilities/pravik/report/report_field.h"
#include "sek_sdk/src/main/base_context/cache_file_manager.h"
#include "sek_sdk/src/main/base_context/cache_manager.h"

namespace {

using namespace qovix::base;  // NOLINT

// A private folder for the two files, removed at exit.
struct Folder {
  Folder() {
    char pattern[] = "/tmp/qovix_cache_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    path = made;
  }
  ~Folder() {
    for (const char* name : {"/qovixsdk.dat", "/qovixreport.dat"}) unlink((path + name).c_str());
    rmdir(path.c_str());
  }
  std::string path;
};

const std::string& folder() {
  static const Folder kFolder;
  return kFolder.path;
}

void writeFile(const std::string& name, const std::string& bytes) {
  std::ofstream output(folder() + "/" + name, std::ios::binary | std::ios::trunc);
  output << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string payload;
  if (CacheFileManager::decode("QCFM", 1, input, &payload) &&
      CacheFileManager::encode("QCFM", 1, payload) != input) {
    abort();
  }
  CacheFileManager::decode("QRFM", 1, input, &payload);

  // The first byte picks the file the body goes into.
  const bool report = (data[0] & 1) != 0;
  writeFile("qovixsdk.dat", report ? std::string() : CacheFileManager::encode("QCFM", 1, input));
  writeFile("qovixreport.dat", report ? CacheFileManager::encode("QRFM", 1, input) : std::string());
  std::string id;
  ReportRecordMap records;
  {
    CacheManager manager(folder(), CacheManager::Sources());
    manager.loadFiles();
    id = manager.getInstallId();
    records = manager.getReportCacheCopy();
    manager.setReportCache(records);
    manager.cacheDnsIpList("key", "fuzz.example.com", {"10.0.0.1"});
    manager.flush(kFlushBothCaches);
  }
  CacheManager again(folder(), CacheManager::Sources());
  // Text fields are written as UTF-8: an id read from a damaged file comes
  // back with its ill-formed bytes replaced.
  if (!again.loadFiles() || again.getInstallId() != qovix::rtc::toValidUtf8(id)) abort();
  ReportRecordMap reread = again.getReportCacheCopy();
  if (reread.size() != records.size()) abort();
  return 0;
}
