#include "media_engine2/qovix/modules/audio_device/dump_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

namespace webrtc {

std::unique_ptr<DumpFileWriter> DumpFileWriter::Create() {
  return std::unique_ptr<DumpFileWriter>(new DumpFileWriter());
}

DumpFileWriter::~DumpFileWriter() { Close(); }

bool DumpFileWriter::Open(const std::string& path, bool read) {
  const int flags = read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  return OpenWith(path, flags, read ? "rb" : "wb");
}

bool DumpFileWriter::CreateNew(const std::string& path) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, "wb");
}

bool DumpFileWriter::OpenWith(const std::string& path, int flags, const char* mode) {
  if (path.size() >= kMaxPathLength) return false;
  rtc::ScopedMutexLock lock(&lock_);
  if (file_ != nullptr) return false;
  const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  file_ = fdopen(fd, mode);
  if (file_ == nullptr) {
    close(fd);
    return false;
  }
  return true;
}

bool DumpFileWriter::Rewrite(uint64_t offset, const void* data, size_t length) {
  if (data == nullptr) return false;
  rtc::ScopedMutexLock lock(&lock_);
  if (file_ == nullptr || offset > bytes_written_ || length > bytes_written_ - offset) return false;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  const bool written = fwrite(data, 1, length, file_) == length;
  const bool back = fseeko(file_, 0, SEEK_END) == 0;
  return written && back;
}

void DumpFileWriter::SetMaxFileSize(uint64_t bytes) {
  rtc::ScopedMutexLock lock(&lock_);
  max_file_size_ = bytes;
}

bool DumpFileWriter::Write(const void* data, size_t length) {
  if (data == nullptr) return false;
  rtc::ScopedMutexLock lock(&lock_);
  if (file_ == nullptr) return false;
  if (max_file_size_ != 0 &&
      (length > max_file_size_ || bytes_written_ > max_file_size_ - length)) {
    return false;
  }
  size_t written = fwrite(data, 1, length, file_);
  bytes_written_ += written;
  return written == length;
}

void DumpFileWriter::Close() {
  rtc::ScopedMutexLock lock(&lock_);
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
}

bool DumpFileWriter::IsOpen() {
  rtc::ScopedMutexLock lock(&lock_);
  return file_ != nullptr;
}

uint64_t DumpFileWriter::BytesWritten() {
  rtc::ScopedMutexLock lock(&lock_);
  return bytes_written_;
}

}  // namespace webrtc
