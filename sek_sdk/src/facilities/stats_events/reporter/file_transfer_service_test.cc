#include "sek_sdk/src/facilities/stats_events/reporter/file_transfer_service.h"

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace rtc {
namespace {

// Runs the senders' tasks on the test thread when told to; delayed tasks
// wait for the next burst().
class ManualQueue : public ITransferQueue {
 public:
  void post(std::function<void()> task) override { ready_.push_back(std::move(task)); }
  void postDelayed(int64_t delay_ms, std::function<void()> task) override {
    delays_.push_back(delay_ms);
    delayed_.push_back(std::move(task));
  }
  bool onQueueThread() const override { return true; }

  void runReady() {
    while (!ready_.empty()) {
      auto task = std::move(ready_.front());
      ready_.pop_front();
      task();
    }
  }
  // Lets the waiting delayed bursts run; false when none waited.
  bool burst() {
    if (delayed_.empty()) return false;
    for (auto& task : delayed_) ready_.push_back(std::move(task));
    delayed_.clear();
    runReady();
    return true;
  }
  size_t delayedCount() const { return delayed_.size(); }
  const std::vector<int64_t>& delays() const { return delays_; }

 private:
  std::deque<std::function<void()>> ready_;
  std::vector<std::function<void()>> delayed_;
  std::vector<int64_t> delays_;
};

struct Chunk {
  uint32_t zero, nonce, fileNo, offset, length;
  std::string data;
};

uint32_t be32(const std::string& text, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

class CollectingSink : public IFileSegmentSink {
 public:
  void deliver(const std::string& chunk) override {
    commons::MutexLock lock(&mutex_);
    chunks_.push_back({be32(chunk, 0), be32(chunk, 4), be32(chunk, 8), be32(chunk, 12),
                       be32(chunk, 16), chunk.substr(20)});
  }
  std::vector<Chunk> take() {
    commons::MutexLock lock(&mutex_);
    std::vector<Chunk> out;
    out.swap(chunks_);
    return out;
  }

 private:
  commons::Mutex mutex_;
  std::vector<Chunk> chunks_ GUARDED_BY(mutex_);
};

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = qovix::testing::makeTestWorker("ft_sink");
    queue_ = std::make_shared<ManualQueue>();
  }
  void TearDown() override { worker_->stop(); }

  std::shared_ptr<DumpFileSender> sender(const std::string& bytes, int32_t nonce = 77) {
    const std::string path = folder_.file("dump.pcm");
    writeFile(path, bytes);
    auto file = std::make_shared<DumpFileEntry>();
    file->fileNo = 5;
    file->path = path;
    return DumpFileSender::create(file, nonce, worker_, sink_, queue_);
  }
  // The chunks handed to the sink so far, once the worker delivered them.
  std::vector<Chunk> delivered() {
    worker_->flushTasks(QOVIX_FROM_HERE);
    return sink_->take();
  }
  static std::vector<uint32_t> lengths(const std::vector<Chunk>& chunks) {
    std::vector<uint32_t> out;
    for (const Chunk& chunk : chunks) out.push_back(chunk.length);
    return out;
  }

  qovix::testing::ScopedTempDir folder_{"file_transfer"};
  std::shared_ptr<commons::BaseWorker> worker_;
  std::shared_ptr<ManualQueue> queue_;
  std::shared_ptr<CollectingSink> sink_ = std::make_shared<CollectingSink>();
};

TEST_F(FileTransferTest, ThousandBytesGoInTwoChunksOfOneBurst) {
  const std::string bytes = pattern(1000);
  auto s = sender(bytes);
  queue_->runReady();
  const std::vector<Chunk> chunks = delivered();
  ASSERT_EQ(lengths(chunks), (std::vector<uint32_t>{960, 40}));
  EXPECT_EQ(chunks[0].offset, 0u);
  EXPECT_EQ(chunks[1].offset, 960u);
  for (const Chunk& chunk : chunks) {
    EXPECT_EQ(chunk.zero, 0u);
    EXPECT_EQ(chunk.nonce, 77u);
    EXPECT_EQ(chunk.fileNo, 5u);
    EXPECT_EQ(chunk.data, bytes.substr(chunk.offset, chunk.length));
  }
  EXPECT_EQ(queue_->delayedCount(), 0u);
}

TEST_F(FileTransferTest, HundredThousandBytesGoInFourPacedBursts) {
  const std::string bytes = pattern(100000);
  auto s = sender(bytes);
  queue_->runReady();
  std::vector<uint32_t> burst_one(17, 960);
  burst_one.push_back(64);
  burst_one.insert(burst_one.end(), 12, 960);
  burst_one.push_back(896);
  std::vector<uint32_t> last(14, 960);
  last.push_back(160);
  std::string received;
  for (int burst = 0; burst < 4; ++burst) {
    SCOPED_TRACE(burst);
    if (burst > 0) {
      ASSERT_TRUE(queue_->burst());
    }
    const std::vector<Chunk> chunks = delivered();
    EXPECT_EQ(lengths(chunks), burst < 3 ? burst_one : last);
    for (const Chunk& chunk : chunks) {
      ASSERT_EQ(chunk.offset, received.size());
      received += chunk.data;
    }
  }
  EXPECT_FALSE(queue_->burst());
  EXPECT_EQ(received, bytes);
  EXPECT_EQ(queue_->delays(), (std::vector<int64_t>{100, 100, 100}));
}

TEST_F(FileTransferTest, RangeRequests) {
  struct Case {
    const char* name;
    int32_t nonce;
    int64_t start;
    int64_t end;
    int32_t result;
    std::vector<uint32_t> offsets;
  };
  const std::vector<Case> cases = {
      {"one chunk again", 77, 960, 1920, 0, {960}},
      {"to the end", 77, 4000, -1, 0, {4000, 4960}},
      {"start at the size", 77, 5000, -1, 0, {}},
      {"empty range", 77, 10, 10, kFileTransferBadArgument, {}},
      {"start below zero", 77, -1, 5, kFileTransferBadArgument, {}},
      {"start past the size", 77, 5001, -1, kFileTransferBadArgument, {}},
      {"end past the size", 77, 0, 5001, kFileTransferBadArgument, {}},
      {"wrong nonce", 78, 0, 100, kFileTransferWrongNonce, {}},
      {"wrong nonce and bounds", 78, 10, 10, kFileTransferBadArgument, {}},
  };
  const std::string bytes = pattern(5000);
  auto s = sender(bytes);
  queue_->runReady();
  delivered();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(s->RequestRange(test.nonce, test.start, test.end), test.result);
    queue_->runReady();
    std::vector<uint32_t> offsets;
    for (const Chunk& chunk : delivered()) {
      offsets.push_back(chunk.offset);
      EXPECT_EQ(chunk.data, bytes.substr(chunk.offset, chunk.length));
    }
    EXPECT_EQ(offsets, test.offsets);
  }
}

