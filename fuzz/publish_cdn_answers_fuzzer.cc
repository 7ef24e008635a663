// A publish-CDN manager whose worker service is joined, fed a script of
// operations from the input: worker answers and notifications with any code
// and text, publishes and unpublishes of a few URLs, transcodings and
// seconds passing on the command timer. Each step is an opcode byte, a
// 16-bit code and a text of up to 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/live_stream/live_stream_context.h"
#include "sek_sdk_private/src/live_stream/publish_cdn_manager.h"

using namespace qovix::live_stream;  // NOLINT

namespace {

struct Timer {
  uint64_t due = 0;
  uint64_t period = 0;
  bool cancelled = false;
  std::function<void()> fire;
};

class Handle : public qovix::worker_manager::ITimerHandle {
 public:
  explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
  ~Handle() override { timer_->cancelled = true; }

 private:
  std::shared_ptr<Timer> timer_;
};

class JoinedService : public ILiveStreamService {
 public:
  bool isJoined() const override { return true; }
  void connect() override {}
  std::string workerToken() const override { return "token"; }
  uint32_t vid() const override { return 1; }
  int sendTaskRequest(const std::string& request, bool) override {
    if (request.empty()) abort();
    return 0;
  }
  void quit() override {}
};

class Manager : public PublishCdnManager {
 public:
  using PublishCdnManager::PublishCdnManager;

 protected:
  std::unique_ptr<ILiveStreamService> makeService(bool) override {
    return std::make_unique<JoinedService>();
  }
};

class Sink : public ILiveStreamResultSink {
 public:
  void onUnpublishResult(int, const std::string&, int) override {}
  void onStateChanged(int, const std::string&, int state, int) override {
    if (state < 0 || state > 4) abort();
  }
};

const char* const kUrls[] = {"rtmp://a/live/1", "rtmp://a/live/2", "rtmp://b/app/3"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t now = 1000;
  std::vector<std::shared_ptr<Timer>> timers;
  LiveStreamEnvironment environment;
  environment.signaling.clock.tick = [&now] { return now; };
  environment.signaling.clock.makeTimer = [&](uint64_t ms, bool, std::function<void()> fire) {
    auto timer = std::make_shared<Timer>();
    timer->due = now + ms;
    timer->period = ms == 0 ? 1 : ms;
    timer->fire = std::move(fire);
    timers.push_back(timer);
    return qovix::worker_manager::TimerHandle(new Handle(timer));
  };
  std::shared_ptr<LiveStreamContext> context = LiveStreamContext::create(nullptr, environment);
  context->params.broadcaster = true;
  auto sink = std::make_shared<Sink>();
  context->manager = sink;
  auto manager = std::make_unique<Manager>(context, kStreamTypeMix, nullptr);
  manager->startService();

  size_t at = 0;
  while (at + 4 <= size) {
    const uint8_t op = data[at];
    const int code = data[at + 1] | (data[at + 2] << 8);
    const size_t length = data[at + 3];
    at += 4;
    const size_t take = length < size - at ? length : size - at;
    const std::string text(reinterpret_cast<const char*>(data) + at, take);
    at += take;
    const char* url = kUrls[code % 3];
    switch (op % 7) {
      case 0:
        manager->onMessage(code, text);
        break;
      case 1:
        manager->onStatus(code, text);
        break;
      case 2:
        manager->publishUrl({url, (op & 8) != 0});
        break;
      case 3:
        manager->unpublishUrl(url, (op & 8) != 0, (op & 16) != 0);
        break;
      case 4: {
        TranscodingRequest transcoding;
        transcoding.width = code;
        transcoding.height = static_cast<int32_t>(take);
        transcoding.users.resize(take % 40);
        manager->updateTranscoding(transcoding);
        break;
      }
      case 5:
        if (op & 8) {
          manager->restartStreams();
          manager->restartCachedStreams();
        } else {
          manager->onConnectionLost(10);
        }
        break;
      default: {
        // Seconds pass: every timer that falls due fires.
        now += 1000 * static_cast<uint64_t>(1 + code % 70);
        std::vector<std::shared_ptr<Timer>> due = timers;
        for (const auto& timer : due) {
          if (!timer->cancelled && timer->due <= now) {
            timer->due = now + timer->period;
            std::function<void()> fire = timer->fire;
            fire();
          }
        }
        break;
      }
    }
    for (const auto& entry : manager->urls()) {
      if (entry.second.state < 0 || entry.second.state > 4) abort();
    }
    if (manager->urls().size() > 3) abort();
  }
  manager.reset();
  return 0;
}
