#include "sek_sdk/src/facilities/miscellaneous/diag_upload_queue.h"

#include <minizip/unzip.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/http/https_request.h"
#include "sek_sdk/src/utils/net/http/multipart_form.h"
#include "testing/cache_storage/map_cache_storage.h"
#include "testing/diag_receiver/diag_receiver.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using testing::DiagReceiver;
using testing::HttpTestRequest;
using testing::HttpTestResponse;
using testing::MapCacheStorage;

constexpr int64_t kNow = 1700000000000;

struct Result {
  std::string uuid;
  int state = 0;
  int status = 0;
};

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The entries of a zip archive held in memory: name -> content.
std::map<std::string, std::string> unzipAll(const std::string& folder, const std::string& bytes) {
  const std::string path = folder + "/received.zip";
  writeFile(path, bytes);
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen(path.c_str());
  if (zip == nullptr) return entries;
  for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
    char name[256] = {};
    unz_file_info info;
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
      break;
    }
    std::string content(info.uncompressed_size, '\0');
    if (unzOpenCurrentFile(zip) != UNZ_OK) break;
    const int read = unzReadCurrentFile(zip, &content[0], static_cast<unsigned>(content.size()));
    unzCloseCurrentFile(zip);
    if (read != static_cast<int>(content.size())) break;
    entries[name] = content;
  }
  unzClose(zip);
  return entries;
}

class DiagUploadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    receiver_folder_ = temp_.path() + "/nginx";
    log_folder_ = temp_.path() + "/logs";
    ASSERT_EQ(0, mkdir(receiver_folder_.c_str(), 0700));
    ASSERT_EQ(0, mkdir(log_folder_.c_str(), 0700));
  }

  void startReceiver(const testing::TestCertificate& certificate = testing::testPki().good) {
    receiver_ = std::make_unique<DiagReceiver>(receiver_folder_);
    receiver_->setCertificate(certificate);
    // A missing nginx fails here: it is the peer these tests need.
    ASSERT_TRUE(receiver_->start()) << receiver_->errorLog();
    receiver_->backend().setResponse("/upload/api/upload_offline", HttpTestResponse());
  }

  void makeQueue(int64_t tick_ms = 5, int64_t answer_timeout_ms = 60000) {
    DiagUploadQueueOptions options;
    options.worker = worker_.shared();
    options.storage = storage_;
    options.logFolder = [this] { return log_folder_; };
    options.nowMs = [this] { return now_.load(); };
    options.tickMs = tick_ms;
    options.answerTimeoutMs = answer_timeout_ms;
    options.extraTrustAnchors = testing::testPki().ca_pem;
    options.onResult = [this](const std::string& uuid, int state, int status) {
      results_.update([&] { results_list_.push_back({uuid, state, status}); });
    };
    queue_ = std::make_unique<DiagUploadQueue>(std::move(options));
  }

  DiagUploadRequest request(const std::string& path = "/upload/api/upload_offline") const {
    DiagUploadRequest request;
    request.host = "127.0.0.1";
    request.port = receiver_ ? receiver_->port() : 443;
    request.path = path;
    request.headers["qovix-service-key"] = "test-key";
    request.fields["uuid"] = "u1";
    request.fields["collectType"] = "log";
    request.fields["appId"] = "app \"quoted\"";
    request.fileFieldName = "log";
    request.fileName = "qovix_log.zip";
    request.method = 2;
    return request;
  }

  bool waitResults(size_t count) {
    return results_.waitUntil([&] { return results_list_.size() >= count; });
  }
  // A 10 MiB upload through nginx under the sanitizers may take longer
  // than one wait on a loaded machine: a few waits, still on the event.
  bool waitLargeResult(size_t count) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (waitResults(count)) return true;
    }
    return false;
  }
  std::vector<Result> results() {
    auto lock = results_.lock();
    return results_list_;
  }
  void flush() {
    worker_.run([] {});
  }

  testing::ScopedTempDir temp_{"diag_queue"};
  std::string receiver_folder_;
  std::string log_folder_;
  testing::TestWorker worker_{"DebugThread"};
  std::shared_ptr<MapCacheStorage> storage_ = std::make_shared<MapCacheStorage>();
  std::atomic<int64_t> now_{kNow};
  std::unique_ptr<DiagReceiver> receiver_;
  std::unique_ptr<DiagUploadQueue> queue_;
  testing::Notifier results_;
  std::vector<Result> results_list_;
};

