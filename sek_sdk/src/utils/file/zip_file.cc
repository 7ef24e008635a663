#include "sek_sdk/src/utils/file/zip_file.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

namespace qovix {
namespace commons {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// Whoever unpacks the archive must not be led outside its target folder.
bool isSafeEntryName(const std::string& name) {
  if (name[0] == '/' || name.find_first_of("\\:") != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool writeEntry(zipFile zip, const std::string& entryName, const uint8_t* data, size_t size) {
  zip_fileinfo info = {};
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) {
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  }
  int zip64 = size >= 0xffffffffu ? 1 : 0;
  if (zipOpenNewFileInZip64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, 9, zip64) != ZIP_OK) {
    return false;
  }
  bool ok = true;
  constexpr size_t kChunk = 1 << 20;
  for (size_t done = 0; ok && done < size; done += kChunk) {
    unsigned len = static_cast<unsigned>(std::min(kChunk, size - done));
    ok = zipWriteInFileInZip(zip, data + done, len) == ZIP_OK;
  }
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

int zipAddFile(const std::string& archivePath, const std::string& entryName,
               const std::string& filePath) {
  if (archivePath.empty() || entryName.empty() || filePath.empty()) return kZipFailed;
  if (!isSafeEntryName(entryName)) return kZipFailed;

  std::unique_ptr<FILE, FileCloser> file(fopen(filePath.c_str(), "rb"));
  if (!file) return kZipFailed;
  struct stat st;
  if (fstat(fileno(file.get()), &st) != 0 || st.st_size <= 0) return kZipFailed;
  size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]());
  if (!data) return kZipFailed;
  size_t got = fread(data.get(), 1, size, file.get());
  file.reset();
  if (got != size) return kZipFailed;

  struct stat archiveStat;
  bool exists = stat(archivePath.c_str(), &archiveStat) == 0;
  zipFile zip =
      zipOpen64(archivePath.c_str(), exists ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
  if (zip == nullptr) return kZipFailed;
  bool ok = writeEntry(zip, entryName, data.get(), size);
  // The central directory is written on close: without it the archive is unreadable.
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  return ok ? kZipOk : kZipFailed;
}

}  // namespace commons
}  // namespace qovix
