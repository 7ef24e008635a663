#ifndef SEK_SDK_SRC_UTILS_THREAD_CRASH_HANDLER_H_
#define SEK_SDK_SRC_UTILS_THREAD_CRASH_HANDLER_H_

// The process-wide crash handler: on SIGABRT, SIGFPE, SIGILL or SIGSEGV, or
// on std::terminate, it writes a short report and a fixed-size crash record
// into "<log folder>/<crash id>.crash", then hands the signal back to the
// handler that was there before, so the process ends as it would have
// without the library. SIGTERM is left alone.
//
// Code in a signal handler may not take locks or allocate, so the handler
// only formats into static buffers and write()s to a file opened before the
// crash; frame addresses come from an unwinder warmed up at install time.
// Symbols, the SDK log lines and the cache-storage records are made from the
// file at the next start (see facilities/tools/crash_records.h).
//
//   installCrashHandlers();                   // library load
//   openCrashRecordFile(getLogFolder());      // once the log folder is known
//   ...
//   closeCrashRecordFile();                   // clean shut-down: file removed
//   uninstallCrashHandlers();                 // library unload

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qovix {
namespace commons {

constexpr char kCrashRecordMagic[8] = {'Q', 'V', 'X', 'C', 'R', 'S', 'H', '2'};
constexpr uint32_t kCrashKindSignal = 1;
constexpr uint32_t kCrashKindTerminate = 2;
constexpr int kCrashMaxFrames = 64;
constexpr char kCrashRecordSuffix[] = ".crash";
constexpr size_t kCrashContextSize = 1024;

// The fixed-size block at the start of a crash record file; the report text
// follows it. Written once, whole, at the end of a report.
struct CrashRecordBlock {
  char magic[8];
  uint32_t size;  // sizeof(CrashRecordBlock)
  uint32_t kind;  // kCrashKindSignal or kCrashKindTerminate
  int32_t signal;
  uint32_t inModule;  // the crash address lies inside the library's code
  uint32_t xdumpEnabled;
  uint32_t xdumpFileEnabled;
  uint32_t frameCount;
  uint32_t reserved;
  uint64_t crashTs;  // wall clock, ms since the Unix epoch
  uint64_t crashAddr;
  uint64_t loadAddrBegin;
  uint64_t loadAddrEnd;
  uint64_t moduleBase;  // load address of the library file (frames are symbolised against it)
  uint64_t frames[kCrashMaxFrames];
  char crashId[40];  // NUL-terminated
  // The crash context of the call the process was in (its JSON record), so
  // that the next run has it even where the cache storage lost it;
  // NUL-terminated, empty when none was set.
  char context[kCrashContextSize];
};

// Installs the handlers once (and an alternate signal stack for the calling
// thread); a second call does nothing.
void installCrashHandlers();
// Gives every signal and the terminate handler back to what was there before.
void uninstallCrashHandlers();
bool crashHandlersInstalled();

// Opens (creating, truncating) "<folder>/<crash id>.crash" for this process's
// report; replaces a file opened before. False when the folder is empty or
// the file cannot be made; crashes are then not recorded.
bool openCrashRecordFile(const std::string& folder);
// Closes the record file and removes it when no crash was written to it.
void closeCrashRecordFile();
// The path of the open record file; empty when none.
std::string crashRecordPath();

// The dump switches of the remote configuration, kept here so a crash never
// has to ask a worker for them. Stored in the record block.
void setCrashDumpSwitches(bool enable, bool file_enabled);
// The switches as last set. Any thread.
void crashDumpSwitches(bool* enable, bool* file_enabled);

// The crash context record of the call in progress, stored in the record
// block of a crash; a text of kCrashContextSize bytes or more is not kept
// (the earlier one is dropped), empty clears it. Any thread.
void setCrashContextRecord(const std::string& json);

// Called from the signal handler after the report, before the signal is
// handed on; must itself be async-signal-safe. Null empties the slot.
using CrashDumpCallback = void (*)(siginfo_t* info, void* context);
void setCrashDumpCallback(CrashDumpCallback callback);
// Appends "<text><value>" as a line to the report of the crash being
// handled; for the dump hook. Async-signal-safe; nothing without a report.
void appendCrashReportLine(const char* text, int64_t value);

// Gives the calling thread an alternate signal stack (kept until the thread
// ends) unless it has one, so that a stack overflow can still be reported.
// Workers call it when they start.
void ensureCrashAltStack();

// Entries of the library's initialiser and finaliser arrays.
void crashHandlerLoadHook();
void crashHandlerUnloadHook();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_CRASH_HANDLER_H_
