#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_FILE_TRANSFER_SERVICE_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_FILE_TRANSFER_SERVICE_H_

// Serves finished audio dump files to the statistics-service tool: each file
// is registered under a process-wide number, and a request for it starts a
// DumpFileSender that streams the file in numbered chunks of at most 960
// bytes, 28800 bytes per burst and a burst every 100 ms, on a shared
// transfer queue. Chunks reach the tool through a sink on a worker of the
// caller's choosing (the major worker).
//
// Chunk: zero, nonce, file number, offset, length (each 4 bytes big-endian),
// then the data bytes.
//
//   FileTransferService service(options);
//   int32_t number = service.TransferAudioDump(chid, uid, location, uuid, path);
//   service.OnFileRequest(number, nonce, chid, uid, location, uuid, worker, sink);

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

// Result codes of the transfer operations.
constexpr int32_t kFileTransferBadArgument = -2;
constexpr int32_t kFileTransferNoFile = -3;
constexpr int32_t kFileTransferMismatch = -5;
constexpr int32_t kFileTransferRefused = -8;
constexpr int32_t kFileTransferWrongNonce = -9;
constexpr int32_t kFileTransferTooMany = -12;

// Where senders read and pace: tasks run one at a time, in order.
class ITransferQueue {
 public:
  virtual ~ITransferQueue() = default;
  virtual void post(std::function<void()> task) = 0;
  virtual void postDelayed(int64_t delay_ms, std::function<void()> task) = 0;
  virtual bool onQueueThread() const = 0;
};

// A queue on a worker thread of its own, named `name`.
std::shared_ptr<ITransferQueue> makeWorkerTransferQueue(const std::string& name);

// Receives each chunk.
// Thread: the sender's worker calls it.
class IFileSegmentSink {
 public:
  virtual ~IFileSegmentSink() = default;
  virtual void deliver(const std::string& chunk) = 0;
};

// A registered dump file; immutable after registration.
struct DumpFileEntry {
  int32_t fileNo = 0;
  std::string channelId;
  std::string userId;
  std::string location;
  std::string uuid;
  std::string path;
};

// Reads and sends one file on the transfer queue. Created through create();
// Thread: any, for RequestRange.
class DumpFileSender : public std::enable_shared_from_this<DumpFileSender> {
 public:
  static constexpr int64_t kBurstBudget = 28800;
  static constexpr int64_t kBurstIntervalMs = 100;
  static constexpr int64_t kChunkSize = 960;
  static constexpr size_t kReadSize = 16384;
  // Range requests that may wait at once (the whole file counts as one).
  static constexpr int32_t kMaxPendingRanges = 4;
  // The destructor waits this long for the tasks posted before it.
  static constexpr int kDestroyWaitMs = 2000;

  // Queues the whole file.
  static std::shared_ptr<DumpFileSender> create(std::shared_ptr<const DumpFileEntry> file,
                                                int32_t nonce,
                                                std::shared_ptr<commons::BaseWorker> worker,
                                                std::shared_ptr<IFileSegmentSink> sink,
                                                std::shared_ptr<ITransferQueue> queue);
  ~DumpFileSender();
  DumpFileSender(const DumpFileSender&) = delete;
  DumpFileSender& operator=(const DumpFileSender&) = delete;

  // 0 queued; kFileTransferBadArgument for a range outside the file or an
  // empty one (an end of 0 or less means the file's end);
  // kFileTransferWrongNonce; kFileTransferTooMany while kMaxPendingRanges
  // ranges wait.
  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t RequestRange(int32_t nonce, int64_t start, int64_t end);
  int64_t fileSize() const { return file_size_; }

