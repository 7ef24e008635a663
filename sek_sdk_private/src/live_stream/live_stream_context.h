#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_CONTEXT_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_CONTEXT_H_

// What every part of a connection's live streaming to CDN shares: the
// signalling parameters of the call, the stream type and high-resolution
// flag of the live stream service, the start time of publishing, the worker
// on which all their timers run, the signals through which they announce
// events, and the reporter that turns task events into reports.
//
//   auto context = LiveStreamContext::create(baseContext);
//   context->params = params;  context->start();          // makes the reporter
//   context->publishEvent.connect(this, [this](const LiveStreamEvent& e) {...});
//   TimerHandle timer = context->createTimer([this] { tick(); }, 1000, 0);

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/worker_manager/signaling_types.h"
#include "sek_sdk/src/main/worker_manager/worker_clock.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base
namespace rtc {
class ReportEventListeners;
}  // namespace rtc

namespace live_stream {

class LiveStreamReporter;

// Stream types.
constexpr int kStreamTypeMix = 1;
constexpr int kStreamTypeRaw = 2;
constexpr int kStreamTypeInject = 3;

struct LiveStreamEvent {
  std::string command;
  std::string action;  // "request", "response" or "status"
  int streamType = 0;
  std::string reason;
  std::string url;
  std::string body;
  int result = 0;
  int errorCode = 0;
  int serverCode = 0;
  int reserved = 0;
  int elapsedMs = 0;
};

// The third and fourth signals carry this; nothing emits them yet.
struct LiveStreamNotice {
  int kind = 0;
  std::string text;
};

// The application's observer of live streaming (called on the callback
// worker).
class ILiveStreamObserver {
 public:
  virtual void onStreamingStateChanged(const char* url, int state, int error_code) = 0;
  virtual void onStreamPublished(const char* url, int error_code) = 0;
  virtual void onStreamUnpublished(const char* url) = 0;
  virtual void onTranscodingUpdated() = 0;
  virtual ~ILiveStreamObserver() = default;
};

// The live stream manager's result entries, through which the publish-CDN
// managers report on URLs under removal.
class ILiveStreamResultSink {
 public:
  virtual void onUnpublishResult(int stream_type, const std::string& url, int result) = 0;
  virtual void onStateChanged(int stream_type, const std::string& url, int state,
                              int error_code) = 0;

 protected:
  virtual ~ILiveStreamResultSink() = default;
};

// What the live-stream parts run on; tests replace the clock, timers,
// messaging component, access points and report listeners.
struct LiveStreamEnvironment {
  worker_manager::SignalingEnvironment signaling;
  // Where the streaming controller asks for workers; unset: the operator's
  // worker-manager access points.
  bool hasApConfig = false;
  base::ApConfig apConfig;
  // The process's report-event listeners; empty or null: nothing reported.
  std::function<rtc::ReportEventListeners*()> listeners;
  // The SDK's version text that requests carry (the maker of the context
  // fills it from getQovixSdkVersion).
  std::string sdkVersion;
  // Wall-clock milliseconds; empty: the system clock.
  std::function<uint64_t()> wallMs;
};

// Thread: the major worker owns it: built, used and destroyed there; its signals
// belong to that thread; no lock.
class LiveStreamContext : public std::enable_shared_from_this<LiveStreamContext> {
 public:
  static std::shared_ptr<LiveStreamContext> create(
      base::BaseContext* base_context, LiveStreamEnvironment environment = LiveStreamEnvironment());
  ~LiveStreamContext();
  LiveStreamContext(const LiveStreamContext&) = delete;
  LiveStreamContext& operator=(const LiveStreamContext&) = delete;

  // A periodic timer on the major worker, started at once; dropping the
  // handle stops it. `second` is kept for its callers and unused.
  worker_manager::TimerHandle createTimer(std::function<void()> callback, uint64_t interval_ms,
                                          int second);
  // Makes the reporter the first time.
  void start();

  base::BaseContext* baseContext() const { return base_context_; }
  const LiveStreamEnvironment& environment() const { return environment_; }
  uint64_t tickMs() const { return clock_.tick(); }
  uint64_t wallMs() const;
  LiveStreamReporter* reporter() const { return reporter_.get(); }
  // How often createTimer took the worker (once at most).
  int workerTakes() const { return worker_takes_; }

  int streamType = 0;
  uint64_t startTimeMs = 0;
  bool highResolution = false;
  worker_manager::SignalingParams params;
  std::weak_ptr<ILiveStreamResultSink> manager;

  rtc::Signal<const LiveStreamEvent&> publishEvent;
  rtc::Signal<const LiveStreamEvent&> serviceEvent;
  rtc::Signal<const LiveStreamNotice&> thirdEvent;
  rtc::Signal<const LiveStreamNotice&> fourthEvent;
  rtc::Signal<const rtc::ApEvent&> apEvent;

 private:
  LiveStreamContext(base::BaseContext* base_context, LiveStreamEnvironment environment);

  base::BaseContext* base_context_;
  LiveStreamEnvironment environment_;
  worker_manager::WorkerClock clock_;
  int worker_takes_ = 0;
  std::unique_ptr<LiveStreamReporter> reporter_;
};

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_CONTEXT_H_
