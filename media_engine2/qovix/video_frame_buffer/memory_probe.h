#ifndef MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_MEMORY_PROBE_H_
#define MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_MEMORY_PROBE_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace webrtc {

// Physical pages x page size; 0 when either query fails.
int64_t GetTotalPhysicalMemory();
// Available memory in bytes from /proc/meminfo ("MemAvailable"), read at most
// once per 2000 ms; falls back to the total when the file cannot be read.
int64_t GetAvailableMemory();

// The "MemAvailable" value of a meminfo text in bytes; 0 when absent, empty or
// after a malformed line.
int64_t ParseMemAvailable(const char* text);

// The cached reader behind GetAvailableMemory, over any meminfo file.
// Thread: any; the cache is shared without a lock, and two threads may
// refresh it at once (the last store wins).
class AvailableMemoryReader {
 public:
  explicit AvailableMemoryReader(std::string path) : path_(std::move(path)) {}
  int64_t Read();
  // How many times the file was read (for tests).
  int reads() const { return reads_.load(); }

 private:
  const std::string path_;
  std::atomic<int64_t> cached_value_{0};
  std::atomic<int64_t> cached_time_ms_{0};
  std::atomic<int> reads_{0};
};

// What bounds the frame buffer pool: total and available memory.
class MemoryProbe {
 public:
  virtual ~MemoryProbe() = default;
  virtual int64_t TotalPhysicalMemory() = 0;
  virtual int64_t AvailableMemory() = 0;
};

// The device's memory through the two functions above.
class SystemMemoryProbe : public MemoryProbe {
 public:
  int64_t TotalPhysicalMemory() override { return GetTotalPhysicalMemory(); }
  int64_t AvailableMemory() override { return GetAvailableMemory(); }
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_MEMORY_PROBE_H_
