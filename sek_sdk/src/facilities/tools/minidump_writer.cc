#include "sek_sdk/src/facilities/tools/minidump_writer.h"

#include <cpuid.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "sek_sdk/src/facilities/tools/minidump_sources.h"

#if !defined(__x86_64__) && !defined(__i386__)
#error "the minidump writer writes x86 and AMD64 contexts only"
#endif

namespace qovix {
namespace util {
namespace {

// ---- Minidump records ----

struct MdLocation {
  uint32_t dataSize;
  uint32_t rva;
};

struct MdHeader {
  uint32_t signature;
  uint32_t version;
  uint32_t streamCount;
  uint32_t directoryRva;
  uint32_t checksum;
  uint32_t timeDateStamp;
  uint64_t flags;
};
static_assert(sizeof(MdHeader) == 32, "minidump header");

struct MdDirectory {
  uint32_t streamType;
  MdLocation location;
};
static_assert(sizeof(MdDirectory) == 12, "minidump directory entry");

struct MdMemoryDescriptor {
  uint64_t start;
  MdLocation memory;
};
static_assert(sizeof(MdMemoryDescriptor) == 16, "memory descriptor");

struct MdThread {
  uint32_t threadId;
  uint32_t suspendCount;
  uint32_t priorityClass;
  uint32_t priority;
  uint64_t teb;
  MdMemoryDescriptor stack;
  MdLocation context;
};
static_assert(sizeof(MdThread) == 48, "thread record");

// The processor context of the process's own architecture: the 32-bit
// x86 record (the product's target) or the AMD64 one (the development host).
#if defined(__x86_64__)
constexpr uint32_t kContextArchitecture = 0x00100000;
#else
constexpr uint32_t kContextArchitecture = 0x00010000;
#endif
constexpr uint32_t kContextControl = kContextArchitecture | 0x1;
constexpr uint32_t kContextInteger = kContextArchitecture | 0x2;
constexpr uint32_t kContextSegments = kContextArchitecture | 0x4;
constexpr uint32_t kContextFloatingPoint = kContextArchitecture | 0x8;
constexpr uint32_t kContextDebugRegisters = kContextArchitecture | 0x10;

#if defined(__x86_64__)
struct MdContextAmd64 {
  uint64_t homes[6];
  uint32_t contextFlags;
  uint32_t mxCsr;
  uint16_t cs, ds, es, fs, gs, ss;
  uint32_t eflags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t floatSave[512];  // FXSAVE layout, as the kernel keeps it
  uint8_t vectorRegisters[26 * 16];
  uint64_t vectorControl;
  uint64_t debugControl;
  uint64_t lastBranchToRip;
  uint64_t lastBranchFromRip;
  uint64_t lastExceptionToRip;
  uint64_t lastExceptionFromRip;
};
static_assert(sizeof(MdContextAmd64) == 1232, "AMD64 context");
static_assert(offsetof(MdContextAmd64, rip) == 248, "AMD64 context rip");
using MdContext = MdContextAmd64;
constexpr uint16_t kArchitecture = 9;  // AMD64

#else
constexpr uint32_t kContextExtendedRegisters = kContextArchitecture | 0x20;

// The x87 state as FNSAVE leaves it (the first 108 bytes are the layout of
// the kernel's user_fpregs_struct and of a signal frame's _libc_fpstate).
struct MdFloatingSaveX86 {
  uint32_t controlWord, statusWord, tagWord;
  uint32_t errorOffset, errorSelector, dataOffset, dataSelector;
  uint8_t registerArea[80];
  uint32_t cr0NpxState;
};
static_assert(sizeof(MdFloatingSaveX86) == 112, "x86 floating-point area");

struct MdContextX86 {
  uint32_t contextFlags;
  uint32_t dr0, dr1, dr2, dr3, dr6, dr7;
  MdFloatingSaveX86 floatSave;
  uint32_t gs, fs, es, ds;
  uint32_t edi, esi, ebx, edx, ecx, eax;
  uint32_t ebp, eip, cs, eflags, esp, ss;
  uint8_t extendedRegisters[512];  // FXSAVE layout
};
static_assert(sizeof(MdContextX86) == 716, "x86 context");
static_assert(offsetof(MdContextX86, eip) == 184, "x86 context eip");
using MdContext = MdContextX86;
constexpr uint16_t kArchitecture = 0;  // x86
#endif

#pragma pack(push, 1)
struct MdModule {
  uint64_t baseOfImage;
  uint32_t sizeOfImage;
  uint32_t checksum;
  uint32_t timeDateStamp;
  uint32_t moduleNameRva;
  uint32_t versionInfo[13];
  MdLocation cvRecord;
  MdLocation miscRecord;
  uint64_t reserved0;
  uint64_t reserved1;
};
#pragma pack(pop)
static_assert(sizeof(MdModule) == 108, "module record");

struct MdException {
  uint32_t threadId;
  uint32_t alignment;
  uint32_t exceptionCode;
  uint32_t exceptionFlags;
  uint64_t exceptionRecord;
  uint64_t exceptionAddress;
  uint32_t parameterCount;
  uint32_t unusedAlignment;
  uint64_t parameters[15];
  MdLocation context;
};
static_assert(sizeof(MdException) == 168, "exception stream");

struct MdSystemInfo {
  uint16_t processorArchitecture;
  uint16_t processorLevel;
  uint16_t processorRevision;
  uint8_t processorCount;
  uint8_t productType;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  uint32_t csdVersionRva;
  uint16_t suiteMask;
  uint16_t reserved2;
  uint32_t vendorId[3];
  uint32_t versionInformation;
  uint32_t featureInformation;
  uint32_t amdExtendedFeatures;
};
static_assert(sizeof(MdSystemInfo) == 56, "system information");

// The dynamic linker's records as the dump keeps them, in the process's
// word size: 12 and 24 bytes on 32-bit targets, 24 and 40 on 64-bit ones.
struct MdLinkMap {
  uintptr_t address;
  uint32_t nameRva;
  uintptr_t dynamic;
};
static_assert(sizeof(MdLinkMap) == 3 * sizeof(uintptr_t), "loaded object entry");

struct MdDebug {
  uint32_t version;
  uint32_t mapRva;
  uint32_t objectCount;
  uintptr_t breakpoint;
  uintptr_t loaderBase;
  uintptr_t dynamic;
};
static_assert(sizeof(MdDebug) == (sizeof(uintptr_t) == 8 ? 40 : 24), "loaded objects record");

constexpr uint32_t kStreamThreadList = 3;
constexpr uint32_t kStreamModuleList = 4;
constexpr uint32_t kStreamMemoryList = 5;
constexpr uint32_t kStreamException = 6;
constexpr uint32_t kStreamSystemInfo = 7;
constexpr uint32_t kModuleCodeViewElf = 0x4270454C;  // "LEpB"
constexpr uint32_t kPlatformLinux = 0x8201;

constexpr uint64_t kMaxStackBytes = 32768;
constexpr uint64_t kTrimmedStackBytes = 2048;
constexpr uint64_t kInstructionWindow = 128;
constexpr size_t kNameCapacity = 256;  // 254 characters and room to spare
constexpr size_t kMaxReadFile = 16 << 20;
constexpr uint64_t kMaxLoadedObjects = 4096;

// ---- System calls and small routines (no C library state touched) ----

int sysOpen(const char* path, int flags) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0));
}

void sysClose(int fd) {
  if (fd >= 0) syscall(SYS_close, fd);
}

