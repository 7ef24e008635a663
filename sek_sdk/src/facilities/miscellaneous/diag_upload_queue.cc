#include "sek_sdk/src/facilities/miscellaneous/diag_upload_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "sek_sdk/src/utils/file/zip_file.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/http/https_request.h"
#include "sek_sdk/src/utils/net/http/multipart_form.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kUuidValue[] = "uuid_dummy_value";
// How long packing waits for the logging thread to write the SDK's last
// lines; a thread that far behind is not waited for any longer.
constexpr int64_t kLogFlushLimitMs = 2000;

std::string entryName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The whole file when it is a regular file of 1 to `limit` bytes; the file
// is never read beyond `limit`. -1: it cannot be opened; 0: too big or
// empty; 1: read.
int readBounded(const std::string& path, int64_t limit, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat info;
  int result = 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= limit) {
    out->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < out->size()) {
      const ssize_t n = read(fd, &(*out)[done], out->size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    result = done == out->size() ? 1 : 0;
  }
  close(fd);
  return result;
}

}  // namespace

constexpr size_t DiagUploadQueue::kMaxItems;
constexpr int64_t DiagUploadQueue::kMaxUploadBytes;
constexpr int64_t DiagUploadQueue::kUuidLifetimeMs;
constexpr char DiagUploadQueue::kUuidTable[];
constexpr char DiagUploadQueue::kFailureTable[];

DiagUploadQueue::DiagUploadQueue(DiagUploadQueueOptions options) : options_(std::move(options)) {
  tls_ = std::make_unique<commons::TlsContext>();
  if (tls_->init() && !options_.extraTrustAnchors.empty()) {
    tls_->addTrustAnchors(options_.extraTrustAnchors);
  }
  if (!options_.worker) return;
  tick_timer_ = options_.worker->createTimer([this] { OnTick(); },
                                             static_cast<uint64_t>(options_.tickMs), true);
}

DiagUploadQueue::~DiagUploadQueue() {
  if (!options_.worker) return;
  // Everything posted before has run once this returns; what is still
  // queued is never uploaded.
  options_.worker->syncCall(QOVIX_FROM_HERE, [this] {
    tick_timer_.reset();
    answer_timer_.reset();
    request_.reset();
    commons::MutexLock lock(&lock_);
    items_.clear();
    return 0;
  });
}

int64_t DiagUploadQueue::now() const { return options_.nowMs ? options_.nowMs() : 0; }

bool DiagUploadQueue::IsPlainUuid(const std::string& uuid) {
  return !uuid.empty() && uuid.size() <= 128 && std::all_of(uuid.begin(), uuid.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '_';
  });
}

size_t DiagUploadQueue::queuedForTest() const {
  commons::MutexLock lock(&lock_);
  return items_.size();
}

void DiagUploadQueue::EnqueueText(const std::string& uuid, const DiagUploadRequest& request,
                                  const std::string& text) {
  if (!options_.worker) return;
  DiagUploadItem item{uuid, request, text, {}};
  options_.worker->asyncCallOrRun(QOVIX_FROM_HERE,
                                  [this, item]() mutable { enqueueItem(std::move(item)); });
}

void DiagUploadQueue::EnqueueFile(const std::string& uuid, const DiagUploadRequest& request,
                                  const std::string& path) {
  if (!options_.worker) return;
  options_.worker->asyncCallOrRun(QOVIX_FROM_HERE,
                                  [this, uuid, request, path] { addFileNow(uuid, request, path); });
}

void DiagUploadQueue::EnqueueFiles(const std::string& uuid, const DiagUploadRequest& request,
                                   const std::vector<std::string>& files) {
  if (!options_.worker) return;
  options_.worker->asyncCallOrRun(
      QOVIX_FROM_HERE, [this, uuid, request, files] { addFilesNow(uuid, request, files); });
}

void DiagUploadQueue::EnqueueArchive(const std::string& uuid, const DiagUploadRequest& request,
                                     const std::string& archive) {
  if (!options_.worker) return;
  options_.worker->asyncCallOrRun(QOVIX_FROM_HERE, [this, uuid, request, archive] {
    readForUpload(archive, uuid, request, {});
    unlink(archive.c_str());
  });
}

