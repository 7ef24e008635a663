#include "media_engine2/webrtc/rtc_base/platform_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace rtc {

// A symbolic link planted at `path` is refused rather than followed.
int EngineFile::Create(const char* path) {
  return open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

FILE* EngineFile::OpenStream(int fd, const char* mode) { return fdopen(fd, mode); }

bool EngineFile::CloseDescriptor(int fd) { return close(fd) == 0; }

EngineFile::~EngineFile() { Close(); }

EngineFile::EngineFile(EngineFile&& other) noexcept
    : fd_(std::exchange(other.fd_, kInvalidPlatformFileValue)) {}

EngineFile& EngineFile::operator=(EngineFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, kInvalidPlatformFileValue);
  }
  return *this;
}

size_t EngineFile::Write(const uint8_t* data, size_t length) {
  size_t total = 0;
  while (total < length) {
    const ssize_t written = ::write(fd_, data + total, length - total);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (written == 0) break;  // no progress: give up rather than spin
    total += static_cast<size_t>(written);
  }
  return total;
}

bool EngineFile::Seek(size_t offset) {
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) != -1;
}

bool EngineFile::Close() {
  if (fd_ == kInvalidPlatformFileValue) return false;
  const bool ok = close(fd_) == 0;
  fd_ = kInvalidPlatformFileValue;
  return ok;
}

}  // namespace rtc