TEST_F(DiagUploadQueueTest, LogArchiveArrivesAsFormWithItsEntriesAndKeepsTheLogs) {
  startReceiver();
  makeQueue();
  const std::string sdk_log = log_folder_ + "/qovixsdk.log";
  const std::string api_log = log_folder_ + "/qovixapi.log";
  writeFile(sdk_log, "sdk line 1\nsdk line 2\n");
  writeFile(api_log, std::string("api\0binary", 10));
  queue_->EnqueueFiles("u1", request(), {log_folder_ + "/qovix_rtc_sdk.win.dmp", api_log, sdk_log});
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(1, results()[0].state);
  EXPECT_EQ(200, results()[0].status);

  const std::vector<HttpTestRequest> received = receiver_->backend().requests();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("POST", received[0].method);
  EXPECT_EQ("/upload/api/upload_offline", received[0].target);
  EXPECT_EQ("test-key", received[0].header("qovix-service-key"));
  testing::MultipartParts parts;
  ASSERT_TRUE(testing::splitMultipart(received[0].body, commons::MultipartForm::kBoundary, &parts))
      << received[0].body.substr(0, 300);
  EXPECT_EQ("u1", parts.values["uuid"]);
  EXPECT_EQ("log", parts.values["collectType"]);
  EXPECT_EQ("app \"quoted\"", parts.values["appId"]);
  // Fields go in ascending key order, before the file.
  const std::string& body = received[0].body;
  EXPECT_LT(body.find("name=\"appId\""), body.find("name=\"collectType\""));
  EXPECT_LT(body.find("name=\"collectType\""), body.find("name=\"uuid\""));
  EXPECT_LT(body.find("name=\"uuid\""), body.find("name=\"log\""));
  EXPECT_EQ("qovix_log.zip", parts.fileNames["log"]);
  const std::map<std::string, std::string> entries = unzipAll(temp_.path(), parts.values["log"]);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("sdk line 1\nsdk line 2\n", entries.at("qovixsdk.log"));
  EXPECT_EQ(std::string("api\0binary", 10), entries.at("qovixapi.log"));
  // The logs stay, the archive is gone.
  EXPECT_TRUE(exists(sdk_log));
  EXPECT_TRUE(exists(api_log));
  EXPECT_FALSE(exists(log_folder_ + "/qovixlog_u1.zip"));
}

// The SDK's own log, asked for a moment after its last lines were logged
// (a "collect.log" right after the join): the archive holds them, though
// the logger is still open and a file it opened a moment ago would still
// be empty on disk.
TEST_F(DiagUploadQueueTest, TheSdkLogIsPackedWithTheLinesLoggedBeforeTheCommand) {
  startReceiver();
  makeQueue();
  const std::string sdk_log = log_folder_ + "/qovixsdk.log";
  struct ProcessLogger {
    ProcessLogger() : saved(commons::getLogger()) { commons::setProcessLogger(logger); }
    ~ProcessLogger() {
      logger->close();
      commons::setProcessLogger(saved);
    }
    std::shared_ptr<commons::Logger> saved;
    std::shared_ptr<commons::Logger> logger = std::make_shared<commons::Logger>();
  } process;
  process.logger->open(sdk_log.c_str(), commons::kDefaultLogFileSize);
  ASSERT_TRUE(process.logger->enabled());
  commons::log(commons::kLogInfo, "the line before the command");
  queue_->EnqueueFiles("u1", request(), {sdk_log, log_folder_ + "/qovixapi.log"});
  ASSERT_TRUE(waitResults(1));
  const std::vector<HttpTestRequest> received = receiver_->backend().requests();
  ASSERT_EQ(1u, received.size());
  testing::MultipartParts parts;
  ASSERT_TRUE(testing::splitMultipart(received[0].body, commons::MultipartForm::kBoundary, &parts));
  const std::map<std::string, std::string> entries = unzipAll(temp_.path(), parts.values["log"]);
  ASSERT_EQ(1u, entries.count("qovixsdk.log")) << entries.size() << " entries";
  EXPECT_NE(entries.at("qovixsdk.log").find("[I]:the line before the command\n"), std::string::npos)
      << entries.at("qovixsdk.log");
}

