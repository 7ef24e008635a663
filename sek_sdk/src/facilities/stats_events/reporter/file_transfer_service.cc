#include "sek_sdk/src/facilities/stats_events/reporter/file_transfer_service.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr const char* kSenderTag = "[DFSnd]";
constexpr const char* kServiceTag = "[FTSrv]";

std::atomic<int32_t> g_next_file_no{0};

void putBe32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// A worker thread with one-shot timers for the delayed tasks. The timers
// live on the worker and are dropped there.
class WorkerTransferQueue : public ITransferQueue {
 public:
  explicit WorkerTransferQueue(const std::string& name)
      : worker_(std::make_shared<commons::BaseWorker>(factory(), name, 1)),
        timers_(std::make_shared<Timers>()) {}
  ~WorkerTransferQueue() override {
    auto timers = timers_;
    worker_->asyncCall(QOVIX_FROM_HERE, [timers] { timers->clear(); });
    worker_->stop();
  }

  void post(std::function<void()> task) override {
    worker_->asyncCall(QOVIX_FROM_HERE, std::move(task));
  }
  void postDelayed(int64_t delay_ms, std::function<void()> task) override {
    std::weak_ptr<commons::BaseWorker> weak_worker = worker_;
    auto timers = timers_;
    worker_->asyncCall(QOVIX_FROM_HERE, [weak_worker, timers, delay_ms, task] {
      auto worker = weak_worker.lock();
      if (!worker) return;
      auto slot = std::make_shared<commons::IoTimerPtr>();
      std::weak_ptr<commons::IoTimerPtr> weak_slot = slot;
      *slot = worker->createTimer(
          [weak_worker, timers, weak_slot, task] {
            task();
            // Drop the fired timer from a task of its own, not from inside
            // its callback.
            auto worker = weak_worker.lock();
            if (!worker) return;
            worker->asyncCall(QOVIX_FROM_HERE, [timers, weak_slot] {
              auto fired = weak_slot.lock();
              if (fired) timers->remove(fired);
            });
          },
          static_cast<uint64_t>(delay_ms), false);
      if (*slot) {
        (*slot)->start(static_cast<uint64_t>(delay_ms));
        timers->push_back(slot);
      }
    });
  }
  bool onQueueThread() const override { return worker_->onOwnThread(); }

 private:
  using Timers = std::list<std::shared_ptr<commons::IoTimerPtr>>;
  static commons::IoEngineFactory* factory() {
    static auto* made =
        new commons::IoEngineFactory{[] { return new commons::NetworkEngine(false); }};
    return made;
  }

  std::shared_ptr<commons::BaseWorker> worker_;
  std::shared_ptr<Timers> timers_;
};

}  // namespace

std::shared_ptr<ITransferQueue> makeWorkerTransferQueue(const std::string& name) {
  return std::make_shared<WorkerTransferQueue>(name);
}

// ---------------------------------------------------------------------------
// DumpFileSender

DumpFileSender::DumpFileSender(std::shared_ptr<const DumpFileEntry> file, int32_t nonce,
                               std::shared_ptr<commons::BaseWorker> worker,
                               std::shared_ptr<IFileSegmentSink> sink,
                               std::shared_ptr<ITransferQueue> queue)
    : file_(std::move(file)),
      nonce_(nonce),
      worker_(std::move(worker)),
      sink_(std::move(sink)),
      queue_(std::move(queue)),
      file_size_([this] {
        int64_t size = 0;
        return commons::getFileSize(file_->path, &size) ? size : 0;
      }()) {}

std::shared_ptr<DumpFileSender> DumpFileSender::create(std::shared_ptr<const DumpFileEntry> file,
                                                       int32_t nonce,
                                                       std::shared_ptr<commons::BaseWorker> worker,
                                                       std::shared_ptr<IFileSegmentSink> sink,
                                                       std::shared_ptr<ITransferQueue> queue) {
  std::shared_ptr<DumpFileSender> sender(new DumpFileSender(
      std::move(file), nonce, std::move(worker), std::move(sink), std::move(queue)));
  sender->postAddRange(0, sender->file_size_);
  return sender;
}

DumpFileSender::~DumpFileSender() {
  // The queue's tasks hold weak references, so none of them runs against
  // this sender any more; still let what was posted before finish, but
  // never block the queue's own thread and never for long.
  if (!queue_->onQueueThread()) {
    auto done = std::make_shared<commons::OneShotEvent>();
    queue_->post([done] { done->set(); });
    done->wait(kDestroyWaitMs);
  }
  if (handle_ != nullptr) fclose(handle_);
}

int32_t DumpFileSender::RequestRange(int32_t nonce, int64_t start, int64_t end) {
  if (start < 0 || start > file_size_ || end > file_size_ || (end > 0 && start >= end)) {
    return kFileTransferBadArgument;
  }
  if (nonce != nonce_) return kFileTransferWrongNonce;
  if (waiting_ranges_.load() >= kMaxPendingRanges) return kFileTransferTooMany;
  if (end <= 0) end = file_size_;
  postAddRange(start, end);
  return 0;
}

