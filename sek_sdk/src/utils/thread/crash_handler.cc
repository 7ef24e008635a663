#include "sek_sdk/src/utils/thread/crash_handler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>

#include "sek_sdk/src/utils/thread/crash_frames.h"

namespace qovix {
namespace commons {
namespace {

constexpr int kSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGSEGV};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackBytes = 64 * 1024;

// Everything the handler touches lives in static storage, filled before any
// crash: the handler itself only reads it.
struct HandlerState {
  struct sigaction previous[kSignalCount];
  bool saved[kSignalCount];
  std::terminate_handler previousTerminate;
  uint64_t loadBegin;
  uint64_t loadEnd;
  uint64_t moduleBase;
  long cpuCount;
  long pageSize;
  char crashId[40];
};

HandlerState g_state;
std::atomic<bool> g_installed{false};
std::atomic<uint64_t> g_report_count{0};
std::atomic<int> g_record_fd{-1};
std::atomic<bool> g_record_written{false};
std::atomic<bool> g_xdump_enabled{false};
std::atomic<bool> g_xdump_file_enabled{false};
std::atomic<CrashDumpCallback> g_dump_callback{nullptr};
// Where the report's text ends, once a report was written; -1 before.
std::atomic<int64_t> g_report_end{-1};
// Guarded by the callers: open and close come from start-up and shut-down.
char g_record_path[4096];

// One line of report text, built in place. Only plain stores and write().
class LineWriter {
 public:
  LineWriter(int fd, off_t* offset) : fd_(fd), offset_(offset) {}
  LineWriter& text(const char* s) {
    while (*s != '\0' && length_ < sizeof(buffer_)) buffer_[length_++] = *s++;
    return *this;
  }
  LineWriter& dec(uint64_t value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0 && length_ < sizeof(buffer_)) buffer_[length_++] = digits[--n];
    return *this;
  }
  LineWriter& hex(uint64_t value) {
    text("0x");
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    while (n > 0 && length_ < sizeof(buffer_)) buffer_[length_++] = digits[--n];
    return *this;
  }
  void end() {
    if (length_ < sizeof(buffer_)) buffer_[length_++] = '\n';
    if (fd_ >= 0) {
      size_t done = 0;
      while (done < length_) {
        ssize_t n = pwrite(fd_, buffer_ + done, length_ - done, *offset_);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
        *offset_ += n;
      }
    }
    length_ = 0;
  }

 private:
  int fd_;
  off_t* offset_;
  char buffer_[160];
  size_t length_ = 0;
};

uint64_t residentBytes() {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return 0;
  // "size resident shared ...", in pages.
  ssize_t i = 0;
  while (i < n && text[i] != ' ') ++i;
  ++i;
  uint64_t pages = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') pages = pages * 10 + (text[i++] - '0');
  return pages * static_cast<uint64_t>(g_state.pageSize > 0 ? g_state.pageSize : 4096);
}

void restoreSignals() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_state.saved[i]) sigaction(kSignals[i], &g_state.previous[i], nullptr);
  }
}

// The report; false when it was a second crash (the process is then killed).
bool writeCrashReport(uint32_t kind, int signal, uint64_t crash_address) {
  static CrashRecordBlock block;
  int fd = g_record_fd.load();
  off_t offset = sizeof(CrashRecordBlock);
  LineWriter line(fd, &offset);
  line.text("=== crash(");
  if (kind == kCrashKindTerminate) {
    line.text("std::terminate");
  } else {
    line.text("signal ").dec(static_cast<uint64_t>(signal));
  }
  line.text(") ===").end();
  if (g_report_count.fetch_add(1) != 0) {
    // Another thread is reporting (or the report itself crashed): a second
    // report would interleave with the first.
    line.text("[double_crash]: Double Error").end();
    kill(getpid(), SIGKILL);
    return false;
  }
  if (fd >= 0) g_record_written.store(true);

  memset(&block, 0, sizeof(block));
  void* frames[kCrashMaxFrames];
  int count = backtrace(frames, kCrashMaxFrames);
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) {
    block.frames[i] = reinterpret_cast<uintptr_t>(frames[i]);
    line.text("[crash_frame]: ")
        .dec(static_cast<uint64_t>(i))
        .text(": ")
        .hex(block.frames[i])
        .end();
  }
  bool in_module = g_state.loadBegin != 0 && g_state.loadBegin < crash_address &&
                   crash_address < g_state.loadEnd;
  if (g_state.loadBegin == 0)
    line.text("[crash_info]: failed to get qovix module information").end();
  line.text("[crash_info]: crash in qovix module: ").dec(in_module ? 1 : 0).end();
  line.text("[sys_info]: Total CPU number: ")
      .dec(static_cast<uint64_t>(g_state.cpuCount > 0 ? g_state.cpuCount : 0))
      .end();
  line.text("[sys_info]: Memory used by this process: ")
      .dec(residentBytes() / 1048576)
      .text(" MB")
      .end();

  memcpy(block.magic, kCrashRecordMagic, sizeof(block.magic));
  block.size = sizeof(CrashRecordBlock);
  block.kind = kind;
  block.signal = signal;
  block.inModule = in_module ? 1 : 0;
  block.xdumpEnabled = g_xdump_enabled.load() ? 1 : 0;
  block.xdumpFileEnabled = g_xdump_file_enabled.load() ? 1 : 0;
  block.frameCount = static_cast<uint32_t>(count);
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  block.crashTs =
      static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  block.crashAddr = crash_address;
  block.loadAddrBegin = g_state.loadBegin;
  block.loadAddrEnd = g_state.loadEnd;
  block.moduleBase = g_state.moduleBase;
  memcpy(block.crashId, g_state.crashId, sizeof(block.crashId));
  if (fd >= 0) {
    // The block goes last: a file whose block is complete holds a whole report.
    const char* bytes = reinterpret_cast<const char*>(&block);
    size_t done = 0;
    while (done < sizeof(block)) {
      ssize_t n = pwrite(fd, bytes + done, sizeof(block) - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    fdatasync(fd);
  }
  g_report_end.store(static_cast<int64_t>(offset));
  return true;
}

void onCrashSignal(int signal, siginfo_t* info, void* context) {
  if (!g_installed.load()) return;
  // The program counter comes sign-extended; an address is not: on a 32-bit
  // target code above 2 GiB (where libraries are mapped) must stay there.
  uint64_t address = static_cast<uintptr_t>(crashProgramCounter(context));
  if (!writeCrashReport(kCrashKindSignal, signal, address)) return;
  CrashDumpCallback callback = g_dump_callback.load();
  if (callback != nullptr) callback(info, context);
  // Hand the signal on: a fault raised by the CPU happens again when the
  // handler returns and reaches the previous action with its own context;
  // anything sent (abort, kill) is sent again.
  restoreSignals();
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void onTerminate() {
  if (!g_installed.load()) return;
  std::terminate_handler previous = g_state.previousTerminate;
  // abort() below must reach the previous SIGABRT action, not this handler.
  restoreSignals();
  std::set_terminate(previous);
  writeCrashReport(kCrashKindTerminate, 0, 0);
  if (previous != nullptr) previous();
  abort();
}

struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off;
    memset(&off, 0, sizeof(off));
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, kAltStackBytes);
  }
};

}  // namespace