void DiagUploadQueue::enqueueItem(DiagUploadItem item) {
  const DiagUploadRequest& request = item.request;
  if (request.host.empty() || request.path.empty() || request.fileName.empty() ||
      request.port == 0 || request.fileFieldName.empty() || item.content.empty()) {
    return;
  }
  commons::MutexLock lock(&lock_);
  if (items_.size() >= kMaxItems) {
    commons::log(commons::kLogWarning, "[diag] upload queue full, item dropped");
    return;
  }
  items_.push_back(std::move(item));
}

void DiagUploadQueue::readForUpload(const std::string& archive, const std::string& uuid,
                                    const DiagUploadRequest& request,
                                    std::vector<std::string> sources) {
  std::string content;
  const int read = readBounded(archive, kMaxUploadBytes, &content);
  if (read < 0) {
    // Nothing could be archived (no file to take, or no room to write).
    commons::log(commons::kLogWarning, "[diag] no archive to upload, dropped");
    return;
  }
  if (read == 0) {
    commons::log(commons::kLogWarning, "[diag] archive empty or over %lld bytes, dropped",
                 static_cast<long long>(kMaxUploadBytes));
    unlink(archive.c_str());
    return;
  }
  enqueueItem(DiagUploadItem{uuid, request, std::move(content), std::move(sources)});
}

void DiagUploadQueue::addFileNow(const std::string& uuid, const DiagUploadRequest& request,
                                 const std::string& path) {
  const std::string archive = path + ".zip";
  unlink(archive.c_str());
  commons::zipAddFile(archive, entryName(path), path);
  std::vector<std::string> sources;
  if (request.deleteSources) sources.push_back(path);
  readForUpload(archive, uuid, request, std::move(sources));
  unlink(archive.c_str());
}

void DiagUploadQueue::addFilesNow(const std::string& uuid, const DiagUploadRequest& request,
                                  const std::vector<std::string>& files) {
  // The uuid names the archive: it comes from outside and must not lead
  // anywhere but the log folder.
  if (!IsPlainUuid(uuid)) {
    commons::log(commons::kLogWarning, "[diag] upload uuid is not a plain name, dropped");
    return;
  }
  const std::string folder = options_.logFolder ? options_.logFolder() : std::string();
  const std::string name = "qovixlog_" + uuid + ".zip";
  const std::string archive = folder.empty() ? name : folder + "/" + name;
  unlink(archive.c_str());
  // The SDK's own log may be among the files: its last lines, those that
  // tell what the upload was asked for, are still on their way to the file
  // (a log opened a moment ago is still empty).
  if (commons::flushLogAndWait(kLogFlushLimitMs) == commons::kLogFlushFailed) {
    commons::log(commons::kLogWarning, "[diag] log files not flushed, packed as they are");
  }
  std::vector<std::string> sources;
  const std::set<std::string> ordered(files.begin(), files.end());
  for (const std::string& path : ordered) {
    if (access(path.c_str(), R_OK) != 0) continue;
    commons::zipAddFile(archive, entryName(path), path);
    if (request.deleteSources) sources.push_back(path);
  }
  readForUpload(archive, uuid, request, std::move(sources));
  unlink(archive.c_str());
}

bool DiagUploadQueue::ReadFailure(commons::CacheStorage* storage, const std::string& uuid,
                                  uint32_t* count, int64_t* expires) {
  if (storage == nullptr) return false;
  // A store that keeps nothing (the null store) answers a load as done
  // without writing: the expiry left as it was means there is no record.
  constexpr int64_t kNoRecord = INT64_MIN;
  uint32_t stored = 0;
  int64_t when = kNoRecord;
  if (storage->load(kFailureTable, uuid, &stored, sizeof(stored), &when) !=
          static_cast<int>(sizeof(stored)) ||
      when == kNoRecord) {
    return false;
  }
  *count = stored;
  *expires = when;
  return true;
}

void DiagUploadQueue::recordFailure(const std::string& uuid) {
  commons::CacheStorage* storage = options_.storage.get();
  if (storage == nullptr) return;
  uint32_t count = 0;
  int64_t expires = 0;
  if (ReadFailure(storage, uuid, &count, &expires)) {
    ++count;
  } else {
    count = 1;
    expires = now() + kUuidLifetimeMs;
  }
  storage->save(kFailureTable, uuid, &count, sizeof(count), expires);
}