TEST_F(FileTransferTest, OverlappingRangesMergeAndPendingRangesAreCapped) {
  const std::string bytes = pattern(8000);
  auto s = sender(bytes);
  queue_->runReady();
  delivered();
  EXPECT_EQ(s->RequestRange(77, 0, 2000), 0);
  EXPECT_EQ(s->RequestRange(77, 1000, 5000), 0);
  EXPECT_EQ(s->RequestRange(77, 7000, 7100), 0);
  EXPECT_EQ(s->RequestRange(77, 7200, 7300), 0);
  // Four ranges wait; a fifth is refused until they went out.
  EXPECT_EQ(s->RequestRange(77, 7400, 7500), kFileTransferTooMany);
  queue_->runReady();
  std::vector<uint32_t> offsets;
  for (const Chunk& chunk : delivered()) offsets.push_back(chunk.offset);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 960, 1920, 2880, 3840, 4800, 7000, 7200}));
  EXPECT_EQ(s->RequestRange(77, 7400, 7500), 0);
}

TEST_F(FileTransferTest, DelayedBurstAfterTheSenderWentDoesNothing) {
  auto s = sender(pattern(100000));
  queue_->runReady();
  delivered();
  ASSERT_EQ(queue_->delayedCount(), 1u);
  s.reset();
  EXPECT_TRUE(queue_->burst());
  EXPECT_TRUE(delivered().empty());
}

