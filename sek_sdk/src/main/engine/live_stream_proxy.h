#ifndef SEK_SDK_SRC_MAIN_ENGINE_LIVE_STREAM_PROXY_H_
#define SEK_SDK_SRC_MAIN_ENGINE_LIVE_STREAM_PROXY_H_

// The engine's road to publishing the main channel's streams to CDN
// addresses: forwards the three publishing operations to the main
// connection's live stream on the major worker, reports their results as
// API call reports, and turns the live stream's callbacks into engine events
// (1120 state changed, 1110 added, 1111 removed, 1112 transcoding updated).
//
//   LiveStreamProxy proxy(liveStream, mainConnection, handlers, passThrough);
//   proxy.registerEventHandler(handler);
//   proxy.addPublishStreamUrl("rtmp://cdn/live/key", false);

#include <functional>
#include <memory>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/live_transcoding.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"

namespace qovix {
namespace rtc {

constexpr int kEventPublishUrlStateChanged = 1120;
constexpr int kEventPublishUrlAdded = 1110;
constexpr int kEventPublishUrlRemoved = 1111;
constexpr int kEventTranscodingUpdated = 1112;

// Operations from any application thread (each waits for its task on the
// major worker); the live stream calls back on the callback worker, and
// events go out on the callback worker.
class LiveStreamProxy : public live_stream::ILiveStreamObserver {
 public:
  using Handlers = commons::ObserverManager<IRtcEngineEventHandler>;

  LiveStreamProxy(qovix_refptr<ILiveStream> live_stream,
                  std::shared_ptr<IChannelConnection> connection,
                  std::shared_ptr<Handlers> handlers, bool pass_through);
  ~LiveStreamProxy() override;
  LiveStreamProxy(const LiveStreamProxy&) = delete;
  LiveStreamProxy& operator=(const LiveStreamProxy&) = delete;

  // The synchronous task's result: 0 once it ran; the live stream's own
  // result reaches the application as the API call report.
  int addPublishStreamUrl(const char* url, bool transcoding_enabled);
  int removePublishStreamUrl(const char* url);
  int setLiveTranscoding(const LiveTranscoding& transcoding);
  // A null handler is ignored.
  void registerEventHandler(IRtcEngineEventHandler* handler);

  // live_stream::ILiveStreamObserver
  void onStreamingStateChanged(const char* url, int state, int error_code) override;
  void onStreamPublished(const char* url, int error_code) override;
  void onStreamUnpublished(const char* url) override;
  void onTranscodingUpdated() override;

 private:
  int runOnMajor(std::function<int()> task);
  void report(int result, const char* api);
  void postEvent(int event_id, const std::function<void(commons::Packer&)>& writer,
                 std::function<void(IRtcEngineEventHandler*)> typed);

  bool observer_registered_ = false;
  qovix_refptr<ILiveStream> live_stream_;
  std::shared_ptr<IChannelConnection> connection_;
  std::shared_ptr<Handlers> handlers_;
  const bool pass_through_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_LIVE_STREAM_PROXY_H_
