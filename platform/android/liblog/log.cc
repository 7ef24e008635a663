#include <android/log.h>

#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/android/liblog/log_capture.h"

namespace qovix {
namespace platform {
namespace {

struct LogState {
  std::mutex mutex;
  AndroidLogHook hook;
  bool quiet = false;
};

LogState& state() {
  static LogState* s = new LogState();  // never destroyed: logging may run during exit
  return *s;
}

char priorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEFS";
  return prio >= 0 && prio <= ANDROID_LOG_SILENT ? kLetters[prio] : '?';
}

}  // namespace

void setAndroidLogHook(AndroidLogHook hook, bool quiet) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().hook = std::move(hook);
  state().quiet = quiet;
}

void clearAndroidLogHook() { setAndroidLogHook(nullptr, false); }

}  // namespace platform
}  // namespace qovix

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  using qovix::platform::state;
  const char* safe_tag = tag ? tag : "";
  const char* safe_text = text ? text : "";
  qovix::platform::AndroidLogHook hook;
  bool quiet = false;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    hook = state().hook;
    quiet = state().quiet;
  }
  if (hook) hook(prio, safe_tag, safe_text);
  if (!quiet) {
    fprintf(stderr, "%c/%s: %s\n", qovix::platform::priorityLetter(prio), safe_tag, safe_text);
  }
  return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  if (fmt == nullptr) return __android_log_write(prio, tag, "");
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) return -1;
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  vsnprintf(buf.data(), buf.size(), fmt, ap);
  return __android_log_write(prio, tag, buf.data());
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return rc;
}