ssize_t sysRead(int fd, void* buffer, size_t bytes) {
  for (;;) {
    ssize_t n = static_cast<ssize_t>(syscall(SYS_read, fd, buffer, bytes));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The address is a word: a 64-bit value would take two of the call's
// argument slots on a 32-bit target and push `data` out of place.
long ptraceCall(int request, pid_t tid, uintptr_t address, void* data) {
  return syscall(SYS_ptrace, request, tid, address, data);
}

// pwrite64 and ftruncate64 take a 64-bit offset; on i386 it goes in two
// 32-bit arguments, low half first.
long sysPwrite(int fd, const void* data, size_t bytes, uint64_t offset) {
#if defined(__i386__)
  return syscall(SYS_pwrite64, fd, data, bytes, static_cast<uint32_t>(offset),
                 static_cast<uint32_t>(offset >> 32));
#else
  return syscall(SYS_pwrite64, fd, data, bytes, offset);
#endif
}

long sysTruncate(int fd, uint64_t length) {
#if defined(__i386__)
  return syscall(SYS_ftruncate64, fd, static_cast<uint32_t>(length),
                 static_cast<uint32_t>(length >> 32));
#else
  return syscall(SYS_ftruncate, fd, length);
#endif
}

size_t textLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Appends `text` to `out` (NUL-terminated, never past `capacity`).
bool appendText(char* out, size_t capacity, const char* text, size_t length) {
  size_t used = textLength(out);
  if (used + length >= capacity) return false;
  memcpy(out + used, text, length);
  out[used + length] = '\0';
  return true;
}

bool appendDecimal(char* out, size_t capacity, uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return appendText(out, capacity, text, static_cast<size_t>(n));
}

// "/proc/<id>/<node>"; false for an id of 0 or less, an empty node or too long.
bool procFilePath(pid_t id, const char* node, char* out, size_t capacity) {
  if (id <= 0 || node[0] == '\0' || capacity == 0) return false;
  out[0] = '\0';
  return appendText(out, capacity, "/proc/", 6) &&
         appendDecimal(out, capacity, static_cast<uint64_t>(id)) &&
         appendText(out, capacity, "/", 1) && appendText(out, capacity, node, textLength(node));
}

void writeErrorLine(const char* what, int line, const char* label, int64_t value) {
  char text[128] = {0};
  appendText(text, sizeof(text), what, textLength(what));
  appendText(text, sizeof(text), " line:", 6);
  appendDecimal(text, sizeof(text), static_cast<uint64_t>(line));
  appendText(text, sizeof(text), label, textLength(label));
  if (value < 0) appendText(text, sizeof(text), "-", 1);
  appendDecimal(text, sizeof(text), static_cast<uint64_t>(value < 0 ? -value : value));
  appendText(text, sizeof(text), "\n", 1);
  syscall(SYS_write, 2, text, textLength(text));
}

// ---- Page arena ----

// Owned by the dump child's one thread.
class DumpPageArena {
 public:
  DumpPageArena() {
    long page = sysconf(_SC_PAGESIZE);
    page_ = page > 0 ? static_cast<size_t>(page) : 4096;
  }
  ~DumpPageArena() {
    while (runs_ != nullptr) {
      Run* next = runs_->next;
      munmap(runs_, runs_->pages * page_);
      runs_ = next;
    }
  }
  DumpPageArena(const DumpPageArena&) = delete;
  DumpPageArena& operator=(const DumpPageArena&) = delete;

  size_t pageSize() const { return page_; }

  // Zeroed, 8-byte aligned; null when no pages can be mapped.
  void* allocate(size_t bytes) {
    bytes = (bytes + 7) & ~size_t{7};
    if (bytes <= left_) {
      void* memory = cursor_;
      cursor_ += bytes;
      left_ -= bytes;
      return memory;
    }
    size_t pages = (bytes + sizeof(Run) + page_ - 1) / page_;
    void* mapped =
        mmap(nullptr, pages * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    Run* run = static_cast<Run*>(mapped);
    run->next = runs_;
    run->pages = pages;
    runs_ = run;
    char* start = static_cast<char*>(mapped) + sizeof(Run);
    size_t room = pages * page_ - sizeof(Run) - bytes;
    if (room > left_) {
      cursor_ = start + bytes;
      left_ = room;
    }
    return start;
  }

 private:
  struct Run {
    Run* next;
    size_t pages;
  };
  size_t page_ = 4096;
  Run* runs_ = nullptr;
  char* cursor_ = nullptr;
  size_t left_ = 0;
};

// A growing array of plain records on the arena.
template <typename T>
class ArenaList {
 public:
  ArenaList(DumpPageArena* arena, size_t initial) : arena_(arena), capacity_(initial) {
    items_ = static_cast<T*>(arena_->allocate(sizeof(T) * capacity_));
    if (items_ == nullptr) capacity_ = 0;
  }
  bool push(const T& item) {
    if (count_ == capacity_) {
      size_t grown = capacity_ == 0 ? 8 : capacity_ * 2;
      T* items = static_cast<T*>(arena_->allocate(sizeof(T) * grown));
      if (items == nullptr) return false;
      if (count_ != 0) memcpy(static_cast<void*>(items), items_, sizeof(T) * count_);
      items_ = items;
      capacity_ = grown;
    }
    memcpy(static_cast<void*>(&items_[count_++]), &item, sizeof(T));
    return true;
  }
  void erase(size_t index) {
    if (index >= count_) return;
    if (index + 1 < count_) {
      memmove(static_cast<void*>(&items_[index]), &items_[index + 1],
              sizeof(T) * (count_ - index - 1));
    }
    --count_;
  }
  T& operator[](size_t index) { return items_[index]; }
  const T& operator[](size_t index) const { return items_[index]; }
  size_t size() const { return count_; }

 private:
  DumpPageArena* arena_;
  T* items_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// A whole file read onto the arena (files under /proc have no size).
bool readWholeFile(DumpPageArena* arena, const char* path, uint8_t** data, size_t* size) {
  int fd = sysOpen(path, O_RDONLY);
  if (fd < 0) return false;
  size_t capacity = 4096;
  uint8_t* buffer = static_cast<uint8_t*>(arena->allocate(capacity));
  size_t used = 0;
  bool ok = buffer != nullptr;
  while (ok) {
    if (used == capacity) {
      if (capacity >= kMaxReadFile) break;
      uint8_t* grown = static_cast<uint8_t*>(arena->allocate(capacity * 2));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      memcpy(grown, buffer, used);
      buffer = grown;
      capacity *= 2;
    }
    ssize_t n = sysRead(fd, buffer + used, capacity - used);
    if (n < 0) ok = false;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  sysClose(fd);
  if (!ok) return false;
  *data = buffer;
  *size = used;
  return true;
}

// ---- The crashed process ----

struct Mapping {
  uint64_t start;
  uint64_t size;
  uint64_t offset;
  bool executable;
  char name[kNameCapacity];
};

struct ThreadRegisters {
  int64_t tgid;
  int64_t ppid;
  user_regs_struct regs;
  user_fpregs_struct fpregs;
#if defined(__i386__)
  user_fpxregs_struct fpxregs;  // zeros when the processor has no FXSAVE
#endif
  unsigned long debug[8];
};

uint64_t stackPointerOf(const user_regs_struct& regs) {
#if defined(__x86_64__)
  return regs.rsp;
#else
  return static_cast<uint32_t>(regs.esp);
#endif
}

// Owned by the dump child's one thread.
class ProcessSnapshot {
 public:
  ProcessSnapshot(DumpPageArena* arena, pid_t pid)
      : arena_(arena), pid_(pid), crash_tid_(pid), threads_(arena, 8), mappings_(arena, 16) {}
  ~ProcessSnapshot() { resumeAllThreads(); }

  void takeCrash(const CrashContext* context) {
    crash_ = context;
    crash_tid_ = context->tid;
    crash_address_ = reinterpret_cast<uintptr_t>(context->siginfo.si_addr);
    signal_ = context->siginfo.si_signo;
    signal_code_ = context->siginfo.si_code;
  }

  bool readAuxValues() {
    char path[kNameCapacity];
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!procFilePath(pid_, "auxv", path, sizeof(path)) ||
        !readWholeFile(arena_, path, &data, &size)) {
      return false;
    }
    return parseAuxVector(data, size, &aux_) > 0;
  }

  bool collectThreads() {
    char path[kNameCapacity];
    if (!procFilePath(pid_, "task", path, sizeof(path))) return false;
    int fd = sysOpen(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    alignas(8) char buffer[4096];
    for (;;) {
      long n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      for (long at = 0; at + 19 < n;) {
        uint16_t record = 0;
        memcpy(&record, buffer + at + 16, sizeof(record));
        if (record == 0 || at + record > n) break;
        const char* name = buffer + at + 19;
        size_t limit = static_cast<size_t>(record) - 19;
        uint64_t id = 0;
        size_t i = 0;
        while (i < limit && name[i] >= '0' && name[i] <= '9' && id < 0x7fffffff) {
          id = id * 10 + static_cast<uint64_t>(name[i++] - '0');
        }
        if (i > 0 && i < limit && name[i] == '\0' && id > 0 && id <= 0x7fffffff) {
          threads_.push(static_cast<pid_t>(id));
        }
        at += record;
      }
    }
    sysClose(fd);
    return threads_.size() > 0;
  }

  bool collectMappings() {
    char path[kNameCapacity];
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!procFilePath(pid_, "maps", path, sizeof(path)) ||
        !readWholeFile(arena_, path, &data, &size)) {
      return false;
    }
    const char* text = reinterpret_cast<const char*>(data);
    size_t at = 0;
    while (at < size) {
      size_t end = at;
      while (end < size && text[end] != '\n') ++end;
      MapsLine line;
      if (end - at < 512 && parseMapsLine(text + at, end - at, &line)) addMapping(line);
      at = end + 1;
    }
    // The program itself first.
    uint64_t entry = aux_.present[kAuxEntry] ? aux_.value[kAuxEntry] : 0;
    for (size_t i = 1; i < mappings_.size(); ++i) {
      if (entry < mappings_[i].start || entry - mappings_[i].start >= mappings_[i].size) continue;
      Mapping program = mappings_[i];
      mappings_.erase(i);
      mappings_.push(program);  // room for it, then shift it to the front
      memmove(static_cast<void*>(&mappings_[1]), &mappings_[0],
              sizeof(Mapping) * (mappings_.size() - 1));
      memcpy(static_cast<void*>(&mappings_[0]), &program, sizeof(program));
      break;
    }
    return mappings_.size() > 0;
  }

  bool suspendAllThreads() {
    for (size_t i = 0; i < threads_.size();) {
      if (suspendThread(threads_[i])) {
        ++i;
      } else {
        threads_.erase(i);
      }
    }
    suspended_ = true;
    return threads_.size() > 0;
  }

  bool resumeAllThreads() {
    if (!suspended_) return true;
    bool ok = true;
    for (size_t i = 0; i < threads_.size(); ++i) {
      if (ptraceCall(PTRACE_DETACH, threads_[i], 0, nullptr) != 0) ok = false;
    }
    suspended_ = false;
    return ok;
  }

  bool readThreadRegisters(pid_t tid, ThreadRegisters* out) {
    memset(out, 0, sizeof(*out));
    char path[kNameCapacity];
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!procFilePath(tid, "status", path, sizeof(path)) ||
        !readWholeFile(arena_, path, &data, &size) ||
        !parseStatusIds(reinterpret_cast<const char*>(data), size, &out->tgid, &out->ppid)) {
      return false;
    }
    if (ptraceCall(PTRACE_GETREGS, tid, 0, &out->regs) != 0) return false;
    if (ptraceCall(PTRACE_GETFPREGS, tid, 0, &out->fpregs) != 0) return false;
#if defined(__i386__)
    memset(&out->fpxregs, 0, sizeof(out->fpxregs));
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool fxsave = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & (1u << 24)) != 0;
    if (fxsave && ptraceCall(PTRACE_GETFPXREGS, tid, 0, &out->fpxregs) != 0) return false;
#endif
    for (int i = 0; i < 8; ++i) {
      uintptr_t offset =
          offsetof(struct user, u_debugreg) + static_cast<uintptr_t>(i) * sizeof(long);
      if (ptraceCall(PTRACE_PEEKUSER, tid, offset, &out->debug[i]) != 0) return false;
    }
    return true;
  }

  // Word by word (the process's word: 4 or 8 bytes); words that cannot be
  // read are left as zeros.
  void copyProcessMemory(void* destination, pid_t tid, uint64_t source, size_t length) {
    constexpr uint64_t kWord = sizeof(unsigned long);
    uint8_t* out = static_cast<uint8_t*>(destination);
    memset(out, 0, length);
    uint64_t first = source & ~(kWord - 1);
    for (uint64_t word_address = first; word_address < source + length; word_address += kWord) {
      // On a 32-bit target the region may run past the address space.
      if (static_cast<uintptr_t>(word_address) != word_address) break;
      unsigned long word = 0;
      if (ptraceCall(PTRACE_PEEKDATA, tid, static_cast<uintptr_t>(word_address), &word) != 0) {
        continue;
      }
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&word);
      for (uint64_t b = 0; b < kWord; ++b) {
        uint64_t address = word_address + static_cast<uint64_t>(b);
        if (address >= source && address < source + length) out[address - source] = bytes[b];
      }
    }
  }

  // Executable shared objects whose relocations are packed are loaded below
  // their first segment's address: move such a mapping's start down.
  void fixPackedRelocationBases() {
    for (size_t i = 0; i < mappings_.size(); ++i) {
      Mapping& mapping = mappings_[i];
      if (!mapping.executable || mapping.name[0] != '/') continue;
      ElfW(Ehdr) header;
      copyProcessMemory(&header, pid_, mapping.start, sizeof(header));
      if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_type != ET_DYN ||
          header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > 64) {
        continue;
      }
      uint64_t lowest = UINT64_MAX, dynamic_address = 0, dynamic_size = 0;
      for (uint16_t p = 0; p < header.e_phnum; ++p) {
        ElfW(Phdr) segment;
        copyProcessMemory(&segment, pid_, mapping.start + header.e_phoff + p * sizeof(segment),
                          sizeof(segment));
        if (segment.p_type == PT_LOAD && segment.p_vaddr < lowest) lowest = segment.p_vaddr;
        if (segment.p_type == PT_DYNAMIC) {
          dynamic_address = segment.p_vaddr;
          dynamic_size = segment.p_memsz;
        }
      }
      if (lowest == 0 || lowest == UINT64_MAX || dynamic_address == 0 || lowest > mapping.start) {
        continue;
      }
      bool packed = false;
      for (uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= dynamic_size && at < 64 * 1024;
           at += sizeof(ElfW(Dyn))) {
        ElfW(Dyn) entry;
        copyProcessMemory(&entry, pid_, mapping.start - lowest + dynamic_address + at,
                          sizeof(entry));
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == 0x6000000F || entry.d_tag == 0x60000011) packed = true;
      }
      if (packed) {
        mapping.start -= lowest;
        mapping.size += lowest;
      }
    }
  }

  const Mapping* mappingContaining(uint64_t address) const {
    for (size_t i = 0; i < mappings_.size(); ++i) {
      if (address >= mappings_[i].start && address - mappings_[i].start < mappings_[i].size) {
        return &mappings_[i];
      }
    }
    return nullptr;
  }

  pid_t pid() const { return pid_; }
  pid_t crashTid() const { return crash_tid_; }
  const CrashContext* crash() const { return crash_; }
  uint64_t crashAddress() const { return crash_address_; }
  int signal() const { return signal_; }
  int signalCode() const { return signal_code_; }
  const AuxValues& aux() const { return aux_; }
  ArenaList<pid_t>& threads() { return threads_; }
  ArenaList<Mapping>& mappings() { return mappings_; }
  DumpPageArena* arena() { return arena_; }

 private:
  void addMapping(const MapsLine& line) {
    Mapping mapping;
    memset(&mapping, 0, sizeof(mapping));
    mapping.start = line.start;
    mapping.size = line.end - line.start;
    mapping.offset = line.offset;
    mapping.executable = line.executable;
    if (line.name != nullptr) {
      size_t length = line.nameLength < kNameCapacity - 2 ? line.nameLength : kNameCapacity - 2;
      memcpy(mapping.name, line.name, length);
      mapping.name[length] = '\0';
    } else if (aux_.present[kAuxVdso] && line.start == aux_.value[kAuxVdso]) {
      memcpy(mapping.name, "linux-gate.so", sizeof("linux-gate.so"));
      mapping.offset = 0;
    }
    if (mapping.name[0] != '\0' && mappings_.size() > 0) {
      Mapping& previous = mappings_[mappings_.size() - 1];
      if (previous.start + previous.size == mapping.start &&
          strcmp(previous.name, mapping.name) == 0 &&
          !(previous.executable && !mapping.executable)) {
        previous.size += mapping.size;
        previous.executable = previous.executable || mapping.executable;
        return;
      }
    }
    mappings_.push(mapping);
  }

  bool suspendThread(pid_t tid) {
    writeErrorLine("SuspendThread", 65, " thread id:", tid);
    if (ptraceCall(PTRACE_ATTACH, tid, 0, nullptr) != 0) {
      writeErrorLine("SuspendThread", 69, " sys_ptrace failed:", errno);
      return false;
    }
    for (;;) {
      int status = 0;
      if (syscall(SYS_wait4, tid, &status, __WALL, nullptr) >= 0) break;
      if (errno != EINTR) {
        ptraceCall(PTRACE_DETACH, tid, 0, nullptr);
        return false;
      }
    }
    user_regs_struct regs;
    if (ptraceCall(PTRACE_GETREGS, tid, 0, &regs) != 0 || stackPointerOf(regs) == 0) {
      int error = errno;
      ptraceCall(PTRACE_DETACH, tid, 0, nullptr);
      writeErrorLine("SuspendThread", 95, " sys_ptrace failed:", error);
      return false;
    }
    return true;
  }

  DumpPageArena* arena_;
  pid_t pid_;
  pid_t crash_tid_;
  const CrashContext* crash_ = nullptr;
  uint64_t crash_address_ = 0;
  int signal_ = 0;
  int signal_code_ = 0;
  ArenaList<pid_t> threads_;
  ArenaList<Mapping> mappings_;
  AuxValues aux_;
  bool suspended_ = false;
};

