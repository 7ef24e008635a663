#include "media_engine2/webrtc/logging/rtc_event_log/log_event_storage.h"

#include <new>

#include "media_engine2/webrtc/rtc_base/recycled_blocks.h"

namespace webrtc {
namespace {

using Blocks = rtc::RecycledBlocks<LogEventStorage::kBlockSize, LogEventStorage::kMaxWaiting>;

}  // namespace

void* LogEventStorage::Allocate(size_t size) {
  return size > kBlockSize ? ::operator new(size) : Blocks::Allocate();
}

void LogEventStorage::Free(void* memory, size_t size) {
  if (size > kBlockSize) {
    ::operator delete(memory);
    return;
  }
  Blocks::Free(memory);
}

size_t LogEventStorage::WaitingForTest() { return Blocks::WaitingForTest(); }

}  // namespace webrtc