TEST_F(FileTransferTest, ServiceOperations) {
  FileTransferService service(FileTransferOptions{[this] { return queue_; }, ""});
  const std::string path = folder_.file("a.pcm");
  writeFile(path, pattern(3000));
  const int32_t first = service.TransferAudioDump("ch", "u1", "loc", "id1", path);
  ASSERT_GT(first, 0);
  EXPECT_EQ(service.TransferAudioDump("ch", "u1", "loc", "id2", path), first + 1);
  EXPECT_EQ(service.TransferAudioDump("ch", "u1", "loc", "", path), kFileTransferBadArgument);
  EXPECT_EQ(service.TransferAudioDump("ch", "u1", "loc", "id3", path), first + 2);
  EXPECT_EQ(service.TransferAudioDump("ch", "u1", "loc", "id4", folder_.file("none")),
            kFileTransferRefused);

  struct Step {
    const char* name;
    std::function<int32_t()> call;
    int32_t result;
  };
  const std::vector<Step> steps = {
      {"unknown file",
       [&] { return service.OnFileRequest(999999, 1, "ch", "u1", "loc", "id1", worker_, sink_); },
       kFileTransferNoFile},
      {"no sink",
       [&] { return service.OnFileRequest(first, 1, "ch", "u1", "loc", "id1", worker_, nullptr); },
       kFileTransferBadArgument},
      {"uuid differs",
       [&] { return service.OnFileRequest(first, 1, "ch", "u1", "loc", "idX", worker_, sink_); },
       kFileTransferMismatch},
      {"range without transfer", [&] { return service.OnRangeRequest(first, 1, 0, -1); },
       kFileTransferRefused},
      {"start",
       [&] { return service.OnFileRequest(first, 1, "ch", "u1", "loc", "id1", worker_, sink_); },
       0},
      {"second start",
       [&] { return service.OnFileRequest(first, 2, "ch", "u1", "loc", "id1", worker_, sink_); },
       kFileTransferRefused},
      {"range", [&] { return service.OnRangeRequest(first, 1, 0, 960); }, 0},
      {"range with the wrong nonce", [&] { return service.OnRangeRequest(first, 2, 0, 960); },
       kFileTransferWrongNonce},
      {"finish", [&] { return service.OnFileCommand(first); }, 0},
      {"finish again", [&] { return service.OnFileCommand(first); }, kFileTransferRefused},
      {"start with a new nonce",
       [&] { return service.OnFileRequest(first, 3, "ch", "u1", "loc", "id1", worker_, sink_); },
       0},
      {"delete during the transfer", [&] { return service.OnFileCommand2(first); }, 0},
      {"request after delete",
       [&] { return service.OnFileRequest(first, 4, "ch", "u1", "loc", "id1", worker_, sink_); },
       kFileTransferNoFile},
      {"delete again", [&] { return service.OnFileCommand2(first); }, kFileTransferRefused},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.call(), step.result);
    queue_->runReady();
  }
  // A deleted file outside the dump folder stays on disk.
  EXPECT_TRUE(commons::fileExists(path));
}

