#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_DUMP_FILE_WRITER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_DUMP_FILE_WRITER_H_

// A dump file shared between threads, with an optional size limit on what is
// written. Files are created with mode 0600 and never through a symbolic
// link.
// Thread: any; every operation runs under one lock.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class DumpFileWriter {
 public:
  // Paths of this many characters or more are refused.
  static constexpr size_t kMaxPathLength = 1024;

  static std::unique_ptr<DumpFileWriter> Create();
  ~DumpFileWriter();
  DumpFileWriter(const DumpFileWriter&) = delete;
  DumpFileWriter& operator=(const DumpFileWriter&) = delete;

  // False when refused, already open, or the open failed.
  bool Open(const std::string& path, bool read);
  // Creates a new file for writing; false when anything is already there.
  bool CreateNew(const std::string& path);
  // Overwrites bytes already written at `offset`, leaving later writes at the
  // end. False when the range was never written or the write failed.
  bool Rewrite(uint64_t offset, const void* data, size_t length);
  // 0 is unlimited.
  void SetMaxFileSize(uint64_t bytes);
  // False (nothing written) without a file or beyond the limit; else true
  // when every byte was written.
  bool Write(const void* data, size_t length);
  void Close();

  bool IsOpen();
  uint64_t BytesWritten();

 private:
  DumpFileWriter() = default;
  bool OpenWith(const std::string& path, int flags, const char* mode);

  rtc::Mutex lock_;
  FILE* file_ = nullptr;
  uint64_t bytes_written_ = 0;
  uint64_t max_file_size_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_DUMP_FILE_WRITER_H_
