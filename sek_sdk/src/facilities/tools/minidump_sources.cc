#include "sek_sdk/src/facilities/tools/minidump_sources.h"

#include <elf.h>
#include <link.h>

#include <cstring>

namespace qovix {
namespace util {
namespace {

// Images of the process's own class: the dump reads its own modules.
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits at `*at`, at most 16 of them.
bool readHex(const char* text, size_t length, size_t* at, uint64_t* value) {
  size_t begin = *at;
  uint64_t result = 0;
  while (*at < length && hexDigit(text[*at]) >= 0) {
    if (*at - begin == 16) return false;
    result = (result << 4) | static_cast<uint64_t>(hexDigit(text[*at]));
    ++*at;
  }
  *value = result;
  return *at > begin;
}

bool readDecimal(const char* text, size_t length, size_t* at, uint64_t* value) {
  size_t begin = *at;
  uint64_t result = 0;
  while (*at < length && text[*at] >= '0' && text[*at] <= '9') {
    uint64_t digit = static_cast<uint64_t>(text[*at] - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
    ++*at;
  }
  *value = result;
  return *at > begin;
}

// A T at `offset` of the image, copied (the image has no alignment).
template <typename T>
bool readAt(const uint8_t* image, size_t size, uint64_t offset, T* out) {
  if (offset > size || size - offset < sizeof(T)) return false;
  memcpy(out, image + offset, sizeof(T));
  return true;
}

bool readElfHeader(const uint8_t* image, size_t size, ElfW(Ehdr) * header) {
  if (image == nullptr || !readAt(image, size, 0, header)) return false;
  return memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == kNativeClass;
}

bool sectionHeader(const uint8_t* image, size_t size, const ElfW(Ehdr) & header, uint64_t index,
                   ElfW(Shdr) * section) {
  if (header.e_shentsize != sizeof(ElfW(Shdr)) || index >= header.e_shnum) return false;
  return readAt(image, size, header.e_shoff + index * sizeof(ElfW(Shdr)), section);
}

// The section named `name`; false when there is none.
bool findSection(const uint8_t* image, size_t size, const ElfW(Ehdr) & header, const char* name,
                 ElfW(Shdr) * found) {
  ElfW(Shdr) names;
  if (!sectionHeader(image, size, header, header.e_shstrndx, &names)) return false;
  if (names.sh_offset > size || size - names.sh_offset < names.sh_size) return false;
  size_t name_length = strlen(name);
  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    ElfW(Shdr) section;
    if (!sectionHeader(image, size, header, i, &section)) return false;
    if (section.sh_name >= names.sh_size || names.sh_size - section.sh_name <= name_length) {
      continue;
    }
    const uint8_t* text = image + names.sh_offset + section.sh_name;
    if (memcmp(text, name, name_length + 1) == 0) {
      *found = section;
      return true;
    }
  }
  return false;
}

// The descriptor of the first GNU note of type 3 in [offset, offset + length).
size_t buildIdNote(const uint8_t* image, size_t size, uint64_t offset, uint64_t length,
                   uint8_t* out, size_t capacity) {
  if (offset > size || size - offset < length) return 0;
  const uint8_t* notes = image + offset;
  uint64_t at = 0;
  while (length - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) note;
    memcpy(&note, notes + at, sizeof(note));
    at += sizeof(note);
    uint64_t name_bytes = (static_cast<uint64_t>(note.n_namesz) + 3) & ~uint64_t{3};
    uint64_t desc_bytes = (static_cast<uint64_t>(note.n_descsz) + 3) & ~uint64_t{3};
    if (length - at < name_bytes) return 0;
    const uint8_t* name = notes + at;
    at += name_bytes;
    if (length - at < note.n_descsz) return 0;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
      if (note.n_descsz == 0 || note.n_descsz > capacity) return 0;
      memcpy(out, notes + at, note.n_descsz);
      return note.n_descsz;
    }
    if (length - at < desc_bytes) return 0;
    at += desc_bytes;
  }
  return 0;
}

}  // namespace

bool parseMapsLine(const char* text, size_t length, MapsLine* line) {
  *line = MapsLine();
  size_t at = 0;
  if (!readHex(text, length, &at, &line->start)) return false;
  if (at >= length || text[at++] != '-') return false;
  if (!readHex(text, length, &at, &line->end)) return false;
  if (at >= length || text[at++] != ' ') return false;
  size_t permissions = at;
  while (at < length && text[at] != ' ') ++at;
  if (at - permissions < 3 || at >= length) return false;
  line->executable = text[permissions + 2] == 'x';
  ++at;
  if (!readHex(text, length, &at, &line->offset)) return false;
  if (at >= length || text[at] != ' ') return false;
  if (line->end <= line->start) return false;
  const void* slash = memchr(text + at, '/', length - at);
  if (slash != nullptr) {
    line->name = static_cast<const char*>(slash);
    line->nameLength = length - static_cast<size_t>(line->name - text);
  }
  return true;
}

