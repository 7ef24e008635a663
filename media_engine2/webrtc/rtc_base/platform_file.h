#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_PLATFORM_FILE_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace rtc {

constexpr int kInvalidPlatformFileValue = -1;

// Owns one file descriptor; closes it when destroyed. Belongs to one user.
class EngineFile {
 public:
  // Opens `path` for reading and writing, creating it or truncating it to 0
  // (mode 0600). A symbolic link at `path` is refused. Answers the descriptor
  // or -1.
  static int Create(const char* path);
  // Wraps a descriptor into a stdio stream (`mode` as for fdopen).
  static FILE* OpenStream(int fd, const char* mode);
  // Answers whether close() succeeded.
  static bool CloseDescriptor(int fd);

  EngineFile() = default;
  explicit EngineFile(int fd) : fd_(fd) {}
  ~EngineFile();
  EngineFile(EngineFile&& other) noexcept;
  EngineFile& operator=(EngineFile&& other) noexcept;
  EngineFile(const EngineFile&) = delete;
  EngineFile& operator=(const EngineFile&) = delete;

  // Writes all bytes, retrying after interruptions; answers the bytes written.
  size_t Write(const uint8_t* data, size_t length);
  // Moves to `offset` from the start.
  bool Seek(size_t offset);
  // False when already closed; otherwise whether close() succeeded.
  bool Close();
  bool IsOpen() const { return fd_ != kInvalidPlatformFileValue; }
  int fd() const { return fd_; }

 private:
  int fd_ = kInvalidPlatformFileValue;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_PLATFORM_FILE_H_