 private:
  DumpFileSender(std::shared_ptr<const DumpFileEntry> file, int32_t nonce,
                 std::shared_ptr<commons::BaseWorker> worker,
                 std::shared_ptr<IFileSegmentSink> sink, std::shared_ptr<ITransferQueue> queue);
  // The queue's tasks hold weak references: a burst that comes due after
  // the sender went does nothing.
  void postAddRange(int64_t start, int64_t end);
  // NOLINTNEXTLINE(readability-identifier-naming)
  void AddRange(int64_t start, int64_t end);
  // NOLINTNEXTLINE(readability-identifier-naming)
  void SendPending();
  // NOLINTNEXTLINE(readability-identifier-naming)
  void SendFile(int64_t start, int64_t end);
  // NOLINTNEXTLINE(readability-identifier-naming)
  void SendChunk(const uint8_t* data, size_t length, int64_t offset);

  const std::shared_ptr<const DumpFileEntry> file_;
  const int32_t nonce_;
  const std::shared_ptr<commons::BaseWorker> worker_;
  const std::shared_ptr<IFileSegmentSink> sink_;
  const std::shared_ptr<ITransferQueue> queue_;
  const int64_t file_size_;
  // Ranges posted but not yet merged plus ranges waiting to be sent.
  std::atomic<int32_t> waiting_ranges_{0};
  // On the queue only.
  std::list<std::pair<int64_t, int64_t>> pending_;
  FILE* handle_ = nullptr;
  int64_t position_ = 0;
};

struct FileTransferOptions {
  // Makes the transfer queue on the first transfer; empty: a worker queue
  // named "audio-dump-file_transfer".
  std::function<std::shared_ptr<ITransferQueue>()> makeQueue;
  // The SDK's dump folder: files registered from it are removed from disk
  // when they are deleted or pushed out by the cap. Empty: none.
  std::string dumpFolder;
};

// Thread: any; the maps are behind the lock, senders are never called or
// destroyed under it.
class FileTransferService {
 public:
  static constexpr int32_t kMaxTransfers = 5;
  // Registered files kept; a further one pushes out the oldest file that is
  // not being sent.
  static constexpr size_t kMaxFiles = 8;
  // Chunk offsets are 32-bit; larger files are refused.
  static constexpr int64_t kMaxFileSize = int64_t{1} << 31;

  explicit FileTransferService(FileTransferOptions options = FileTransferOptions());
  ~FileTransferService();
  FileTransferService(const FileTransferService&) = delete;
  FileTransferService& operator=(const FileTransferService&) = delete;

  // The new file number (from 1, never reused in the process), or
  // kFileTransferBadArgument for an empty text, kFileTransferRefused for a
  // file that cannot be sized, is empty or reaches kMaxFileSize.
  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t TransferAudioDump(const std::string& channel_id, const std::string& user_id,
                            const std::string& location, const std::string& uuid,
                            const std::string& path);
  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t OnFileRequest(int32_t file_no, int32_t nonce, const std::string& channel_id,
                        const std::string& user_id, const std::string& location,
                        const std::string& uuid, std::shared_ptr<commons::BaseWorker> worker,
                        std::shared_ptr<IFileSegmentSink> sink);
  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t OnRangeRequest(int32_t file_no, int32_t nonce, int64_t start, int64_t end);
  // Ends the file's transfer.
  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t OnFileCommand(int32_t file_no);
  // Ends the transfer and forgets the file; a file in the dump folder is
  // removed from disk too.
  // NOLINTNEXTLINE(readability-identifier-naming)
  int32_t OnFileCommand2(int32_t file_no);

  size_t fileCount() const;
  // Whether `path` names a file directly in the dump folder with a name of
  // the SDK's own kind (letters, digits, '.', '_' and '-', not starting
  // with '.').
  bool inDumpFolder(const std::string& path) const;

 private:
  void forget(const std::shared_ptr<const DumpFileEntry>& file);

  const FileTransferOptions options_;
  mutable commons::Mutex mutex_;
  std::unordered_map<int32_t, std::shared_ptr<const DumpFileEntry>> files_ GUARDED_BY(mutex_);
  std::unordered_map<int32_t, std::shared_ptr<DumpFileSender>> transfers_ GUARDED_BY(mutex_);
  std::shared_ptr<ITransferQueue> queue_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_FILE_TRANSFER_SERVICE_H_
