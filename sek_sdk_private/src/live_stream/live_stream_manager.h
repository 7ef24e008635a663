#ifndef SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_MANAGER_H_
#define SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_MANAGER_H_

// Live streaming to CDN through the operator's workers: the per-connection hub
// (this header) over the publish-CDN manager of each stream type with its
// command timer and answer tables (publish_cdn_manager.h), the live stream
// service that keeps a worker join per stream type (live_stream_service.h), the
// streaming controller that finds workers through the access points
// (live_stream_controller.h), the stream link that pings and talks to one
// worker (stream_link.h, stream_link_messages.h), the publish messages
// (live_publish_messages.h), the context with its signals and timers
// (live_stream_context.h) and the reporter of WorkerEvent reports with secrets
// scrubbed (live_stream_reporter.h). Thread: the major worker; the
// application's observers hear on the callback worker.
//
// A connection's hub of live streaming to CDN: makes the publish-CDN
// manager of each stream type on first use (1 mix: with transcoding, 2 raw),
// routes publish, unpublish and transcoding calls to it, keeps the
// application's observers, and merges what both managers report on a URL
// under removal so that the application hears of each removal once.
//
//   auto manager = std::make_shared<LiveStreamManager>(context);
//   context->manager = manager;
//   manager->addObserver(&observer);
//   manager->publish({"rtmp://cdn/live/key", false});   // the raw manager
//   manager->unpublish("rtmp://cdn/live/key");          // one onStreamUnpublished

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sek_sdk_private/src/live_stream/live_publish_messages.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"
#include "sek_sdk_private/src/live_stream/publish_cdn_manager.h"

namespace qovix {
namespace live_stream {

// What the application has heard of one URL under removal. Index 0 is the
// mix manager's, 1 the raw manager's; -1: no answer yet.
struct UnpublishTrack {
  bool unpublishReported = false;
  bool stateReported = false;
  int32_t unpublishResult[2] = {-1, -1};
  int32_t stateError[2] = {-1, -1};
};

// Thread: the major worker owns it: its calls arrive there from the live stream
// object and the publish-CDN managers; no lock. Observer callbacks run on
// the callback worker.
class LiveStreamManager : public ILiveStreamResultSink {
 public:
  explicit LiveStreamManager(std::shared_ptr<LiveStreamContext> context,
                             std::shared_ptr<LiveStreamObservers> observers = nullptr);
  ~LiveStreamManager() override;
  LiveStreamManager(const LiveStreamManager&) = delete;
  LiveStreamManager& operator=(const LiveStreamManager&) = delete;

  int publish(const PublishUrlRequest& request);
  // Always 0: the engine checked the URL before.
  int unpublish(const std::string& url);
  int updateTranscoding(const TranscodingRequest& transcoding);
  void addObserver(ILiveStreamObserver* observer);
  // The registrations left; null removes every one.
  int removeObserver(ILiveStreamObserver* observer);
  // Tells the worker of every manager's service to drop the streams.
  void quitService();

  // ILiveStreamResultSink
  void onUnpublishResult(int stream_type, const std::string& url, int result) override;
  void onStateChanged(int stream_type, const std::string& url, int state, int error_code) override;

  PublishCdnManager* mixManager() const { return mix_manager_.get(); }
  PublishCdnManager* rawManager() const { return raw_manager_.get(); }
  const std::map<std::string, UnpublishTrack>& unpublishTracks() const { return tracks_; }

 protected:
  // The publish-CDN manager of a stream type; tests hand in fakes.
  virtual std::unique_ptr<PublishCdnManager> makePublishCdnManager(int stream_type);
  const std::shared_ptr<LiveStreamContext>& context() const { return context_; }
  const std::shared_ptr<LiveStreamObservers>& observers() const { return observers_; }

 private:
  PublishCdnManager* ensurePublishCdnManager(int stream_type);
  // Whether an error reported for a removal may go out now: once every
  // manager that exists has answered.
  bool allAnswered(const int32_t (&answers)[2]) const;

  std::shared_ptr<LiveStreamContext> context_;
  std::unique_ptr<PublishCdnManager> raw_manager_;
  std::unique_ptr<PublishCdnManager> mix_manager_;
  std::map<std::string, UnpublishTrack> tracks_;
  std::shared_ptr<LiveStreamObservers> observers_;
};

}  // namespace live_stream
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LIVE_STREAM_LIVE_STREAM_MANAGER_H_