void DumpFileSender::postAddRange(int64_t start, int64_t end) {
  waiting_ranges_.fetch_add(1);
  std::weak_ptr<DumpFileSender> weak = shared_from_this();
  queue_->post([weak, start, end] {
    auto self = weak.lock();
    if (self) self->AddRange(start, end);
  });
}

void DumpFileSender::AddRange(int64_t start, int64_t end) {
  waiting_ranges_.fetch_sub(1);
  auto it = pending_.begin();
  while (it != pending_.end() && it->second < start) ++it;
  // `it` is the first range that ends at or after `start`: merge every
  // range that overlaps or touches [start, end).
  while (it != pending_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    waiting_ranges_.fetch_sub(1);
    it = pending_.erase(it);
  }
  pending_.insert(it, {start, end});
  waiting_ranges_.fetch_add(1);
  std::weak_ptr<DumpFileSender> weak = shared_from_this();
  queue_->post([weak] {
    auto self = weak.lock();
    if (self) self->SendPending();
  });
}

void DumpFileSender::SendPending() {
  if (pending_.empty()) return;
  int64_t budget = kBurstBudget;
  while (budget > 0 && !pending_.empty()) {
    std::pair<int64_t, int64_t> range = pending_.front();
    pending_.pop_front();
    if (range.second - range.first > budget) {
      pending_.push_front({range.first + budget, range.second});
      range.second = range.first + budget;
    } else {
      waiting_ranges_.fetch_sub(1);
    }
    SendFile(range.first, range.second);
    budget -= range.second - range.first;
  }
  if (!pending_.empty()) {
    std::weak_ptr<DumpFileSender> weak = shared_from_this();
    queue_->postDelayed(kBurstIntervalMs, [weak] {
      auto self = weak.lock();
      if (self) self->SendPending();
    });
  }
}

void DumpFileSender::SendFile(int64_t start, int64_t end) {
  if (handle_ == nullptr) {
    handle_ = fopen(file_->path.c_str(), "rb");
    if (handle_ == nullptr) {
      commons::log(commons::kLogWarning, "%s: Open file %s failed", kSenderTag,
                   file_->path.c_str());
      return;
    }
    position_ = 0;
  }
  if (position_ != start) {
    if (fseeko(handle_, static_cast<off_t>(start), SEEK_SET) != 0) return;
    position_ = start;
  }
  std::vector<uint8_t> buffer(kReadSize);
  int64_t remaining = end - position_;
  while (remaining > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kReadSize));
    const size_t got = fread(buffer.data(), 1, want, handle_);
    if (got == 0) break;
    for (size_t offset = 0; offset < got; offset += kChunkSize) {
      const size_t length = std::min<size_t>(kChunkSize, got - offset);
      SendChunk(buffer.data() + offset, length, position_ + static_cast<int64_t>(offset));
    }
    position_ += static_cast<int64_t>(got);
    remaining -= static_cast<int64_t>(got);
  }
}