TEST_F(DiagUploadQueueTest, DumpIsDeletedOnlyAfterA200AndFailuresAreCounted) {
  struct Case {
    int status;
    bool dump_kept;
    uint32_t failures;  // 0: no record
  };
  const Case cases[] = {{200, false, 0}, {500, true, 1}, {404, true, 1}};
  startReceiver();
  makeQueue();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string uuid = "crash-" + std::to_string(index++);
    const std::string dump = log_folder_ + "/" + uuid + ".dmp";
    writeFile(dump, "MDMP dump bytes");
    DiagUploadRequest dump_request = request("/dump/" + uuid);
    dump_request.deleteSources = true;
    HttpTestResponse answer;
    answer.status = c.status;
    receiver_->backend().setResponse("/dump/" + uuid, answer);
    queue_->EnqueueFiles(uuid, dump_request, {dump});
    ASSERT_TRUE(waitResults(static_cast<size_t>(index)));
    const Result result = results().back();
    EXPECT_EQ(c.status == 200 ? 1 : 2, result.state);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.dump_kept, exists(dump));
    uint32_t count = 0;
    int64_t expires = 0;
    EXPECT_EQ(c.failures != 0,
              DiagUploadQueue::ReadFailure(storage_.get(), uuid, &count, &expires));
    if (c.failures != 0) {
      EXPECT_EQ(c.failures, count);
      // Wall-clock milliseconds, seven days after the first failure.
      EXPECT_EQ(kNow + DiagUploadQueue::kUuidLifetimeMs, expires);
    }
  }
}

TEST_F(DiagUploadQueueTest, SameUuidIsUploadedOnceUnlessTheUploadFailed) {
  startReceiver();
  makeQueue(1000000);  // no tick until the test makes one happen
  HttpTestResponse failure;
  failure.status = 500;
  receiver_->backend().setResponse("/fail", failure);
  // Two items of one uuid queued in a row: the second is dropped at its tick.
  queue_->EnqueueText("same", request(), "first");
  queue_->EnqueueText("same", request(), "second");
  flush();
  EXPECT_EQ(2u, queue_->queuedForTest());
  queue_.reset();
  makeQueue();
  queue_->EnqueueText("same", request(), "first");
  queue_->EnqueueText("same", request(), "second");
  queue_->EnqueueText("other", request("/fail"), "third");
  ASSERT_TRUE(waitResults(2));
  flush();
  EXPECT_EQ(0u, queue_->queuedForTest());
  std::vector<HttpTestRequest> received = receiver_->backend().requests();
  ASSERT_EQ(2u, received.size());
  EXPECT_NE(std::string::npos, received[0].body.find("first"));
  EXPECT_EQ("/fail", received[1].target);
  // The failed uuid is free again; the uploaded one stays taken for 7 days.
  // The dropped item goes first, so it is gone once the upload after it
  // has finished.
  queue_->EnqueueText("same", request(), "later");
  queue_->EnqueueText("other", request("/fail"), "again");
  ASSERT_TRUE(waitResults(3));
  flush();
  received = receiver_->backend().requests();
  ASSERT_EQ(3u, received.size());
  EXPECT_NE(std::string::npos, received[2].body.find("again"));
  uint32_t count = 0;
  int64_t expires = 0;
  ASSERT_TRUE(DiagUploadQueue::ReadFailure(storage_.get(), "other", &count, &expires));
  EXPECT_EQ(2u, count);
  // A store that keeps nothing holds no failure either.
  EXPECT_FALSE(DiagUploadQueue::ReadFailure(commons::createNullCacheStorage().get(), "other",
                                            &count, &expires));
  // Seven days later the uploaded uuid may go again.
  now_ += DiagUploadQueue::kUuidLifetimeMs + 1;
  queue_->EnqueueText("same", request(), "a week later");
  ASSERT_TRUE(waitResults(4));
  EXPECT_EQ(4u, receiver_->backend().requests().size());
}