void DiagUploadQueue::OnTick() {
  if (busy_.load()) return;
  DiagUploadItem item;
  {
    commons::MutexLock lock(&lock_);
    if (items_.empty()) return;
    item = std::move(items_.front());
    items_.pop_front();
    commons::CacheStorage* storage = options_.storage.get();
    if (storage != nullptr) {
      char value[sizeof(kUuidValue)] = {};
      int64_t expires = 0;
      if (storage->load(kUuidTable, item.uuid, value, sizeof(value), &expires) > 0 &&
          expires > now()) {
        return;
      }
      storage->save(kUuidTable, item.uuid, kUuidValue, sizeof(kUuidValue) - 1,
                    now() + kUuidLifetimeMs);
    }
  }
  commons::MultipartForm form(nullptr);
  for (const auto& field : item.request.fields) form.addField(field.first, field.second);
  form.addFile(item.request.fileFieldName, item.request.fileName, item.content);
  const std::string delimiter = std::string("--") + commons::MultipartForm::kBoundary;
  if (item.content.find(delimiter) != std::string::npos) {
    // The form would be cut there; such an item cannot be sent as a form.
    commons::log(commons::kLogWarning, "[diag] upload content holds the form boundary, dropped");
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers(item.request.headers.begin(),
                                                           item.request.headers.end());
  headers.emplace_back("Content-Type", std::string("multipart/form-data; boundary=") +
                                           commons::MultipartForm::kBoundary);
  std::string body;
  for (const std::string& part : form.bodyParts()) body += part;
  item.content.clear();

  busy_.store(true);
  in_flight_uuid_ = item.uuid;
  in_flight_sources_ = std::move(item.sourcesToDelete);
  const std::string uuid = item.uuid;
  request_ = std::make_unique<commons::HttpsRequest>(
      options_.worker->ioEngine(), tls_.get(),
      [this, uuid](int state, int status) { OnUploadResult(uuid, state, status); });
  commons::HttpsTarget target;
  target.host = item.request.host;
  target.port = item.request.port;
  target.path = item.request.path;
  target.tls = item.request.https;
  target.allowPlainLoopback = item.request.allowPlainLoopback;
  answer_timer_ = options_.worker->createTimer(
      [this, uuid] {
        commons::log(commons::kLogError, "[diag] upload got no answer in time");
        // Not called from the request: it may go now.
        request_.reset();
        OnUploadResult(uuid, 2, 0);
      },
      static_cast<uint64_t>(options_.answerTimeoutMs), false);
  if (answer_timer_) answer_timer_->start(static_cast<uint64_t>(options_.answerTimeoutMs));
  if (request_->start(target, item.request.method, std::move(headers), std::move(body)) != 0) {
    // No request could be made: counted as a failed upload, so that the
    // queue does not stay busy for ever.
    OnUploadResult(uuid, 2, commons::HttpsRequest::kNoAnswer);
  }
}

void DiagUploadQueue::OnUploadResult(const std::string& uuid, int state, int status) {
  commons::log(commons::kLogInfo, "[diag] http response %d", status);
  if (state != 1 && state != 2) return;
  if (!busy_.load() || uuid != in_flight_uuid_) return;
  busy_.store(false);
  answer_timer_.reset();
  std::vector<std::string> sources = std::move(in_flight_sources_);
  in_flight_sources_.clear();
  in_flight_uuid_.clear();
  commons::CacheStorage* storage = options_.storage.get();
  if (state == 1 && status == 200) {
    if (storage != nullptr) storage->remove(kFailureTable, uuid);
    for (const std::string& path : sources) unlink(path.c_str());
  } else {
    commons::log(commons::kLogError, "[diag] upload failed, clear item cache");
    // The uuid may be uploaded again at once.
    if (storage != nullptr) storage->remove(kUuidTable, uuid);
    recordFailure(uuid);
  }
  if (options_.onResult) options_.onResult(uuid, state, status);
}

}  // namespace rtc
}  // namespace qovix
