// Feeds arbitrary bytes to the readers of a crashed process's files, as the
// minidump writer gets them from /proc and from the files mapped into the
// process: maps lines, the auxiliary vector, ELF notes and dynamic
// sections, and the status and stat texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sek_sdk/src/facilities/tools/minidump_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qovix::util;
  const char* text = reinterpret_cast<const char*>(data);
  size_t at = 0;
  while (at < size) {
    const void* newline = memchr(text + at, '\n', size - at);
    size_t end =
        newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - text) : size;
    MapsLine line;
    if (parseMapsLine(text + at, end - at, &line)) {
      if (line.end <= line.start) std::abort();
      if (line.name != nullptr && (line.name < text + at ||
                                   line.name + line.nameLength > text + end || *line.name != '/')) {
        std::abort();
      }
    }
    at = end + 1;
  }
  AuxValues aux;
  int kept = parseAuxVector(data, size, &aux);
  if (kept < 0 || kept > kAuxValueTypes || static_cast<size_t>(kept) * 16 > size) std::abort();
  uint8_t id[kMaxBuildIdBytes];
  if (elfBuildId(data, size, id, sizeof(id)) > sizeof(id)) std::abort();
  char name[256];
  if (elfSharedObjectName(data, size, name, sizeof(name)) && strlen(name) >= sizeof(name)) {
    std::abort();
  }
  int64_t tgid = 0, ppid = 0;
  parseStatusIds(text, size, &tgid, &ppid);
  uint64_t start = 0, end = 0;
  parseStatEnvironment(text, size, &start, &end);
  return 0;
}
