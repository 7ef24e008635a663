#include "sek_sdk/src/utils/thread/crash_frames.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>
#include <unwind.h>

#include <cctype>
#include <fstream>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/uuid.h"

namespace qovix {
namespace commons {
namespace {

const std::string& crashDumpId() {
  static const std::string* id = new std::string(generateUuid());
  return *id;
}

struct FrameCollector {
  uintptr_t frames[64];
  int count = 0;
  bool skipped_self = false;
};

_Unwind_Reason_Code collectFrame(struct _Unwind_Context* context, void* arg) {
  auto* collector = static_cast<FrameCollector*>(arg);
  uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_NO_REASON;
  if (!collector->skipped_self) {
    collector->skipped_self = true;
    return _URC_NO_REASON;
  }
  collector->frames[collector->count++] = ip;
  return collector->count == 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

std::string crashId() { return crashDumpId(); }

std::string crashDumpPath() {
  std::string folder = getLogFolder();
  if (folder.empty()) return std::string();
  return folder + "/" + crashDumpId() + ".dmp";
}

bool moduleCodeRange(uintptr_t* start, uintptr_t* end) {
  std::ifstream maps("/proc/self/maps");
  if (!maps) return false;
  uintptr_t self = reinterpret_cast<uintptr_t>(&moduleCodeRange);
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long low = 0, high = 0;
    int consumed = 0;
    if (sscanf(line.c_str(), "%llx-%llx%n", &low, &high, &consumed) != 2 ||
        static_cast<size_t>(consumed) >= line.size() ||
        !isspace(static_cast<unsigned char>(line[consumed]))) {
      return false;
    }
    if (low <= self && self < high) {
      if (start != nullptr) *start = static_cast<uintptr_t>(low);
      if (end != nullptr) *end = static_cast<uintptr_t>(high);
      return true;
    }
  }
  return false;
}

int64_t crashProgramCounter(const void* ucontext) {
  if (ucontext == nullptr) return 0;
  const auto* context = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return static_cast<int64_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<int64_t>(static_cast<int32_t>(context->uc_mcontext.gregs[REG_EIP]));
#elif defined(__aarch64__)
  return static_cast<int64_t>(context->uc_mcontext.pc);
#else
#error "crashProgramCounter: unsupported architecture"
#endif
}

void dumpCrashFrames(std::ostream& out) {
  FrameCollector collector;
  _Unwind_Backtrace(&collectFrame, &collector);
  for (int i = 0; i < collector.count; ++i) {
    uintptr_t address = collector.frames[i];
    Dl_info info;
    memset(&info, 0, sizeof(info));
    char text[24];
    const char* shown = text;
    bool found = dladdr(reinterpret_cast<void*>(address), &info) != 0;
    if (found && info.dli_sname != nullptr) {
      shown = info.dli_sname;
    } else if (found && info.dli_fbase != nullptr &&
               reinterpret_cast<uintptr_t>(info.dli_fbase) <= address) {
      snprintf(text, 11, "%p",
               reinterpret_cast<void*>(address - reinterpret_cast<uintptr_t>(info.dli_fbase)));
    } else {
      snprintf(text, sizeof(text), "%p", reinterpret_cast<void*>(address));
    }
    out << "[crash_frame]: " << i << ": " << shown << "\n";
  }
  out.flush();
}

}  // namespace commons
}  // namespace qovix
