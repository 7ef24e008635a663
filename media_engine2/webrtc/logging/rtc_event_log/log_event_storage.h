#ifndef MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_LOG_EVENT_STORAGE_H_
#define MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_LOG_EVENT_STORAGE_H_

// Storage for the events built at packet rate. Such an event is built on a
// sending or receiving thread and destroyed on the log's own thread when it
// leaves the history, so its block is a recycled one (rtc::RecycledBlocks):
//
//   static void* operator new(size_t size) { return LogEventStorage::Allocate(size); }
//   static void operator delete(void* block, size_t size) { LogEventStorage::Free(block, size); }
//
// Blocks larger than kBlockSize come from the heap as before. At most about
// kMaxWaiting blocks wait to be taken again (more go back to the heap); a
// thread's cache goes back to the heap when the thread ends. Any thread.

#include <cstddef>

namespace webrtc {

class LogEventStorage {
 public:
  static constexpr size_t kBlockSize = 160;
  static constexpr size_t kMaxWaiting = 1024;

  // A block of at least `size` bytes, aligned for any event.
  static void* Allocate(size_t size);
  // `block` came from Allocate(`size`).
  static void Free(void* block, size_t size);

  // Blocks waiting on the shared list (approximate while threads allocate
  // or free); for tests.
  static size_t WaitingForTest();
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_LOGGING_RTC_EVENT_LOG_LOG_EVENT_STORAGE_H_
