#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_MINIDUMP_WRITER_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_MINIDUMP_WRITER_H_

// Writes a crashed process as a minidump (x86 contexts on 32-bit targets,
// AMD64 ones on 64-bit targets): thread, module, memory,
// exception and system streams, and vendor streams carrying the process's
// files under /proc. It runs in a dump child cloned from the crashed process
// and reads that process only from outside, through ptrace and /proc, so it
// uses no heap: buffers come from anonymous page mappings and files are read
// and written with plain system calls.
//
// What the dump leaves out on purpose: the environment (its stream is
// written empty and the environment strings are blanked in any memory
// copied), since it holds whatever secrets the application was started with.
//
//   CrashContext context;                     // filled on the crashing thread
//   bool ok = writeCrashDump(path, 5 * 1024 * 1024, pid, &context, sizeof(context));

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace util {

constexpr uint32_t kMinidumpSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kMinidumpVersion = 0xA793;
constexpr uint32_t kMinidumpStreamCount = 13;
constexpr uint64_t kCrashDumpSizeLimit = 5242880;
constexpr int kDumpFullStackThreads = 20;

// Vendor streams: the file named, byte for byte.
constexpr uint32_t kStreamCpuInfo = 0x47670003;     // /proc/cpuinfo
constexpr uint32_t kStreamProcStatus = 0x47670004;  // the crashing thread's status
constexpr uint32_t kStreamLsbRelease = 0x47670005;  // /etc/lsb-release
constexpr uint32_t kStreamCmdLine = 0x47670006;
constexpr uint32_t kStreamEnviron = 0x47670007;  // written empty
constexpr uint32_t kStreamAuxv = 0x47670008;
constexpr uint32_t kStreamMaps = 0x47670009;
constexpr uint32_t kStreamLoadedObjects = 0x4767000A;

// What the crashing thread hands its dump child: the signal information,
// the thread's id, the signal context and the floating-point state the
// context pointed to (the pointer itself is meaningless in a copy).
struct CrashContext {
  siginfo_t siginfo;
  pid_t tid;
  ucontext_t context;
  uint8_t fpstate[512];
};

// Writes the dump of `pid` to `path` (never over an existing file). With a
// crash context (of exactly sizeof(CrashContext) bytes) the crashing thread
// is taken from it and an exception stream is written; without one the
// process is dumped as it is. `size_limit` decides how much stack the
// threads after the first 20 keep. True when the whole dump was written.
//
// `threads_listed` (null in the product) runs once the threads are listed
// and before any is stopped, the window in which a thread may end unseen.
using DumpThreadsListedHook = void (*)(void* argument);
bool writeCrashDump(const char* path, uint64_t size_limit, pid_t pid, const void* crash_context,
                    size_t context_size, DumpThreadsListedHook threads_listed = nullptr,
                    void* hook_argument = nullptr);

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_MINIDUMP_WRITER_H_
