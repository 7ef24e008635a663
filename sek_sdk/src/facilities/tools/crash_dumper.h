#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_DUMPER_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_DUMPER_H_

// The crash handler's dump hook: on a crash, while both dump switches of the
// remote configuration are on, it clones a child that writes a minidump of
// the process to "<log folder>/<crash id>.dmp" and waits for it. The
// crashing thread only copies its context, maps the child's stack and
// waits: no heap, lock or worker is used at crash time.
//
//   installCrashDumper(getLogFolder());    // with the crash bookkeeping
//   ...
//   uninstallCrashDumper();

#include <signal.h>

#include <string>

namespace qovix {
namespace util {

// Sets the dump path for this process and the crash handler's dump hook.
// An empty folder installs nothing.
void installCrashDumper(const std::string& folder);
void uninstallCrashDumper();
// The dump path set by the install; empty when none.
std::string crashDumperPath();

// The dump hook itself (async-signal-safe); dumps only while both
// switches are on.
void onCrashDump(siginfo_t* info, void* context);

// Writes the dump of the calling process for a crash through a cloned
// child, whatever the switches say. True when the child wrote it.
bool generateCrashDump(siginfo_t* info, void* context);

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_CRASH_DUMPER_H_
