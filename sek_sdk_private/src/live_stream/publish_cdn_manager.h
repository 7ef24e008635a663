#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_PUBLISH_CDN_MANAGER_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_PUBLISH_CDN_MANAGER_H_

// Publishes a connection's streams of one type (1 mix: with transcoding, 2
// raw) to CDN URLs through the worker its live stream service joined. Keeps
// every URL with a command state and the streaming state last reported to
// the application, sends the transcoding when it may, re-issues everything
// after a new worker login, fails what the worker does not answer within
// 10 s (one-second command timer), and turns the worker's answers into
// result events and application callbacks.
//
//   PublishCdnManager manager(context, kStreamTypeMix, observers);
//   if (!manager.isServiceJoined()) manager.startService();
//   manager.publishUrl({"rtmp://cdn/live/key", true});
//   // onStreamPublished / onStreamingStateChanged on the callback worker

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sek_sdk/src/main/worker_manager/worker_clock.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/live_stream/live_publish_messages.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"
#include "sek_sdk_private/src/live_stream/live_stream_service.h"

namespace qovix {
namespace live_stream {

using LiveStreamObservers = commons::ObserverManager<ILiveStreamObserver>;

// Command states of a URL.
enum PublishCmdState : int32_t {
  kPublishCached = 0,
  kPublishing = 1,
  kPublishSuccess = 2,
  kUnpublishing = 3,
  kRepublish = 4,
  kPublishFailed = 5,
  kUnpublished = 6,
  kUnpublishTimeout = 8,
};

// Reasons for a change of a URL's reported streaming state.
enum UrlStateReason : int32_t {
  kReasonPublishing = 0,
  kReasonAccepted = 2,
  kReasonRecoveringResult = 3,
  kReasonFailure = 4,
  kReasonRecoveringTooLong = 5,
  kReasonPublishTimeout = 6,
  kReasonUnpublished = 8,
  kReasonUnpublishError = 9,
  kReasonUnpublishWaitOver = 10,
  kReasonConnectionLost = 11,
};

// Streaming states reported to the application.
constexpr int32_t kStreamingIdle = 0;
constexpr int32_t kStreamingConnecting = 1;
constexpr int32_t kStreamingRunning = 2;
constexpr int32_t kStreamingRecovering = 3;
constexpr int32_t kStreamingFailure = 4;

// A result and the error code an answer's server code maps to.
struct TaskResult {
  int32_t result = 0;
  int32_t errorCode = 0;
};
TaskResult mapPublishCode(int32_t code);
TaskResult mapUnpublishCode(int32_t code);
TaskResult mapTranscodingCode(int32_t code);

struct UrlEntry {
  bool transcodingEnabled = false;
  int32_t cmdState = kPublishCached;
  int32_t state = kStreamingIdle;
  int64_t timestampMs = -1;
};

// Thread: the major worker owns it: the live stream manager calls it there, the
// service delivers there and the command timer fires there; no lock.
class PublishCdnManager : public ILiveStreamServiceObserver, public rtc::SignalSubscriber {
 public:
  static constexpr uint64_t kCmdTimerMs = 1000;
  static constexpr uint64_t kCommandTimeoutMs = 10000;
  static constexpr uint64_t kLongWaitMs = 60000;
  static constexpr size_t kMaxTranscodingUsers = 25;
  // A transcoding above this many pixels asks the access point for a
  // high-resolution worker.
  static constexpr int32_t kHighResolutionPixels = 700000;

  PublishCdnManager(std::shared_ptr<LiveStreamContext> context, int stream_type,
                    std::shared_ptr<LiveStreamObservers> observers);
  ~PublishCdnManager() override;
  PublishCdnManager(const PublishCdnManager&) = delete;
  PublishCdnManager& operator=(const PublishCdnManager&) = delete;

  bool isServiceJoined() const;
  void startService();
  int publishUrl(const PublishUrlRequest& request);
  int unpublishUrl(const std::string& url, bool transcoding_enabled, bool force);
  int updateTranscoding(const TranscodingRequest& transcoding);

  // ILiveStreamServiceObserver
  void onMessage(int code, const std::string& text) override;
  void onStatus(int code, const std::string& text) override;
  void restartStreams() override;
  void restartCachedStreams() override;
  void onConnectionLost(int code) override;
  void clear() override;

  // Every event of the context's publish-event signal.
  void onTaskEvent(const LiveStreamEvent& event);
  void onCmdTimer();

  int streamType() const { return stream_type_; }
  const std::map<std::string, UrlEntry>& urls() const { return urls_; }
  bool cmdTimerRunning() const { return cmd_timer_ != nullptr; }
  bool transcodingPending() const { return transcoding_pending_; }
  bool hasCachedTranscoding() const { return cached_transcoding_ != nullptr; }
  ILiveStreamService* service() const { return service_.get(); }

 protected:
  // The service startService() makes; tests hand in a fake.
  virtual std::unique_ptr<ILiveStreamService> makeService(bool high_resolution);

 private:
  void setUrlState(const std::string& url, int32_t reason, int32_t error_code);
  void sendCachedTranscoding();
  int publish(const std::string& url, const TranscodingRequest* transcoding);
  int unpublish(const std::string& url);
  void resetCmdTimer();
  void removeUnpublished();
  void armCmdTimer();
  void onPublishResponse(int code, const char* action, const std::string& text);
  void onUnpublishResponse(int code, const std::string& text);
  void onTranscodingResponse(int code, const std::string& text);
  void emitRequest(const char* command, const std::string& url, const std::string& body);
  int sendTranscoding(std::string* text);
  std::unique_ptr<TranscodingConfig> transcodingConfig() const;
  int32_t elapsedFor(const std::string& url) const;
  uint64_t now() const { return context_->tickMs(); }
  const char* tag() const;

  void postPublished(const std::string& url, int error_code);
  void postStateChanged(const std::string& url, int state, int error_code);
  void postTranscodingUpdated();

  std::shared_ptr<LiveStreamContext> context_;
  std::unique_ptr<ILiveStreamService> service_;
  worker_manager::TimerHandle cmd_timer_;
  std::unique_ptr<TranscodingRequest> cached_transcoding_;
  std::map<std::string, UrlEntry> urls_;
  int32_t seq_ = 0;
  bool transcoding_pending_ = false;
  int stream_type_;
  std::shared_ptr<LiveStreamObservers> observers_;
};

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_PUBLISH_CDN_MANAGER_H_
