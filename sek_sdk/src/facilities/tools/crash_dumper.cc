#include "sek_sdk/src/facilities/tools/crash_dumper.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "sek_sdk/src/facilities/tools/minidump_writer.h"
#include "sek_sdk/src/utils/thread/crash_frames.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"

namespace qovix {
namespace util {
namespace {

// The child runs sanitizer-instrumented code with its larger frames, so it
// gets more stack than a bare writer would need.
constexpr size_t kChildStackBytes = 256 * 1024;

// All of it filled before a crash or on the crashing thread; the second
// crash of a process is killed by the handler, so one dump at a time.
char g_dump_path[4096];
std::atomic<bool> g_installed{false};
CrashContext g_crash_context;
int g_continue_pipe[2] = {-1, -1};

struct ChildArguments {
  pid_t pid;
  const CrashContext* context;
  size_t contextSize;
};
ChildArguments g_child_arguments;

void closeDescriptor(int* fd) {
  if (*fd >= 0) syscall(SYS_close, *fd);
  *fd = -1;
}

int dumpChildEntry(void* raw) {
  const ChildArguments* arguments = static_cast<const ChildArguments*>(raw);
  closeDescriptor(&g_continue_pipe[1]);
  // Wait until the parent allowed this child to trace it.
  char byte = 0;
  if (g_continue_pipe[0] >= 0) {
    while (syscall(SYS_read, g_continue_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  closeDescriptor(&g_continue_pipe[0]);
  bool written = writeCrashDump(g_dump_path, kCrashDumpSizeLimit, arguments->pid,
                                arguments->context, arguments->contextSize);
  return written ? 0 : 1;
}

}  // namespace

void installCrashDumper(const std::string& folder) {
  if (folder.empty()) return;
  std::string path = folder + "/" + commons::crashId() + ".dmp";
  if (path.size() >= sizeof(g_dump_path)) return;
  g_installed.store(false);
  memcpy(g_dump_path, path.c_str(), path.size() + 1);
  g_installed.store(true);
  commons::setCrashDumpCallback(&onCrashDump);
}

void uninstallCrashDumper() {
  commons::setCrashDumpCallback(nullptr);
  g_installed.store(false);
}

std::string crashDumperPath() { return g_installed.load() ? g_dump_path : std::string(); }

void onCrashDump(siginfo_t* info, void* context) {
  bool enable = false, file_enabled = false;
  commons::crashDumpSwitches(&enable, &file_enabled);
  if (!enable || !file_enabled) return;
  generateCrashDump(info, context);
}

bool generateCrashDump(siginfo_t* info, void* context) {
  if (info == nullptr || context == nullptr || !g_installed.load()) return false;
  pid_t pid = static_cast<pid_t>(syscall(SYS_getpid));
  // A process that changed its credentials is not dumpable, and then not
  // traceable by its own child.
  if (info->si_code > 0 ||
      ((info->si_code == SI_USER || info->si_code == SI_TKILL) && info->si_pid == pid)) {
    syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0);
  }
  memset(&g_crash_context, 0, sizeof(g_crash_context));
  memcpy(&g_crash_context.siginfo, info, sizeof(siginfo_t));
  memcpy(&g_crash_context.context, context, sizeof(ucontext_t));
  g_crash_context.tid = static_cast<pid_t>(syscall(SYS_gettid));
  const ucontext_t* signal_context = static_cast<const ucontext_t*>(context);
  if (signal_context->uc_mcontext.fpregs != nullptr) {
    memcpy(g_crash_context.fpstate, signal_context->uc_mcontext.fpregs,
           sizeof(g_crash_context.fpstate));
  }

  void* stack =
      mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return false;
  char* top = static_cast<char*>(stack) + kChildStackBytes - 16;
  memset(top, 0, 16);

  if (syscall(SYS_pipe2, g_continue_pipe, O_CLOEXEC) != 0) {
    // The child then starts at once; if the tracer permission below is
    // needed it may come too late, but the dump is still worth trying.
    commons::appendCrashReportLine("GenerateDump sys_pipe failed: ", errno);
    g_continue_pipe[0] = g_continue_pipe[1] = -1;
  }
  g_child_arguments.pid = pid;
  g_child_arguments.context = &g_crash_context;
  g_child_arguments.contextSize = sizeof(g_crash_context);
  // No CLONE_VM: the child works on a copy of the process as it is now and
  // reads the live process only through ptrace. No exit signal either, so
  // nothing the application set up for SIGCHLD runs for it.
  pid_t child = clone(&dumpChildEntry, top, CLONE_FS | CLONE_UNTRACED, &g_child_arguments);
  closeDescriptor(&g_continue_pipe[0]);
  if (child < 0) {
    closeDescriptor(&g_continue_pipe[1]);
    munmap(stack, kChildStackBytes);
    commons::appendCrashReportLine("GenerateDump clone failed: ", errno);
    return false;
  }
  // Systems that restrict ptrace to ancestors need this; a refusal only
  // matters there, and the dump is tried anyway.
  syscall(SYS_prctl, PR_SET_PTRACER, child, 0, 0, 0);
  if (g_continue_pipe[1] >= 0) {
    char byte = 'a';
    while (syscall(SYS_write, g_continue_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  int status = 0;
  bool waited = false;
  for (;;) {
    if (syscall(SYS_wait4, child, &status, __WALL, nullptr) >= 0) {
      waited = true;
      break;
    }
    if (errno != EINTR) break;
  }
  closeDescriptor(&g_continue_pipe[1]);
  munmap(stack, kChildStackBytes);
  if (!waited) status = 0;
  commons::appendCrashReportLine("child process exit with status:", status);
  return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace util
}  // namespace qovix