void ensureCrashAltStack() {
  static thread_local AltStack alt_stack;
  if (alt_stack.memory != nullptr) return;
  stack_t current;
  memset(&current, 0, sizeof(current));
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  void* memory =
      mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack;
  memset(&stack, 0, sizeof(stack));
  stack.ss_sp = memory;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAltStackBytes);
    return;
  }
  alt_stack.memory = memory;
}

void installCrashHandlers() {
  if (g_installed.load()) return;
  uintptr_t begin = 0, end = 0;
  g_state.loadBegin = moduleCodeRange(&begin, &end) ? begin : 0;
  g_state.loadEnd = g_state.loadBegin != 0 ? end : 0;
  Dl_info self;
  memset(&self, 0, sizeof(self));
  g_state.moduleBase = dladdr(reinterpret_cast<void*>(&installCrashHandlers), &self) != 0
                           ? reinterpret_cast<uintptr_t>(self.dli_fbase)
                           : 0;
  g_state.cpuCount = sysconf(_SC_NPROCESSORS_ONLN);
  g_state.pageSize = sysconf(_SC_PAGESIZE);
  std::string id = crashId();
  memset(g_state.crashId, 0, sizeof(g_state.crashId));
  memcpy(g_state.crashId, id.data(),
         id.size() < sizeof(g_state.crashId) ? id.size() : sizeof(g_state.crashId) - 1);
  // The first backtrace() loads the unwinder and allocates; done here so
  // the handler's call does neither.
  void* warm[4];
  backtrace(warm, 4);
  ensureCrashAltStack();

  g_state.previousTerminate = std::set_terminate(&onTerminate);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = &onCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    g_state.saved[i] = sigaction(kSignals[i], &action, &g_state.previous[i]) == 0;
  }
  g_installed.store(true);
}

void uninstallCrashHandlers() {
  if (!g_installed.exchange(false)) return;
  restoreSignals();
  for (bool& saved : g_state.saved) saved = false;
  std::set_terminate(g_state.previousTerminate);
}

bool crashHandlersInstalled() { return g_installed.load(); }

bool openCrashRecordFile(const std::string& folder) {
  closeCrashRecordFile();
  if (folder.empty()) return false;
  std::string path = folder + "/" + crashId() + kCrashRecordSuffix;
  if (path.size() >= sizeof(g_record_path)) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Held while the process lives: the next start's import skips files of
  // processes that still run.
  flock(fd, LOCK_EX | LOCK_NB);
  memcpy(g_record_path, path.c_str(), path.size() + 1);
  g_record_written.store(false);
  g_record_fd.store(fd);
  return true;
}

void closeCrashRecordFile() {
  int fd = g_record_fd.exchange(-1);
  if (fd < 0) return;
  close(fd);
  if (!g_record_written.load()) unlink(g_record_path);
  g_record_path[0] = '\0';
}

std::string crashRecordPath() {
  return g_record_fd.load() >= 0 ? std::string(g_record_path) : std::string();
}

void setCrashDumpSwitches(bool enable, bool file_enabled) {
  g_xdump_enabled.store(enable);
  g_xdump_file_enabled.store(file_enabled);
}

void crashDumpSwitches(bool* enable, bool* file_enabled) {
  *enable = g_xdump_enabled.load();
  *file_enabled = g_xdump_file_enabled.load();
}

void setCrashDumpCallback(CrashDumpCallback callback) { g_dump_callback.store(callback); }

void appendCrashReportLine(const char* text, int64_t value) {
  int fd = g_record_fd.load();
  off_t offset = static_cast<off_t>(g_report_end.load());
  if (fd < 0 || offset < 0 || text == nullptr) return;
  LineWriter line(fd, &offset);
  line.text(text);
  if (value < 0) line.text("-");
  line.dec(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value)).end();
  g_report_end.store(static_cast<int64_t>(offset));
}

void crashHandlerLoadHook() { installCrashHandlers(); }

void crashHandlerUnloadHook() {
  closeCrashRecordFile();
  uninstallCrashHandlers();
}

}  // namespace commons
}  // namespace qovix