// ---- The dump file ----

// Owned by the dump child's one thread.
class DumpFile {
 public:
  explicit DumpFile(size_t page) : page_(page) {}
  ~DumpFile() { close(); }

  bool open(const char* path) {
    fd_ = sysOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd_ < 0) return false;
    syscall(SYS_fchmod, fd_, 0600);
    return true;
  }

  // A block of `bytes` at an 8-byte aligned offset.
  bool reserve(uint64_t bytes, uint32_t* rva) {
    uint64_t aligned = (used_ + 7) & ~uint64_t{7};
    uint64_t end = aligned + bytes;
    if (end > UINT32_MAX) return false;
    if (end > allocated_) {
      uint64_t grow = (end - allocated_ + page_ - 1) / page_ * page_;
      if (sysTruncate(fd_, allocated_ + grow) != 0) return false;
      allocated_ += grow;
    }
    used_ = end;
    *rva = static_cast<uint32_t>(aligned);
    return true;
  }

  bool write(uint32_t rva, const void* data, size_t bytes) {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < bytes) {
      long n = sysPwrite(fd_, from + done, bytes - done, uint64_t{rva} + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool add(const void* data, size_t bytes, uint32_t* rva) {
    return reserve(bytes, rva) && write(*rva, data, bytes);
  }

  void close() {
    if (fd_ < 0) return;
    sysTruncate(fd_, used_);
    sysClose(fd_);
    fd_ = -1;
  }

  uint64_t used() const { return used_; }

 private:
  int fd_ = -1;
  size_t page_;
  uint64_t used_ = 0;
  uint64_t allocated_ = 0;
};

// ---- The streams ----

// Owned by the dump child's one thread.
class DumpWriter {
 public:
  DumpWriter(ProcessSnapshot* snapshot, DumpFile* file, uint64_t size_limit)
      : snapshot_(snapshot), file_(file), size_limit_(size_limit), memory_(snapshot->arena(), 16) {}

  bool writeStreams() {
    MdHeader header;
    memset(&header, 0, sizeof(header));
    header.signature = kMinidumpSignature;
    header.version = kMinidumpVersion;
    header.streamCount = kMinidumpStreamCount;
    header.timeDateStamp = static_cast<uint32_t>(time(nullptr));
    uint32_t header_rva = 0;
    if (!file_->reserve(sizeof(header), &header_rva) ||
        !file_->reserve(sizeof(MdDirectory) * kMinidumpStreamCount, &directory_rva_)) {
      return false;
    }
    header.directoryRva = directory_rva_;
    if (!file_->write(header_rva, &header, sizeof(header))) return false;

    bool ok = writeThreadList() && writeModuleList() && writeMemoryList() && writeException() &&
              writeSystemInfo();
    if (!ok) {
      snapshot_->resumeAllThreads();
      return false;
    }
    static const char* const kFiles[] = {
        "/proc/cpuinfo", "status", "/etc/lsb-release", "cmdline", nullptr, "auxv", "maps"};
    static const uint32_t kTypes[] = {kStreamCpuInfo, kStreamProcStatus, kStreamLsbRelease,
                                      kStreamCmdLine, kStreamEnviron,    kStreamAuxv,
                                      kStreamMaps};
    for (size_t i = 0; i < sizeof(kTypes) / sizeof(kTypes[0]); ++i) {
      if (!writeFileStream(kTypes[i], kFiles[i])) return false;
    }
    if (!writeLoadedObjects()) return false;
    return snapshot_->resumeAllThreads();
  }

 private:
  bool setDirectory(uint32_t type, uint32_t size, uint32_t rva) {
    MdDirectory entry = {type, {size, rva}};
    uint32_t at = directory_rva_ + static_cast<uint32_t>(sizeof(MdDirectory)) * next_stream_;
    ++next_stream_;
    return file_->write(at, &entry, sizeof(entry));
  }

  // The memory at [start, start + length) of `tid`, with the environment
  // strings blanked, as a block of the dump listed in the memory list.
  bool addMemory(pid_t tid, uint64_t start, uint64_t length, MdMemoryDescriptor* descriptor) {
    descriptor->start = start;
    descriptor->memory.dataSize = 0;
    descriptor->memory.rva = 0;
    if (length == 0) return true;
    uint8_t* bytes = static_cast<uint8_t*>(scratch(length));
    if (bytes == nullptr) return false;
    snapshot_->copyProcessMemory(bytes, tid, start, length);
    blankEnvironment(bytes, start, length);
    uint32_t rva = 0;
    if (!file_->add(bytes, length, &rva)) return false;
    descriptor->memory.dataSize = static_cast<uint32_t>(length);
    descriptor->memory.rva = rva;
    return memory_.push(*descriptor);
  }

  void blankEnvironment(uint8_t* bytes, uint64_t start, uint64_t length) {
    if (!environment_read_) {
      environment_read_ = true;
      char path[kNameCapacity];
      uint8_t* data = nullptr;
      size_t size = 0;
      if (procFilePath(snapshot_->pid(), "stat", path, sizeof(path)) &&
          readWholeFile(snapshot_->arena(), path, &data, &size)) {
        parseStatEnvironment(reinterpret_cast<const char*>(data), size, &environment_start_,
                             &environment_end_);
      }
    }
    if (environment_end_ <= environment_start_) return;
    uint64_t from = start > environment_start_ ? start : environment_start_;
    uint64_t to = start + length < environment_end_ ? start + length : environment_end_;
    if (from < to) memset(bytes + (from - start), 0, to - from);
  }

  void* scratch(uint64_t length) {
    if (length > scratch_size_) {
      scratch_ = snapshot_->arena()->allocate(length);
      scratch_size_ = scratch_ == nullptr ? 0 : length;
    }
    return scratch_;
  }

  // The region of a thread's stack to keep: from the page of `sp` to the
  // end of its mapping, at most 32 KiB, or 2 KiB around `sp` when trimmed.
  void stackRegion(uint64_t sp, bool trimmed, uint64_t* start, uint64_t* length) {
    *start = 0;
    *length = 0;
    const Mapping* mapping = snapshot_->mappingContaining(sp);
    if (mapping == nullptr) return;
    uint64_t page = snapshot_->arena()->pageSize();
    uint64_t begin = sp & ~(page - 1);
    if (begin < mapping->start) begin = mapping->start;
    uint64_t end = mapping->start + mapping->size;
    uint64_t limit = kMaxStackBytes;
    if (trimmed) {
      while (begin + kTrimmedStackBytes <= sp) begin += kTrimmedStackBytes;
      limit = kTrimmedStackBytes;
    }
    if (end - begin > limit) end = begin + limit;
    *start = begin;
    *length = end - begin;
  }

#if defined(__x86_64__)
  static void fillFromSignal(const CrashContext& crash, MdContextAmd64* out) {
    const greg_t* gregs = crash.context.uc_mcontext.gregs;
    out->contextFlags =
        kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint;
    uint64_t segments = static_cast<uint64_t>(gregs[REG_CSGSFS]);
    out->cs = static_cast<uint16_t>(segments & 0xffff);
    out->gs = static_cast<uint16_t>((segments >> 16) & 0xffff);
    out->fs = static_cast<uint16_t>((segments >> 32) & 0xffff);
    out->eflags = static_cast<uint32_t>(gregs[REG_EFL]);
    out->rax = static_cast<uint64_t>(gregs[REG_RAX]);
    out->rcx = static_cast<uint64_t>(gregs[REG_RCX]);
    out->rdx = static_cast<uint64_t>(gregs[REG_RDX]);
    out->rbx = static_cast<uint64_t>(gregs[REG_RBX]);
    out->rsp = static_cast<uint64_t>(gregs[REG_RSP]);
    out->rbp = static_cast<uint64_t>(gregs[REG_RBP]);
    out->rsi = static_cast<uint64_t>(gregs[REG_RSI]);
    out->rdi = static_cast<uint64_t>(gregs[REG_RDI]);
    out->r8 = static_cast<uint64_t>(gregs[REG_R8]);
    out->r9 = static_cast<uint64_t>(gregs[REG_R9]);
    out->r10 = static_cast<uint64_t>(gregs[REG_R10]);
    out->r11 = static_cast<uint64_t>(gregs[REG_R11]);
    out->r12 = static_cast<uint64_t>(gregs[REG_R12]);
    out->r13 = static_cast<uint64_t>(gregs[REG_R13]);
    out->r14 = static_cast<uint64_t>(gregs[REG_R14]);
    out->r15 = static_cast<uint64_t>(gregs[REG_R15]);
    out->rip = static_cast<uint64_t>(gregs[REG_RIP]);
    memcpy(out->floatSave, crash.fpstate, sizeof(out->floatSave));
    memcpy(&out->mxCsr, crash.fpstate + 24, sizeof(out->mxCsr));
  }

  static void fillFromRegisters(const ThreadRegisters& thread, MdContextAmd64* out) {
    const user_regs_struct& regs = thread.regs;
    out->contextFlags = kContextControl | kContextInteger | kContextSegments |
                        kContextFloatingPoint | kContextDebugRegisters;
    out->cs = static_cast<uint16_t>(regs.cs);
    out->ds = static_cast<uint16_t>(regs.ds);
    out->es = static_cast<uint16_t>(regs.es);
    out->fs = static_cast<uint16_t>(regs.fs);
    out->gs = static_cast<uint16_t>(regs.gs);
    out->ss = static_cast<uint16_t>(regs.ss);
    out->eflags = static_cast<uint32_t>(regs.eflags);
    out->dr0 = thread.debug[0];
    out->dr1 = thread.debug[1];
    out->dr2 = thread.debug[2];
    out->dr3 = thread.debug[3];
    out->dr6 = thread.debug[6];
    out->dr7 = thread.debug[7];
    out->rax = regs.rax;
    out->rcx = regs.rcx;
    out->rdx = regs.rdx;
    out->rbx = regs.rbx;
    out->rsp = regs.rsp;
    out->rbp = regs.rbp;
    out->rsi = regs.rsi;
    out->rdi = regs.rdi;
    out->r8 = regs.r8;
    out->r9 = regs.r9;
    out->r10 = regs.r10;
    out->r11 = regs.r11;
    out->r12 = regs.r12;
    out->r13 = regs.r13;
    out->r14 = regs.r14;
    out->r15 = regs.r15;
    out->rip = regs.rip;
    memcpy(out->floatSave, &thread.fpregs, sizeof(out->floatSave));
    out->mxCsr = thread.fpregs.mxcsr;
  }

  static uint64_t stackPointer(const MdContext& context) { return context.rsp; }
  static uint64_t instructionPointer(const MdContext& context) { return context.rip; }

#else
  static void fillFromSignal(const CrashContext& crash, MdContextX86* out) {
    const greg_t* gregs = crash.context.uc_mcontext.gregs;
    out->contextFlags =
        kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint;
    out->gs = static_cast<uint32_t>(gregs[REG_GS]);
    out->fs = static_cast<uint32_t>(gregs[REG_FS]);
    out->es = static_cast<uint32_t>(gregs[REG_ES]);
    out->ds = static_cast<uint32_t>(gregs[REG_DS]);
    out->edi = static_cast<uint32_t>(gregs[REG_EDI]);
    out->esi = static_cast<uint32_t>(gregs[REG_ESI]);
    out->ebx = static_cast<uint32_t>(gregs[REG_EBX]);
    out->edx = static_cast<uint32_t>(gregs[REG_EDX]);
    out->ecx = static_cast<uint32_t>(gregs[REG_ECX]);
    out->eax = static_cast<uint32_t>(gregs[REG_EAX]);
    out->ebp = static_cast<uint32_t>(gregs[REG_EBP]);
    out->eip = static_cast<uint32_t>(gregs[REG_EIP]);
    out->cs = static_cast<uint32_t>(gregs[REG_CS]);
    out->eflags = static_cast<uint32_t>(gregs[REG_EFL]);
    out->esp = static_cast<uint32_t>(gregs[REG_ESP]);
    out->ss = static_cast<uint32_t>(gregs[REG_SS]);
    // The signal frame's x87 state (FNSAVE layout) without its status word.
    memcpy(&out->floatSave, crash.fpstate, offsetof(MdFloatingSaveX86, cr0NpxState));
  }

  static void fillFromRegisters(const ThreadRegisters& thread, MdContextX86* out) {
    const user_regs_struct& regs = thread.regs;
    out->contextFlags = kContextControl | kContextInteger | kContextSegments |
                        kContextFloatingPoint | kContextDebugRegisters | kContextExtendedRegisters;
    out->dr0 = static_cast<uint32_t>(thread.debug[0]);
    out->dr1 = static_cast<uint32_t>(thread.debug[1]);
    out->dr2 = static_cast<uint32_t>(thread.debug[2]);
    out->dr3 = static_cast<uint32_t>(thread.debug[3]);
    out->dr6 = static_cast<uint32_t>(thread.debug[6]);
    out->dr7 = static_cast<uint32_t>(thread.debug[7]);
    out->gs = static_cast<uint32_t>(regs.xgs);
    out->fs = static_cast<uint32_t>(regs.xfs);
    out->es = static_cast<uint32_t>(regs.xes);
    out->ds = static_cast<uint32_t>(regs.xds);
    out->edi = static_cast<uint32_t>(regs.edi);
    out->esi = static_cast<uint32_t>(regs.esi);
    out->ebx = static_cast<uint32_t>(regs.ebx);
    out->edx = static_cast<uint32_t>(regs.edx);
    out->ecx = static_cast<uint32_t>(regs.ecx);
    out->eax = static_cast<uint32_t>(regs.eax);
    out->ebp = static_cast<uint32_t>(regs.ebp);
    out->eip = static_cast<uint32_t>(regs.eip);
    out->cs = static_cast<uint32_t>(regs.xcs);
    out->eflags = static_cast<uint32_t>(regs.eflags);
    out->esp = static_cast<uint32_t>(regs.esp);
    out->ss = static_cast<uint32_t>(regs.xss);
    static_assert(sizeof(thread.fpregs) == offsetof(MdFloatingSaveX86, cr0NpxState),
                  "user_fpregs_struct is the FNSAVE layout");
    memcpy(&out->floatSave, &thread.fpregs, sizeof(thread.fpregs));
    static_assert(sizeof(thread.fpxregs) == sizeof(out->extendedRegisters), "FXSAVE layout");
    memcpy(out->extendedRegisters, &thread.fpxregs, sizeof(out->extendedRegisters));
  }

  static uint64_t stackPointer(const MdContext& context) { return context.esp; }
  static uint64_t instructionPointer(const MdContext& context) { return context.eip; }
#endif

  bool writeThreadList() {
    ArenaList<pid_t>& threads = snapshot_->threads();
    size_t count = threads.size();
    uint32_t list_rva = 0;
    uint64_t list_bytes = 4 + sizeof(MdThread) * count;
    if (!file_->reserve(list_bytes, &list_rva)) return false;
    uint32_t count32 = static_cast<uint32_t>(count);
    if (!file_->write(list_rva, &count32, sizeof(count32))) return false;
    const CrashContext* crash = snapshot_->crash();
    for (size_t i = 0; i < count; ++i) {
      pid_t tid = threads[i];
      MdThread record;
      memset(&record, 0, sizeof(record));
      record.threadId = static_cast<uint32_t>(tid);
      MdContext context;
      memset(&context, 0, sizeof(context));
      uint64_t sp = 0;
      bool crashing = crash != nullptr && tid == snapshot_->crashTid();
      if (crashing) {
        fillFromSignal(*crash, &context);
      } else {
        ThreadRegisters registers;
        if (!snapshot_->readThreadRegisters(tid, &registers)) return false;
        fillFromRegisters(registers, &context);
      }
      sp = stackPointer(context);
      bool trimmed = !crashing && i >= static_cast<size_t>(kDumpFullStackThreads) &&
                     count * 8192 + 65536 + file_->used() > size_limit_;
      uint64_t start = 0, length = 0;
      stackRegion(sp, trimmed, &start, &length);
      if (!addMemory(tid, start, length, &record.stack)) return false;
      if (crashing) {
        // The code around the faulting instruction, within its mapping.
        const uint64_t ip = instructionPointer(context);
        const Mapping* code = snapshot_->mappingContaining(ip);
        if (code != nullptr) {
          uint64_t low = ip > kInstructionWindow ? ip - kInstructionWindow : 0;
          if (low < code->start) low = code->start;
          uint64_t high = ip + kInstructionWindow;
          if (high > code->start + code->size) high = code->start + code->size;
          MdMemoryDescriptor ignored;
          if (!addMemory(tid, low, high - low, &ignored)) return false;
        }
      }
      if (!file_->add(&context, sizeof(context), &record.context.rva)) return false;
      record.context.dataSize = sizeof(context);
      if (crashing) crash_context_ = record.context;
      if (!file_->write(list_rva + 4 + static_cast<uint32_t>(sizeof(MdThread) * i), &record,
                        sizeof(record))) {
        return false;
      }
    }
    return setDirectory(kStreamThreadList, static_cast<uint32_t>(list_bytes), list_rva);
  }

  // UTF-8 text as a minidump string (byte length, UTF-16, two zero bytes).
  bool writeString(const char* text, uint32_t* rva) {
    size_t length = textLength(text);
    uint16_t* units = static_cast<uint16_t*>(snapshot_->arena()->allocate(4 + length * 4 + 2));
    if (units == nullptr) return false;
    size_t n = 2;  // the length goes in the first two units
    for (size_t i = 0; i < length;) {
      uint8_t lead = static_cast<uint8_t>(text[i]);
      uint32_t code = 0xFFFD;
      size_t extra = lead < 0x80         ? 0
                     : (lead >> 5) == 6  ? 1
                     : (lead >> 4) == 14 ? 2
                     : (lead >> 3) == 30 ? 3
                                         : 9;
      if (extra == 0) {
        code = lead;
        i += 1;
      } else if (extra <= 3 && i + extra < length + 1 && length - i > extra) {
        code = lead & (0x3F >> extra);
        bool valid = true;
        for (size_t k = 1; k <= extra; ++k) {
          uint8_t next = static_cast<uint8_t>(text[i + k]);
          if ((next & 0xC0) != 0x80) valid = false;
          code = (code << 6) | (next & 0x3F);
        }
        if (!valid || code > 0x10FFFF) code = 0xFFFD;
        i += valid ? extra + 1 : 1;
      } else {
        i += 1;
      }
      if (code >= 0x10000) {
        code -= 0x10000;
        units[n++] = static_cast<uint16_t>(0xD800 + (code >> 10));
        units[n++] = static_cast<uint16_t>(0xDC00 + (code & 0x3FF));
      } else {
        units[n++] = static_cast<uint16_t>(code);
      }
    }
    uint32_t bytes = static_cast<uint32_t>((n - 2) * 2);
    memcpy(units, &bytes, sizeof(bytes));
    units[n++] = 0;
    return file_->add(units, n * 2, rva);
  }

  // Maps the file of a module for reading; null when it cannot be read.
  const uint8_t* mapModuleFile(const Mapping& mapping, size_t* size, int* out_fd) {
    *out_fd = -1;
    const char* path = mapping.name;
    if (strncmp(path, "/dev/", 5) == 0) return nullptr;
    char exe[kNameCapacity];
    size_t length = textLength(path);
    static const char kDeleted[] = " (deleted)";
    if (length > sizeof(kDeleted) - 1 &&
        strcmp(path + length - (sizeof(kDeleted) - 1), kDeleted) == 0) {
      // A replaced program file: its image is still reachable through "exe".
      char target[kNameCapacity];
      if (!procFilePath(snapshot_->pid(), "exe", exe, sizeof(exe))) return nullptr;
      long n = syscall(SYS_readlink, exe, target, sizeof(target) - 1);
      if (n <= 0 || static_cast<size_t>(n) != length || memcmp(target, path, length) != 0) {
        return nullptr;
      }
      path = exe;
    }
    // Never wait on whatever the name has become since it was mapped.
    int fd = sysOpen(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
#if defined(__i386__)
    // The system call's own record: on i386 the C library's struct stat is
    // not the layout fstat fills, while its struct stat64 is fstat64's.
    struct stat64 info = {};
    long stat_result = syscall(SYS_fstat64, fd, &info);
#else
    struct stat info = {};
    long stat_result = syscall(SYS_fstat, fd, &info);
#endif
    const uint64_t file_size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // A file past the address space (4 GiB on a 32-bit target) is not mapped.
    if (stat_result != 0 || !S_ISREG(info.st_mode) || file_size < 4 ||
        static_cast<size_t>(file_size) != file_size) {
      sysClose(fd);
      return nullptr;
    }
    void* image = mmap(nullptr, static_cast<size_t>(file_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (image == MAP_FAILED) {
      sysClose(fd);
      return nullptr;
    }
    *size = static_cast<size_t>(file_size);
    *out_fd = fd;
    return static_cast<const uint8_t*>(image);
  }

  bool writeModuleList() {
    ArenaList<Mapping>& mappings = snapshot_->mappings();
    uint32_t count = 0;
    for (size_t i = 0; i < mappings.size(); ++i) count += isModule(mappings[i]) ? 1 : 0;
    uint64_t list_bytes = 4 + sizeof(MdModule) * count;
    uint32_t list_rva = 0;
    if (!file_->reserve(list_bytes, &list_rva) || !file_->write(list_rva, &count, sizeof(count))) {
      return false;
    }
    uint32_t index = 0;
    for (size_t i = 0; i < mappings.size(); ++i) {
      Mapping& mapping = mappings[i];
      if (!isModule(mapping)) continue;
      MdModule module;
      memset(&module, 0, sizeof(module));
      module.baseOfImage = mapping.start;
      module.sizeOfImage = static_cast<uint32_t>(mapping.size);
      char name[kNameCapacity * 2];
      memcpy(name, mapping.name, textLength(mapping.name) + 1);
      uint8_t id[kMaxBuildIdBytes + 4];
      size_t id_length = 0;
      const uint8_t* image = nullptr;
      size_t image_size = 0;
      int fd = -1;
      bool vdso = strcmp(mapping.name, "linux-gate.so") == 0;
      if (vdso) {
        uint8_t* copy = static_cast<uint8_t*>(snapshot_->arena()->allocate(mapping.size));
        if (copy != nullptr && mapping.size <= (1u << 20)) {
          snapshot_->copyProcessMemory(copy, snapshot_->pid(), mapping.start, mapping.size);
          image = copy;
          image_size = mapping.size;
        }
      } else {
        image = mapModuleFile(mapping, &image_size, &fd);
      }
      if (image != nullptr) {
        // A library the loader mapped straight out of another file (an
        // archive) begins at the mapping's offset: its ids and name are
        // there, not at the start of the file.
        const uint8_t* elf = image;
        size_t elf_size = image_size;
        bool inside_other_file = !vdso && mapping.executable && mapping.offset != 0 &&
                                 mapping.offset < image_size &&
                                 image_size - mapping.offset >= SELFMAG &&
                                 memcmp(image + mapping.offset, ELFMAG, SELFMAG) == 0;
        if (inside_other_file) {
          elf = image + mapping.offset;
          elf_size = image_size - static_cast<size_t>(mapping.offset);
        }
        id_length = elfBuildId(elf, elf_size, id + 4, kMaxBuildIdBytes);
        char soname[kNameCapacity];
        if (!vdso && elfSharedObjectName(elf, elf_size, soname, sizeof(soname))) {
          applySharedObjectName(mapping, inside_other_file, soname, name, sizeof(name));
        }
        if (fd >= 0) {
          munmap(const_cast<uint8_t*>(image), image_size);
          sysClose(fd);
        }
      }
      if (id_length != 0) {
        uint32_t signature = kModuleCodeViewElf;
        memcpy(id, &signature, sizeof(signature));
        if (!file_->add(id, id_length + 4, &module.cvRecord.rva)) return false;
        module.cvRecord.dataSize = static_cast<uint32_t>(id_length + 4);
      }
      // The name loses the marker of a replaced file.
      size_t length = textLength(name);
      static const char kDeleted[] = " (deleted)";
      if (length > sizeof(kDeleted) - 1 &&
          strcmp(name + length - (sizeof(kDeleted) - 1), kDeleted) == 0) {
        name[length - (sizeof(kDeleted) - 1)] = '\0';
      }
      if (!writeString(name, &module.moduleNameRva)) return false;
      uint32_t at = list_rva + 4 + static_cast<uint32_t>(sizeof(MdModule)) * index++;
      if (!file_->write(at, &module, sizeof(module))) return false;
    }
    return setDirectory(kStreamModuleList, static_cast<uint32_t>(list_bytes), list_rva);
  }

  static bool isModule(const Mapping& mapping) {
    return mapping.name[0] != '\0' && (mapping.offset == 0 || mapping.executable) &&
           mapping.size >= 4096;
  }

  // A library inside another file is named by that file and its own name;
  // otherwise the file's last component gives way to the shared-object name
  // (also for a library's own code mapped at an offset of its file).
  static void applySharedObjectName(const Mapping& mapping, bool inside_other_file,
                                    const char* soname, char* name, size_t capacity) {
    if (strncmp(mapping.name, "/dev/", 5) == 0) return;
    if (inside_other_file) {
      appendText(name, capacity, "/", 1);
      appendText(name, capacity, soname, textLength(soname));
      return;
    }
    size_t length = textLength(name);
    size_t slash = length;
    while (slash > 0 && name[slash - 1] != '/') --slash;
    name[slash] = '\0';
    appendText(name, capacity, soname, textLength(soname));
  }

  bool writeMemoryList() {
    uint32_t count = static_cast<uint32_t>(memory_.size());
    uint64_t list_bytes = 4 + sizeof(MdMemoryDescriptor) * count;
    uint32_t list_rva = 0;
    if (!file_->reserve(list_bytes, &list_rva) || !file_->write(list_rva, &count, sizeof(count))) {
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!file_->write(list_rva + 4 + static_cast<uint32_t>(sizeof(MdMemoryDescriptor)) * i,
                        &memory_[i], sizeof(MdMemoryDescriptor))) {
        return false;
      }
    }
    return setDirectory(kStreamMemoryList, static_cast<uint32_t>(list_bytes), list_rva);
  }

  bool writeException() {
    if (snapshot_->crash() == nullptr) return setDirectory(0, 0, 0);
    MdException exception;
    memset(&exception, 0, sizeof(exception));
    exception.threadId = static_cast<uint32_t>(snapshot_->crashTid());
    exception.exceptionCode = static_cast<uint32_t>(snapshot_->signal());
    exception.exceptionFlags = static_cast<uint32_t>(snapshot_->signalCode());
    exception.exceptionAddress = snapshot_->crashAddress();
    exception.context = crash_context_;
    uint32_t rva = 0;
    if (!file_->add(&exception, sizeof(exception), &rva)) return false;
    return setDirectory(kStreamException, sizeof(exception), rva);
  }

  static bool cpuInfoValue(const char* line, size_t length, const char* key, const char** value,
                           size_t* value_length) {
    size_t key_length = textLength(key);
    if (length < key_length || memcmp(line, key, key_length) != 0) return false;
    size_t at = key_length;
    while (at < length && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= length || line[at] != ':') return false;
    ++at;
    while (at < length && line[at] == ' ') ++at;
    *value = line + at;
    *value_length = length - at;
    return true;
  }

  static uint64_t decimalOf(const char* text, size_t length) {
    uint64_t value = 0;
    for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9' && value < (1ull << 40);
         ++i) {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return value;
  }

  bool writeSystemInfo() {
    MdSystemInfo info;
    memset(&info, 0, sizeof(info));
    info.processorArchitecture = kArchitecture;
    info.platformId = kPlatformLinux;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (readWholeFile(snapshot_->arena(), "/proc/cpuinfo", &data, &size)) {
      const char* text = reinterpret_cast<const char*>(data);
      bool have_processor = false, have_model = false, have_stepping = false, have_family = false,
           have_vendor = false;
      uint64_t processor = 0, model = 0, stepping = 0, family = 0;
      char vendor[12];
      memset(vendor, 0, sizeof(vendor));
      for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        const char* value = nullptr;
        size_t value_length = 0;
        const char* line = text + at;
        size_t length = end - at;
        if (cpuInfoValue(line, length, "processor", &value, &value_length)) {
          processor = decimalOf(value, value_length);
          have_processor = true;
        } else if (!have_model && cpuInfoValue(line, length, "model", &value, &value_length)) {
          model = decimalOf(value, value_length);
          have_model = true;
        } else if (!have_stepping &&
                   cpuInfoValue(line, length, "stepping", &value, &value_length)) {
          stepping = decimalOf(value, value_length);
          have_stepping = true;
        } else if (!have_family &&
                   cpuInfoValue(line, length, "cpu family", &value, &value_length)) {
          family = decimalOf(value, value_length);
          have_family = true;
        } else if (!have_vendor && cpuInfoValue(line, length, "vendor_id", &value, &value_length)) {
          memcpy(vendor, value, value_length < sizeof(vendor) ? value_length : sizeof(vendor));
          have_vendor = true;
        }
        at = end + 1;
      }
      if (have_processor && have_model && have_stepping && have_family) {
        info.processorCount = static_cast<uint8_t>(processor + 1 > 255 ? 255 : processor + 1);
        info.processorLevel = static_cast<uint16_t>(family);
        info.processorRevision = static_cast<uint16_t>(model * 256 + stepping);
        if (have_vendor) memcpy(info.vendorId, vendor, sizeof(vendor));
      }
    }
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      info.versionInformation = eax;
      info.featureInformation = edx;
    }
    struct utsname names;
    char text[512];
    text[0] = '\0';
    if (syscall(SYS_uname, &names) == 0) {
      const char* parts[] = {names.sysname, names.release, names.version, names.machine};
      for (size_t i = 0; i < 4; ++i) {
        if (i != 0) appendText(text, sizeof(text), " ", 1);
        appendText(text, sizeof(text), parts[i], textLength(parts[i]));
      }
    }
    if (!writeString(text, &info.csdVersionRva)) return false;
    uint32_t rva = 0;
    if (!file_->add(&info, sizeof(info), &rva)) return false;
    return setDirectory(kStreamSystemInfo, sizeof(info), rva);
  }

  // A file, whole, as a stream; an absolute name, or a node of the
  // crashing thread under /proc. No name: the stream is kept but empty.
  bool writeFileStream(uint32_t type, const char* name) {
    if (name == nullptr) return setDirectory(type, 0, 0);
    char path[kNameCapacity];
    if (name[0] == '/') {
      path[0] = '\0';
      appendText(path, sizeof(path), name, textLength(name));
    } else if (!procFilePath(snapshot_->crashTid(), name, path, sizeof(path))) {
      return setDirectory(0, 0, 0);
    }
    int fd = sysOpen(path, O_RDONLY);
    if (fd < 0) return setDirectory(0, 0, 0);
    uint32_t first = 0;
    uint64_t total = 0;
    char chunk[1016];
    bool ok = true;
    for (;;) {
      ssize_t n = sysRead(fd, chunk, sizeof(chunk));
      if (n <= 0) break;
      uint32_t rva = 0;
      if (!file_->add(chunk, static_cast<size_t>(n), &rva)) {
        ok = false;
        break;
      }
      if (total == 0) first = rva;
      total += static_cast<uint64_t>(n);
    }
    sysClose(fd);
    if (!ok) return false;
    return setDirectory(type, static_cast<uint32_t>(total), total == 0 ? 0 : first);
  }

  // The dynamic linker's list of loaded objects, found from the program's
  // own headers; an empty entry when any of it cannot be read.
  bool writeLoadedObjects() {
    const AuxValues& aux = snapshot_->aux();
    pid_t pid = snapshot_->pid();
    if (!aux.present[kAuxProgramHeaders] || !aux.present[kAuxProgramHeaderCount] ||
        aux.value[kAuxProgramHeaderCount] > 128) {
      return setDirectory(0, 0, 0);
    }
    uint64_t headers = aux.value[kAuxProgramHeaders];
    uint64_t base = 0, dynamic_vaddr = 0, dynamic_size = 0;
    bool have_base = false;
    for (uint64_t i = 0; i < aux.value[kAuxProgramHeaderCount]; ++i) {
      ElfW(Phdr) segment;
      snapshot_->copyProcessMemory(&segment, pid, headers + i * sizeof(segment), sizeof(segment));
      if (segment.p_type == PT_PHDR) {
        base = headers - segment.p_vaddr;
        have_base = true;
      } else if (!have_base && segment.p_type == PT_LOAD && segment.p_offset == 0) {
        // Without PT_PHDR the headers sit right after the ELF header.
        base = headers - sizeof(ElfW(Ehdr)) - segment.p_vaddr;
        have_base = true;
      }
      if (segment.p_type == PT_DYNAMIC) {
        dynamic_vaddr = segment.p_vaddr;
        dynamic_size = segment.p_memsz;
      }
    }
    if (!have_base || dynamic_vaddr == 0 || dynamic_size > 64 * 1024) return setDirectory(0, 0, 0);
    uint64_t dynamic = base + dynamic_vaddr;
    size_t entries = dynamic_size / sizeof(ElfW(Dyn));
    ElfW(Dyn)* copied =
        static_cast<ElfW(Dyn)*>(snapshot_->arena()->allocate(entries * sizeof(ElfW(Dyn)) + 8));
    if (copied == nullptr) return setDirectory(0, 0, 0);
    size_t used = 0;
    uint64_t debug_address = 0;
    for (; used < entries; ++used) {
      snapshot_->copyProcessMemory(&copied[used], pid, dynamic + used * sizeof(ElfW(Dyn)),
                                   sizeof(ElfW(Dyn)));
      if (copied[used].d_tag == DT_DEBUG) {
        debug_address = copied[used].d_un.d_val;
        ++used;
        break;
      }
      if (copied[used].d_tag == DT_NULL) {
        ++used;
        break;
      }
    }
    if (debug_address == 0) return setDirectory(0, 0, 0);
    // The loader's r_debug and link_map as the process lays them out.
    struct {
      int32_t version;
      uintptr_t map;
      uintptr_t breakpoint;
      int32_t state;
      uintptr_t loaderBase;
    } debug;
    static_assert(sizeof(debug) == sizeof(r_debug), "the dynamic linker's debug record");
    snapshot_->copyProcessMemory(&debug, pid, debug_address, sizeof(debug));
    struct LinkMap {
      uintptr_t address, name, dynamic, next, previous;
    };
    static_assert(sizeof(LinkMap) == 5 * sizeof(void*), "the dynamic linker's object record");
    uint64_t count = 0;
    for (uintptr_t at = debug.map; at != 0 && count < kMaxLoadedObjects; ++count) {
      LinkMap object;
      snapshot_->copyProcessMemory(&object, pid, at, sizeof(object));
      at = object.next;
    }
    if (count == 0) return setDirectory(0, 0, 0);
    uint32_t entries_rva = 0;
    if (!file_->reserve(sizeof(MdLinkMap) * count, &entries_rva)) return false;
    uintptr_t at = debug.map;
    for (uint64_t i = 0; i < count && at != 0; ++i) {
      LinkMap object;
      snapshot_->copyProcessMemory(&object, pid, at, sizeof(object));
      char name[257];
      snapshot_->copyProcessMemory(name, pid, object.name, 256);
      name[256] = '\0';
      MdLinkMap entry;
      memset(&entry, 0, sizeof(entry));
      entry.address = object.address;
      entry.dynamic = object.dynamic;
      if (!writeString(name, &entry.nameRva)) return false;
      if (!file_->write(entries_rva + static_cast<uint32_t>(sizeof(MdLinkMap) * i), &entry,
                        sizeof(entry))) {
        return false;
      }
      at = object.next;
    }
    MdDebug record;
    memset(&record, 0, sizeof(record));
    record.version = static_cast<uint32_t>(debug.version);
    record.mapRva = entries_rva;
    record.objectCount = static_cast<uint32_t>(count);
    record.breakpoint = debug.breakpoint;
    record.loaderBase = debug.loaderBase;
    record.dynamic = static_cast<uintptr_t>(dynamic);
    uint32_t record_rva = 0;
    if (!file_->add(&record, sizeof(record), &record_rva)) return false;
    uint32_t dynamic_rva = 0;
    if (!file_->add(copied, used * sizeof(ElfW(Dyn)), &dynamic_rva)) return false;
    return setDirectory(kStreamLoadedObjects,
                        static_cast<uint32_t>(sizeof(record) + used * sizeof(ElfW(Dyn))),
                        record_rva);
  }

  ProcessSnapshot* snapshot_;
  DumpFile* file_;
  uint64_t size_limit_;
  uint32_t directory_rva_ = 0;
  uint32_t next_stream_ = 0;
  ArenaList<MdMemoryDescriptor> memory_;
  MdLocation crash_context_ = {0, 0};
  void* scratch_ = nullptr;
  uint64_t scratch_size_ = 0;
  bool environment_read_ = false;
  uint64_t environment_start_ = 0;
  uint64_t environment_end_ = 0;
};

}  // namespace

bool writeCrashDump(const char* path, uint64_t size_limit, pid_t pid, const void* crash_context,
                    size_t context_size, DumpThreadsListedHook threads_listed,
                    void* hook_argument) {
  if (path == nullptr || path[0] == '\0' || pid <= 0) return false;
  if (crash_context != nullptr && context_size != sizeof(CrashContext)) return false;
  DumpPageArena arena;
  ProcessSnapshot snapshot(&arena, pid);
  if (crash_context != nullptr) snapshot.takeCrash(static_cast<const CrashContext*>(crash_context));
  if (!snapshot.readAuxValues() || !snapshot.collectThreads() || !snapshot.collectMappings()) {
    return false;
  }
  if (threads_listed != nullptr) threads_listed(hook_argument);
  if (!snapshot.suspendAllThreads()) return false;
  snapshot.fixPackedRelocationBases();
  DumpFile file(arena.pageSize());
  if (!file.open(path)) return false;
  DumpWriter writer(&snapshot, &file, size_limit);
  bool ok = writer.writeStreams();
  file.close();
  snapshot.resumeAllThreads();
  return ok;
}

}  // namespace util
}  // namespace qovix