TEST_F(DiagUploadQueueTest, ArchiveSizeLimit) {
  struct Case {
    size_t size;
    bool uploaded;
  };
  const Case cases[] = {{0, false},
                        {static_cast<size_t>(DiagUploadQueue::kMaxUploadBytes), true},
                        {static_cast<size_t>(DiagUploadQueue::kMaxUploadBytes) + 1, false}};
  startReceiver();
  makeQueue(1000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string archive = log_folder_ + "/archive.zip";
    writeFile(archive, std::string(c.size, 'z'));
    queue_->EnqueueArchive("size-" + std::to_string(c.size), request(), archive);
    flush();
    EXPECT_EQ(c.uploaded ? 1u : 0u, queue_->queuedForTest());
    // Read or refused, the archive is gone either way.
    EXPECT_FALSE(exists(archive));
    if (c.uploaded) {
      queue_.reset();  // its item is never uploaded
      makeQueue();
      writeFile(archive, std::string(c.size, 'z'));
      queue_->EnqueueArchive("size-big", request(), archive);
      ASSERT_TRUE(waitLargeResult(1));
      EXPECT_EQ(200, results()[0].status);
      const std::vector<HttpTestRequest> received = receiver_->backend().requests();
      ASSERT_EQ(1u, received.size());
      testing::MultipartParts parts;
      ASSERT_TRUE(
          testing::splitMultipart(received[0].body, commons::MultipartForm::kBoundary, &parts));
      EXPECT_EQ(c.size, parts.values["log"].size());
      queue_.reset();
      makeQueue(1000000);
    }
  }
}