int parseAuxVector(const uint8_t* data, size_t size, AuxValues* values) {
  *values = AuxValues();
  int kept = 0;
  for (size_t at = 0; size - at >= sizeof(uintptr_t[2]); at += sizeof(uintptr_t[2])) {
    uintptr_t pair[2];
    memcpy(pair, data + at, sizeof(pair));
    if (pair[0] == 0) break;
    if (pair[0] >= static_cast<uintptr_t>(kAuxValueTypes)) continue;
    if (!values->present[pair[0]]) ++kept;
    values->value[pair[0]] = pair[1];
    values->present[pair[0]] = true;
  }
  return kept;
}

size_t elfBuildId(const uint8_t* image, size_t size, uint8_t* out, size_t capacity) {
  ElfW(Ehdr) header;
  if (!readElfHeader(image, size, &header)) return 0;
  if (header.e_phentsize == sizeof(ElfW(Phdr))) {
    for (uint64_t i = 0; i < header.e_phnum; ++i) {
      ElfW(Phdr) segment;
      if (!readAt(image, size, header.e_phoff + i * sizeof(ElfW(Phdr)), &segment)) break;
      if (segment.p_type != PT_NOTE) continue;
      size_t found = buildIdNote(image, size, segment.p_offset, segment.p_filesz, out, capacity);
      if (found != 0) return found;
    }
  }
  ElfW(Shdr) section;
  if (findSection(image, size, header, ".note.gnu.build-id", &section)) {
    size_t found = buildIdNote(image, size, section.sh_offset, section.sh_size, out, capacity);
    if (found != 0) return found;
  }
  if (capacity < 16 || !findSection(image, size, header, ".text", &section)) return 0;
  uint64_t bytes = section.sh_size < 4096 ? section.sh_size : 4096;
  if (bytes == 0 || section.sh_offset > size || size - section.sh_offset < bytes) return 0;
  memset(out, 0, 16);
  for (uint64_t i = 0; i < bytes; ++i) out[i % 16] ^= image[section.sh_offset + i];
  return 16;
}

bool elfSharedObjectName(const uint8_t* image, size_t size, char* out, size_t capacity) {
  ElfW(Ehdr) header;
  ElfW(Shdr) dynamic, strings;
  if (capacity == 0 || !readElfHeader(image, size, &header) ||
      !findSection(image, size, header, ".dynamic", &dynamic) ||
      !sectionHeader(image, size, header, dynamic.sh_link, &strings)) {
    return false;
  }
  if (dynamic.sh_offset > size || size - dynamic.sh_offset < dynamic.sh_size) return false;
  if (strings.sh_offset > size || size - strings.sh_offset < strings.sh_size) return false;
  for (uint64_t at = 0; dynamic.sh_size - at >= sizeof(ElfW(Dyn)); at += sizeof(ElfW(Dyn))) {
    ElfW(Dyn) entry;
    memcpy(&entry, image + dynamic.sh_offset + at, sizeof(entry));
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag != DT_SONAME) continue;
    if (entry.d_un.d_val >= strings.sh_size) return false;
    const char* text = reinterpret_cast<const char*>(image + strings.sh_offset + entry.d_un.d_val);
    size_t room = strings.sh_size - entry.d_un.d_val;
    const void* end = memchr(text, '\0', room);
    if (end == nullptr) return false;
    size_t length = static_cast<size_t>(static_cast<const char*>(end) - text);
    if (length == 0 || length >= capacity) return false;
    memcpy(out, text, length + 1);
    return true;
  }
  return false;
}

bool parseStatusIds(const char* text, size_t length, int64_t* tgid, int64_t* ppid) {
  bool have_tgid = false, have_ppid = false;
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t line = end - at;
    uint64_t value = 0;
    size_t digits = at + 6;
    if (line > 6 && memcmp(text + at, "Tgid:\t", 6) == 0 &&
        readDecimal(text, end, &digits, &value)) {
      *tgid = static_cast<int64_t>(value & INT64_MAX);
      have_tgid = true;
    } else if (line > 6 && memcmp(text + at, "PPid:\t", 6) == 0 &&
               readDecimal(text, end, &digits, &value)) {
      *ppid = static_cast<int64_t>(value & INT64_MAX);
      have_ppid = true;
    }
    at = end + 1;
  }
  return have_tgid && have_ppid;
}

bool parseStatEnvironment(const char* text, size_t length, uint64_t* start, uint64_t* end) {
  // The command name may hold blanks and parentheses: fields count from the
  // last ')', which ends field 2.
  size_t at = length;
  while (at > 0 && text[at - 1] != ')') --at;
  if (at == 0) return false;
  int field = 2;
  uint64_t values[2] = {0, 0};
  while (at < length && field < 51) {
    if (text[at] != ' ') return false;
    ++at;
    ++field;
    size_t begin = at;
    while (at < length && text[at] != ' ' && text[at] != '\n') ++at;
    if (field >= 50) {
      size_t digits = begin;
      if (!readDecimal(text, at, &digits, &values[field - 50]) || digits != at) return false;
    }
  }
  if (field != 51) return false;
  *start = values[0];
  *end = values[1];
  return true;
}

}  // namespace util
}  // namespace qovix
