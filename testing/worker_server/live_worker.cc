#include "testing/worker_server/live_worker.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <utility>

#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kPublish[] = "PublishStream";
constexpr uint32_t kAccepted = 200;
constexpr std::chrono::seconds kLimit{60};

std::string stringOf(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

double numberOf(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsNumber(item) ? item->valuedouble : 0;
}

std::string printed(const cJSON* object) {
  char* text = cJSON_PrintUnformatted(object);
  std::string out = text != nullptr ? text : "";
  cJSON_free(text);
  return out;
}

}  // namespace

LiveWorker::LiveWorker(WorkerServer* server) : server_(server) {
  server_->setResponder([this](const std::string& command, const std::string& text) {
    return answer(command, text);
  });
}

LiveWorker::~LiveWorker() {
  // The server's threads call answer(): they end first.
  server_->stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void LiveWorker::setCode(const std::string& command, uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  codes_[command] = code;
}

std::vector<std::string> LiveWorker::requests(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = requests_.find(command);
  return found != requests_.end() ? found->second : std::vector<std::string>();
}

int LiveWorker::count(const std::string& command) const {
  return static_cast<int>(requests(command).size());
}

std::vector<LiveWorker::Push> LiveWorker::pushes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushes_;
}

bool LiveWorker::waitUntil(const std::function<bool()>& done) {
  // `done` reads through the locking getters, so it runs unlocked; a change
  // made meanwhile bumps the generation and is not slept through.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (true) {
    uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen = generation_;
    }
    if (done()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) {
      lock.unlock();
      return done();
    }
  }
}

bool LiveWorker::waitForPushes(size_t n) {
  return waitUntil([&] { return pushes().size() >= n; });
}

std::vector<std::string> LiveWorker::answer(const std::string& command, const std::string& text) {
  if (command != "request") return {};
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  const cJSON* inner = cJSON_GetObjectItemCaseSensitive(root, "clientRequest");
  if (!cJSON_IsObject(inner)) {
    cJSON_Delete(root);
    return {};
  }
  const std::string task = stringOf(inner, "command");
  const std::string url = stringOf(inner, "url");
  uint32_t code = kAccepted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[task].push_back(printed(inner));
    ++generation_;
    auto found = codes_.find(task);
    if (found != codes_.end()) code = found->second;
  }
  changed_.notify_all();
  std::vector<std::string> replies;
  if (task != "DestroyLiveStream") {
    cJSON* out = cJSON_CreateObject();
    cJSON_AddStringToObject(out, "command", "serverResponse");
    cJSON_AddNumberToObject(out, "code", code);
    cJSON_AddNumberToObject(out, "seq", numberOf(root, "seq"));
    cJSON_AddNumberToObject(out, "requestId", numberOf(root, "requestId"));
    cJSON* body = cJSON_AddObjectToObject(out, "serverResponse");
    cJSON_AddStringToObject(body, "command", task.c_str());
    cJSON_AddNumberToObject(body, "code", code);
    if (!url.empty()) cJSON_AddStringToObject(body, "url", url.c_str());
    replies.push_back(printed(out));
    cJSON_Delete(out);
  }
  cJSON_Delete(root);
  if (task == kPublish && code == kAccepted && !url.empty()) push(url);
  return replies;
}

void LiveWorker::push(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.emplace_back([this, url] {
    const PeerRun run = runPeer({"ffmpeg",
                                 "-hide_banner",
                                 "-v",
                                 "error",
                                 "-re",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=s=320x240:r=15",
                                 "-t",
                                 "4",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-f",
                                 "flv",
                                 url},
                                std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
    Push done;
    done.url = url;
    done.exitCode = run.exit_code;
    done.errors = run.error_output;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pushes_.push_back(std::move(done));
      ++generation_;
    }
    changed_.notify_all();
  });
}

}  // namespace testing
}  // namespace qovix
