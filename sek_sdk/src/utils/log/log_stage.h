#ifndef SEK_SDK_SRC_UTILS_LOG_LOG_STAGE_H_
#define SEK_SDK_SRC_UTILS_LOG_LOG_STAGE_H_

// File lines reach spdlog's logging thread in batches (at most a few tens of
// milliseconds after their call; at once for fatal lines, flushLog() and a
// logger's close), so that a line does not wake that thread; the log-line
// subscribers still get each line at once, on the thread that logged it.

namespace qovix {
namespace commons {

// Queues the file lines still waiting for their batch on spdlog's pool now,
// without a flush: for tests and benchmarks that hold or wait for the
// logging thread.
void drainLogStage();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_LOG_LOG_STAGE_H_
