#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_MINIDUMP_SOURCES_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_MINIDUMP_SOURCES_H_

// Readers of what the minidump writer learns about a crashed process: lines
// of its "maps" file, its auxiliary vector, the build id and shared-object
// name of an ELF image, and the ids in a thread's "status" file.
//
// They run in the dump child after a crash, so they take no locks, never
// allocate and work on caller-owned buffers. The bytes come from files of a
// process in an unknown state: every offset and length is checked against
// the buffer before it is read.
//
//   MapsLine line;
//   if (parseMapsLine(text, length, &line)) ... line.start, line.name ...

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace util {

constexpr int kAuxValueTypes = 34;  // types 0..33 kept (33: the vdso)
constexpr int kAuxEntry = 9;        // the program's entry point
constexpr int kAuxProgramHeaders = 3;
constexpr int kAuxProgramHeaderCount = 5;
constexpr int kAuxVdso = 33;
constexpr size_t kMaxBuildIdBytes = 64;

struct MapsLine {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t offset = 0;
  bool executable = false;
  const char* name = nullptr;  // from the first '/' to the line's end; null without one
  size_t nameLength = 0;
};

// One line of a "maps" file (without its newline): start "-" end, a blank,
// the permissions, a blank, the offset and a blank, all hexadecimal. False
// for anything else or an end not above its start.
bool parseMapsLine(const char* text, size_t length, MapsLine* line);

struct AuxValues {
  uint64_t value[kAuxValueTypes] = {};
  bool present[kAuxValueTypes] = {};
};

// (type, value) pairs of the process's word size (16 bytes on 64-bit
// targets, 8 on 32-bit ones) until type 0 or a short pair; types above 33
// are skipped. Answers how many values were kept.
int parseAuxVector(const uint8_t* data, size_t size, AuxValues* values);

// The GNU build id of an ELF image of the process's own class (ELF64 or
// ELF32; a file, or memory laid out as one):
// the first note of type 3 in a note segment, else in the section
// ".note.gnu.build-id", else 16 bytes folded by exclusive-or from the first
// 4,096 bytes of ".text". Answers its length (0: none), at most `capacity`.
size_t elfBuildId(const uint8_t* image, size_t size, uint8_t* out, size_t capacity);

// The shared-object name (the DT_SONAME entry of ".dynamic", its text in the
// section the ".dynamic" section links to), NUL-terminated in `out`.
// False when there is none or it does not fit.
bool elfSharedObjectName(const uint8_t* image, size_t size, char* out, size_t capacity);

// "Tgid:\t" and "PPid:\t" of a "status" file; false unless both are there.
bool parseStatusIds(const char* text, size_t length, int64_t* tgid, int64_t* ppid);

// The start and end of the environment strings (fields 50 and 51 of a
// "stat" file, counted after the command name in parentheses).
bool parseStatEnvironment(const char* text, size_t length, uint64_t* start, uint64_t* end);

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_MINIDUMP_SOURCES_H_