void DumpFileSender::SendChunk(const uint8_t* data, size_t length, int64_t offset) {
  std::string chunk(20 + length, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(&chunk[0]);
  putBe32(bytes + 4, static_cast<uint32_t>(nonce_));
  putBe32(bytes + 8, static_cast<uint32_t>(file_->fileNo));
  putBe32(bytes + 12, static_cast<uint32_t>(offset));
  putBe32(bytes + 16, static_cast<uint32_t>(length));
  memcpy(bytes + 20, data, length);
  std::shared_ptr<IFileSegmentSink> sink = sink_;
  worker_->asyncCall(QOVIX_FROM_HERE, [sink, chunk = std::move(chunk)] { sink->deliver(chunk); });
}

// ---------------------------------------------------------------------------
// FileTransferService

FileTransferService::FileTransferService(FileTransferOptions options)
    : options_(std::move(options)) {}

FileTransferService::~FileTransferService() {
  std::unordered_map<int32_t, std::shared_ptr<DumpFileSender>> transfers;
  std::shared_ptr<ITransferQueue> queue;
  {
    commons::MutexLock lock(&mutex_);
    transfers.swap(transfers_);
    queue = std::move(queue_);
    files_.clear();
  }
  transfers.clear();
}

int32_t FileTransferService::TransferAudioDump(const std::string& channel_id,
                                               const std::string& user_id,
                                               const std::string& location, const std::string& uuid,
                                               const std::string& path) {
  if (channel_id.empty() || user_id.empty() || location.empty() || uuid.empty() || path.empty()) {
    commons::log(commons::kLogWarning,
                 "%s: Invalid audio dump file, channel id %s, user id %s, location %s, uuid %s, "
                 "file %s.",
                 kServiceTag, channel_id.c_str(), user_id.c_str(), location.c_str(), uuid.c_str(),
                 path.c_str());
    return kFileTransferBadArgument;
  }
  int64_t size = 0;
  if (!commons::getFileSize(path, &size) || size < 1 || size >= kMaxFileSize) {
    return kFileTransferRefused;
  }
  auto file = std::make_shared<DumpFileEntry>();
  file->fileNo = g_next_file_no.fetch_add(1) + 1;
  file->channelId = channel_id;
  file->userId = user_id;
  file->location = location;
  file->uuid = uuid;
  file->path = path;
  std::shared_ptr<const DumpFileEntry> pushed_out;
  {
    commons::MutexLock lock(&mutex_);
    files_[file->fileNo] = file;
    if (files_.size() > kMaxFiles) {
      for (const auto& entry : files_) {
        if (transfers_.count(entry.first) != 0) continue;
        if (!pushed_out || entry.first < pushed_out->fileNo) pushed_out = entry.second;
      }
      if (pushed_out) files_.erase(pushed_out->fileNo);
    }
  }
  if (pushed_out) forget(pushed_out);
  return file->fileNo;
}

int32_t FileTransferService::OnFileRequest(int32_t file_no, int32_t nonce,
                                           const std::string& channel_id,
                                           const std::string& user_id, const std::string& location,
                                           const std::string& uuid,
                                           std::shared_ptr<commons::BaseWorker> worker,
                                           std::shared_ptr<IFileSegmentSink> sink) {
  std::shared_ptr<const DumpFileEntry> file;
  {
    commons::MutexLock lock(&mutex_);
    auto it = files_.find(file_no);
    if (it != files_.end()) file = it->second;
  }
  if (!file) return kFileTransferNoFile;
  if (!worker || !sink) return kFileTransferBadArgument;
  if (channel_id != file->channelId || user_id != file->userId || location != file->location ||
      uuid != file->uuid) {
    return kFileTransferMismatch;
  }
  int64_t size = 0;
  if (!commons::getFileSize(file->path, &size) || size < 1 || size >= kMaxFileSize) {
    return kFileTransferRefused;
  }
  commons::MutexLock lock(&mutex_);
  if (transfers_.size() >= static_cast<size_t>(kMaxTransfers)) return kFileTransferTooMany;
  if (transfers_.count(file_no) != 0) return kFileTransferRefused;
  if (!queue_) {
    queue_ = options_.makeQueue ? options_.makeQueue()
                                : makeWorkerTransferQueue("audio-dump-file_transfer");
  }
  transfers_[file_no] =
      DumpFileSender::create(file, nonce, std::move(worker), std::move(sink), queue_);
  return 0;
}

int32_t FileTransferService::OnRangeRequest(int32_t file_no, int32_t nonce, int64_t start,
                                            int64_t end) {
  std::shared_ptr<DumpFileSender> sender;
  {
    commons::MutexLock lock(&mutex_);
    auto it = transfers_.find(file_no);
    if (it != transfers_.end()) sender = it->second;
  }
  if (!sender) return kFileTransferRefused;
  return sender->RequestRange(nonce, start, end);
}

int32_t FileTransferService::OnFileCommand(int32_t file_no) {
  std::shared_ptr<DumpFileSender> sender;
  {
    commons::MutexLock lock(&mutex_);
    auto it = transfers_.find(file_no);
    if (it != transfers_.end()) {
      sender = std::move(it->second);
      transfers_.erase(it);
    }
  }
  if (!sender) return kFileTransferRefused;
  sender.reset();
  return 0;
}

int32_t FileTransferService::OnFileCommand2(int32_t file_no) {
  OnFileCommand(file_no);
  std::shared_ptr<const DumpFileEntry> file;
  {
    commons::MutexLock lock(&mutex_);
    auto it = files_.find(file_no);
    if (it != files_.end()) {
      file = std::move(it->second);
      files_.erase(it);
    }
  }
  if (!file) return kFileTransferRefused;
  forget(file);
  return 0;
}

size_t FileTransferService::fileCount() const {
  commons::MutexLock lock(&mutex_);
  return files_.size();
}

bool FileTransferService::inDumpFolder(const std::string& path) const {
  if (options_.dumpFolder.empty()) return false;
  const std::string name = commons::fileName(path);
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  char folder[PATH_MAX];
  char parent[PATH_MAX];
  if (realpath(options_.dumpFolder.c_str(), folder) == nullptr) return false;
  if (realpath(commons::parentPath(path).c_str(), parent) == nullptr) return false;
  return strcmp(folder, parent) == 0;
}

void FileTransferService::forget(const std::shared_ptr<const DumpFileEntry>& file) {
  if (inDumpFolder(file->path)) commons::removeFile(file->path);
}

}  // namespace rtc
}  // namespace qovix