TEST_F(FileTransferTest, FiveTransfersAtMostAndEmptiedFilesAreRefused) {
  FileTransferService service(FileTransferOptions{[this] { return queue_; }, ""});
  std::vector<int32_t> numbers;
  for (int i = 0; i < 7; ++i) {
    const std::string path = folder_.file("f" + std::to_string(i));
    writeFile(path, pattern(100));
    numbers.push_back(service.TransferAudioDump("c", "u", "l", "id", path));
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(service.OnFileRequest(numbers[i], 1, "c", "u", "l", "id", worker_, sink_), 0);
  }
  EXPECT_EQ(service.OnFileRequest(numbers[5], 1, "c", "u", "l", "id", worker_, sink_),
            kFileTransferTooMany);
  EXPECT_EQ(service.OnFileCommand(numbers[0]), 0);
  writeFile(folder_.file("f6"), "");
  EXPECT_EQ(service.OnFileRequest(numbers[6], 1, "c", "u", "l", "id", worker_, sink_),
            kFileTransferRefused);
  EXPECT_EQ(service.OnFileRequest(numbers[5], 1, "c", "u", "l", "id", worker_, sink_), 0);
  queue_->runReady();
}

TEST_F(FileTransferTest, DumpFolderFilesAreCappedAndRemovedOnDelete) {
  FileTransferService service(FileTransferOptions{[this] { return queue_; }, folder_.path()});
  std::vector<int32_t> numbers;
  for (size_t i = 0; i < FileTransferService::kMaxFiles + 1; ++i) {
    const std::string path = folder_.file("dump_" + std::to_string(i) + ".pcm");
    writeFile(path, pattern(10));
    numbers.push_back(service.TransferAudioDump("c", "u", "l", "id", path));
  }
  // The ninth pushed the oldest out, from the books and from disk.
  EXPECT_EQ(service.fileCount(), FileTransferService::kMaxFiles);
  EXPECT_FALSE(commons::fileExists(folder_.file("dump_0.pcm")));
  EXPECT_EQ(service.OnFileRequest(numbers[0], 1, "c", "u", "l", "id", worker_, sink_),
            kFileTransferNoFile);
  EXPECT_EQ(service.OnFileCommand2(numbers[1]), 0);
  EXPECT_FALSE(commons::fileExists(folder_.file("dump_1.pcm")));

  struct PathCase {
    std::string path;
    bool inFolder;
  };
  const std::vector<PathCase> paths = {
      {folder_.file("dump_2.pcm"), true},    {folder_.path() + "/./dump_2.pcm", true},
      {folder_.file(".hidden"), false},      {folder_.file("a b.pcm"), false},
      {folder_.path() + "/../x.pcm", false}, {"/etc/passwd", false},
  };
  for (const PathCase& test : paths) {
    EXPECT_EQ(service.inDumpFolder(test.path), test.inFolder) << test.path;
  }
}

TEST(FileTransferSizeTest, FilesOfTwoGibibytesAreRefused) {
  qovix::testing::ScopedTempDir folder("ft_size");
  FileTransferService service;
  const std::string path = folder.file("big.pcm");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Sparse: no disk blocks are written.
  ASSERT_EQ(fseeko(file, FileTransferService::kMaxFileSize - 1, SEEK_SET), 0);
  fputc(1, file);
  fclose(file);
  EXPECT_EQ(service.TransferAudioDump("c", "u", "l", "id", path), kFileTransferRefused);
  ASSERT_EQ(truncate(path.c_str(), FileTransferService::kMaxFileSize - 1), 0);
  EXPECT_GT(service.TransferAudioDump("c", "u", "l", "id", path), 0);
}

TEST(FileTransferQueueTest, WorkerQueueRunsDelayedTasksInOrder) {
  auto queue = makeWorkerTransferQueue("ft_queue_test");
  commons::OneShotEvent done;
  std::vector<int> order;
  queue->postDelayed(5, [&] {
    order.push_back(2);
    done.set();
  });
  queue->post([&] { order.push_back(1); });
  qovix::testing::waitOrAbort(&done, "the delayed task");
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