TEST_F(DiagUploadQueueTest, ItemsThatCannotBeSentAreNeverQueuedAndTheQueueIsBounded) {
  makeQueue(1000000);
  struct Case {
    const char* what;
    void (*spoil)(DiagUploadRequest*);
  };
  const Case cases[] = {
      {"port 0", [](DiagUploadRequest* r) { r->port = 0; }},
      {"no file field", [](DiagUploadRequest* r) { r->fileFieldName.clear(); }},
      {"no file name", [](DiagUploadRequest* r) { r->fileName.clear(); }},
      {"no host", [](DiagUploadRequest* r) { r->host.clear(); }},
      {"no path", [](DiagUploadRequest* r) { r->path.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiagUploadRequest spoilt = request();
    c.spoil(&spoilt);
    queue_->EnqueueText("x", spoilt, "content");
  }
  queue_->EnqueueText("x", request(), "");
  // A uuid that would lead the archive out of the log folder.
  writeFile(log_folder_ + "/qovixsdk.log", "line");
  queue_->EnqueueFiles("../escape", request(), {log_folder_ + "/qovixsdk.log"});
  flush();
  EXPECT_EQ(0u, queue_->queuedForTest());
  EXPECT_FALSE(exists(temp_.path() + "/escape.zip"));
  for (size_t i = 0; i < DiagUploadQueue::kMaxItems + 3; ++i) {
    queue_->EnqueueText("n" + std::to_string(i), request(), "content");
  }
  flush();
  EXPECT_EQ(DiagUploadQueue::kMaxItems, queue_->queuedForTest());
}

TEST_F(DiagUploadQueueTest, SilentServerTimesOutAndTheNextItemGoes) {
  startReceiver();
  // Accepts connections (the kernel completes them) and never answers.
  uint16_t silent_port = 0;
  const int silent = testing::bindLoopback(SOCK_STREAM, &silent_port);
  ASSERT_GE(silent, 0);
  ASSERT_EQ(0, listen(silent, 4));
  makeQueue(5, 300);
  DiagUploadRequest to_silence = request();
  to_silence.port = silent_port;
  queue_->EnqueueText("silent", to_silence, "content");
  queue_->EnqueueText("next", request(), "content");
  ASSERT_TRUE(waitResults(2));
  close(silent);
  const std::vector<Result> got = results();
  EXPECT_EQ("silent", got[0].uuid);
  EXPECT_EQ(2, got[0].state);
  EXPECT_EQ(0, got[0].status);
  EXPECT_EQ("next", got[1].uuid);
  EXPECT_EQ(200, got[1].status);
  uint32_t count = 0;
  int64_t expires = 0;
  ASSERT_TRUE(DiagUploadQueue::ReadFailure(storage_.get(), "silent", &count, &expires));
  EXPECT_EQ(1u, count);
}

TEST_F(DiagUploadQueueTest, RedirectsAndCertificates) {
  struct Case {
    const char* what;
    const char* start;
    int state;
    int status;
    size_t requests;  // reaching the receiver
  };
  startReceiver();
  const std::string base = "https://127.0.0.1:" + std::to_string(receiver_->port());
  receiver_->backend().setRedirect("/r1", 302, base + "/r2");
  receiver_->backend().setRedirect("/r2", 307, "/ok");
  receiver_->backend().setResponse("/ok", HttpTestResponse());
  receiver_->backend().setRedirect("/loop", 302, base + "/loop");
  receiver_->backend().setRedirect("/plain", 302,
                                   "http://" + receiver_->backend().hostPort() + "/ok");
  const Case cases[] = {
      {"two redirects followed", "/r1", 1, 200, 3},
      // Five redirects are followed; the sixth answer ends the upload.
      {"redirect limit", "/loop", 2, 302, 6},
      {"never to plain http", "/plain", 2, 302, 1},
  };
  makeQueue();
  size_t seen = 0;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queue_->EnqueueText("redirect-" + std::to_string(index++), request(c.start), "content");
    ASSERT_TRUE(waitResults(static_cast<size_t>(index)));
    EXPECT_EQ(c.state, results().back().state);
    EXPECT_EQ(c.status, results().back().status);
    const size_t now_seen = receiver_->backend().requests().size();
    EXPECT_EQ(c.requests, now_seen - seen);
    seen = now_seen;
  }
}

TEST_F(DiagUploadQueueTest, RefusedPeersSeeNoUpload) {
  struct Case {
    const char* what;
    const testing::TestCertificate* certificate;
    bool plain;
  };
  const Case cases[] = {
      {"certificate of another host", &testing::testPki().wrong_host, false},
      {"certificate of an untrusted CA", &testing::testPki().untrusted, false},
      {"plain http without the loopback permission", &testing::testPki().good, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    receiver_.reset();
    startReceiver(*c.certificate);
    queue_.reset();
    results_.update([&] { results_list_.clear(); });
    makeQueue();
    DiagUploadRequest refused = request();
    if (c.plain) {
      refused.https = false;
      refused.port = receiver_->backend().port();
    }
    queue_->EnqueueText("refused-" + std::to_string(index++), refused, "secret content");
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(2, results()[0].state);
    EXPECT_EQ(commons::HttpsRequest::kNoAnswer, results()[0].status);
    EXPECT_TRUE(receiver_->backend().requests().empty());
  }
}

TEST_F(DiagUploadQueueTest, PlainHttpToLoopbackWhenAllowed) {
  startReceiver();
  makeQueue();
  DiagUploadRequest plain = request();
  plain.https = false;
  plain.allowPlainLoopback = true;
  plain.port = receiver_->backend().port();
  queue_->EnqueueText("plain", plain, "content");
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(200, results()[0].status);
  EXPECT_EQ(1u, receiver_->backend().requests().size());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
