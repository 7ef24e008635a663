#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_TEST_SUPPORT_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_TEST_SUPPORT_H_

// A live stream context on the access-point tests' base context, with the
// messaging stand-in, hand-moved timers and a worker account that answers
// pings with pongs and task requests with the code the test sets; a
// publish-CDN manager over a recording worker service.

#include <cjson/cJSON.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/base_context/ap_test_support.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"
#include "sek_sdk_private/src/live_stream/publish_cdn_manager.h"
#include "testing/vesk_fake/vesk_fake.h"
#include "testing/worker_server/manual_timers.h"

namespace qovix {
namespace live_stream {

// A worker's answer to one of the link's texts: pong for a ping, a server
// response with `taskCode` for a task request (none when taskCode is 0).
inline std::vector<testing::VeskHub::Reply> workerAnswer(const std::string& text,
                                                         uint32_t task_code, bool answer_pings) {
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  const cJSON* command = cJSON_GetObjectItemCaseSensitive(root, "command");
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root, "requestId");
  const cJSON* seq = cJSON_GetObjectItemCaseSensitive(root, "seq");
  const std::string name = cJSON_IsString(command) ? command->valuestring : "";
  const double request_id = cJSON_IsNumber(id) ? id->valuedouble : 0;
  const double sequence = cJSON_IsNumber(seq) ? seq->valuedouble : 0;
  cJSON_Delete(root);
  std::string reply;
  if (name == "ping" && answer_pings) {
    reply = R"({"command":"pong","requestId":)" + std::to_string(static_cast<int64_t>(request_id)) +
            "}";
  } else if (name == "request" && task_code != 0) {
    reply = R"({"command":"serverResponse","code":)" + std::to_string(task_code) + R"(,"seq":)" +
            std::to_string(static_cast<int64_t>(sequence)) + R"(,"requestId":)" +
            std::to_string(static_cast<int64_t>(request_id)) +
            R"(,"serverResponse":{"command":"PublishStream","code":)" + std::to_string(task_code) +
            "}}";
  }
  if (reply.empty()) return {};
  return {{"", reply}};
}

// What the fake service saw; outlives the service.
struct ServiceRecord {
  bool joined = false;
  int connects = 0;
  int made = 0;
  bool highResolution = false;
  int sendResult = 0;
  int quits = 0;
  std::vector<std::pair<std::string, bool>> sent;
};

// A worker service that is joined when the test says so.
class FakeService : public ILiveStreamService {
 public:
  explicit FakeService(std::shared_ptr<ServiceRecord> record) : record_(std::move(record)) {}
  bool isJoined() const override { return record_->joined; }
  void connect() override { ++record_->connects; }
  std::string workerToken() const override { return "worker-token-canary-9"; }
  uint32_t vid() const override { return 12; }
  int sendTaskRequest(const std::string& request, bool allocate) override {
    record_->sent.emplace_back(request, allocate);
    return record_->sendResult;
  }
  void quit() override { ++record_->quits; }

 private:
  std::shared_ptr<ServiceRecord> record_;
};

class TestPublishCdnManager : public PublishCdnManager {
 public:
  using PublishCdnManager::PublishCdnManager;
  std::shared_ptr<ServiceRecord> record = std::make_shared<ServiceRecord>();

 protected:
  std::unique_ptr<ILiveStreamService> makeService(bool high_resolution) override {
    record->highResolution = high_resolution;
    ++record->made;
    return std::make_unique<FakeService>(record);
  }
};

// The application's callbacks, as lines, in the order they ran.
class RecordingLiveStreamObserver : public ILiveStreamObserver {
 public:
  void onStreamingStateChanged(const char* url, int state, int error_code) override {
    add("state " + std::string(url) + " " + std::to_string(state) + " " +
        std::to_string(error_code));
  }
  void onStreamPublished(const char* url, int error_code) override {
    add("published " + std::string(url) + " " + std::to_string(error_code));
  }
  void onStreamUnpublished(const char* url) override { add("unpublished " + std::string(url)); }
  void onTranscodingUpdated() override { add("transcoding"); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class LiveStreamTest : public base::ApTest {
 protected:
  struct Worker {
    uint32_t taskCode = 200;
    bool answerPings = true;
  };

  void SetUp() override {
    base::ApTest::SetUp();
    makeContext(false);
    environment_.signaling.clock = timers_.workerClock();
    environment_.signaling.post = [this](std::function<void()> task) {
      posted_.push_back(std::move(task));
    };
    environment_.signaling.messaging = hub_.factory();
    environment_.sdkVersion = "1.1.2";
    environment_.hasApConfig = true;
    environment_.apConfig.ipv4Addresses = {"127.0.0.1"};
    environment_.apConfig.kind0Ports = {9};
    environment_.apConfig.domains.clear();
  }
  void TearDown() override {
    testing::runOnMajorWorker([this] {
      teardown();
      live_.reset();
    });
    base::ApTest::TearDown();
  }
  // What the test owns on the major worker goes here, before the context.
  virtual void teardown() {}

  void makeLive(int stream_type = kStreamTypeMix, uint32_t link_flags = 1) {
    testing::runOnMajorWorker([&] {
      live_ = LiveStreamContext::create(context_.get(), environment_);
      live_->streamType = stream_type;
      live_->params.channelName = "room";
      live_->params.accountPrefix = "app-id-canary-1234";
      live_->params.sid = "sid-1";
      live_->params.uid = 42;
      live_->params.linkFlags = link_flags;
    });
  }
  void addWorker(const std::string& account) {
    workers_[account] = Worker();
    hub_.addPeer(account, [this, account](const std::string&, const std::string& text) {
      const Worker& worker = workers_[account];
      return workerAnswer(text, worker.taskCode, worker.answerPings);
    });
  }
  // Runs the hub's deliveries and the tasks they posted until both are done
  // (on the major worker).
  void settleHere() {
    while (hub_.queued() != 0 || !posted_.empty()) {
      hub_.pump();
      std::vector<std::function<void()>> tasks;
      tasks.swap(posted_);
      for (auto& task : tasks) task();
    }
  }
  void settle() {
    testing::runOnMajorWorker([this] { settleHere(); });
  }
  // Moves the clock a second at a time, settling the hub after each.
  void advance(uint64_t ms) {
    testing::runOnMajorWorker([&] {
      for (uint64_t done = 0; done < ms; done += 1000) {
        timers_.advance(std::min<uint64_t>(1000, ms - done));
        settleHere();
      }
    });
  }

  testing::ManualTimers timers_;
  testing::VeskHub hub_;
  std::map<std::string, Worker> workers_;
  std::vector<std::function<void()>> posted_;
  LiveStreamEnvironment environment_;
  std::shared_ptr<LiveStreamContext> live_;
};

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_TEST_SUPPORT_H_
