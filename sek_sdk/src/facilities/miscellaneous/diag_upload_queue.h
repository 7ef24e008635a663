#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_DIAG_UPLOAD_QUEUE_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_DIAG_UPLOAD_QUEUE_H_

// The way diagnostics leave the device: files are packed into zip archives,
// each archive (or a text) is read into memory as one upload item, and the
// items are uploaded one at a time, at most one started per tick, as
// multipart forms over HTTPS checked against the deployment's roots.
//
// A uuid is uploaded at most once within seven days (a failed upload frees
// it again); failed uploads are counted per uuid so that the configuration's
// offline log upload stops retrying. Source files marked for deletion go
// only once the server has answered 200. Log tag "[diag]".
//
//   DiagUploadQueue queue(options);   // options.worker is "DebugThread"
//   queue.EnqueueFiles(uuid, request, {folder + "/qovixsdk.log"});

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/miscellaneous/diag_uploader.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
class CacheStorage;
class HttpsRequest;
class IoTimer;
class TlsContext;
}  // namespace commons

namespace rtc {

struct DiagUploadItem {
  std::string uuid;
  DiagUploadRequest request;
  std::string content;
  // Deleted once the upload was answered with 200.
  std::vector<std::string> sourcesToDelete;
};

struct DiagUploadQueueOptions {
  // The worker everything of the queue runs on ("DebugThread").
  std::shared_ptr<commons::BaseWorker> worker;
  std::shared_ptr<commons::CacheStorage> storage;
  // The SDK's log folder, where log archives are made.
  std::function<std::string()> logFolder;
  // Wall clock, ms since the Unix epoch (the records outlive reboots).
  std::function<int64_t()> nowMs;
  int64_t tickMs = 1000;
  // An upload without an answer by then counts as failed.
  int64_t answerTimeoutMs = 60000;
  // PEM roots trusted beside the deployment's (tests: the test CA).
  std::string extraTrustAnchors;
  // Told of each finished upload: (uuid, state, status) as the request's
  // callback, state 2 and status 0 for a time-out. Called on the worker.
  std::function<void(const std::string& uuid, int state, int status)> onResult;
};

// Thread: its worker owns it: every enqueue is done there (at once when
// called on it, else posted); the item list is also read by the destructor.
class DiagUploadQueue : public IDiagUploadQueue {
 public:
  static constexpr size_t kMaxItems = 16;
  static constexpr int64_t kMaxUploadBytes = 10485759;
  static constexpr int64_t kUuidLifetimeMs = 604800000;
  static constexpr char kUuidTable[] = "global/diag/uuids";
  static constexpr char kFailureTable[] = "global/diag/failed_uuid";

  explicit DiagUploadQueue(DiagUploadQueueOptions options);
  ~DiagUploadQueue() override;
  DiagUploadQueue(const DiagUploadQueue&) = delete;
  DiagUploadQueue& operator=(const DiagUploadQueue&) = delete;

  // IDiagUploadQueue
  void EnqueueFiles(const std::string& uuid, const DiagUploadRequest& request,  // NOLINT
                    const std::vector<std::string>& files) override;
  void EnqueueText(const std::string& uuid, const DiagUploadRequest& request,  // NOLINT
                   const std::string& text) override;
  // A single-file archive of `path` (the file itself stays unless the
  // request asks to delete sources).
  void EnqueueFile(const std::string& uuid, const DiagUploadRequest& request,  // NOLINT
                   const std::string& path) override;

  // Queues a finished archive (deleted afterwards); one that is empty or
  // larger than kMaxUploadBytes is only deleted.
  void EnqueueArchive(const std::string& uuid, const DiagUploadRequest& request,  // NOLINT
                      const std::string& archive);

  // The failure record of a uuid: false when there is none.
  static bool ReadFailure(commons::CacheStorage* storage, const std::string& uuid,  // NOLINT
                          uint32_t* count, int64_t* expires);
  // A name that may become part of an archive's file name.
  static bool IsPlainUuid(const std::string& uuid);  // NOLINT(readability-identifier-naming)

  size_t queuedForTest() const;

 private:
  void enqueueItem(DiagUploadItem item);
  // Reads a finished archive into an item; oversized or empty ones are
  // deleted and nothing is queued.
  void readForUpload(const std::string& archive, const std::string& uuid,
                     const DiagUploadRequest& request, std::vector<std::string> sources);
  void addFilesNow(const std::string& uuid, const DiagUploadRequest& request,
                   const std::vector<std::string>& files);
  void addFileNow(const std::string& uuid, const DiagUploadRequest& request,
                  const std::string& path);
  void OnTick();                                                        // NOLINT
  void OnUploadResult(const std::string& uuid, int state, int status);  // NOLINT
  void recordFailure(const std::string& uuid);
  int64_t now() const;

  DiagUploadQueueOptions options_;
  std::unique_ptr<commons::TlsContext> tls_;
  std::unique_ptr<commons::IoTimer> tick_timer_;
  std::unique_ptr<commons::IoTimer> answer_timer_;
  std::unique_ptr<commons::HttpsRequest> request_;
  // The sources of the upload in flight.
  std::vector<std::string> in_flight_sources_;
  std::string in_flight_uuid_;
  std::atomic<bool> busy_{false};
  mutable commons::Mutex lock_;
  std::deque<DiagUploadItem> items_ GUARDED_BY(lock_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_DIAG_UPLOAD_QUEUE_H_
