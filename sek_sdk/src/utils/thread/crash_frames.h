#ifndef SEK_SDK_SRC_UTILS_THREAD_CRASH_FRAMES_H_
#define SEK_SDK_SRC_UTILS_THREAD_CRASH_FRAMES_H_

// The small routines the crash handler uses to print a crashing thread's
// stack. Called on the crashing thread.

#include <cstdint>
#include <ostream>
#include <string>

namespace qovix {
namespace commons {

// The 32-digit crash id fixed for the process.
std::string crashId();
// The log folder, "/", a 32-digit crash dump id fixed for the process, ".dmp";
// empty while there is no log folder.
std::string crashDumpPath();
// The address range of the mapping that holds this library's code.
bool moduleCodeRange(uintptr_t* start, uintptr_t* end);
// The interrupted instruction pointer of a signal's ucontext_t; 0 for none.
int64_t crashProgramCounter(const void* ucontext);
// Writes up to 64 frames of the calling thread, "[crash_frame]: N: text".
void dumpCrashFrames(std::ostream& out);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_CRASH_FRAMES_H_
